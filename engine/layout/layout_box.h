// The computed style of one laid-out box (LayoutBox): reference-counted
// slots of typed values, read by every layout step through getters: the
// engine default style, the parent's inherited values, the cascade of the
// document's sheets and the element's rule slots, and the finishing step.
#pragma once

#include <cstdint>

#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/layout/cascade.h"
#include "platform/error.h"

struct EngineContext;
struct Umo_Document;
struct Umo_Node;
struct Umo_Rule;
struct NameDict;


// Flag bits of a box.
enum : std::uint16_t {
    LayoutBoxFlag_reflow = 1,          // laid out to the narrow reflow width
    LayoutBoxFlag_noChildYet = 2,      // the next child is the first
    LayoutBoxFlag_noBackgroundImage = 4,  // no background image here nor on the static ancestors up to the
                                          // nearest positioned box or the root: tighter reflow limits
    LayoutBoxFlag_ownValueLeft = 8,  // an own value's slot was pointed away from it ("inherit"): a value
                                     // set for a property looks for the box's own value of it first
};

// Flag bit of an own value (beside the important bit and the cascade level
// in bits 1 to 3): the parent's z-index has been added to this z-index, so
// finishing the box again leaves it alone.
constexpr std::uint16_t LayoutValueFlag_zSummed = 1u << 4;
// Flag bit of an own value merged in from another box (a cell's column
// style, LayoutBox_mergeOwn), set once the merge has resolved it. An em
// value so marked is never counted, so it can never take the turn of a
// counted one when the box is finished again.
constexpr std::uint16_t LayoutValueFlag_merged = 1u << 5;
// Flag bit of the root section's height: a percentage of the view's height
// (the body's height in percent, LayoutBox_finishPageHeight).
constexpr std::uint16_t LayoutValueFlag_ofView = 1u << 6;

struct LayoutBox {
    std::uint32_t refCount;
    LayoutBox* parent;                        // one reference held; null at the root
    Umo_Document* document;                   // not referenced
    const Umo_PropertyValue* slots[UmoProp_count];  // null reads as no value
    std::uint16_t flags;
    std::uint16_t ownCount;
    std::uint16_t ownCapacity;
    Umo_PropertyValue* own;                   // the box's own values (slots may point here)
    const Umo_Rule* overrideRule;             // answers every read instead of the slots when set
    // Own values still in em units: finishing resolves em values only while
    // it is positive and leaves it 0. Values merged from another box
    // (LayoutBox_mergeOwn) count while the merge resolves them.
    std::int16_t emCount;
    // Copies of the values a detached box borrowed from its ancestors
    // (LayoutBox_detachParent): its inherited slots point here, not into
    // boxes that may be gone. Not own values.
    Umo_PropertyValue* kept;
    std::uint16_t keptCount;
    // The ids whose slot "inherit" pointed at the parent's value
    // (LayoutBox_inheritSlot), a bit each: besides the own values, the only
    // slots in which two boxes under one parent may differ.
    std::uint64_t inheritedIds[(UmoProp_count + 63) / 64];
};

// A new box for node (an element) under parent (null for a root), with one
// reference: the default values, the parent's inherited values and the
// element's rule slots. 5122 when node is not an element; 1 out of memory.
[[nodiscard]] ErrorNumber LayoutBox_create(Umo_Document* document, LayoutBox** out, LayoutBox* parent,
                                           Umo_Node* node);
// Computes a new zeroed box (one reference, the document set, its slots at
// the defaults) for node under parent: takes a reference of the parent and
// its flags and inherited values, runs the cascade and the finishing step
// and marks the background-image flag; the parent's next child is no longer
// its first. 5122 when node is not an element; 1 out of memory (the caller
// releases the box).
[[nodiscard]] ErrorNumber LayoutBox_compute(Umo_Document* document, LayoutBox* box, LayoutBox* parent,
                                            Umo_Node* node);
