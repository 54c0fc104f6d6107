// Metafiles: the player that turns a WMF or EMF picture held in memory into
// document nodes (recorded-path items, text, bitmaps, clips), and the
// importer through which a WMF or EMF file opens as a one-page document.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Importer;
struct Umo_Document;
struct Umo_Node;
struct Umo_Rule;

// Set up and tear down the metafile player; it keeps no engine word.
[[nodiscard]] ErrorNumber Metafile_moduleInit();
void Metafile_moduleFinal();

// Takes a style rule (without selector) from the player: the callback owns
// *rule from here and clears the pointer, and gives the style id under which
// a group may use it.
using MetafileRuleCallback = ErrorNumber (*)(void* user, Umo_Rule** rule, std::uint32_t* id);

// Plays a WMF (bare, placeable, or behind an 8-byte or 16-byte picture
// header) or EMF picture into a new untagged group appended to parent. The
// picture's bounds map onto output (16.16 inches, y growing downward);
// window, when not null, replaces the picture's own bounds (picture units).
// keepAspect scales x and y alike and centres the picture. The data are only
// read. What was appended stays on failure. 14339 for data that are no
// metafile, 14336 for a cut header, 14340 for a record of the wrong size,
// 14341, 14342, 14345, 14346, 14347 for bad object or state records, 1 out
// of memory, or the document's errors.
[[nodiscard]] ErrorNumber Metafile_play(EngineContext* ctx, const std::uint8_t* data, std::uint32_t length,
                                        Umo_Document* document, Umo_Node* parent, const std::int32_t output[4],
                                        const std::int32_t* window, int keepAspect, MetafileRuleCallback rule,
                                        void* ruleData);

// Importer fill function for WMF/EMF metafiles.
[[nodiscard]] ErrorNumber MetafileImport_register(EngineContext* ctx, Importer* record, void* reserved);
