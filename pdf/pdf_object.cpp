// PDF objects: the record pool, release, resolution of references on first
// use (bounded against rings) with PdfDoc_findEntry, the typed getters,
// deep copies and dictionary building.
#include "pdf/pdf_object.h"

#include <cstring>

#include "pdf/pdf_doc.h"
#include "pdf/pdf_lexer.h"
#include "pdf/pdf_stream.h"
#include "pdf/pdf_tables.h"
#include "platform/heap.h"

namespace {

// True for a null pointer as well as a Null object, because PdfObject_resolve can leave either: a
// null pointer when the object's offset lies past the end of the data, a Null record when the
// reference has no entry in use.
bool missing(const PdfObject* o)
{
    return o == nullptr || o->kind == PdfKind_null;
}

// Overwrites kind and value without freeing anything, so the old contents must already be freed or
// moved elsewhere. The owner word stays as it was.
void makeNull(PdfObject* o)
{
    o->kind = PdfKind_null;
    o->value = PdfValue{};
}

// Resolves *object and reports a missing result as error missingError and
// a kind other than wanted as wrongError.
ErrorNumber resolveAs(PdfDoc* doc, PdfObject** object, std::uint32_t wanted, ErrorNumber missingError,
                      ErrorNumber wrongError)
{
    // The two checks for a missing object differ: this one catches a caller that has none, the one
    // after the resolve catches a reference that led to nothing. On success *object is non-null,
    // of the wanted kind, and points at the resolved record instead of the reference.
    if (*object == nullptr)
        return missingError;
    ERR_TRY(PdfObject_resolve(doc, object));
    if (missing(*object))
        return missingError;
    if ((*object)->kind != wanted)
        return wrongError;
    return Err_none;
}

// Returns a heap copy including the terminating zero, or null when memory runs out. Text made here
// belongs to one object and is freed by PdfObject_freeContents only when freeNames is set.
char* copyText(const char* text)
{
    std::size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(Heap_alloc(n));
    if (copy != nullptr)
        std::memcpy(copy, text, n);
    return copy;
}

ErrorNumber copyDeep(PdfDoc* doc, PdfObject* target, PdfObject* source, int contents, int depth, std::uint32_t* made);

// Copies the entries of a dictionary block into a new block of its own.
ErrorNumber copyDictBlock(PdfDoc* doc, PdfDict* source, PdfDict** out, std::uint32_t extra, int depth,
                          std::uint32_t* made)
{
    *out = nullptr;
    // The extra places stay unused here; the stream case of copyDeep asks for one so that it can
    // append its data entry without growing the block.
    std::uint32_t capacity = source->count + extra;
    auto* block = static_cast<PdfDict*>(Heap_alloc(sizeof(PdfDict) + capacity * sizeof(PdfDictEntry)));
    if (block == nullptr)
        return Err_outOfMemory;
    block->capacity = capacity;
    // The count rises only after an entry is complete, so on a failure the cleanup below visits
    // finished entries and not the uninitialised memory behind them.
    block->count = 0;
    for (std::uint32_t i = 0; i < source->count; ++i) {
        PdfDictEntry* from = &PdfDict_entries(source)[i];
        PdfDictEntry* to = &PdfDict_entries(block)[i];
        to->key = copyText(from->key);
        to->value = PdfObject{PdfKind_null, PdfValue{}, nullptr};
        // Values are copied with contents 0, so a stream found below a dictionary becomes a plain
        // dictionary without its data, even when the outer copy asked for contents.
        ErrorNumber e = to->key == nullptr ? ErrorNumber{Err_outOfMemory}
                                           : copyDeep(doc, &to->value, &from->value, 0, depth + 1, made);
        if (e != Err_none) {
            Heap_free(const_cast<char*>(to->key));
            // A temporary object around the partial block lets the normal release code free it.
            // freeNames is 1 because the keys and names in it are copies of their own.
            PdfObject released{PdfKind_dictionary, PdfValue{}, nullptr};
            released.value.dict = block;
            PdfObject_freeContents(&released, 1);
            return e;
        }
        block->count = i + 1;
    }
    *out = block;
    return Err_none;
}

// Copies source into target as a self-contained tree: references are followed and replaced by what
// they point to, names and keys become heap copies, and streams become dictionaries. The target
// may be uninitialised memory, since it is set to Null first, and it is Null again after any
// error, so a caller has nothing in it to free. *made counts records over the whole copy, not per
// level.
ErrorNumber copyDeep(PdfDoc* doc, PdfObject* target, PdfObject* source, int contents, int depth, std::uint32_t* made)
{
    makeNull(target);
    target->owner = nullptr;
    if (depth > PdfObject_maxDepth)
        return Err_pdfTooDeep;
    // References let objects share parts: a few hundred bytes of objects
    // that each refer twice to the next one would copy into 2^depth records.
    if (++*made > PdfObject_maxCopied)
        return Err_pdfCopyTooLarge;
    if (source == nullptr)
        return Err_none;
    // This moves the local source pointer along the chain but leaves target alone. It may read the
    // object from the file, so a copy can fail with the errors of the lexer too.
    ERR_TRY(PdfObject_resolve(doc, &source));
    if (source == nullptr)
        return Err_none;
    switch (source->kind) {
    case PdfKind_null:
    case PdfKind_bool:
    case PdfKind_int:
    case PdfKind_real:
    case PdfKind_operator:
        target->kind = source->kind;
        target->value = source->value;
        return Err_none;
    case PdfKind_string: {
        std::uint32_t n = source->value.string->length;
        auto* s = static_cast<PdfString*>(Heap_alloc(sizeof(PdfString) + n + 1));
        if (s == nullptr)
            return Err_outOfMemory;
        // The string's header and bytes lie in one block, so a single copy takes the length, the
        // data and the extra byte after it.
        std::memcpy(s, source->value.string, sizeof(PdfString) + n + 1);
        target->kind = PdfKind_string;
        target->value.string = s;
        return Err_none;
    }
    case PdfKind_name: {
        char* text = copyText(source->value.name);
        if (text == nullptr)
            return Err_outOfMemory;
        target->kind = PdfKind_name;
        target->value.name = text;
        return Err_none;
    }
    case PdfKind_array: {
        PdfArray* from = source->value.array;
        target->kind = PdfKind_array;
        // An array without a block counts as empty, and its copy has no block either.
        if (from == nullptr)
            return Err_none;
        auto* block = static_cast<PdfArray*>(Heap_alloc(sizeof(PdfArray) + from->count * sizeof(PdfObject)));
        if (block == nullptr) {
            makeNull(target);
            return Err_outOfMemory;
        }
        block->count = 0;
        target->value.array = block;
        for (std::uint32_t i = 0; i < from->count; ++i) {
            // Unlike dictionary values, array elements inherit contents, so the streams directly
            // in an array get their data when the caller asked for it.
            ErrorNumber e =
                copyDeep(doc, &PdfArray_items(block)[i], &PdfArray_items(from)[i], contents, depth + 1, made);
            if (e != Err_none) {
                PdfObject_freeContents(target, 1);
                return e;
            }
            block->count = i + 1;
        }
        return Err_none;
    }
    case PdfKind_dictionary: {
        target->kind = PdfKind_dictionary;
        if (source->value.dict == nullptr)
            return Err_none;
        PdfDict* block = nullptr;
        ErrorNumber e = copyDictBlock(doc, source->value.dict, &block, 0, depth, made);
        if (e != Err_none) {
            makeNull(target);
            return e;
        }
        target->value.dict = block;
        return Err_none;
    }
    case PdfKind_stream: {
        // A stream without a dictionary still needs a block, because the data entry below is
        // written into it. Copying this empty one gives a block with count 0 and, with contents
        // set, capacity 1.
        PdfDict empty{0, 0};
        PdfDict* from = source->value.stream->dict != nullptr ? source->value.stream->dict : &empty;
        PdfDict* block = nullptr;
        ErrorNumber e = copyDictBlock(doc, from, &block, contents != 0 ? 1 : 0, depth, made);
        if (e != Err_none)
            return e;
        target->kind = PdfKind_dictionary;
        target->value.dict = block;
        if (contents == 0)
            return Err_none;
        PdfString* data = nullptr;
        // The key is allocated before the data is read. Once PdfStream_readString has succeeded
        // nothing further can fail, so there is no path on which the data string would have to be
        // freed.
        char* key = copyText("/StreamContents");
        if (key == nullptr) {
            PdfObject_freeContents(target, 1);
            return Err_outOfMemory;
        }
        e = PdfStream_readString(doc, source, &data);
        if (e != Err_none) {
            // Data that cannot be read makes the whole copy Null.
            Heap_free(key);
            PdfObject_freeContents(target, 1);
            return e == Err_outOfMemory ? e : Err_none;
        }
        // No reserve is needed, as copyDictBlock was asked for one place more than the source has:
        // 3 source entries give capacity 4, and this fills index 3.
        PdfDictEntry* entry = &PdfDict_entries(block)[block->count++];
        entry->key = key;
        entry->value = PdfObject{PdfKind_string, PdfValue{}, nullptr};
        entry->value.value.string = data;
        return Err_none;
    }
    // Internal tags end here. Their data is released through the tag's destroy function, so a
    // second tag with the same pointer would release it twice.
    default:
        return Err_pdfMalformed;
    }
}

}  // namespace