// Boxes of one flow's layout, reused once nobody but the pool holds them:
// a flow computes a box for every element it meets and drops most of them
// soon after.
struct StylePool {
    LayoutBox** boxes;  // each holds one reference of the pool's
    std::uint32_t count, capacity;
    std::uint32_t cursor;  // where the last box was taken
    // The rules recent elements matched, which their siblings of the same
    // names take instead of matching again (LayoutBox_cascadeInPool).
    void* siblingRules;
    // The style sheet list the layout owning the pool holds locked while it
    // computes boxes from the pool (null: none): the cascade does not take
    // its locks again for every box.
    const void* sheetsHeld;
    // What the tag names of recent boxes are (LayoutBox_tagKinds), by a
    // hash of the tag: the tag, its kinds and a known bit (0: none known),
    // for the names dictionary tagNames.
    const NameDict* tagNames;
    std::uint32_t tagKinds[32];
    // The fonts the text styles of a pass holding its sheets opened, by the
    // address of their family text and their flags (TextStyle_fromBox):
    // while the pass holds the sheets and the document's tree, an address
    // names one text. A null family is no entry.
    struct KeptFont {
        const char16_t* family;
        std::uint32_t flags;
        const void* cache;  // the layout cache the font came from
        void* instance;     // its FontInstance
    } fonts[8];
};
// An empty pool; null when out of memory.
StylePool* StylePool_create();
// A zeroed box with two references (the pool's and the caller's): a pooled
// box held by the pool alone, found by looking back from the last one taken
// (a bounded number of boxes), else a new one. Null when out of memory.
LayoutBox* StylePool_take(StylePool* pool);
// Drops the pool's reference of every box, last first (boxes still held
// elsewhere live on), and frees the pool. Null accepted.
void StylePool_free(StylePool* pool);
// Kinds of element a box may be by its tag name (the document's dictionary
// names are compared without regard to case).
enum : std::uint32_t {
    LayoutTagKind_body = 1u,     // "body"
    LayoutTagKind_section = 2,  // "nimbosection", the root section
};
// The LayoutTagKind_* bits of tag in the names dictionary, kept in pool
// (null accepted: asked of the dictionary each time): every box of a
// layout asks, and a tag's name never changes.
std::uint32_t LayoutBox_tagKinds(StylePool* pool, const NameDict* names, std::uint32_t tag);
// LayoutBox_create with the box taken from pool (a null pool allocates).
[[nodiscard]] ErrorNumber LayoutBox_createPooled(Umo_Document* document, LayoutBox** out, StylePool* pool,
                                                 LayoutBox* parent, Umo_Node* node);
// The last elements of runs of like siblings whose boxes were computed in
// full, which the next like elements take instead of a cascade of their own
// (LayoutBox_createLike): the rows of a table, the cells of its rows. A few
// runs at once: rows of alternating classes, header cells beside data
// cells. Zero is empty; it lives no longer than one walk over a tree that
// does not change meanwhile.
struct LayoutBoxShare {
    struct Entry {
        const Umo_Node* node;      // null: none
        LayoutBox* box;            // one reference
        std::uint16_t parentFlags; // the parent box's flags then (the first-child bit aside)
        LayoutCascadeMarks marks;  // what its marked candidate rules said of it
    } entries[4];
    std::uint32_t next;  // the entry a new element takes
};
// Drops the share's boxes and empties it.
void LayoutBoxShare_clear(LayoutBoxShare* share);
// LayoutBox_createPooled, except that an element whose style is that of
// an element of share gets that element's box (one reference added),
// computed once for both: share's element is like node
// (LayoutCascade_likeElement), the rules asking more than names select
// both alike (LayoutCascade_sameMarks), and its box has parent for parent,
// whose flags are what they were. Else the box is computed, and share keeps it
// in place of its oldest when node's style follows from its names alone
// (LayoutCascade_styleFromNames). The box may be shared: the
// caller never changes it. share null: LayoutBox_createPooled. The errors
// of LayoutBox_createPooled.
[[nodiscard]] ErrorNumber LayoutBox_createLike(Umo_Document* document, LayoutBox** out, StylePool* pool,
                                               LayoutBox* parent, Umo_Node* node, LayoutBoxShare* share);
