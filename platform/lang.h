// Language choice and locale: picks the user-interface language from the
// POSIX locale (LC_ALL, LC_MESSAGES, LANG) and the language settings, loads
// its resource file "lang%04x.txt" from the resources folder, and names the
// process-wide locale code ("ja-jp") and the character set of system text.
//
// Resource file format (UTF-8): one string per line, "<decimal id> <text>",
// where the text may use \n, \t and \\; blank lines and lines starting with
// '#' are ignored. A file with a malformed line, invalid UTF-8, a repeated id
// or more than 1 MiB does not load.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

// A loaded language resource file.
struct PalLangLibrary;

// The language settings (kept in the configuration store by the host).
struct PalLangSettings {
    std::uint32_t autoSelect = 1;    // "LangAutoSelect"
    std::uint32_t byLocaleId = 0;    // "LangByLocaleId"
    std::uint32_t nearestMatch = 1;  // "LangNearestMatch"
    // Redirect value named by a language id's four lower-case hexadecimal
    // digits: 1 and the value when present, else 0. Null: no redirects.
    int (*redirect)(void* data, const char* name, std::uint32_t* value) = nullptr;
    void* redirectData = nullptr;
};

// Chooses the language and loads its resource file (null settings: the
// defaults). Returns 1, choosing nothing, when both autoSelect and byLocaleId
// are 1; else 0 with *languageId set and *library the loaded file or null
// (English, 1033, uses the built-in texts). Never fails otherwise: without a
// file for any candidate the language is 1033. Call once at start-up.
int PalLang_load(const PalLangSettings* settings, PalLangLibrary** library, std::uint16_t* languageId);
// PalLang_load with the settings of the "Languages" section of the product
// "Torvex File Viewer" in the settings store: "LangAutoSelect",
// "LangByLocaleId", "LangNearestMatch" and the redirect values. A store that
// cannot be opened gives the defaults.
int PalLang_loadFromStore(EngineContext* ctx, PalLangLibrary** library, std::uint16_t* languageId);
// Frees the library and clears the handle; null handle ignored.
void PalLang_free(PalLangLibrary** library);
// Text of resource id in the library, or null (null library accepted). Owned by the library.
const char16_t* PalLang_string(const PalLangLibrary* library, std::uint32_t id);

// Writes the id as four lower-case hexadecimal digits into text (5 units);
// "0000" and 0 for a sub-language above 31 or a primary language above 511;
// else 1 when the id is in the locale table, 0 when not.
int PalLang_isSupported(std::uint32_t languageId, char16_t* text);

// Language id of a POSIX locale name ("ja_JP.UTF-8", "de", "C"); 0x0409
// for C, POSIX, an empty or null name and languages without an id.
std::uint16_t PalLang_fromPosixLocale(const char* name);
// The user's interface language: LC_ALL, else LC_MESSAGES, else LANG.
std::uint16_t PalLang_userLanguage();
// The system default language: LC_ALL, else LANG.
std::uint16_t PalLang_systemLanguage();

// The chosen language id (0 until PalLang_load chose one) and its four
// lower-case hexadecimal digits ("0000" until then). Static text.
std::uint16_t PalLang_currentId();
const char* PalLang_currentText();

// Current locale code (static): the locale table's code of the chosen
// language, or "en-us" when none was chosen or the table lacks it.
const char* Pal_localeName();
// "en-us" for index 0, null for any other index.
const char* Pal_defaultLocale(int index);
// Character-set id of text handed over by the system: 10 (windows-1252).
int Pal_systemCharset();