// ---- Pool and release -------------------------------------------------------

PdfObject* PdfObject_take(PdfDoc* doc)
{
    PdfObject* o;
    // Pooled records are taken from the end, the last one given back first. Their old content does
    // not matter, since the record is reset below, owner included.
    if (doc != nullptr && doc->poolCount > 0)
        o = doc->pool[--doc->poolCount];
    else
        o = static_cast<PdfObject*>(Heap_alloc(sizeof(PdfObject)));
    if (o != nullptr)
        *o = PdfObject{PdfKind_null, PdfValue{}, nullptr};
    return o;
}

// Frees the pooled records themselves; their contents were already freed or moved before giveBack
// stored them.
void PdfObject_emptyPool(PdfDoc* doc)
{
    if (doc == nullptr)
        return;
    while (doc->poolCount > 0)
        Heap_free(doc->pool[--doc->poolCount]);
}

// Frees what the object holds, through all nested containers, but not the record itself, which
// ends as Null, so a second call finds nothing to free. freeNames must match how the names and
// keys were made: 0 for interned text, which the document's name table shares between objects, and
// 1 for copies made by copyText.
void PdfObject_freeContents(PdfObject* object, int freeNames)
{
    if (object == nullptr)
        return;
    switch (object->kind) {
    case PdfKind_string:
        Heap_free(object->value.string);
        break;
    case PdfKind_name:
        if (freeNames != 0)
            Heap_free(const_cast<char*>(object->value.name));
        break;
    case PdfKind_array:
        if (PdfArray* a = object->value.array) {
            for (std::uint32_t i = 0; i < a->count; ++i)
                PdfObject_freeContents(&PdfArray_items(a)[i], freeNames);
            Heap_free(a);
        }
        break;
    case PdfKind_dictionary:
    // A stream keeps its dictionary behind a record of its own, so that record is freed after the
    // dictionary. The two kinds share the rest.
    case PdfKind_stream: {
        PdfDict* d = object->kind == PdfKind_dictionary ? object->value.dict : object->value.stream->dict;
        if (d != nullptr) {
            for (std::uint32_t i = 0; i < d->count; ++i) {
                PdfDictEntry* entry = &PdfDict_entries(d)[i];
                if (freeNames != 0)
                    Heap_free(const_cast<char*>(entry->key));
                PdfObject_freeContents(&entry->value, freeNames);
            }
            Heap_free(d);
        }
        if (object->kind == PdfKind_stream)
            Heap_free(object->value.stream);
        break;
    }
    case PdfKind_internalTag:
        if (PdfTag* tag = object->value.tag) {
            // The tag's data is opaque here. Its destroy function, when there is one, gets
            // freeNames passed on so that it can treat names inside the data by the same rule.
            if (tag->destroy != nullptr)
                tag->destroy(tag->data, freeNames);
            Heap_free(tag);
        }
        break;
    // Numbers, booleans and operators hold nothing to free. References are left alone as well: the
    // object they lead to is held by its cross-reference entry and may be in use through other
    // references.
    default:
        break;
    }
    makeNull(object);
}

