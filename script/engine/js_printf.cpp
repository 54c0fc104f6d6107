// The script engine's printf.
#include "script/engine/js_printf.h"

#include "platform/heap.h"
#include "runtime/format.h"
#include "script/engine/module_tables.h"

#include <cstdint>
#include <cstring>

namespace {

// Returned by the formatting helpers to stop the whole run; callers pass it on at once.
constexpr int kFailed = -1;
// Formats with up to this many positional conversions need no heap table.
constexpr int kStackArguments = 20;

enum Flag : unsigned {
    Flag_left = 1,
    Flag_sign = 2,
    Flag_space = 4,
    Flag_zero = 8,
};

enum class Size { h, none, l, ll };

enum class ArgKind : unsigned char { unset, intValue, longValue, longLongValue, doubleValue, pointer };

// The kind names the union member that holds the value. It must be known before the value is
// fetched, since va_arg needs the type.
struct Argument {
    ArgKind kind;
    union {
        int i;
        long l;
        long long ll;
        double d;
        void* p;
    };
};

// Reads a conversion's size letters at *p and advances past them.
Size readSize(const char*& p)
{
    if (*p == 'h') {
        ++p;
        return Size::h;
    }
    if (*p == 'L') {
        ++p;
        return Size::ll;
    }
    if (*p == 'l') {
        ++p;
        if (*p == 'l') {
            ++p;
            return Size::ll;
        }
        return Size::l;
    }
    return Size::none;
}

// Size h shares the int kind because a short passed through "..." is promoted to int.
ArgKind kindOfInteger(Size size)
{
    switch (size) {
    case Size::l:
        return ArgKind::longValue;
    case Size::ll:
        return ArgKind::longLongValue;
    default:
        return ArgKind::intValue;
    }
}

// Reads a run of digits followed by "$"; 0 when there is none (p unchanged).
int readPosition(const char*& p)
{
    // Works on a copy of p, because digits without "$" are a width: "%5d" gives 0 and the caller
    // reads the 5 again, while "%2$d" gives 2 and leaves p at the "d". A zero position or a number
    // above 100000 gives -1.
    const char* q = p;
    long number = 0;
    while (*q >= '0' && *q <= '9') {
        number = number * 10 + (*q - '0');
        if (number > 100000)
            return -1;
        ++q;
    }
    if (q == p || *q != '$')
        return 0;
    if (number == 0)
        return -1;
    p = q + 1;
    return static_cast<int>(number);
}

// The first pass: with positional conversions, every argument's kind by its
// number, then the values fetched with va_arg in number order. Returns the
// number of arguments (0 when no conversion is positional), or -1 to reject.
int buildArguments(const char* format, va_list arguments, Argument*& table, Argument* stackTable)
{
    int positional = 0;
    int ordinary = 0;
    int highest = 0;
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        const char* q = p + 1;
        int number = readPosition(q);
        if (number < 0)
            return -1;
        if (number == 0)
            ++ordinary;
        else
            ++positional;
        if (number > highest)
            highest = number;
    }
    if (positional == 0)
        return 0;
    // Positional and ordinary conversions cannot be mixed. A number above the count of conversions
    // is refused too, so the table has an entry for each number used: "%2$d" alone has one
    // conversion and fails.
    if (ordinary != 0 || highest > positional)
        return -1;
    table = stackTable;
    if (positional > kStackArguments) {
        table = static_cast<Argument*>(Heap_alloc(sizeof(Argument) * static_cast<std::size_t>(positional)));
        if (table == nullptr)
            return -1;
    }
    for (int i = 0; i < positional; ++i)
        table[i].kind = ArgKind::unset;
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        ++p;
        int number = readPosition(p);
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '0')
            ++p;
        bool star = false;
        while (*p == '*' || *p == '.' || (*p >= '0' && *p <= '9')) {
            star = star || *p == '*';
            ++p;
        }
        Size size = readSize(p);
        ArgKind kind;
        switch (*p) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
            kind = kindOfInteger(size);
            break;
        case 'e': case 'E': case 'f': case 'g':
            kind = ArgKind::doubleValue;
            break;
        case 'n': case 'p': case 's':
            kind = ArgKind::pointer;
            break;
        default:
            kind = ArgKind::unset;
            break;
        }
        // A "*" has no argument number here, so it is refused. One argument may be used twice if
        // the kinds agree: "%1$d %1$x" passes, "%1$d %1$s" does not.
        if (star || kind == ArgKind::unset || number <= 0 || number > positional ||
            (table[number - 1].kind != ArgKind::unset && table[number - 1].kind != kind)) {
            // The caller does not free the table after -1, so a heap table has to go here.
            if (table != stackTable)
                Heap_free(table);
            return -1;
        }
        table[number - 1].kind = kind;
        if (*p == 0)
            break;
    }
    // Walking a copy leaves the caller's list at its first argument.
    va_list pass;
    va_copy(pass, arguments);
    // A va_list can be stepped only from the front and with the right type at each step, which is
    // why the kinds were gathered before this loop.
    for (int i = 0; i < positional; ++i) {
        switch (table[i].kind) {
        case ArgKind::intValue:
            table[i].i = va_arg(pass, int);
            break;
        case ArgKind::longValue:
            table[i].l = va_arg(pass, long);
            break;
        case ArgKind::longLongValue:
            table[i].ll = va_arg(pass, long long);
            break;
        case ArgKind::doubleValue:
            table[i].d = va_arg(pass, double);
            break;
        case ArgKind::pointer:
            table[i].p = va_arg(pass, void*);
            break;
        case ArgKind::unset:
            break;  // every number in 1..count was seen: cannot happen
        }
    }
    va_end(pass);
    return positional;
}

