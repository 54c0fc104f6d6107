// Compiled scripts: one heap block holding the record, the bytecode, the
// source notes and the try notes; line numbers from the notes; the
// runtime's shared table of script file names; and the Script class.
#pragma once

#include "script/engine/object.h"

#include <cstddef>
#include <cstdint>

struct JsAtom;
struct JsFunction;
struct JsPrincipals;

// An exception handler's range, as offsets in the main section.
struct JsTryNote {
    std::int32_t start;
    std::int32_t length;
    std::int32_t catchStart;
};

struct JsScript {
    std::uint8_t* code;          // prolog first
    std::uint32_t length;        // bytes of code (prolog and main)
    std::uint8_t* main;          // code + prolog length
    std::uint16_t version;       // the context's version when made
    std::uint16_t globalVarCount;
    JsAtom** atomVector;         // the atom map
    std::uint32_t atomCount;
    const char* fileName;        // the file-name table's copy, or null
    std::uint32_t lineNumber;    // first line of the source
    std::uint32_t depth;         // largest operand-stack depth
    JsTryNote* tryNotes;         // null without try notes
    JsPrincipals* principals;    // one reference held, or null
    JsObject* object;            // the owning Script object, or null
};

// The source notes follow the bytecode directly.
inline std::uint8_t* JsScript_notes(const JsScript* script)
{
    return script->code + script->length;
}

// ---------------------------------------------------------------------------
// Source notes (read side): a head byte (type in bits 7-3, delta in 2-0;
// types 24 to 31 are "xdelta" with a 6-bit delta) and the type's operands,
// each one byte below 128 or three bytes with bit 7 of the first set.

enum : unsigned {
    JsNote_null = 0,
    JsNote_pcbase = 12,
    JsNote_funcdef = 19,
    JsNote_newline = 22,
    JsNote_setline = 23,
    JsNote_xdelta = 24,
    JsNote_typeCount = 25,
};

inline unsigned JsSourceNote_type(const std::uint8_t* note)
{
    unsigned type = note[0] >> 3;
    return type >= JsNote_xdelta ? unsigned{JsNote_xdelta} : type;
}
inline unsigned JsSourceNote_delta(const std::uint8_t* note)
{
    return JsSourceNote_type(note) == JsNote_xdelta ? note[0] & 63u : note[0] & 7u;
}
// Operand count by note type.
unsigned JsSourceNote_arity(unsigned type);
// Bytes of the head and its operands.
std::size_t JsSourceNote_length(const std::uint8_t* note);
// Operand which (from 0).
std::uint32_t JsSourceNote_getOffset(const std::uint8_t* note, unsigned which);

// ---------------------------------------------------------------------------
// Scripts

// A script of length bytes of code, noteBytes of notes (terminator
// included) and tryNoteCount try notes (terminator included); the record
// and try notes zeroed, version from cx. Null after out of memory.
JsScript* JsScript_new(JsContext* cx, std::uint32_t length, std::uint32_t noteBytes, std::uint32_t tryNoteCount);
// The compiler makes scripts from its finished code generators
// (JsScript_newFromCodeGenerator, script/compiler/emitter.h).
// Clears the script's traps, frees its atom map, drops its principals and
// frees the block. Null is accepted.
void JsScript_destroy(JsContext* cx, JsScript* script);
// The interface's name for it: a script that no Script object owns.
void Js_destroyScript(JsContext* cx, JsScript* script);
// Marks the atoms (but those of the static name table) and the file name.
void JsScript_mark(JsContext* cx, JsScript* script);
// The source line of the instruction at pc.
unsigned JsScript_pcToLineNumber(JsContext* cx, JsScript* script, const std::uint8_t* pc);

// The runtime's file-name table.
bool JsScript_initFileNameTable(JsRuntime* rt);
void JsScript_finishFileNameTable(JsRuntime* rt);
void JsScript_freeFileNames(JsRuntime* rt);
// The table's copy of name (found or added); null after out of memory.
const char* JsScript_saveFileName(JsContext* cx, const char* name);
void JsScript_markFileName(const char* name);
// flags bit 0: keep every name.
void JsScript_markFileNames(JsRuntime* rt, unsigned flags);
void JsScript_sweepFileNames(JsRuntime* rt);

// ---------------------------------------------------------------------------
// The Script class

const JsClass* JsScript_getClass(JsContext* cx);
JsObject* JsScript_initClass(JsContext* cx, JsObject* global);
bool JsScript_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsScript_compile(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsScript_exec(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsScript_toSource(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsScript_toString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsScript_callObject(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
void JsScript_finalizeObject(JsContext* cx, JsObject* obj);
std::uint32_t JsScript_markObject(JsContext* cx, JsObject* obj, void* arg);

struct JsScriptModuleBlock {
    JsClass scriptClass;
    JsFunctionSpec methodSpecs[5];
    ChainedHashAllocOps fileNameOps;
};
bool JsScript_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc);
void JsScript_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free);
