// The value of a hexadecimal digit, for every parser of hex text (settings
// files, percent escapes, ASCIIHex data, the choices file). It sits in the
// lowest layer because the settings store needs it too.
#pragma once

// 0 to 15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for any other code.
inline constexpr int Hex_digitValue(unsigned c)
{
    if (c - '0' < 10u)
        return static_cast<int>(c - '0');
    if ((c | 0x20) - 'a' < 6u)
        return static_cast<int>((c | 0x20) - 'a' + 10);
    return -1;
}