namespace {

// Takes the record only, so its contents must be freed or moved out before. Pooled and fresh
// records both come from Heap_alloc, so a record that finds the pool full, or has no document, can
// simply be freed.
void giveBack(PdfDoc* doc, PdfObject* object)
{
    if (doc != nullptr && doc->poolCount < PdfDoc_poolLimit)
        doc->pool[doc->poolCount++] = object;
    else
        Heap_free(object);
}

}  // namespace

// For objects whose names are interned, such as those the lexer read; the name texts survive. A
// tree made by PdfObject_copy needs PdfObject_releaseCopy instead, or its name texts leak.
void PdfObject_release(PdfDoc* doc, PdfObject* object)
{
    if (object == nullptr)
        return;
    PdfObject_freeContents(object, 0);
    giveBack(doc, object);
}

// Also frees the name and key texts, so it must not be given an object with interned names: other
// objects may still point at the same text.
void PdfObject_releaseCopy(PdfDoc* doc, PdfObject* object)
{
    if (object == nullptr)
        return;
    PdfObject_freeContents(object, 1);
    giveBack(doc, object);
}

void PdfObject_clear(PdfObject* object)
{
    PdfObject_freeContents(object, 0);
}

// Reads one object and hands its record to the caller. When the source ends before an object, the
// result is Err_none with *out null, so a caller has to check both.
ErrorNumber PdfObject_readOwned(PdfDoc* doc, PdfLexer* lexer, PdfObject** out, PdfXrefEntry* owner)
{
    *out = nullptr;
    PdfObject* o = PdfObject_take(doc);
    if (o == nullptr)
        return Err_outOfMemory;
    // Set before the read, because PdfLexer_next passes the owner word on to the elements of a
    // container.
    o->owner = owner;
    int more = 0;
    ErrorNumber e = PdfLexer_next(doc, lexer, o, &more);
    if (e != Err_none || more == 0) {
        PdfObject_release(doc, o);
        return e;
    }
    *out = o;
    return Err_none;
}

