// The PDF standard security handler: set-up from the Encrypt dictionary,
// the password checks with the empty password, object keys, and the
// decryption of strings and streams with RC4.
#include "pdf/pdf_crypt.h"

#include <cstring>

#include "pdf/pdf_doc.h"
#include "pdf/pdf_object.h"
#include "platform/heap.h"
#include "runtime/md5.h"
#include "runtime/rc4.h"
#include "runtime/stream.h"

// Turns the entries of an Encrypt dictionary into a file key, and that key into one RC4 key per
// object. PdfCrypt_setup checks the entries, stores them on the document and tries the empty
// password, first through PdfCrypt_checkOwner, which recovers a user password and hands it on,
// then through PdfCrypt_checkUser. Both end in PdfCrypt_computeKey, and an accepted password
// leaves its key in the handler. From then on strings are decrypted in place and streams through a
// CryptStream, both with keys from PdfCrypt_objectKey, so set-up must come first.
const std::uint8_t PdfCrypt_padding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A,
};

namespace {

// The password and as much padding as makes 32 bytes.
void addPadded(Md5* md5, const std::uint8_t* password, std::size_t length)
{
    // Bytes past the 32nd do not count. A password of 5 bytes is followed by the first 27 padding
    // bytes, an empty one by all 32.
    if (length > 32)
        length = 32;
    Md5_update(md5, password, length);
    Md5_update(md5, PdfCrypt_padding, 32 - length);
}

// A decryption stage: reads up to 1024 bytes of the inner stream at a time
// and decrypts them with one RC4 key stream.
struct CryptStream {
    // Must stay the first member: the callbacks cast the Stream pointer back to CryptStream, and
    // cryptClose frees the record through it.
    Stream base;
    Stream* inner;
    Rc4 rc4;
    std::uint8_t buffer[1024];
};

// Joins blocks of the inner stream until the buffer is full or the inner stream gives no more,
// then decrypts the whole block. The RC4 state carries over from one fill to the next, so the
// bytes must pass through in order and once.
int cryptFill(Stream* s, int)
{
    auto* cs = reinterpret_cast<CryptStream*>(s);
    if (s->error != Err_none)
        return -1;
    std::size_t n = 0;
    Stream* in = cs->inner;
    while (n < sizeof cs->buffer) {
        if (in->cursor == in->end && Stream_refill(in, 0) <= 0)
            break;
        std::size_t take = static_cast<std::size_t>(in->end - in->cursor);
        if (take > sizeof cs->buffer - n)
            take = sizeof cs->buffer - n;
        std::memcpy(cs->buffer + n, in->cursor, take);
        in->cursor += take;
        n += take;
    }
    // The inner stream's error is taken over only when a fill got nothing, so bytes read ahead of
    // a failure are still delivered first.
    if (n == 0) {
        s->error = Stream_takeError(in);
        s->cursor = s->end = cs->buffer;
        return -1;
    }
    Rc4_crypt(cs->buffer, n, &cs->rc4);
    // The first byte is the return value and counts as consumed, so the cursor starts at the
    // second.
    s->cursor = cs->buffer + 1;
    s->end = cs->buffer + n;
    return cs->buffer[0];
}

ErrorNumber cryptControl(Stream* s, int code, void* argument)
{
    return Stream_control(reinterpret_cast<CryptStream*>(s)->inner, code, argument);
}

// Frees the stage alone; the inner stream stays with whoever opened it.
void cryptClose(Stream* s)
{
    Heap_free(s);
}

}  // namespace