// A box holding the default values only (no parent, no node). 1 out of memory.
[[nodiscard]] ErrorNumber LayoutBox_createDefault(Umo_Document* document, LayoutBox** out);
// A box holding the default values and only node's own rules: its
// presentational attributes' rule and its style attribute (rule slots 1 and
// 2) applied as the cascade applies them, without sheets, parent ("inherit"
// gives the default) or the finishing step. Tables take a column element's
// style this way. 5122 when node is not an element; 1 out of memory.
[[nodiscard]] ErrorNumber LayoutBox_createForRules(Umo_Document* document, LayoutBox** out, Umo_Node* node);
// Gives box an own value for every own value of other whose property is not
// already box's own, except the column span (97): a table cell takes its
// column's style this way. The merged values are then resolved as box's own
// would be (LayoutBox_finish: em values against box's font size, keywords,
// percentages) and the background-image flag follows a merged picture;
// box's values finished before stay. 1 out of memory (the values copied so
// far stay).
[[nodiscard]] ErrorNumber LayoutBox_mergeOwn(LayoutBox* box, const LayoutBox* other);
// Whether b may stand for a: the same parent, flags (the first-child bit
// aside) and own values (the cascade copies every rule's value there), and
// each slot pointing at the same value or at the own value in the same
// place of its box. Only the slots of own values and of ids "inherit"
// pointed at the parent's value are compared: the others hold the
// defaults and the parent's values alike. Lets a table's cells of one style hold one box, not a
// box each.
bool LayoutBox_sameValues(const LayoutBox* a, const LayoutBox* b);
void LayoutBox_addRef(LayoutBox* box);
// Drops one reference; the last frees the box and releases its parent. Null accepted.
void LayoutBox_release(LayoutBox* box);
// Releases the box's parent and clears the link (walking down a chain of
// ancestors): the values the box inherited from its ancestors are copied
// into the box first, so it reads as before and outlives them; a box with
// no parent reads what a root box reads for its parent's values from then
// on (setting a value afterwards). 1 out of memory (the box unchanged, the
// parent still linked). Null accepted.
[[nodiscard]] ErrorNumber LayoutBox_detachParent(LayoutBox* box);
// The parent with a reference added, or null.
LayoutBox* LayoutBox_parentRef(LayoutBox* box);
Umo_Document* LayoutBox_getDocument(const LayoutBox* box);
void LayoutBox_setFlags(LayoutBox* box, std::uint16_t bits);
int LayoutBox_isReflow(const LayoutBox* box);
int LayoutBox_hasNoBackgroundImage(const LayoutBox* box);
// Whether the box has a value of its own for id; ...AboveLowest: one not set
// by the importers' built-in sheets (the lowest cascade level).
int LayoutBox_isOwn(const LayoutBox* box, std::uint32_t id);
int LayoutBox_isOwnAboveLowest(const LayoutBox* box, std::uint32_t id);

