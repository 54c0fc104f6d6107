// Page scripts in the verbs that load pages (render, dump, js --page): the
// --no-script switch, and the dialogs and script errors of a page told on
// standard error as "PAGE:LINE: ...".
#pragma once

struct EngineContext;

// Where the dialogs of one verb's page are told; lives as long as the engine.
struct NimboPageScripts {
    const char* verb;
    const char* page;
};

// Turns page scripts off (on is the engine's default) or installs the
// dialog callbacks: alert prints its text, confirm answers OK, prompt
// answers its default text, a script error prints its number and meaning.
// 0, or 1 after telling what failed.
int NimboPageScripts_start(EngineContext* ctx, NimboPageScripts* scripts, bool on);
