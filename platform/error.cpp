// The name table of the error numbers, made from errors.def.
#include "platform/error.h"

#include <algorithm>
#include <iterator>

namespace {

struct ErrorEntry {
    ErrorNumber number;
    const char* name;
    const char* meaning;
};

constexpr ErrorEntry k_errors[] = {
#define NIMBO_ERROR(block, code, name, meaning) {name, #name, meaning},
#include "platform/errors.def"
#undef NIMBO_ERROR
};

// Codes fit in a byte and the lines are in numeric order without repeats, so
// that a number has one name and the table can be searched by halves.
constexpr bool tableIsSorted()
{
    for (std::size_t i = 1; i < std::size(k_errors); i++)
        if (k_errors[i - 1].number >= k_errors[i].number)
            return false;
    return true;
}
constexpr bool codesFitInBlock()
{
#define NIMBO_ERROR(block, code, name, meaning) \
    if ((code) > 255)                           \
        return false;
#include "platform/errors.def"
#undef NIMBO_ERROR
    return true;
}
static_assert(tableIsSorted(), "errors.def: keep the lines in numeric order, each number once");
static_assert(codesFitInBlock(), "errors.def: a code is below 256");

}  // namespace

bool Error_describe(ErrorNumber error, const char** name, const char** meaning)
{
    const ErrorEntry* end = std::end(k_errors);
    const ErrorEntry* found = std::lower_bound(std::begin(k_errors), end, error,
                                               [](const ErrorEntry& e, ErrorNumber n) { return e.number < n; });
    bool known = found != end && found->number == error;
    if (name != nullptr)
        *name = known ? found->name : nullptr;
    if (meaning != nullptr)
        *meaning = known ? found->meaning : nullptr;
    return known;
}
