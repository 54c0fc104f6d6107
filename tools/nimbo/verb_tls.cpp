// nimbo tls: connects, performs a TLS handshake and prints what the server's
// certificate shows (findings and details).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/heap.h"
#include "platform/socket.h"
#include "runtime/charset.h"
#include "tools/nimbo/verbs.h"

namespace {

// A certificate text as UTF-8 for printing; empty when absent or memory fails.
std::string narrow(const char16_t* text)
{
    char* bytes = nullptr;
    if (text == nullptr || Charset_fromUtf16Str(text, &bytes, Charset_utf8, nullptr) != 0)
        return std::string();
    std::string out(bytes);
    Heap_free(bytes);
    return out;
}

int fail(const char* what, ErrorNumber err)
{
    std::fprintf(stderr, "nimbo tls: %s failed (error %u)\n", what, static_cast<unsigned>(err));
    return 2;
}

}  // namespace

int Verb_tls(int argc, char** argv)
{
    const char* host = nullptr;
    const char* name = nullptr;
    const char* caFile = nullptr;
    long port = 443;
    int positional = 0;
    for (int i = 0; i < argc; i++) {
        if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc) {
            name = argv[++i];
        } else if (std::strcmp(argv[i], "--ca") == 0 && i + 1 < argc) {
            caFile = argv[++i];
        } else if (positional == 0) {
            host = argv[i], positional++;
        } else if (positional == 1) {
            port = std::strtol(argv[i], nullptr, 10), positional++;
        } else {
            positional = 3;
        }
    }
    if (host == nullptr || positional > 2 || port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: nimbo tls HOST [PORT] [--name NAME] [--ca FILE]\n");
        return 2;
    }
    if (name == nullptr)
        name = host;
    EngineContext ctx;
    if (ErrorNumber err = PalSocket_startup(&ctx); err != 0)
        return fail("start-up", err);
    int code = 2;
    PalConnection* connection = nullptr;
    PalCertResult result{};
    ErrorNumber err = caFile != nullptr ? PalSocket_setExtraCaFile(&ctx, caFile) : 0;
    if (err != 0)
        code = fail("loading the CA file", err);
    else if ((err = PalConnection_open(&ctx, host, static_cast<std::uint32_t>(port), 1, 1, 0, &connection)) != 0)
        code = fail("connect", err);
    else if ((err = PalConnection_startTls(connection, name, &result)) != 0)
        code = fail("handshake", err);
    else {
        std::printf("findings: %u%s%s%s%s\n", static_cast<unsigned>(result.flags),
                    (result.flags & PalCert_invalid) ? " invalid" : "",
                    (result.flags & PalCert_validity) ? " validity" : "",
                    (result.flags & PalCert_untrusted) ? " untrusted" : "",
                    (result.flags & PalCert_nameDiffers) ? " name-differs" : "");
        if (result.name != nullptr)
            std::printf("certificate name: %s\n", narrow(result.name).c_str());
        std::printf("subject: %s\nissuer: %s\nserial: %s\nsha-256: %s\nnot before: %lld\nnot after: %lld\n",
                    narrow(result.subject).c_str(), narrow(result.issuer).c_str(), narrow(result.serial).c_str(),
                    narrow(result.fingerprint).c_str(), static_cast<long long>(result.notBefore),
                    static_cast<long long>(result.notAfter));
        code = result.flags != 0 ? 1 : 0;
    }
    PalCertResult_clear(&result);
    PalConnection_close(connection);
    PalSocket_cleanup(&ctx);
    return code;
}