ErrorNumber PdfObject_read(PdfDoc* doc, PdfLexer* lexer, PdfObject** out)
{
    return PdfObject_readOwned(doc, lexer, out, nullptr);
}

// ---- Resolution -----------------------------------------------------------------

PdfXrefEntry* PdfDoc_findEntry(const PdfDoc* doc, std::uint32_t number, std::uint32_t generation)
{
    // Sections are searched in list order, and the first entry with both number and generation
    // wins. A number found with another generation does not end the search, as a later section may
    // hold the right one.
    for (PdfXrefSection* s = doc->sections; s != nullptr; s = s->next) {
        // One unsigned comparison tests both ends of the range. With first 10 and count 5, number
        // 12 gives 2, which is below 5, while number 9 wraps to 4294967295 and fails.
        if (number - s->first < s->count) {
            PdfXrefEntry* entry = &s->entries[number - s->first];
            if (entry->generation == generation)
                return entry;
        }
    }
    return nullptr;
}

// Follows *object until it is no reference, loading objects from the file on first use. The
// reference record itself is rewritten on the way: unresolved becomes indirect, with a direct
// pointer to its entry, so the table is searched once per record. The resulting object belongs to
// its entry and must not be released by the caller.
ErrorNumber PdfObject_resolve(PdfDoc* doc, PdfObject** object)
{
    for (int hops = 0; *object != nullptr; ++hops) {
        PdfObject* o = *object;
        if (o->kind == PdfKind_unresolved) {
            if (doc == nullptr)
                return Err_pdfNoDocument;
            PdfXrefEntry* entry = PdfDoc_findEntry(doc, o->value.ref.number, o->value.ref.generation);
            // A reference to an object that is absent or not in use counts as Null and not as an
            // error. The record is changed for good, so later calls return at once.
            if (entry == nullptr || (entry->flags & PdfXref_inUse) == 0) {
                makeNull(o);
                return Err_none;
            }
            o->kind = PdfKind_indirect;
            o->value = PdfValue{};
            o->value.entry = entry;
        }
        if (o->kind != PdfKind_indirect)
            return Err_none;
        if (doc == nullptr)
            return Err_pdfNoDocument;
        // A chain this long only comes from objects that refer to each
        // other in a ring (each resolved object is a reference again).
        if (hops >= PdfObject_maxReferenceChain)
            return Err_pdfReferenceRing;
        PdfXrefEntry* entry = o->value.entry;
        // The loaded object is kept in the entry, so every further reference to it gets the same
        // record without reading again.
        if (entry->resolved == nullptr) {
            // Reached when parsing an object needs that same object. Without this check the nested
            // call would seek back and start the same read again without end.
            if ((entry->flags & PdfXref_reading) != 0)
                return Err_pdfReferenceRing;
            PdfLexer* lexer = doc->lexer;
            // The document has one lexer for the file, and a resolve can happen while a caller is
            // in the middle of reading with it. The position is therefore restored below, after a
            // failed read as well.
            std::uint32_t saved = PdfLexer_tell(lexer);
            ErrorNumber e = PdfLexer_seek(lexer, entry->offset);
            if (e == Err_none)
                e = PdfLexer_match(lexer, "*obj");
            PdfObject* read = nullptr;
            if (e == Err_none) {
                // The mark covers just the parse and is removed whether it succeeds or not, so a
                // failed object can be tried again later instead of being reported as a ring.
                entry->flags |= PdfXref_reading;
                e = PdfObject_readOwned(doc, lexer, &read, entry);
                entry->flags &= static_cast<std::uint16_t>(~PdfXref_reading);
            }
            ErrorNumber back = PdfLexer_seek(lexer, saved);
            // The first error is the one reported; a failure to seek back counts only when the
            // read itself went well.
            if (e == Err_none)
                e = back;
            if (e != Err_none) {
                // The record is non-null here only when the read succeeded but the seek back
                // failed. It is not yet stored in the entry, so it has to be released.
                PdfObject_release(doc, read);
                return e;
            }
            if (read == nullptr) {  // past the end of the file: stays unresolved
                *object = nullptr;
                return Err_none;
            }
            // From here the entry holds the record. The loop then goes round once more, because
            // the object just read may itself be a reference.
            entry->resolved = read;
            ++doc->resolvedCount;
        }
        *object = entry->resolved;
    }
    return Err_none;
}

// Works through the owner word, so an element inside a container marks the whole indirect object
// it was read with. Objects without an owner, such as deep copies, are ignored.
void PdfObject_markKept(PdfObject* object)
{
    if (object != nullptr && object->owner != nullptr)
        object->owner->flags |= PdfXref_keep;
}

// ---- Getters ---------------------------------------------------------------------

