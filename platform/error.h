// Result convention shared by every fallible function of the engine.
// 0 is success; any other value is a module number times 256 plus a code.
#pragma once

#include <cstdint>

using ErrorNumber = std::uint32_t;

// Codes below 256 are common to all modules.
enum : ErrorNumber {
    Err_none = 0,
    Err_outOfMemory = 1,
    Err_badArgument = 8,
    Err_noSuchEntry = 13,
    Err_slotTaken = 15,
    Err_nullArgument = 16,
    Err_notFound = 19,
    Err_threadCreate = 30,
    Err_threadJoin = 32,
    Err_lockInit = 37,
    Err_syncCreate = 41,
    Err_signal = 44,
    Err_wait = 45,
    // The calling thread was asked to stop. A cancelled operation ends with
    // it and it is never shown to the user as an error.
    Err_stopped = 46,
};

// Builds a module-specific error number: module block (e.g. 0x300) plus code.
constexpr ErrorNumber Error_make(ErrorNumber moduleBlock, ErrorNumber code) { return moduleBlock + code; }

// Returns the error of call from the enclosing function unless it is 0.
#define ERR_TRY(call)                   \
    do {                                \
        ErrorNumber tryError_ = (call); \
        if (tryError_ != 0)             \
            return tryError_;           \
    } while (0)
