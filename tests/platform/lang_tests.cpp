// Language choice by POSIX locale, language resource files, the locale code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "platform/config.h"
#include "platform/lang.h"

namespace {

// Points the resources folder at a fresh temporary folder and clears the
// locale variables; restores all of them afterwards.
class LangTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // All five variables are cleared, not only the locale ones, so neither the developer's
        // shell nor an earlier test can steer the choice.
        for (const char* name : k_names) {
            const char* value = std::getenv(name);
            // Only variables that were set get an entry. TearDown reads a missing entry as "was
            // unset" and removes the variable instead of setting it to an empty string.
            if (value != nullptr)
                saved_[name] = value;
            unsetenv(name);
        }
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char folder[] = "/tmp/langtestXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        setenv("NIMBO_DIRECTORY_RO", folder, 1);
    }
    void TearDown() override
    {
        std::system(("rm -rf '" + folder_ + "'").c_str());
        for (const char* name : k_names) {
            auto it = saved_.find(name);
            if (it != saved_.end())
                setenv(name, it->second.c_str(), 1);
            else
                unsetenv(name);
        }
        // Leave the process-wide choice at English for whatever runs next.
        PalLang_load(nullptr, nullptr, nullptr);
    }
    void Write(const char* name, const std::string& text)
    {
        // Binary mode keeps line ends and raw bytes exactly as given. The temporary stream closes
        // at the end of the statement, so the file is complete before the next load, and a second
        // write with the same name replaces the first.
        std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    }
    struct Choice {
        int result;
        std::uint16_t id;
        bool loaded;
        std::u16string string200;
    };
    // Runs one load with the current environment and files and gathers everything it reports. The
    // library is freed before returning, so tests that need more than string 200 call PalLang_load
    // themselves.
    Choice Load(const PalLangSettings* settings = nullptr)
    {
        // The bogus pointer and the id 77 are markers: if PalLang_load left an output unwritten,
        // loaded would come out true or the id would stay 77.
        PalLangLibrary* library = reinterpret_cast<PalLangLibrary*>(1);
        std::uint16_t id = 77;
        Choice c{};
        c.result = PalLang_load(settings, &library, &id);
        c.id = id;
        c.loaded = library != nullptr;
        // After a failed load this passes a null library, which has to give a null string. A
        // missing string 200 therefore ends up as empty text in the result.
        const char16_t* s = PalLang_string(library, 200);
        c.string200 = s != nullptr ? s : u"";
        PalLang_free(&library);
        EXPECT_EQ(library, nullptr);
        return c;
    }

    static constexpr const char* k_names[] = {"LC_ALL", "LC_MESSAGES", "LANG", "NIMBO_DIRECTORY_RO", "XDG_CONFIG_HOME"};
    std::map<std::string, std::string> saved_;
    std::string folder_;
};

TEST_F(LangTest, JapaneseLocaleLoadsItsFileAndSetsTheLocaleCode)
{
    setenv("LANG", "ja_JP.UTF-8", 1);
    // Mixes a comment, a CRLF line end, a blank line and ids in no order, all of which the reader
    // must accept. In the file, string 204 holds backslash escapes, and string 100 is a four-byte
    // UTF-8 character that becomes two UTF-16 units.
    Write("lang0411.txt",
          "# Japanese\n200 \xE3\x83\x88\xE3\x83\xAB\xE3\x83\x99\xE3\x83\x83\xE3\x82\xAF\xE3\x82\xB9\r\n\n"
          "204 a\\nb\\tc\\\\d\n100 \xF0\x9F\x98\x80\n");
    Choice c = Load();
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.id, 0x0411);
    EXPECT_TRUE(c.loaded);
    EXPECT_EQ(c.string200, u"\u30C8\u30EB\u30D9\u30C3\u30AF\u30B9");
    EXPECT_STREQ(Pal_localeName(), "ja-jp");

    PalLangLibrary* library = nullptr;
    std::uint16_t id = 0;
    ASSERT_EQ(PalLang_load(nullptr, &library, &id), 0);
    EXPECT_EQ(std::u16string(PalLang_string(library, 204)), u"a\nb\tc\\d");
    EXPECT_EQ(std::u16string(PalLang_string(library, 100)), u"\U0001F600");
    EXPECT_EQ(PalLang_string(library, 201), nullptr);
    PalLang_free(&library);
    // The first call set the pointer to null, so this one frees nothing. A null address is
    // accepted as well.
    PalLang_free(&library);
    PalLang_free(nullptr);
}