// Hashes the padded password, the O entry, P and the first ID string, in that order; another order
// gives another key. The key is the front of the 16-byte digest, so keyLength may be at most 16.
void PdfCrypt_computeKey(const PdfCrypt* crypt, const std::uint8_t* password, std::size_t passwordLength,
                         const std::uint8_t* id, std::size_t idLength, std::uint8_t* key, std::size_t keyLength,
                         int revision)
{
    Md5 md5;
    Md5_init(&md5);
    addPadded(&md5, password, passwordLength);
    Md5_update(&md5, crypt->owner, 32);
    // P is a signed number but is hashed as four bytes, lowest first: -4 becomes FC FF FF FF.
    auto p = static_cast<std::uint32_t>(crypt->permissions);
    const std::uint8_t permissions[4] = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                                         static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24)};
    Md5_update(&md5, permissions, 4);
    Md5_update(&md5, id, idLength);
    std::uint8_t digest[16];
    Md5_final(digest, &md5);
    if (revision >= 3) {
        // Each round hashes just the first keyLength bytes of the digest before it, five of them
        // for a 40-bit key.
        for (int i = 0; i < 50; ++i)
            Md5_digest(digest, digest, keyLength);
    }
    std::memcpy(key, digest, keyLength);
}

// Rebuilds what the U entry must hold for this password and compares. Revision 2 encrypts the
// padding once and compares 32 bytes; otherwise the MD5 of padding and ID goes through 20 RC4
// passes. The caller's key is written only on success, so a failed try leaves it as it was.
bool PdfCrypt_checkUser(const PdfCrypt* crypt, const std::uint8_t* password, std::size_t passwordLength,
                        const std::uint8_t* id, std::size_t idLength, std::uint8_t* key, std::size_t keyLength,
                        int revision)
{
    std::uint8_t fileKey[16];
    PdfCrypt_computeKey(crypt, password, passwordLength, id, idLength, fileKey, keyLength, revision);
    Rc4 rc4;
    bool accepted;
    if (revision == 2) {
        std::uint8_t data[32];
        std::memcpy(data, PdfCrypt_padding, 32);
        Rc4_init(fileKey, 5, &rc4);
        Rc4_crypt(data, 32, &rc4);
        accepted = std::memcmp(data, crypt->user, 32) == 0;
    } else {
        Md5 md5;
        Md5_init(&md5);
        Md5_update(&md5, PdfCrypt_padding, 32);
        Md5_update(&md5, id, idLength);
        std::uint8_t data[16];
        Md5_final(data, &md5);
        // Round 0 uses the file key itself; later rounds XOR the round number into its bytes, so
        // 0x3A becomes 0x3F in round 5.
        for (int round = 0; round < 20; ++round) {
            std::uint8_t roundKey[16];
            for (std::size_t i = 0; i < keyLength; ++i)
                roundKey[i] = static_cast<std::uint8_t>(fileKey[i] ^ round);
            Rc4_init(roundKey, keyLength, &rc4);
            Rc4_crypt(data, 16, &rc4);
        }
        // The result is one MD5 digest long, so the first 16 bytes of U decide.
        accepted = std::memcmp(data, crypt->user, 16) == 0;
    }
    if (accepted)
        std::memcpy(key, fileKey, keyLength);
    return accepted;
}

// The O entry is the padded user password encrypted under a key made from the owner password.
// Decrypting it gives a candidate user password; nothing is compared here, and PdfCrypt_checkUser
// decides whether the candidate is right.
bool PdfCrypt_checkOwner(const PdfCrypt* crypt, const std::uint8_t* password, std::size_t passwordLength,
                         const std::uint8_t* id, std::size_t idLength, std::uint8_t* key, std::size_t keyLength,
                         int revision)
{
    Md5 md5;
    Md5_init(&md5);
    addPadded(&md5, password, passwordLength);
    std::uint8_t digest[16];
    Md5_final(digest, &md5);
    if (revision >= 3) {
        for (int i = 0; i < 50; ++i)
            Md5_digest(digest, digest, 16);
    }
    std::uint8_t userPassword[32];
    std::memcpy(userPassword, crypt->owner, 32);
    Rc4 rc4;
    if (revision == 2) {
        Rc4_init(digest, 5, &rc4);
        Rc4_crypt(userPassword, 32, &rc4);
    } else {
        // RC4 XORs a key stream into the data, so running the same 20 round keys again removes
        // them.
        for (int round = 19; round >= 0; --round) {
            std::uint8_t roundKey[16];
            for (std::size_t i = 0; i < keyLength; ++i)
                roundKey[i] = static_cast<std::uint8_t>(digest[i] ^ round);
            Rc4_init(roundKey, keyLength, &rc4);
            Rc4_crypt(userPassword, 32, &rc4);
        }
    }
    return PdfCrypt_checkUser(crypt, userPassword, 32, id, idLength, key, keyLength, revision);
}

