// nimbo tls: connects, performs a TLS handshake and prints what the server's
// certificate shows (findings and details).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/socket.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Seconds since 1970 as a UTC date and time; "unknown" for 0.
std::string dateText(std::int64_t seconds)
{
    // The value 0 stands for a date that is not there, so the epoch itself can't be shown as a
    // date.
    if (seconds == 0)
        return "unknown";
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[64];
    // The raw number is the fallback when the year does not fit in tm or the text does not fit in
    // the buffer. For example, 86400 gives "1970-01-02 00:00:00 UTC".
    if (gmtime_r(&t, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
        return std::to_string(seconds);
    return text;
}

}  // namespace

// Returns 2 for a bad argument and 1 when a step fails or the certificate has a finding; 0 means
// the handshake succeeded with no flags set.
int Verb_tls(int argc, char** argv)
{
    const char* host = nullptr;
    const char* name = nullptr;
    const char* caFile = nullptr;
    long long port = 443;
    long long timeout = 0;
    int positional = 0;
    for (int i = 0; i < argc; i++) {
        // Options that take a value are checked here first, so that the ++i in the branches below
        // can't run past argv.
        const bool valued = std::strcmp(argv[i], "--name") == 0 || std::strcmp(argv[i], "--ca") == 0 ||
                            std::strcmp(argv[i], "--timeout") == 0;
        if (valued && i + 1 >= argc)
            return NimboArg_bad("tls", "%s needs a value", argv[i]);
        if (std::strcmp(argv[i], "--name") == 0) {
            name = argv[++i];
        } else if (std::strcmp(argv[i], "--ca") == 0) {
            caFile = argv[++i];
        } else if (std::strcmp(argv[i], "--timeout") == 0) {
            if (!NimboArg_integer("tls", "--timeout", argv[++i], 1, 3600, &timeout))
                return 2;
        } else if (argv[i][0] == '-') {
            return NimboArg_bad("tls", "unknown option '%s'", argv[i]);
        } else if (positional == 0) {
            host = argv[i], positional++;
        } else if (positional == 1) {
            if (!NimboArg_integer("tls", "PORT", argv[i], 1, 65535, &port))
                return 2;
            positional++;
        } else {
            return NimboArg_bad("tls", "takes HOST and PORT, not also '%s'", argv[i]);
        }
    }
    if (host == nullptr)
        return NimboArg_bad("tls", "give a HOST");
    // The handshake gets HOST as the name unless --name gives another, so one can connect to one
    // address and ask for a different name.
    if (name == nullptr)
        name = host;
    EngineContext ctx;
    if (ErrorNumber err = PalSocket_startup(&ctx); err != 0)
        return NimboError_report("tls", "starting the socket layer", err);
    // The parser accepts 1 to 3600, so 0 can only mean that --timeout was not given and the
    // layer's own default stays. The largest product, 3600000, fits in 32 bits.
    if (timeout != 0)
        PalSocket_setDefaultTimeout(&ctx, static_cast<std::uint32_t>(timeout * 1000));
    // The connection starts null and the result zeroed because the shared cleanup at the end gets
    // both, even when an early step failed.
    int code = 1;
    PalConnection* connection = nullptr;
    PalCertResult result{};
    const std::string where = std::string(host) + " port " + std::to_string(port);
    // Each step of this chain runs only if the one before returned 0. The extra CA file comes
    // first so that it is set before the handshake.
    ErrorNumber err = caFile != nullptr ? PalSocket_setExtraCaFile(&ctx, caFile) : 0;
    if (err != 0)
        code = NimboError_report("tls", (std::string("reading the CA file ") + caFile).c_str(), err);
    else if ((err = PalConnection_open(&ctx, host, static_cast<std::uint32_t>(port), 1, 1, 0, &connection)) != 0)
        code = NimboError_report("tls", ("connecting to " + where).c_str(), err);
    else if ((err = PalConnection_startTls(connection, name, &result)) != 0)
        code = NimboError_report("tls", ("TLS handshake with " + where).c_str(), err);
    else {
        // The number holds the whole flag set and the words name the bits tested here, so several
        // words can follow one number. A bit without a word shows only in the number.
        std::printf("findings: %u%s%s%s%s\n", static_cast<unsigned>(result.flags),
                    (result.flags & PalCert_invalid) ? " invalid" : "",
                    (result.flags & PalCert_validity) ? " validity" : "",
                    (result.flags & PalCert_untrusted) ? " untrusted" : "",
                    (result.flags & PalCert_nameDiffers) ? " name-differs" : "");
        if (result.name != nullptr)
            std::printf("certificate name: %s\n", NimboText_toUtf8(result.name).c_str());
        std::printf("subject: %s\nissuer: %s\nserial: %s\nsha-256: %s\nnot before: %s\nnot after: %s\n",
                    NimboText_toUtf8(result.subject).c_str(), NimboText_toUtf8(result.issuer).c_str(),
                    NimboText_toUtf8(result.serial).c_str(), NimboText_toUtf8(result.fingerprint).c_str(),
                    dateText(result.notBefore).c_str(), dateText(result.notAfter).c_str());
        // Findings are what the verb reports, not a failure of the tool; but
        // a script must be able to tell a certificate that does not check out.
        if (result.flags != 0)
            std::fprintf(stderr, "nimbo tls: the certificate of %s does not check out (findings above)\n",
                         where.c_str());
        // A finding shares exit code 1 with a failed step; the two differ in that findings come
        // with the details on standard output.
        code = result.flags != 0 ? 1 : 0;
    }
    // This runs on success and failure alike, after the last use of the result's texts. The socket
    // layer goes last because the connection was opened through its context.
    PalCertResult_clear(&result);
    PalConnection_close(connection);
    PalSocket_cleanup(&ctx);
    return code;
}
