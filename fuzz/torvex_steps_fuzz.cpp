// Fuzz target: torvex's step files. A file either parses into steps whose
// verbs and numbers are the ones the player takes, or is refused with its
// bad line; the same text parses the same way twice.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/headless_steps.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = std::freopen("/dev/null", "w", stderr) != nullptr;
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<HeadlessStep> steps;
    const int result = HeadlessSteps_parse(text, "fuzz", &steps);
    FUZZ_CHECK(result == 0 || result == 2);
    static const std::set<std::string> verbs{"pan", "zoom", "tap", "doubletap", "down", "move", "up", "wait", "key"};
    if (result == 0) {
        for (const HeadlessStep& s : steps) {
            FUZZ_CHECK(verbs.count(s.verb) == 1);
            if (s.verb == "zoom")
                FUZZ_CHECK(s.a >= 1 && s.a <= 1000);
            if (s.verb == "tap" || s.verb == "down" || s.verb == "move")
                FUZZ_CHECK(s.a >= 0 && s.b >= 0);
            if (s.verb == "key")
                FUZZ_CHECK(!s.name.empty() && s.a >= 0);
        }
    }
    std::vector<HeadlessStep> again;
    FUZZ_CHECK(HeadlessSteps_parse(text, "fuzz", &again) == result && again.size() == steps.size());
    return 0;
}