TEST_F(LangTest, SubLanguageSearchAndRedirect)
{
    // English (Australia) without its own file: the search tries 0409, then 0809.
    setenv("LANG", "en_AU.UTF-8", 1);
    Write("lang0809.txt", "200 Torvex Browser (UK)\n");
    Choice c = Load();
    EXPECT_EQ(c.id, 0x0809);
    EXPECT_TRUE(c.loaded);
    EXPECT_STREQ(Pal_localeName(), "en-gb");
    EXPECT_EQ(PalLang_currentId(), 0x0809);
    EXPECT_STREQ(PalLang_currentText(), "0809");

    // Without the nearest match, nothing loads and English is used.
    PalLangSettings settings;
    // en_AU is 0x0C09: primary language 9 in the low ten bits, sub-language 3 above them. With the
    // search off, lang0809.txt is ignored although it exists.
    settings.nearestMatch = 0;
    c = Load(&settings);
    EXPECT_EQ(c.id, 1033);
    EXPECT_FALSE(c.loaded);
    EXPECT_STREQ(Pal_localeName(), "en-us");

    // A redirect value named "0c09" sends the choice to 0809.
    settings.redirect = [](void*, const char* name, std::uint32_t* value) {
        // The lookup name is the language id as four lower-case hex digits. Returning 0 means
        // there is no such value.
        if (std::string(name) != "0c09")
            return 0;
        *value = 0x00010809;  // only the low 16 bits count
        return 1;
    };
    // nearestMatch is still 0 here, so only the redirect can lead to 0809.
    c = Load(&settings);
    EXPECT_EQ(c.id, 0x0809);
    EXPECT_TRUE(c.loaded);
}

TEST_F(LangTest, SettingsChooseBetweenUserAndSystemLanguage)
{
    setenv("LANG", "de_DE.UTF-8", 1);         // system default
    setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);  // user interface
    Write("lang0407.txt", "200 Deutsch\n");
    // The literal is split because a hex escape takes every hex digit that follows, and the "a" of
    // "ais" would be read as part of it.
    Write("lang040c.txt",
          "200 Fran\xC3\xA7"
          "ais\n");
    EXPECT_EQ(Load().string200, u"Fran\u00E7ais");
    EXPECT_STREQ(Pal_localeName(), "fr-fr");

    PalLangSettings settings;
    settings.autoSelect = 0;
    settings.byLocaleId = 1;
    EXPECT_EQ(Load(&settings).string200, u"Deutsch");
    settings.byLocaleId = 0;
    EXPECT_EQ(Load(&settings).string200, u"Fran\u00E7ais");

    // Same primary language: the system default wins (its sub-language).
    setenv("LC_MESSAGES", "de_AT.UTF-8", 1);
    EXPECT_EQ(Load().id, 0x0407);
    // LC_ALL overrides both.
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(Load().id, 1033);

    // The two flags contradict each other, so the load is refused with 1, and the outputs are
    // still reset to id 0 and no library.
    settings.autoSelect = 1;
    settings.byLocaleId = 1;
    Choice c = Load(&settings);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.id, 0);
    EXPECT_FALSE(c.loaded);
}

TEST_F(LangTest, MalformedFilesDoNotLoad)
{
    setenv("LANG", "ko_KR.UTF-8", 1);
    const char* bad[] = {
        "200\n",                 // no text separator
        "x00 text\n",            // not a number
        "70000 text\n",          // id beyond 16 bits
        "200 a\n200 b\n",        // repeated id
        "200 bad \\q escape\n",  // unknown escape
        "200 cut escape\\\n",    // escape at the end of the line
        "200 \xC0\xAF\n",        // overlong UTF-8
        "200 \xED\xA0\x80\n",    // encoded surrogate
        "200 \xE3\x83\n",        // cut UTF-8
    };
    // One bad line rejects the whole file, even when other lines are good, and the choice falls
    // back to English (1033 is 0x0409).
    for (const char* text : bad) {
        Write("lang0412.txt", text);
        Choice c = Load();
        EXPECT_FALSE(c.loaded) << text;
        EXPECT_EQ(c.id, 1033) << text;
    }
    // A single comment line of 1,048,577 bytes with its line end; its form is valid, so only its
    // length can make the load fail.
    Write("lang0412.txt", std::string(1 << 20, '#') + "\n");
    EXPECT_FALSE(Load().loaded);
    Write("lang0412.txt", "300 \xED\x95\x9C\n200 \xEA\xB5\xAD\n");  // out of order is fine
    Choice c = Load();
    EXPECT_TRUE(c.loaded);
    EXPECT_EQ(c.string200, u"\uAD6D");
    EXPECT_STREQ(Pal_localeName(), "ko-kr");
}

