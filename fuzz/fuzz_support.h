// What the fuzz targets share: one started engine per fuzzing process in
// private temporary folders, a byte reader for options taken from the
// input's head, and the check that stops the run on a broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct EngineContext;

// The engine of this process, started on first use (Engine_start with the
// default folders under a private temporary folder). Never null: a start
// that fails aborts the run.
EngineContext* Fuzz_engine();

// The same engine with the heap's fail hook installed, for the targets that
// run their parser with one allocation failing: after Fuzz_failAfter(n) the
// n-th allocation of this thread fails (0: none does), and
// Fuzz_failCountdown() is 0 once it has (or when none was asked for).
EngineContext* Fuzz_engineFailing();
void Fuzz_failAfter(long count);
long Fuzz_failCountdown();

// The private temporary folder the engine's settings store and device
// folders live in (made on first use, removed at exit), and a path in it.
const std::string& Fuzz_folder();
std::string Fuzz_path(const char* name);

// Writes bytes to a file (replacing it); aborts the run when it cannot.
void Fuzz_writeFile(const std::string& path, const std::uint8_t* data, std::size_t size);

// Reads option bytes from the front of the input; 0 once it is used up.
struct FuzzInput {
    const std::uint8_t* data;
    std::size_t size;

    std::uint8_t byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
};

// A broken promise of the code under test (not a sanitizer finding): says
// what and where on stderr and aborts, which libFuzzer reports as a crash.
[[noreturn]] void Fuzz_fail(const char* what, const char* file, int line);
#define FUZZ_CHECK(condition) ((condition) ? (void)0 : Fuzz_fail(#condition, __FILE__, __LINE__))