ErrorNumber PdfObject_getString(PdfDoc* doc, PdfObject* object, PdfString** out)
{
    *out = nullptr;
    // The string handed out still belongs to the object, so it is valid only until that object is
    // freed.
    ERR_TRY(resolveAs(doc, &object, PdfKind_string, Err_pdfNoString, Err_pdfNotString));
    *out = object->value.string;
    return Err_none;
}

ErrorNumber PdfObject_getInt(PdfDoc* doc, PdfObject* object, std::int32_t* out)
{
    *out = 0;
    ERR_TRY(resolveAs(doc, &object, PdfKind_int, Err_pdfNoInteger, Err_pdfNotInteger));
    *out = object->value.integer;
    return Err_none;
}

ErrorNumber PdfObject_getReal(PdfDoc* doc, PdfObject* object, float* out)
{
    *out = 0;
    if (object == nullptr)
        return Err_pdfNoNumber;
    ERR_TRY(PdfObject_resolve(doc, &object));
    if (missing(object))
        return Err_pdfNoNumber;
    // Integers are accepted where a real is wanted, since PDF files write 1 as readily as 1.0.
    // Above 2^24 the conversion can round: 16777217 becomes 16777216.
    if (object->kind == PdfKind_real)
        *out = object->value.real;
    else if (object->kind == PdfKind_int)
        *out = static_cast<float>(object->value.integer);
    else
        return Err_pdfNotNumber;
    return Err_none;
}

ErrorNumber PdfObject_getName(PdfDoc* doc, PdfObject* object, const char** out)
{
    *out = nullptr;
    ERR_TRY(resolveAs(doc, &object, PdfKind_name, Err_pdfNoName, Err_pdfNotName));
    *out = object->value.name;
    return Err_none;
}

ErrorNumber PdfObject_getBool(PdfDoc* doc, PdfObject* object, std::int32_t* out)
{
    *out = 0;
    ERR_TRY(resolveAs(doc, &object, PdfKind_bool, Err_pdfNoBoolean, Err_pdfNotBoolean));
    *out = object->value.integer;
    return Err_none;
}

ErrorNumber PdfObject_getTag(PdfDoc* doc, PdfObject* object, void** out)
{
    *out = nullptr;
    ERR_TRY(resolveAs(doc, &object, PdfKind_internalTag, Err_pdfNoTag, Err_pdfNotTag));
    *out = object->value.tag != nullptr ? object->value.tag->data : nullptr;
    return Err_none;
}

// Absence is no error here: a null object, or a reference that leads to nothing, reports the Null
// kind.
ErrorNumber PdfObject_getKind(PdfDoc* doc, PdfObject* object, std::uint32_t* out)
{
    *out = PdfKind_null;
    if (object == nullptr)
        return Err_none;
    ERR_TRY(PdfObject_resolve(doc, &object));
    *out = object != nullptr ? object->kind : PdfKind_null;
    return Err_none;
}

ErrorNumber PdfObject_getCount(PdfDoc* doc, PdfObject* object, std::uint32_t* out)
{
    *out = 0;
    if (object == nullptr)
        return Err_pdfNoCounted;
    ERR_TRY(PdfObject_resolve(doc, &object));
    if (missing(object))
        return Err_pdfNoCounted;
    switch (object->kind) {
    // A container without a block is valid and counts 0, unlike a missing object, which is an
    // error.
    case PdfKind_array:
        *out = object->value.array != nullptr ? object->value.array->count : 0;
        return Err_none;
    case PdfKind_dictionary:
        *out = object->value.dict != nullptr ? object->value.dict->count : 0;
        return Err_none;
    case PdfKind_stream:
        *out = object->value.stream->dict != nullptr ? object->value.stream->dict->count : 0;
        return Err_none;
    default:
        return Err_pdfNotCounted;
    }
}

// Gives -1 for both numbers when the object is null or has no owner. For an element inside an
// indirect object the answer is the number of the enclosing object, as the owner word is shared
// with it.
ErrorNumber PdfObject_getOwnerId(PdfDoc* doc, PdfObject* object, std::int32_t* number, std::int32_t* generation)
{
    *number = -1;
    *generation = -1;
    if (object == nullptr)
        return Err_none;
    ERR_TRY(PdfObject_resolve(doc, &object));
    if (object != nullptr && object->owner != nullptr) {
        *number = static_cast<std::int32_t>(object->owner->number);
        *generation = object->owner->generation;
    }
    return Err_none;
}