// Output from formatCore and its helpers passes through here. The total counts bytes offered,
// including those limitStuff drops for lack of room.
int emit(JsPrintfState* state, const char* text, std::size_t length)
{
    state->total += length;
    return state->stuff(state, text, length);
}

// Writes in pieces of up to 32, so 70 goes out as 32, 32 and 6. A zero or negative count writes
// nothing, and callers rely on that when the text is wider than the field.
int emitRepeated(JsPrintfState* state, char c, long count)
{
    char run[32];
    std::memset(run, c, sizeof(run));
    while (count > 0) {
        std::size_t n = count > 32 ? 32 : static_cast<std::size_t>(count);
        if (emit(state, run, n) < 0)
            return kFailed;
        count -= static_cast<long>(n);
    }
    return 0;
}

// Sign, precision zeros, zero fill and spaces around the digits.
int fillNumber(JsPrintfState* state, const char* digits, int digitCount, char sign, long width, int precision,
               unsigned flags)
{
    long signLength = sign != 0 ? 1 : 0;
    long precisionZeros = precision > 0 && precision > digitCount ? precision - digitCount : 0;
    long zeroFill = 0;
    // An explicit precision switches zero fill off. Width 8 with the zero flag turns -42 into
    // "-0000042"; width 8 with precision 5 turns 42 into three spaces and "00042".
    if ((flags & Flag_zero) != 0 && precision < 0)
        zeroFill = width - (signLength + precisionZeros + digitCount);
    if (zeroFill < 0)
        zeroFill = 0;
    long spaces = width - (signLength + precisionZeros + zeroFill + digitCount);
    if (spaces < 0)
        spaces = 0;
    if ((flags & Flag_left) == 0 && emitRepeated(state, ' ', spaces) < 0)
        return kFailed;
    // The sign goes after the spaces but before the zeros; another order would put zeros in front
    // of the minus.
    if (sign != 0 && emit(state, &sign, 1) < 0)
        return kFailed;
    if (emitRepeated(state, '0', precisionZeros + zeroFill) < 0)
        return kFailed;
    if (emit(state, digits, static_cast<std::size_t>(digitCount)) < 0)
        return kFailed;
    if ((flags & Flag_left) != 0 && emitRepeated(state, ' ', spaces) < 0)
        return kFailed;
    return 0;
}

