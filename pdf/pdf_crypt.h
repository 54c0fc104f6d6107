// The PDF standard security handler: RC4 with revisions 2 and 3 (40 to 128
// bit keys), opened with the empty password as owner or user password.
// Strings of indirect objects are decrypted as they are read, streams
// through a decryption stage in front of their filters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct PdfDoc;
struct PdfObject;
struct PdfString;
struct Stream;

struct PdfCrypt {
    std::uint8_t owner[32];    // O
    std::uint8_t user[32];     // U
    std::int32_t permissions;  // P
    std::int32_t keyBits;
    std::int32_t revision;
    std::uint8_t key[16];      // the file key; keyBits / 8 bytes used
};

// The 32-byte padding of the password algorithms.
extern const std::uint8_t PdfCrypt_padding[32];

// Sets the handler up from the Encrypt dictionary: 7253 for a dictionary
// the handler does not take, 7261 when the empty password opens neither as
// owner nor as user; the getters' errors; 1. The handler stays on the
// document once made (freed with it).
[[nodiscard]] ErrorNumber PdfCrypt_setup(PdfDoc* doc, PdfObject* encrypt);
// Frees the handler and clears the document's field; null ignored.
void PdfCrypt_free(PdfDoc* doc);
// Decrypts a string's bytes in place with the key of the object.
void PdfCrypt_decryptString(PdfDoc* doc, PdfString* string, std::uint32_t number, std::uint32_t generation);
// A stream decrypting inner with the object's key (one key stream over the
// whole stream); closing it does not close inner. 1 out of memory.
[[nodiscard]] ErrorNumber PdfCrypt_openStream(Stream** out, Stream* inner, PdfDoc* doc, std::uint32_t number,
                                              std::uint32_t generation);
// The password algorithms. computeKey writes keyLength bytes of file key;
// the checks return true when the password is accepted and then write the
// file key. id is the first ID string.
void PdfCrypt_computeKey(const PdfCrypt* crypt, const std::uint8_t* password, std::size_t passwordLength,
                         const std::uint8_t* id, std::size_t idLength, std::uint8_t* key, std::size_t keyLength,
                         int revision);
bool PdfCrypt_checkUser(const PdfCrypt* crypt, const std::uint8_t* password, std::size_t passwordLength,
                        const std::uint8_t* id, std::size_t idLength, std::uint8_t* key, std::size_t keyLength,
                        int revision);
bool PdfCrypt_checkOwner(const PdfCrypt* crypt, const std::uint8_t* password, std::size_t passwordLength,
                         const std::uint8_t* id, std::size_t idLength, std::uint8_t* key, std::size_t keyLength,
                         int revision);
// The RC4 key of an object: *length bytes (file key length + 5, at most 16).
void PdfCrypt_objectKey(const PdfCrypt* crypt, std::uint32_t number, std::uint32_t generation, std::uint8_t key[16],
                        std::size_t* length);