// A key that is not there gives Err_none with *out null; errors are left for a missing or wrong
// container and for a failed resolve. The key is compared with its leading slash, as in
// "/StreamContents".
ErrorNumber PdfDict_get(PdfDoc* doc, const char* key, PdfObject* dictionary, PdfObject** out)
{
    *out = nullptr;
    if (dictionary == nullptr)
        return Err_pdfNoDictionary;
    ERR_TRY(PdfObject_resolve(doc, &dictionary));
    if (missing(dictionary))
        return Err_pdfNoDictionary;
    PdfDict* block;
    if (dictionary->kind == PdfKind_dictionary)
        block = dictionary->value.dict;
    else if (dictionary->kind == PdfKind_stream)
        block = dictionary->value.stream->dict;
    else
        return Err_pdfNotDictionary;
    if (block == nullptr)
        return Err_none;
    for (std::uint32_t i = 0; i < block->count; ++i) {
        PdfDictEntry* entry = &PdfDict_entries(block)[i];
        // The scan ends at the first match, so of two entries with the same key the earlier one
        // counts, also when its value is Null.
        if (std::strcmp(entry->key, key) != 0)
            continue;
        if (entry->value.kind == PdfKind_null)
            return Err_none;
        PdfObject* value = &entry->value;
        ERR_TRY(PdfObject_resolve(doc, &value));
        if (!missing(value))
            *out = value;
        return Err_none;
    }
    return Err_none;
}

ErrorNumber PdfArray_get(PdfDoc* doc, std::uint32_t index, PdfObject* array, PdfObject** out)
{
    *out = nullptr;
    ERR_TRY(resolveAs(doc, &array, PdfKind_array, Err_pdfNoArray, Err_pdfNotArray));
    PdfArray* block = array->value.array;
    // An index past the end is not an error: *out stays null. A Null element, however, is handed
    // out as an object of kind Null, where PdfDict_get would give a null pointer.
    if (block == nullptr || index >= block->count)
        return Err_none;
    PdfObject* element = &PdfArray_items(block)[index];
    ERR_TRY(PdfObject_resolve(doc, &element));
    *out = element;
    return Err_none;
}

ErrorNumber PdfArray_check(PdfDoc* doc, PdfObject* array, std::uint32_t n, PdfArray** out)
{
    // With n 0 even a missing array passes, and *out is left untouched, so callers must set it
    // beforehand.
    if (n == 0)
        return Err_none;
    *out = nullptr;
    ERR_TRY(resolveAs(doc, &array, PdfKind_array, Err_pdfNoArray, Err_pdfNotArray));
    PdfArray* block = array->value.array;
    // More than n elements are accepted and the rest ignored; with n 4, an array of 6 passes and
    // one of 3 is malformed.
    if (block == nullptr || block->count < n)
        return Err_pdfMalformed;
    *out = block;
    return Err_none;
}

ErrorNumber PdfArray_getInts(PdfDoc* doc, PdfObject* array, std::uint32_t n, std::int32_t* out)
{
    PdfArray* block = nullptr;
    ERR_TRY(PdfArray_check(doc, array, n, &block));
    // Elements may be references, which PdfObject_getInt resolves. On an error the values before
    // the failing one are already in out, and the failing one is 0.
    for (std::uint32_t i = 0; i < n; ++i)
        ERR_TRY(PdfObject_getInt(doc, &PdfArray_items(block)[i], &out[i]));
    return Err_none;
}

ErrorNumber PdfArray_getReals(PdfDoc* doc, PdfObject* array, std::uint32_t n, float* out)
{
    PdfArray* block = nullptr;
    ERR_TRY(PdfArray_check(doc, array, n, &block));
    for (std::uint32_t i = 0; i < n; ++i)
        ERR_TRY(PdfObject_getReal(doc, &PdfArray_items(block)[i], &out[i]));
    return Err_none;
}

const char* PdfObject_kindName(const PdfObject* object)
{
    // Indexed by the kind number, so the order must follow the PdfKind values. The null at index
    // 11 marks a number without a name, which reads as "BROKEN", like a null object or a kind past
    // the table.
    static constexpr const char* k_names[] = {"Null",       "Bool",   "Number_int", "Number_float", "String",
                                              "Name",       "Array",  "Dictionary", "Stream",       "Indirect",
                                              "UnResolved", nullptr,  "InternalTag", "Unknown"};
    if (object == nullptr || object->kind >= sizeof k_names / sizeof k_names[0] || k_names[object->kind] == nullptr)
        return "BROKEN";
    return k_names[object->kind];
}

// ---- Copies and building ---------------------------------------------------------

ErrorNumber PdfObject_copy(PdfDoc* doc, PdfObject* target, PdfObject* source, int contents)
{
    // The record count starts anew for each copy, so PdfObject_maxCopied bounds one call and not
    // the document.
    std::uint32_t made = 0;
    return copyDeep(doc, target, source, contents, 0, &made);
}

