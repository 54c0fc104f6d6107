// Inflate glue: zlib's inflate for zlib-wrapped, raw deflate and gzip data,
// with the engine's own gzip framing (header and trailer) and error numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct EngineContext;
struct Inflater;

// Kinds of compressed data an Inflater reads.
enum InflaterMode : int {
    InflaterMode_gzip = 0,  // gzip members, one after another: header, raw deflate data, CRC-32 and length trailer
    InflaterMode_raw = 1,   // raw deflate data
    InflaterMode_zlib = 2,  // zlib-wrapped deflate data (checked by its Adler-32)
};

// Engine configure and finalise steps; the module keeps no state. Always 0.
[[nodiscard]] ErrorNumber Inflater_start(EngineContext* ctx);
void Inflater_stop(EngineContext* ctx);

// Creates an Inflater for the mode; *out is cleared first and owns the new
// record on success (free it with Inflater_free). 1 out of memory,
// Err_badArgument for an unknown mode, 6912 when zlib cannot be set up.
[[nodiscard]] ErrorNumber Inflater_create(Inflater** out, int mode);
[[nodiscard]] ErrorNumber Inflater_createZlib(Inflater** out);
[[nodiscard]] ErrorNumber Inflater_createGzip(Inflater** out);

// Inflates as much of input[0 .. *inputLength) into output[0 .. *outputLength)
// as fits. On return *inputLength holds the input bytes not consumed and
// *outputLength the output space left free. *done is 1 once the data has
// ended or on a failure, else 0. zlib and raw data end with their deflate
// data. gzip data is every member in turn: *done is 1 after each member's
// checked trailer when the call's input ends there, and input after it, in
// the same call or a later one, starts the next member (so a reader that
// wants every member keeps feeding its input, not stopping at *done).
// Results: 0 (progress, or the end with *done 1); 1 out of memory;
// 6913 damaged data, a gzip header with a wrong magic, method or reserved
// flag, a trailer whose CRC-32 or length differs, or a call that can make no
// progress (no input left inside the deflate data: the data is truncated);
// 6915 (with *done 1, every member before decoded and checked, and
// *inputLength counting the bytes left) when bytes after a whole gzip member
// do not start another one.
// A call that ends inside the gzip header or trailer returns 0 with *done 0
// and waits for more input; a caller whose input has ended at that point
// holds truncated data. Failures are sticky, and so is 6915.
[[nodiscard]] ErrorNumber Inflater_run(const std::uint8_t* input, std::size_t* inputLength,
                                       std::uint8_t* output, std::size_t* outputLength, int* done,
                                       Inflater* inflater);

// Ends zlib's state and frees the record. 0 for null; 6914 when zlib reports
// an error on ending (the record is freed all the same).
ErrorNumber Inflater_free(Inflater* inflater);

// One-shot inflate of a whole zlib-wrapped buffer whose decompressed size is
// known: succeeds only when the data ends exactly after outputCapacity bytes.
// 0 success; 1 out of memory; 6913 damaged, truncated, shorter or longer data.
[[nodiscard]] ErrorNumber Inflater_inflateBuffer(const std::uint8_t* input, std::size_t inputLength,
                                                 std::uint8_t* output, std::size_t outputCapacity);

// zlib's memory functions: blocks of the engine heap (null on overflow or
// when memory is short).
void* Inflater_zalloc(void* opaque, unsigned count, unsigned size);
void Inflater_zfree(void* opaque, void* block);
