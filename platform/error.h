// Result convention shared by every fallible function of the engine.
// 0 is success; any other value is a module block times 256 plus a code.
// Every number is listed once, with its name and meaning, in errors.def.
#pragma once

#include <cstdint>

using ErrorNumber = std::uint32_t;

inline constexpr ErrorNumber Err_none = 0;
#define NIMBO_ERROR(block, code, name, meaning) inline constexpr ErrorNumber name = (block) * 256u + (code);
#include "platform/errors.def"
#undef NIMBO_ERROR

// Name and meaning of an error number (static texts). False, with both set to
// null, for a number that is not in the table; *name and *meaning may each be
// null when the caller does not want it.
bool Error_describe(ErrorNumber error, const char** name, const char** meaning);

// The module that owns an error number's block ("files and streams",
// "sockets"...), a static text, or null for a block without a name.
const char* Error_module(ErrorNumber error);

// Returns the error of call from the enclosing function unless it is 0.
#define ERR_TRY(call)                   \
    do {                                \
        ErrorNumber tryError_ = (call); \
        if (tryError_ != 0)             \
            return tryError_;           \
    } while (0)