// The settings come from the store: a redirect value and the choice flags.
TEST_F(LangTest, SettingsFromTheStore)
{
    // Must be set before the store is opened, so that the settings land in the temporary folder
    // and go away with it.
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    setenv("LANG", "en_AU.UTF-8", 1);
    Write("lang0809.txt", "200 UK\n");
    Write("lang0407.txt", "200 Deutsch\n");
    EngineContext ctx;
    PalConfig* handle = PalConfig_open(&ctx, u"Torvex File Viewer");
    ASSERT_NE(handle, nullptr);
    PalConfig_setInt(&ctx, handle, u"Languages", u"LangNearestMatch", 0);
    PalConfig_setInt(&ctx, handle, u"Languages", u"0c09", 0x0407);
    std::uint16_t id = 0;
    PalLangLibrary* library = nullptr;
    EXPECT_EQ(PalLang_loadFromStore(&ctx, &library, &id), 0);
    EXPECT_EQ(id, 0x0407);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(std::u16string(PalLang_string(library, 200)), u"Deutsch");
    PalLang_free(&library);

    // Auto-select was never stored and so counts as on, which makes this the same refused
    // combination as setting both flags directly.
    PalConfig_setInt(&ctx, handle, u"Languages", u"LangByLocaleId", 1);
    EXPECT_EQ(PalLang_loadFromStore(&ctx, &library, &id), 1);
    EXPECT_EQ(library, nullptr);
    PalConfig_close(&ctx, handle);
}

TEST(Lang, PosixLocaleNamesToLanguageIds)
{
    // Codeset and modifier suffixes are ignored, and an unknown region falls back to the
    // language's usual id, as fr_XX to 0x040C. Unknown languages, empty text and null give
    // English.
    const std::pair<const char*, int> cases[] = {
        {"ja_JP.UTF-8", 0x0411}, {"ja_JP", 0x0411}, {"ja", 0x0411},         {"en_AU.UTF-8", 0x0C09},
        {"pt_BR", 0x0416},       {"pt_PT", 0x0816}, {"zh_TW.Big5", 0x0404}, {"zh_CN.GB18030", 0x0804},
        {"es_ES", 0x0C0A},       {"no_NO", 0x0414}, {"de_DE@euro", 0x0407}, {"en_NL", 0x0409},
        {"fr_XX", 0x040C},       {"C", 0x0409},     {"POSIX", 0x0409},      {"", 0x0409},
        {"xx_YY", 0x0409},       {"EN_us", 0x0409}, {"sv-SE", 0x041D},      {nullptr, 0x0409},
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ(PalLang_fromPosixLocale(name), id) << (name != nullptr ? name : "null");
}

TEST(Lang, SupportedIdsAndDefaults)
{
    // Four hex digits and the terminator.
    char16_t text[5];
    EXPECT_EQ(PalLang_isSupported(0x8409, text), 0);
    EXPECT_EQ(std::u16string(text), u"0000");
    EXPECT_EQ(PalLang_isSupported(0x0413, text), 1);
    EXPECT_EQ(std::u16string(text), u"0413");
    // Unsupported, yet the text keeps its own digits; 0x8409 and 0x0200 are turned down with
    // "0000" instead.
    EXPECT_EQ(PalLang_isSupported(0x0C09, text), 0);
    EXPECT_EQ(std::u16string(text), u"0c09");
    EXPECT_EQ(PalLang_isSupported(0x0200, text), 0);  // primary language 512
    EXPECT_EQ(std::u16string(text), u"0000");
    EXPECT_STREQ(Pal_defaultLocale(0), "en-us");
    EXPECT_EQ(Pal_defaultLocale(1), nullptr);
    EXPECT_EQ(Pal_systemCharset(), 10);
}

}  // namespace
