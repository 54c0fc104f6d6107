// Fuzz target: the settings store reader. The bytes are the store's file;
// values are looked up, and a write of another value (which reads the file
// and replaces it) keeps every value that could be read before it.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/config_internal.h"
#include "platform/heap.h"

namespace {

constexpr char16_t k_product[] = u"software\\Torvex Technologies Ltd\\Torvex Browser";
constexpr char16_t k_section[] = u"software\\Torvex Technologies Ltd\\Torvex Browser\\Core";
const char16_t* const k_names[] = {u"EnableJS", u"", u"a", u"MemLeftAside", u"DefaultCharacterSet"};

// One lookup's outcome, copied out of the store's memory. Equality covers error, type and bytes
// together.
struct Seen {
    ErrorNumber error;
    std::uint8_t type;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Seen&) const = default;
};

Seen lookup(const char* folder, const char16_t* section, const char16_t* name)
{
    SettingValue value{};
    bool product = false, sectionFound = false;
    // Type and bytes stay empty unless the lookup succeeds, so failed lookups with the same error
    // compare equal.
    Seen seen{Store_lookup(folder, k_product, section, name, &value, &product, &sectionFound), 0, {}};
    if (seen.error == 0) {
        seen.type = value.type;
        seen.bytes.assign(value.bytes, value.bytes + value.size);
    }
    // Freed on failure too; the zeroed value leaves this pointer null if the lookup stored
    // nothing.
    Heap_free(value.bytes);
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Made once and shared by the whole run; each input then supplies its own settings file.
    static const std::string folder = [] {
        std::string f = Fuzz_path("store");
        std::filesystem::create_directories(f);
        return f;
    }();
    FuzzInput in{data, size};
    const std::uint8_t mode = in.byte();
    Fuzz_writeFile(folder + "/settings", in.data, in.size);
    (void)Store_status(folder.c_str());

    std::vector<Seen> before;
    // Ten results, the five names without a section and then with one. The check after the write
    // must loop in this same order, because it finds its partner by position: entry 7 is "a" in
    // k_section.
    for (const char16_t* section : {static_cast<const char16_t*>(nullptr), k_section})
        for (const char16_t* name : k_names)
            before.push_back(lookup(folder.c_str(), section, name));

    // Zero bytes and 0xFF inside the value would expose a store that treats binary data as text.
    const std::uint8_t value[] = {1, 2, 3, 0, 0xFF};
    const char16_t* section = (mode & 1) ? k_section : nullptr;
    // A refused write ends the run without a failure, as the input may be a file the store cannot
    // rewrite.
    if (Store_write(folder.c_str(), k_product, section, u"FuzzWritten", SettingType_binary, value, sizeof value) != 0)
        return 0;
    Seen written = lookup(folder.c_str(), section, u"FuzzWritten");
    FUZZ_CHECK(written.error == 0 && written.type == SettingType_binary);
    FUZZ_CHECK(written.bytes == std::vector<std::uint8_t>(value, value + sizeof value));
    std::size_t k = 0;
    for (const char16_t* s : {static_cast<const char16_t*>(nullptr), k_section})
        for (const char16_t* name : k_names) {
            Seen after = lookup(folder.c_str(), s, name);
            // Only values readable beforehand must survive. The written name is not in k_names, so
            // none of them should change.
            if (before[k].error == 0)
                FUZZ_CHECK(after == before[k]);
            ++k;
        }
    return 0;
}
