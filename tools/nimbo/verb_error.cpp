// nimbo error: prints the name and meaning of error numbers.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/error.h"
#include "tools/nimbo/verbs.h"

int Verb_error(int argc, char** argv)
{
    if (argc < 1) {
        std::fprintf(stderr, "usage: nimbo error NUMBER...\n");
        return 2;
    }
    int status = 0;
    for (int i = 0; i < argc; i++) {
        char* end = nullptr;
        errno = 0;
        unsigned long number = std::strtoul(argv[i], &end, 0);
        const char* name = nullptr;
        const char* meaning = nullptr;
        if (errno != 0 || end == argv[i] || *end != '\0' || number > 0xFFFFFFFFul) {
            std::fprintf(stderr, "nimbo: '%s' is not a number\n", argv[i]);
            status = 2;
        } else if (!Error_describe(static_cast<ErrorNumber>(number), &name, &meaning)) {
            std::printf("%lu (block %lu, code %lu): not a known error number\n", number, number / 256, number % 256);
            status = 1;
        } else {
            std::printf("%lu (block %lu, code %lu): %s: %s\n", number, number / 256, number % 256, name, meaning);
        }
    }
    return status;
}
