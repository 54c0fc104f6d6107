// nimbo tls: connects, performs a TLS handshake and prints what the server's
// certificate shows (findings and details).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/socket.h"
#include "tools/nimbo/verbs.h"

namespace {

std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; text++) {
        char32_t c = *text;
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (*++text - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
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