// Appends the low three bytes of the object number and the low two of the generation to the file
// key and hashes the result. Object 300, generation 0, adds 2C 01 00 00 00. The buffer of 21 bytes
// is exactly a 16-byte file key plus these five.
void PdfCrypt_objectKey(const PdfCrypt* crypt, std::uint32_t number, std::uint32_t generation, std::uint8_t key[16],
                        std::size_t* length)
{
    std::size_t n = static_cast<std::size_t>(crypt->keyBits / 8);
    std::uint8_t data[21];
    std::memcpy(data, crypt->key, n);
    data[n] = static_cast<std::uint8_t>(number);
    data[n + 1] = static_cast<std::uint8_t>(number >> 8);
    data[n + 2] = static_cast<std::uint8_t>(number >> 16);
    data[n + 3] = static_cast<std::uint8_t>(generation);
    data[n + 4] = static_cast<std::uint8_t>(generation >> 8);
    std::uint8_t digest[16];
    Md5_digest(digest, data, n + 5);
    *length = n + 5 > 16 ? 16 : n + 5;
    // A 5-byte file key gives a 10-byte object key; a 16-byte one would give 21 and is held to the
    // digest's 16.
    std::memcpy(key, digest, *length);
}

// Reads every entry before it stores a handler. While doc->crypt is still null,
// PdfCrypt_decryptString does nothing, so O, U and ID arrive here as they stand in the file.
ErrorNumber PdfCrypt_setup(PdfDoc* doc, PdfObject* encrypt)
{
    PdfObject* value = nullptr;
    const char* filter = nullptr;
    ERR_TRY(PdfDict_get(doc, "Filter", encrypt, &value));
    ERR_TRY(PdfObject_getName(doc, value, &filter));
    if (std::strcmp(filter, "Standard") != 0)
        return Err_pdfUnsupportedEncryption;
    std::int32_t v = 0;
    std::int32_t r = 0;
    ERR_TRY(PdfDict_get(doc, "V", encrypt, &value));
    if (value == nullptr)
        return Err_pdfUnsupportedEncryption;
    ERR_TRY(PdfObject_getInt(doc, value, &v));
    if (v != 1 && v != 2)
        return Err_pdfUnsupportedEncryption;
    ERR_TRY(PdfDict_get(doc, "R", encrypt, &value));
    if (value == nullptr)
        return Err_pdfUnsupportedEncryption;
    ERR_TRY(PdfObject_getInt(doc, value, &r));
    if (r != 2 && r != 3)
        return Err_pdfUnsupportedEncryption;
    PdfString* owner = nullptr;
    PdfString* user = nullptr;
    ERR_TRY(PdfDict_get(doc, "O", encrypt, &value));
    if (value == nullptr)
        return Err_pdfUnsupportedEncryption;
    ERR_TRY(PdfObject_getString(doc, value, &owner));
    ERR_TRY(PdfDict_get(doc, "U", encrypt, &value));
    if (value == nullptr)
        return Err_pdfUnsupportedEncryption;
    ERR_TRY(PdfObject_getString(doc, value, &user));
    // The copies below and the checks take 32 bytes from both strings without looking at their
    // lengths again.
    if (owner->length != 32 || user->length != 32)
        return Err_pdfUnsupportedEncryption;
    std::int32_t permissions = 0;
    ERR_TRY(PdfDict_get(doc, "P", encrypt, &value));
    if (value == nullptr)
        return Err_pdfUnsupportedEncryption;
    ERR_TRY(PdfObject_getInt(doc, value, &permissions));

    PdfObject* ids = nullptr;
    PdfObject* first = nullptr;
    PdfString* id = nullptr;
    ERR_TRY(PdfDict_get(doc, "ID", doc->trailer, &ids));
    if (ids == nullptr)
        return Err_pdfUnsupportedEncryption;
    ERR_TRY(PdfArray_get(doc, 0, ids, &first));
    ERR_TRY(PdfObject_getString(doc, first, &id));

    std::int32_t bits = 40;
    if (v == 2) {
        ERR_TRY(PdfDict_get(doc, "Length", encrypt, &value));
        if (value == nullptr)
            return Err_pdfUnsupportedEncryption;
        ERR_TRY(PdfObject_getInt(doc, value, &bits));
        // Whole bytes only, from 5 up to the 16 that PdfCrypt::key can hold.
        if (bits < 40 || bits > 128 || bits % 8 != 0)
            return Err_pdfUnsupportedEncryption;
    }

    auto* crypt = static_cast<PdfCrypt*>(Heap_calloc(1, sizeof(PdfCrypt)));
    if (crypt == nullptr)
        return Err_outOfMemory;
    std::memcpy(crypt->owner, PdfString_bytes(owner), 32);
    std::memcpy(crypt->user, PdfString_bytes(user), 32);
    crypt->permissions = permissions;
    crypt->keyBits = bits;
    crypt->revision = r;
    // The document owns the handler from here, even when the password is refused below;
    // PdfCrypt_free releases it.
    doc->crypt = crypt;

    const std::size_t n = static_cast<std::size_t>(bits / 8);
    const std::uint8_t* idBytes = PdfString_bytes(id);
    // The user check runs only if the owner check fails; whichever succeeds writes crypt->key.
    if (PdfCrypt_checkOwner(crypt, nullptr, 0, idBytes, id->length, crypt->key, n, r) ||
        PdfCrypt_checkUser(crypt, nullptr, 0, idBytes, id->length, crypt->key, n, r))
        return Err_none;
    return Err_pdfPasswordNeeded;
}

