// nimbo cookies: lists the cookie jar as the engine finds it at start (the
// persistent cookies of the device folder's cookie files), one cookie a
// line: domain, path, name=value, expiry (UTC) and flags.
#include <cstdio>
#include <ctime>
#include <string>

#include "net/http/cookie.h"
#include "platform/config.h"
#include "platform/pal.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

void printCookie(void*, const CookieRecord* c)
{
    char when[40] = "session";
    if (c->expiry != 0) {
        std::time_t t = static_cast<std::time_t>(c->expiry);
        std::tm tm{};
        if (gmtime_r(&t, &tm) != nullptr)
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
    }
    std::string flags;
    if (c->secure)
        flags += " secure";
    if (c->httpOnly)
        flags += " httponly";
    if (c->hostOnly)
        flags += " host-only";
    std::printf("%s\t%s\t%s=%s\t%s%s\n", c->domain != nullptr ? c->domain : "", c->path != nullptr ? c->path : "/",
                c->name, c->value != nullptr ? c->value : "", when, flags.c_str());
}

}  // namespace

int Verb_cookies(int argc, char** argv)
{
    if (argc != 0)
        return NimboArg_bad("cookies", "takes no arguments, not '%s'", argv[0]);
    EngineContext ctx;
    ErrorNumber err = Pal_init(&ctx);
    if (err == 0 && (ctx.config = PalConfig_open(&ctx, u"Torvex Browser")) == nullptr)
        err = Err_outOfMemory;
    if (err == 0)
        err = CookieJar_init(&ctx);
    if (err != 0)
        return NimboError_report("cookies", "starting the cookie jar", err);
    CookieJar_forEach(&ctx, printCookie, nullptr);
    CookieJar_final(&ctx);
    PalConfig_close(&ctx, ctx.config);
    ctx.config = nullptr;
    Pal_final(&ctx);
    return 0;
}
