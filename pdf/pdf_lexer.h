// The PDF lexer: turns the bytes of a Stream into PDF objects (numbers,
// names, strings, arrays, dictionaries, stream headers, references and
// keywords). One lexer reads the whole file for the open and for every
// object resolved later; content streams get lexers of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/pdf_object.h"
#include "platform/error.h"

struct PdfDoc;
struct Stream;

// Number of keywords; their index is the content operator number.
constexpr int PdfLexer_keywordCount = 114;
// A token buffer above this is shrunk back after a page.
constexpr std::size_t PdfLexer_tokenBufferSize = 4096;
// Most bytes a '*' of PdfLexer_match skips: an object's number, generation
// and the keyword obj stand right at its offset, and an offset into data
// without the keyword would otherwise read the rest of the file for every
// object that points there.
constexpr int PdfLexer_maxSkip = 1024;
// Strings and names longer than this are malformed.
constexpr std::size_t PdfLexer_maxTokenLength = 65536;

// Keyword indexes the lexer gives special values.
enum : int {
    PdfKeyword_false = 38,
    PdfKeyword_true = 60,
    PdfKeyword_null = 71,
};

// The lexer's record; created and freed by its owner, over a stream it does
// not own.
struct PdfLexer {
    Stream* source;
    std::uint32_t position;      // source position of the next byte
    std::uint32_t base;          // source offset of the file header
    const char* errorMessage;    // the last lexical error, for debugging
    std::uint32_t context;       // 0 outside containers, 1 array, 2 dictionary
    int depth;                   // containers open around the current read
    bool atEnd;
    bool errorState;             // 7251 until the next seek
    // Scalars read ahead (pending integers, then what ended them): handed
    // out first, in order.
    int queued;
    PdfObject queue[3];
    // An integer still pending after a number was handed out: the number
    // state resumes with it on the next call.
    int resumeCount;
    std::int32_t resumeValue;
    // Bytes given back to be read again (before the source).
    int unread;
    std::uint8_t unreadBytes[16];
    // Bytes of a word that was no keyword, replayed by PdfLexer_getChar.
    std::uint32_t replay;
    std::uint32_t replayAt;
    std::uint32_t tokenLength;
    std::uint32_t tokenCapacity;
    std::uint8_t* token;
};

// A lexer over source: position 0, base 0, token buffer of 4096 bytes.
// 1 when memory runs out (nothing allocated then).
[[nodiscard]] ErrorNumber PdfLexer_create(PdfLexer** out, Stream* source);
// Frees the buffers and the record (not the stream); null ignored.
void PdfLexer_free(PdfLexer* lexer);
// Reads the next object into object (whose owner word the caller set;
// containers pass it to their elements). *more is 0 once the source has
// ended (object then Null). 7235 a word that is no keyword, 7251 malformed,
// 7267 too deeply nested, 1 out of memory, the source's error.
[[nodiscard]] ErrorNumber PdfLexer_next(PdfDoc* doc, PdfLexer* lexer, PdfObject* object, int* more);
// The next unsigned decimal integer (after startxref). 7251 for a '.', a
// full buffer or no digits.
[[nodiscard]] ErrorNumber PdfLexer_readInt(PdfLexer* lexer, std::uint32_t* value);
// Skips whitespace, then reads pattern; '*' skips input up to the next
// pattern byte, at most PdfLexer_maxSkip bytes (a comment counts as one).
// 0 when met, else the source's error or 7251.
[[nodiscard]] ErrorNumber PdfLexer_match(PdfLexer* lexer, const char* pattern);
// The next byte with comments skipped (a comment reads as its line end);
// -1 at the end.
int PdfLexer_getChar(PdfLexer* lexer);
// The next byte as it is, comments included; -1 at the end.
int PdfLexer_getRawChar(PdfLexer* lexer);
std::uint32_t PdfLexer_tell(const PdfLexer* lexer);
void PdfLexer_setBase(PdfLexer* lexer, std::uint32_t offset);
// Seek to base + offset; pending reads, the token buffer and the error
// state are cleared. The stream's error (null ignored: 0).
ErrorNumber PdfLexer_seek(PdfLexer* lexer, std::uint32_t offset);
// The same at the source's absolute position (before a base is known).
ErrorNumber PdfLexer_seekAbsolute(PdfLexer* lexer, std::uint32_t position);
// The same at the source's end, and at the position plus delta.
ErrorNumber PdfLexer_seekEnd(PdfLexer* lexer);
ErrorNumber PdfLexer_seekRelative(PdfLexer* lexer, std::int32_t delta);
// Stream_control on the source.
ErrorNumber PdfLexer_control(PdfLexer* lexer, int code, void* argument);
// The Stream_control code that asks a source where a position lies.
constexpr int PdfLexer_sourceInfoControl = 0;
// Where the lexer's position lies in the data behind it: control code 0
// with {position from the base, 0, 0}; a joined content stream answers the
// object number and generation of the content stream there and the offset
// in it (other sources answer with their error, the outputs then 0).
ErrorNumber PdfLexer_sourceInfo(PdfLexer* lexer, std::uint32_t* offset, std::uint32_t* number,
                                std::uint32_t* generation);
// Reads and discards bytes up to the source position (no seek).
ErrorNumber PdfLexer_skipTo(PdfLexer* lexer, std::uint32_t position);
// Copies up to *count raw bytes; *count returns the bytes not read. At the
// end of the source its error (0 at a clean end).
ErrorNumber PdfLexer_readRaw(PdfLexer* lexer, std::size_t* count, std::uint8_t* buffer);
ErrorNumber PdfLexer_takeError(PdfLexer* lexer);
bool PdfLexer_noPending(const PdfLexer* lexer);
// Shrinks a grown token buffer back to 4096 bytes.
void PdfLexer_trimBuffer(PdfLexer* lexer);
// The keyword index of a word, or -1 for none.
int PdfLexer_lookupKeyword(const char* word, std::size_t length);
// The keyword text of an index (0 to 113), or null.
const char* PdfLexer_keywordText(int index);
// The real number of text by the PDF rules (no '+', at most 7 significant
// digits, exponent range of 32-bit floats).
float PdfLexer_parseReal(const char* text);