void PdfCrypt_free(PdfDoc* doc)
{
    if (doc == nullptr)
        return;
    Heap_free(doc->crypt);
    doc->crypt = nullptr;
}

// The key stream starts afresh for each string and the length does not change. A second call with
// the same numbers would encrypt the bytes again, so a string must come through here once.
void PdfCrypt_decryptString(PdfDoc* doc, PdfString* string, std::uint32_t number, std::uint32_t generation)
{
    if (doc == nullptr || doc->crypt == nullptr || string == nullptr)
        return;
    std::uint8_t key[16];
    std::size_t length = 0;
    PdfCrypt_objectKey(doc->crypt, number, generation, key, &length);
    Rc4 rc4;
    Rc4_init(key, length, &rc4);
    Rc4_crypt(PdfString_bytes(string), string->length, &rc4);
}

// Needs doc->crypt to be set. The new stream borrows inner, which must stay open as long as it is
// read.
ErrorNumber PdfCrypt_openStream(Stream** out, Stream* inner, PdfDoc* doc, std::uint32_t number,
                                std::uint32_t generation)
{
    *out = nullptr;
    auto* cs = static_cast<CryptStream*>(Heap_calloc(1, sizeof(CryptStream)));
    if (cs == nullptr)
        return Err_outOfMemory;
    cs->base.fill = cryptFill;
    cs->base.close = cryptClose;
    cs->base.control = cryptControl;
    // An empty buffer sends the first read to cryptFill.
    cs->base.cursor = cs->base.end = cs->buffer;
    cs->inner = inner;
    std::uint8_t key[16];
    std::size_t length = 0;
    PdfCrypt_objectKey(doc->crypt, number, generation, key, &length);
    Rc4_init(key, length, &cs->rc4);
    *out = &cs->base;
    return Err_none;
}