// Integers of 32 and 64 bits go through one conversion: the value is its
// magnitude and the sign is passed apart.
int convertNumber(JsPrintfState* state, std::uint64_t magnitude, bool negative, bool isSigned, unsigned radix,
                  const char* hexDigits, long width, int precision, unsigned flags)
{
    // A zero value with an explicit precision of 0 prints nothing.
    if (magnitude == 0 && precision == 0)
        return 0;
    // The digits are filled in from the back, lowest first. The longest case, a 64-bit value in
    // octal, takes 22 of the 64 places. The loop tests at its end so that 0 still yields one
    // digit.
    char buffer[64];
    int n = 0;
    char* end = buffer + sizeof(buffer);
    do {
        *--end = hexDigits[magnitude % radix];
        magnitude /= radix;
        ++n;
    } while (magnitude != 0);
    char sign = 0;
    if (isSigned) {
        if (negative)
            sign = '-';
        else if ((flags & Flag_sign) != 0)
            sign = '+';
        else if ((flags & Flag_space) != 0)
            sign = ' ';
    }
    return fillNumber(state, end, n, sign, width, precision, flags);
}

int convertString(JsPrintfState* state, const char* text, const char16_t* wide, long width, int precision,
                  unsigned flags)
{
    if (precision == 0)
        return 0;
    // The replacement text is treated like an ordinary string, so width and precision apply to it:
    // a precision of 3 prints "(nu".
    if (text == nullptr && wide == nullptr)
        text = "(null)";
    std::size_t length = 0;
    if (text != nullptr) {
        // The length is measured before the precision cuts it, so the string must be terminated
        // even when a precision is given.
        length = std::strlen(text);
    } else {
        while (wide[length] != 0)
            ++length;
    }
    if (precision > 0 && static_cast<std::size_t>(precision) < length)
        length = static_cast<std::size_t>(precision);
    // This is negative when the text is wider than the field, and emitRepeated then adds nothing.
    long fill = width - static_cast<long>(length);
    if ((flags & Flag_left) == 0 && emitRepeated(state, (flags & Flag_zero) != 0 ? '0' : ' ', fill) < 0)
        return kFailed;
    if (text != nullptr) {
        if (emit(state, text, length) < 0)
            return kFailed;
    } else {
        // UTF-16 text is narrowed in blocks of up to 64 units, keeping the low byte of each unit.
        char narrow[64];
        std::size_t done = 0;
        while (done < length) {
            std::size_t n = length - done < sizeof(narrow) ? length - done : sizeof(narrow);
            for (std::size_t i = 0; i < n; ++i)
                narrow[i] = static_cast<char>(wide[done + i] & 0xFF);
            if (emit(state, narrow, n) < 0)
                return kFailed;
            done += n;
        }
    }
    if ((flags & Flag_left) != 0 && emitRepeated(state, ' ', fill) < 0)
        return kFailed;
    return 0;
}

// Where the arguments come from: in order from the va_list, or by number
// from the table.
struct ArgumentSource {
    // A pointer, so that arguments taken in formatCore and in its fetchSigned lambda advance the
    // same list.
    va_list* list;
    Argument* table;
    int count;
};