ErrorNumber PdfObject_newCopy(PdfDoc* doc, PdfObject** out, PdfObject* source, int contents)
{
    *out = nullptr;
    if (source == nullptr)
        return Err_none;
    PdfObject* copy = PdfObject_take(doc);
    if (copy == nullptr)
        return Err_outOfMemory;
    // A failed copy leaves the record Null with nothing to free, so it can go straight back to the
    // pool. A finished one needs PdfObject_releaseCopy.
    ErrorNumber e = PdfObject_copy(doc, copy, source, contents);
    if (e != Err_none) {
        giveBack(doc, copy);
        return e;
    }
    *out = copy;
    return Err_none;
}

// Exchanges the whole records, owner words included, without copying or freeing what they hold.
void PdfObject_swap(PdfObject* a, PdfObject* b)
{
    PdfObject t = *a;
    *a = *b;
    *b = t;
}

// Comes from the heap because there is no document to take a pooled record from. The dictionary
// starts without a block; the first append makes one through PdfDict_reserve.
ErrorNumber PdfDict_new(PdfObject** out)
{
    *out = static_cast<PdfObject*>(Heap_alloc(sizeof(PdfObject)));
    if (*out == nullptr)
        return Err_outOfMemory;
    **out = PdfObject{PdfKind_dictionary, PdfValue{}, nullptr};
    return Err_none;
}

// Makes room for n more entries beyond the current count. The block may move, so entry pointers
// taken before the call are stale after it. When growing fails, the old block stays valid and in
// place.
ErrorNumber PdfDict_reserve(PdfDict** block, std::uint32_t n)
{
    if (*block == nullptr) {
        std::uint32_t capacity = n > 4 ? n : 4;
        auto* made = static_cast<PdfDict*>(Heap_alloc(sizeof(PdfDict) + std::size_t{capacity} * sizeof(PdfDictEntry)));
        if (made == nullptr)
            return Err_outOfMemory;
        made->capacity = capacity;
        made->count = 0;
        *block = made;
        return Err_none;
    }
    // Counted in 64 bits so that count plus n cannot wrap. A full block of 4 asked for 1 more
    // needs 5 and doubles to 8; one of 4 asked for 10 more needs 14 and goes to 16.
    std::uint64_t needed = std::uint64_t{(*block)->count} + n;
    // Capacity 0 occurs after PdfDict_shrink of an empty dictionary; doubling 0 would loop
    // forever, so growth starts at 4.
    std::uint64_t capacity = (*block)->capacity > 0 ? (*block)->capacity : 4;
    if (needed <= (*block)->capacity)
        return Err_none;
    while (capacity < needed)
        capacity *= 2;
    if (capacity > 0x10000000u)
        return Err_outOfMemory;
    auto* grown = static_cast<PdfDict*>(Heap_realloc(*block, sizeof(PdfDict) + capacity * sizeof(PdfDictEntry)));
    if (grown == nullptr)
        return Err_outOfMemory;
    grown->capacity = static_cast<std::uint32_t>(capacity);
    *block = grown;
    return Err_none;
}

namespace {

// The block of a dictionary or stream object, to append to.
ErrorNumber appendTarget(PdfObject* dictionary, PdfDict*** block)
{
    // Hands out the address of the block pointer, not the block, since PdfDict_reserve may create
    // or move it. References are not resolved here, so the caller must pass the dictionary or
    // stream object itself.
    if (dictionary == nullptr)
        return Err_pdfNoDictionary;
    if (dictionary->kind == PdfKind_dictionary)
        *block = &dictionary->value.dict;
    else if (dictionary->kind == PdfKind_stream)
        *block = &dictionary->value.stream->dict;
    else
        return Err_pdfNotDictionary;
    return Err_none;
}

}  // namespace

// Moves key and value into the dictionary. On success both records are given back and must not be
// used again; on an error they still belong to the caller. An existing entry with the key is not
// replaced, and PdfDict_get would go on finding that one.
ErrorNumber PdfDict_put(PdfDoc* doc, PdfObject* dictionary, PdfObject* key, PdfObject* value)
{
    if (key == nullptr || key->kind != PdfKind_name)
        return Err_pdfMalformed;
    PdfDict** block = nullptr;
    ERR_TRY(appendTarget(dictionary, &block));
    ERR_TRY(PdfDict_reserve(block, 1));
    PdfDictEntry* entry = &PdfDict_entries(*block)[(*block)->count++];
    entry->key = key->value.name;
    entry->value = value != nullptr ? *value : PdfObject{PdfKind_null, PdfValue{}, nullptr};
    // The name text now belongs to the entry, so the record is emptied without freeing before it
    // returns to the pool. The value below is treated the same way.
    makeNull(key);
    giveBack(doc, key);
    if (value != nullptr) {
        makeNull(value);
        giveBack(doc, value);
    }
    return Err_none;
}