// Reads the value of id: its value type (or keyword id, 0 when unset) and its
// two data words (null accepted). Border colours 8-11 without an own value
// read color (29). With an override rule set, the rule answers instead.
void LayoutBox_getProperty(const LayoutBox* box, std::uint32_t id, std::uint32_t* type, std::intptr_t value[2]);
// Gives the box an own value for the property's id (data words copied as
// they are; owned blocks stay with the property's holder), "inherit" taking
// the parent's value (z-index: the parent's, "auto" included), then runs
// the finishing step again (not as the body element): an em length, a
// font-size keyword, a border width keyword, a float or position that
// blockifies the display, a percentage height are resolved as in a computed
// box. Values finished earlier are left as they are; an own
// z-index gets the parent's added once only. 1 out of memory.
[[nodiscard]] ErrorNumber LayoutBox_setProperty(LayoutBox* box, const Umo_PropertyValue* property);
// The value "inherit" gives id: the parent's slot (the default without a
// parent); background-image takes its picture's group (engine property 144)
// with it.
void LayoutBox_inheritSlot(LayoutBox* box, std::uint32_t id);
// Copy on write: when *box is shared, replaces it by a private copy (one
// reference dropped from the shared one). 1 out of memory (*box unchanged).
[[nodiscard]] ErrorNumber LayoutBox_makeOwn(LayoutBox** box);
// The same with the copy taken from pool (null: allocated).
[[nodiscard]] ErrorNumber LayoutBox_cloneForWrite(LayoutBox** box, StylePool* pool);
void LayoutBox_setOverride(LayoutBox* box, const Umo_Rule* rule);
// Engine keywords the finishing step writes or reads.
enum : std::uint32_t {
    LayoutKw_objectGroup = 173,  // display: an object group, a block of its own
    LayoutKw_reflowPre = 206,    // white-space "pre" in the reflow layout
};

// Gives the box an own value for the property's id as it stands (no
// "inherit", no finishing). 1 out of memory.
[[nodiscard]] ErrorNumber LayoutBox_setOwnValue(LayoutBox* box, const Umo_PropertyValue* property);
// The finishing step: font-size keywords, em and percentages against the
// parent (the box itself at the root; on the body element em and percentage
// sizes keep the parent's size), the listed em values against the box's font
// size (any other em value takes its initial value from defaults), line-height
// percentages, bolder and lighter, border width keywords, reflow white-space,
// the z-index sum, invalid floats, display blockified by float, position or
// the root, and height percentages of an own parent height. 1 out of memory.
[[nodiscard]] ErrorNumber LayoutBox_finish(LayoutBox* box, const LayoutBox* defaults, int isBody);
// The boxes of a page's frame, whose heights in percent follow the elements
// they stand for rather than their place in the tree.
enum class LayoutPageBox {
    none,
    section,  // the root section, which takes the body's rules
    html,     // the html element, the section's child
    body,     // the written body element, which keeps its built-in rules only
    bodyInSection,  // the same without an html element: the section's child
};
// A page's root section holds the view's height in its extra rule slot and
// the body's rules; the html element is its child and the written body
// element the html element's. Before finishing, the section's height in
// percent becomes that share of the view's height (flagged
// LayoutValueFlag_ofView) and the html element's is of the view's height
// as the initial containing block's; after it, the body element takes the
// body's height: a length given by the page as it is, a percentage of the
// html element's given height, so that heights in percent inside the body
// have a height to be of ("html, body {height: 100%}"). viewHeight is the
// section's extra height (0 without one). 1 out of memory.
[[nodiscard]] ErrorNumber LayoutBox_finishPageHeight(LayoutBox* box, LayoutPageBox which, std::int32_t viewHeight,
                                                     bool finished);
// Observer of the boxes layout computes for an engine's documents, for tools
// and tests:
// called with each box made for an element once it is computed, and with a
// table cell's box again once its column's style is merged in. Null
// removes it.
struct LayoutBoxObserver {
    void (*computed)(void* data, Umo_Node* node, const LayoutBox* box);
    void* data;
};
void LayoutBox_setObserver(EngineContext* ctx, const LayoutBoxObserver* observer);
// Tells the observer, when one is set, that node's box is computed.
void LayoutBox_notifyComputed(Umo_Node* node, const LayoutBox* box);

// The box of default values every box starts from (never released).
const LayoutBox* LayoutBox_defaults();

// 1 for display block, compact, list-item, run-in, table, table-cell,
// table-row and the engine display keywords 170 to 172.
int LayoutBox_isBlockLevel(const LayoutBox* box);