int formatCore(JsPrintfState* state, const char* format, ArgumentSource& source)
{
    const char* p = format;
    while (*p != 0) {
        if (*p != '%') {
            if (emit(state, p, 1) < 0)
                return kFailed;
            ++p;
            continue;
        }
        const char* conversionStart = p;
        ++p;
        if (*p == '%') {
            if (emit(state, p, 1) < 0)
                return kFailed;
            ++p;
            continue;
        }
        // Stays null for ordinary formats; the fetches below then read the next argument from the
        // list.
        Argument* slot = nullptr;
        if (source.table != nullptr) {
            int number = readPosition(p);
            if (number <= 0 || number > source.count)  // cannot happen after the first pass
                return kFailed;
            slot = &source.table[number - 1];
        }
        unsigned flags = 0;
        // Flags may come in any order and may repeat. In "%05d" the 0 is taken here and the 5 is
        // left for the width.
        for (;; ++p) {
            if (*p == '-')
                flags |= Flag_left;
            else if (*p == '+')
                flags |= Flag_sign;
            else if (*p == ' ')
                flags |= Flag_space;
            else if (*p == '0')
                flags |= Flag_zero;
            else
                break;
        }
        long width = 0;
        if (*p == '*') {
            ++p;
            width = va_arg(*source.list, int);
            // A negative "*" width asks for left alignment in a field of that size: -6 acts like
            // "-6" written in the format.
            if (width < 0) {
                flags |= Flag_left;
                width = -width;
            }
        } else {
            while (*p >= '0' && *p <= '9') {
                width = width * 10 + (*p++ - '0');
                // Stopping above 100000 at each digit keeps the next multiplication by 10 far from
                // overflow.
                if (width > 100000)
                    return kFailed;
            }
        }
        int precision = -1;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                precision = va_arg(*source.list, int);
                // A negative "*" precision counts as none given, which differs from 0: precision 0
                // makes convertString print nothing.
                if (precision < 0)
                    precision = -1;
            } else {
                precision = 0;
                while (*p >= '0' && *p <= '9') {
                    precision = precision * 10 + (*p++ - '0');
                    if (precision > 100000)
                        return kFailed;
                }
            }
        }
        // A plus sign overrides the space flag, and left alignment overrides zero fill, so later
        // code need not settle these conflicts.
        if ((flags & Flag_sign) != 0)
            flags &= ~Flag_space;
        if ((flags & Flag_left) != 0)
            flags &= ~Flag_zero;
        Size size = readSize(p);
        char conversion = *p;
        if (conversion == 0) {
            // A "%" at the end of the format prints as it stands.
            if (emit(state, conversionStart, static_cast<std::size_t>(p - conversionStart)) < 0)
                return kFailed;
            break;
        }
        ++p;
        // Integer arguments, fetched by their size.
        auto fetchSigned = [&](void) -> long long {
            switch (size) {
            case Size::l:
                return slot != nullptr ? slot->l : va_arg(*source.list, long);
            case Size::ll:
                return slot != nullptr ? slot->ll : va_arg(*source.list, long long);
            default:
                return slot != nullptr ? slot->i : va_arg(*source.list, int);
            }
        };
        switch (conversion) {
        case 'd':
        case 'i': {
            long long value = fetchSigned();
            bool negative = value < 0;
            // The subtraction is done unsigned because the most negative long long has no positive
            // counterpart. For -5 it gives 5.
            std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
            if (convertNumber(state, magnitude, negative, true, 10, "0123456789", width, precision, flags) < 0)
                return kFailed;
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            long long value = fetchSigned();
            std::uint64_t magnitude;
            // The value was fetched as signed, so a negative int has been extended to 64 bits.
            // Cutting it back makes -1 print as 4294967295 with "%u" and as ffff with "%hx".
            switch (size) {
            case Size::h:
                magnitude = static_cast<std::uint64_t>(value) & 0xFFFF;
                break;
            case Size::none:
                magnitude = static_cast<unsigned>(value);
                break;
            default:
                magnitude = static_cast<std::uint64_t>(value);
                break;
            }
            unsigned radix = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
            const char* digits = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            if (convertNumber(state, magnitude, false, false, radix, digits, width, precision, flags) < 0)
                return kFailed;
            break;
        }
        case 'p': {
            void* pointer = slot != nullptr ? slot->p : va_arg(*source.list, void*);
            if (convertNumber(state, reinterpret_cast<std::uintptr_t>(pointer), false, false, 16, "0123456789abcdef",
                              width, precision, flags) < 0)
                return kFailed;
            break;
        }
        case 'c': {
            long long value = fetchSigned();
            if ((flags & Flag_left) == 0 && emitRepeated(state, ' ', width - 1) < 0)
                return kFailed;
            if (size == Size::h || size == Size::none) {
                char c = static_cast<char>(value & 0xFF);
                if (emit(state, &c, 1) < 0)
                    return kFailed;
            }
            if ((flags & Flag_left) != 0 && emitRepeated(state, ' ', width - 1) < 0)
                return kFailed;
            break;
        }
        case 's': {
            void* pointer = slot != nullptr ? slot->p : va_arg(*source.list, void*);
            const char* text = nullptr;
            const char16_t* wide = nullptr;
            // Size h selects UTF-16 text, the form booleanToSource uses for its class name; other
            // sizes read the pointer as bytes.
            if (size == Size::h)
                wide = static_cast<const char16_t*>(pointer);
            else
                text = static_cast<const char*>(pointer);
            if (convertString(state, text, wide, width, precision, flags) < 0)
                return kFailed;
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g': {
            // The argument is fetched before the length test, so a conversion that prints nothing
            // still uses it up and later ones stay in step.
            double value = slot != nullptr ? slot->d : va_arg(*source.list, double);
            if (p - conversionStart >= 20)
                break;  // too long a conversion text: nothing is printed
            // The conversion without its position and with "*" resolved.
            char conversionText[48];
            // Format_snprintf gets a rebuilt conversion: "%1$-8.2f" becomes "%-8.2f". Without a
            // width a 0 is written, as in "%0.2f", which adds no padding. Size letters are left
            // out because the value is a double.
            int n = std::snprintf(conversionText, sizeof(conversionText), "%%%s%s%s%s%ld", (flags & Flag_left) != 0 ? "-" : "",
                                  (flags & Flag_sign) != 0 ? "+" : "", (flags & Flag_space) != 0 ? " " : "",
                                  (flags & Flag_zero) != 0 ? "0" : "", width);
            if (precision >= 0)
                n += std::snprintf(conversionText + n, sizeof(conversionText) - static_cast<std::size_t>(n), ".%d", precision);
            std::snprintf(conversionText + n, sizeof(conversionText) - static_cast<std::size_t>(n), "%c", conversion);
            char text[300];
            int length = Format_snprintf(text, sizeof(text), conversionText, value);
            // The returned length may exceed what was stored, so it is cut to 299 before the text
            // is passed on.
            if (length >= static_cast<int>(sizeof(text)))
                length = static_cast<int>(sizeof(text)) - 1;
            if (length > 0 && emit(state, text, static_cast<std::size_t>(length)) < 0)
                return kFailed;
            break;
        }
        case 'n': {
            void* pointer = slot != nullptr ? slot->p : va_arg(*source.list, void*);
            // Stores the bytes offered so far, so "ab%n" stores 2, even if a small buffer has
            // already dropped some of them.
            if (pointer != nullptr)
                *static_cast<int*>(pointer) = static_cast<int>(state->total);
            break;
        }
        default: {
            // Unknown conversion: "%" and the letter; flags and width are dropped.
            char both[2] = {'%', conversion};
            if (emit(state, both, 2) < 0)
                return kFailed;
            break;
        }
        }
    }
    // Sends the terminator through the same path as the text. JsPrintf_vsnprintf and
    // JsPrintf_vsmprintf depend on it being the last byte.
    return emit(state, "", 1);
}

