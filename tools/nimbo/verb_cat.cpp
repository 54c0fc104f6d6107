// nimbo cat URL-OR-PATH: writes the bytes of whatever the stream layer opens
// to standard output; a directory URL lists its entries, one a line.
#include <cstdio>
#include <cstring>
#include <string>

#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {


int listDirectory(const Url* url, EngineContext* ctx)
{
    VfsHandle* dir = nullptr;
    if (Vfs_open(url, VfsOpen_directory, &dir, nullptr, ctx) != 0)
        return -1;
    ErrorNumber err = 0;
    for (;;) {
        const char16_t* name = nullptr;
        err = Vfs_readDir(dir, &name);
        if (err != 0 || name == nullptr)
            break;
        // File names go back to the bytes the file system holds.
        char* bytes = PalFile_nameToUtf8(name);
        if (bytes != nullptr)
            std::printf("%s\n", bytes);
        Heap_free(bytes);
    }
    ErrorNumber closed = Vfs_close(dir);
    if (err == 0)
        err = closed;
    return err != 0 ? NimboError_report("cat", "listing the folder", err) : 0;
}

}  // namespace

int Verb_cat(int argc, char** argv)
{
    if (argc != 1)
        return NimboArg_bad("cat", "takes one URL or path");
    const char* arg = argv[0];
    EngineContext ctx;
    if (ErrorNumber err = Pal_init(&ctx); err != 0 || (err = Vfs_init(&ctx)) != 0)
        return NimboError_report("cat", "starting the stream layer", err);
    Url* url = nullptr;
    ErrorNumber err = NimboArg_toUrl(arg, &url);
    int status = 0;
    VfsHandle* handle = nullptr;
    if (err == 0)
        err = Vfs_open(url, VfsOpen_read, &handle, nullptr, &ctx);
    if (err == Err_vfsCannotOpen && (status = listDirectory(url, &ctx)) >= 0) {
        err = 0;
    } else if (err == 0) {
        status = 0;
        for (;;) {
            const std::uint8_t* window = nullptr;
            std::size_t length = 0;
            err = Vfs_read(handle, Vfs_maxWindow, &window, &length);
            if (err != 0)
                break;
            bool written = length == 0 || std::fwrite(window, 1, length, stdout) == length;
            err = Vfs_consume(handle, length);  // every window goes back, the empty one too
            if (length == 0)  // only an empty window ends the stream
                break;
            if (!written) {
                status = NimboError_report("cat", "writing standard output", Err_fileWrite);
                break;
            }
            if (err != 0)
                break;
        }
        ErrorNumber closed = Vfs_close(handle);
        if (err == 0)
            err = closed;
    }
    if (err != 0)
        status = handle == nullptr ? NimboInput_reportOpen("cat", arg, err)
                                   : NimboError_report("cat", (std::string("reading ") + arg).c_str(), err);
    if (std::fflush(stdout) != 0 && status == 0)
        status = NimboError_report("cat", "writing standard output", Err_fileWrite);
    Url_destroy(url);
    Vfs_final(&ctx);
    Pal_final(&ctx);
    return status;
}