// Appends an entry whose value is an integer, or with mode 1 a tag around the pointer. The key is
// either a heap copy, which suits dictionaries released with freeNames 1, or interned in the
// document's name table, which suits the others.
ErrorNumber PdfDict_add(PdfDoc* doc, PdfObject* dictionary, const char* key, void* value, PdfTagDestroyFn destroy,
                        int mode, int copyKey)
{
    PdfDict** block = nullptr;
    ERR_TRY(appendTarget(dictionary, &block));
    const char* text = nullptr;
    if (copyKey != 0)
        text = copyText(key);
    else if (doc != nullptr && doc->names != nullptr)
        text = PdfNames_internText(doc->names, key);
    else
        return Err_pdfNoDocument;
    if (text == nullptr)
        return Err_outOfMemory;
    PdfObject item{PdfKind_int, PdfValue{}, nullptr};
    if (mode == 1) {
        auto* tag = static_cast<PdfTag*>(Heap_alloc(sizeof(PdfTag)));
        if (tag == nullptr) {
            if (copyKey != 0)
                Heap_free(const_cast<char*>(text));
            return Err_outOfMemory;
        }
        tag->destroy = destroy;
        tag->data = value;
        item.kind = PdfKind_internalTag;
        item.value.tag = tag;
    } else {
        // For other modes the pointer carries the integer itself and is not followed.
        item.value.integer = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(value));
    }
    ErrorNumber e = PdfDict_reserve(block, 1);
    if (e != Err_none) {
        if (copyKey != 0)
            Heap_free(const_cast<char*>(text));
        // Just the tag record is freed, without calling destroy: on failure the data remains the
        // caller's.
        if (item.kind == PdfKind_internalTag)
            Heap_free(item.value.tag);
        return e;
    }
    PdfDictEntry* entry = &PdfDict_entries(*block)[(*block)->count++];
    entry->key = text;
    entry->value = item;
    return Err_none;
}

ErrorNumber PdfDict_addInt(PdfDoc* doc, PdfObject* dictionary, const char* key, std::int32_t value, int copyKey)
{
    return PdfDict_add(doc, dictionary, key, reinterpret_cast<void*>(static_cast<std::intptr_t>(value)), nullptr, 0,
                       copyKey);
}

ErrorNumber PdfDict_addTag(PdfDoc* doc, PdfObject* dictionary, const char* key, PdfTagDestroyFn destroy, void* data)
{
    return PdfDict_add(doc, dictionary, key, data, destroy, 1, 0);
}

// Appends deep copies of the source's entries. Keys are not compared, so where both have the same
// key, PdfDict_get finds the target's older entry. After an error the entries copied so far stay
// in the target.
ErrorNumber PdfDict_merge(PdfDoc* doc, PdfObject* target, PdfObject* source)
{
    if (source == nullptr)
        return Err_none;
    ERR_TRY(PdfObject_resolve(doc, &source));
    if (source == nullptr)
        return Err_none;
    PdfDict* from;
    if (source->kind == PdfKind_dictionary)
        from = source->value.dict;
    else if (source->kind == PdfKind_stream)
        from = source->value.stream->dict;
    else
        return Err_pdfMalformed;
    if (from == nullptr)
        return Err_none;
    PdfDict** block = nullptr;
    ERR_TRY(appendTarget(target, &block));
    // Room for all entries is made at once, so the loop can write behind the count without growing
    // the block.
    ERR_TRY(PdfDict_reserve(block, from->count));
    std::uint32_t made = 0;
    for (std::uint32_t i = 0; i < from->count; ++i) {
        PdfDictEntry* entry = &PdfDict_entries(from)[i];
        char* key = copyText(entry->key);
        if (key == nullptr)
            return Err_outOfMemory;
        PdfDictEntry* to = &PdfDict_entries(*block)[(*block)->count];
        to->key = key;
        // One record count runs over all entries, so the limit applies to the merge as a whole.
        // Depth starts at 1 because the values already lie inside a dictionary.
        ErrorNumber e = copyDeep(doc, &to->value, &entry->value, 0, 1, &made);
        if (e != Err_none) {
            Heap_free(key);
            return e;
        }
        // Counting the entry last keeps a half-made one out of the dictionary when its value fails
        // to copy.
        ++(*block)->count;
    }
    return Err_none;
}

void PdfDict_shrink(PdfObject* dictionary)
{
    if (dictionary == nullptr || dictionary->kind != PdfKind_dictionary || dictionary->value.dict == nullptr)
        return;
    PdfDict* block = dictionary->value.dict;
    // Cuts unused capacity once building is done: 5 entries in a block of 8 shrink to capacity 5,
    // and the next append grows it again. If the reallocation fails, the larger block simply stays
    // in use.
    auto* fitted = static_cast<PdfDict*>(Heap_realloc(block, sizeof(PdfDict) + block->count * sizeof(PdfDictEntry)));
    if (fitted != nullptr) {
        fitted->capacity = fitted->count;
        dictionary->value.dict = fitted;
    }
}