int limitStuff(JsPrintfState* state, const char* text, std::size_t length)
{
    // What does not fit is dropped and 0 is still returned, so a full buffer does not stop the
    // formatting.
    std::size_t room = state->maxlen - static_cast<std::size_t>(state->cur - state->base);
    std::size_t n = length < room ? length : room;
    std::memcpy(state->cur, text, n);
    state->cur += n;
    return 0;
}

int growStuff(JsPrintfState* state, const char* text, std::size_t length)
{
    // Kept as an offset because the block may move when it grows, and cur has to be set again from
    // the new base.
    std::size_t offset = static_cast<std::size_t>(state->cur - state->base);
    if (offset + length >= state->maxlen) {
        // Grows by at least 32 bytes so that single characters do not each cause a reallocation:
        // the first byte makes a block of 32, which is enlarged to 64 when the 32nd arrives.
        std::size_t grow = length > 32 ? length : 32;
        if (state->maxlen > Heap_maxRequest - grow)
            return kFailed;
        std::size_t newSize = state->maxlen + grow;
        char* bigger =
            static_cast<char*>(state->base == nullptr ? Js_tablesAlloc(state->tables, newSize)
                                                      : Js_tablesRealloc(state->tables, state->base, newSize));
        // On failure the state still holds the old block, which JsPrintf_vsmprintf then frees.
        if (bigger == nullptr)
            return kFailed;
        state->base = bigger;
        state->cur = bigger + offset;
        state->maxlen = newSize;
    }
    std::memcpy(state->cur, text, length);
    state->cur += length;
    return 0;
}

}  // namespace

