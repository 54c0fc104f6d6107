// Fuzz target: URL parsing, resolution and printing, and the file scheme's
// folder check: whatever the text, a file URL of a named host maps to a path
// inside that host's folder, with no "." or ".." segment left in it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net/url.h"
#include "net/vfs_internal.h"
#include "platform/heap.h"

namespace {

std::u16string text16(const char16_t* text)
{
    std::u16string out = text != nullptr ? std::u16string(text) : std::u16string(u"(null)");
    Heap_free(const_cast<char16_t*>(text));
    return out;
}

// Folder of a named host; empty for the others (the host "root" and the
// empty host name the whole file system).
std::u16string folderOf(const char16_t* host)
{
    std::string sub;
    if (host == nullptr)
        return {};
    std::u16string h = host;
    if (h == u"localhost")
        sub = "device";
    else if (h == u"home")
        sub = "home";
    else if (h == u"resource")
        sub = "resource";
    else
        return {};
    std::string folder = Fuzz_path(sub.c_str());
    return std::u16string(folder.begin(), folder.end());
}

void checkFilePath(EngineContext* ctx, const Url* url)
{
    if (url == nullptr || Url_getScheme(url) != UrlScheme_file)
        return;
    char16_t* path = nullptr;
    ErrorNumber err = FileScheme_mapHost(url, &path, ctx);
    if (err != 0) {
        FUZZ_CHECK(path == nullptr);
        return;
    }
    FUZZ_CHECK(path != nullptr);
    std::u16string mapped = path;
    Heap_free(path);
    std::u16string folder = folderOf(url->authority);
    std::u16string rest = mapped;
    if (!folder.empty()) {
        FUZZ_CHECK(mapped.compare(0, folder.size(), folder) == 0);
        rest = mapped.substr(folder.size());
        FUZZ_CHECK(rest.empty() || rest[0] == u'/');
    }
    // No segment the file system would resolve upwards or in place.
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(u'/', start);
        if (end == std::u16string::npos)
            end = rest.size();
        std::u16string segment = rest.substr(start, end - start);
        FUZZ_CHECK(segment != u".." && segment != u".");
        start = end + 1;
    }
}

// Printing is stable: the text of a URL parses to a URL with the same text.
void checkReprint(const Url* url)
{
    if (url == nullptr)
        return;
    std::u16string first = text16(Url_toString(url, UrlPart_whole));
    Url* again = Url_create(first.c_str());
    if (again == nullptr)
        return;
    std::u16string second = text16(Url_toString(again, UrlPart_whole));
    Url_destroy(again);
    FUZZ_CHECK(first == second);
}

void exercise(EngineContext* ctx, Url* url)
{
    if (url == nullptr)
        return;
    checkFilePath(ctx, url);
    checkReprint(url);
    char16_t *user = nullptr, *password = nullptr, *host = nullptr;
    std::uint16_t port = 0;
    if (Url_getAuthority(url, &user, &password, &host, &port) == 0) {
        Heap_free(user);
        Heap_free(password);
        Heap_free(host);
    }
    for (std::uint32_t part : {UrlPart_scheme, UrlPart_authority, UrlPart_path, UrlPart_query, UrlPart_fragment}) {
        char16_t* text = nullptr;
        if (Url_getPart(url, part, &text))
            Heap_free(text);
    }
    Heap_free(Url_toUtf8(url, UrlPart_whole));
    Url* copy = Url_clone(url);
    if (copy != nullptr) {
        FUZZ_CHECK(Url_equals(url, copy));
        Url_destroy(copy);
    }
}

const char16_t* const k_bases[] = {
    u"file://localhost/a/b/c.html",
    u"file://home/",
    u"file://resource/fonts/map",
    u"file:///etc/x",
    u"http://user:pw@example.com:8080/p/q?r#s",
    u"about:blank",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    FuzzInput in{data, size};
    const std::uint8_t mode = in.byte();
    // The text: bytes widened one to one, or (mode bit 0) little-endian units.
    std::u16string text;
    if (mode & 1) {
        for (std::size_t k = 0; k + 1 < in.size; k += 2)
            text.push_back(static_cast<char16_t>(in.data[k] | in.data[k + 1] << 8));
    } else {
        text.assign(in.data, in.data + in.size);
    }
    // Parsers read to the first 0 unit.
    text = text.substr(0, text.find(u'\0'));

    Url* plain = Url_createWithFlags(text.c_str(), (mode >> 1) & 1, (mode >> 2) & 1);
    exercise(ctx, plain);
    Url* typed = Url_createFromUserText(text.c_str());
    exercise(ctx, typed);
    Url_destroy(typed);

    const Url* base = nullptr;
    Url* baseUrl = Url_create(k_bases[(mode >> 3) % (sizeof k_bases / sizeof k_bases[0])]);
    base = baseUrl;
    Url* resolved = Url_resolveText(ctx, text.c_str(), base);
    exercise(ctx, resolved);
    Url_destroy(resolved);
    if (plain != nullptr) {
        Url* joined = Url_resolve(base, plain);
        exercise(ctx, joined);
        Url_destroy(joined);
    }
    Url_destroy(plain);
    Url_destroy(baseUrl);
    return 0;
}
