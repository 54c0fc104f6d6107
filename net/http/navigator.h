// The browser's identity towards servers and scripts: five compatibility
// modes, their user-agent texts and navigator facts, and per-site exceptions
// (host-name suffixes that get another mode than the user's default).
#pragma once

#include <cstdint>

#include "net/url.h"
#include "platform/context.h"
#include "platform/error.h"

// Number of compatibility modes; mode 4 is the custom "UserAgent" text.
constexpr std::uint32_t Navigator_modeCount = 5;

// Reads the default mode and builds the exception table on ctx->navigator.
// 1 out of memory (nothing left behind).
[[nodiscard]] ErrorNumber Navigator_init(EngineContext* ctx);
void Navigator_final(EngineContext* ctx);
// The user's mode ("NavCompatMode", values above 4 count as the default
// mode; 3 without state); *userAgent (may be null) gets Navigator_userAgent.
std::uint32_t Navigator_getCompatMode(EngineContext* ctx, char16_t** userAgent);
// New text: the "UserAgent" setting for modes 4 and above (null when unset),
// else the mode's fixed text. The caller frees it.
char16_t* Navigator_userAgentForMode(EngineContext* ctx, std::uint32_t mode);
// New text: the "UserAgent" setting, or the default mode's text (then also
// written to "UserAgent").
char16_t* Navigator_userAgent(EngineContext* ctx);
// Writes "NavCompatMode" and "UserAgent" (the custom text for mode 4).
void Navigator_setMode(EngineContext* ctx, std::uint32_t mode, const char16_t* custom);
// The mode a request to url uses: an exception suffix of its authority while
// the user keeps the default mode, else the user's mode.
std::uint32_t Navigator_modeForUrl(EngineContext* ctx, const Url* url);
// New text: the user agent of Navigator_modeForUrl; null when none.
char16_t* Navigator_userAgentForUrl(EngineContext* ctx, const Url* url);
// New texts of the script-visible facts of a mode; null when memory fails.
char16_t* Navigator_appCodeName(EngineContext* ctx, std::uint32_t mode);
char16_t* Navigator_appName(EngineContext* ctx, std::uint32_t mode);
char16_t* Navigator_appVersion(EngineContext* ctx, std::uint32_t mode);
// The fixed MIME type list: NUL-ended texts, the list ended by an empty one.
const char16_t* Navigator_mimeTypes(EngineContext* ctx);