// Runs both passes: buildArguments checks the positions and fetches positional values, then
// formatCore prints. The caller sets up the state, whose stuff function decides where the bytes
// go.
int JsPrintf_format(JsPrintfState* state, const char* format, va_list arguments)
{
    Argument stackTable[kStackArguments];
    Argument* table = nullptr;
    int count = buildArguments(format, arguments, table, stackTable);
    if (count < 0)
        return kFailed;
    va_list list;
    va_copy(list, arguments);
    ArgumentSource source{&list, count > 0 ? table : nullptr, count};
    int result = formatCore(state, format, source);
    va_end(list);
    // A heap table is freed whether or not the formatting succeeded; the stack table must not be.
    if (table != nullptr && table != stackTable)
        Heap_free(table);
    return result;
}

// Returns the length stored, without the terminator, and not the length the full text would have
// had. Size 4 with "abcdef" leaves "abc" and returns 3. A failed format returns -1.
int JsPrintf_vsnprintf(char* buffer, std::size_t size, const char* format, va_list arguments)
{
    if (size == 0 || buffer == nullptr || size > Heap_maxRequest)
        return 0;
    JsPrintfState state{limitStuff, buffer, buffer, size, 0, nullptr};
    int result = JsPrintf_format(&state, format, arguments);
    std::size_t written = static_cast<std::size_t>(state.cur - state.base);
    // If the text was cut, the last stored byte is a character instead of the terminator and is
    // overwritten, which also ends partial text after a failure.
    if (written > 0 && state.cur[-1] != 0)
        state.cur[-1] = 0;
    if (result < 0) {
        if (written == 0)
            buffer[0] = 0;
        return -1;
    }
    return written > 0 ? static_cast<int>(written - 1) : 0;
}

int JsPrintf_snprintf(char* buffer, std::size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = JsPrintf_vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

// On success the caller owns the string, which came from the allocator of tables and has to be
// released with Js_tablesFree on the same tables. Null means that the format was refused or memory
// ran out.
char* JsPrintf_vsmprintf(ModuleTables* tables, const char* format, va_list arguments)
{
    JsPrintfState state{growStuff, nullptr, nullptr, 0, 0, tables};
    if (JsPrintf_format(&state, format, arguments) < 0) {
        Js_tablesFree(tables, state.base);
        return nullptr;
    }
    return state.base;
}

char* JsPrintf_smprintf(ModuleTables* tables, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char* result = JsPrintf_vsmprintf(tables, format, arguments);
    va_end(arguments);
    return result;
}
