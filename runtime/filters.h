// Decode filters: streams that read an inner stream and deliver its decoded
// bytes (ASCII85, ASCIIHex, Flate, LZW and RunLength), in batches of up to
// 1024 bytes. Filters cannot seek; control requests go to the inner stream.
#pragma once

#include "platform/error.h"
#include "runtime/stream.h"

// Each constructor clears *out first and makes a filter over inner, which
// must outlive it: closing the filter never closes the inner stream.
// 1 when out of memory, Err_nullArgument for a null argument.
[[nodiscard]] ErrorNumber Stream_ascii85(Stream* inner, Stream** out);
[[nodiscard]] ErrorNumber Stream_asciiHex(Stream* inner, Stream** out);
// zlib-wrapped deflate data; damaged or truncated data delivers the bytes
// decoded before the damage, then ends with the error 6913. Also the error
// of Inflater_createZlib.
[[nodiscard]] ErrorNumber Stream_flate(Stream* inner, Stream** out);
// earlyChange 1 widens codes one code early (the PDF default), 0 does not.
[[nodiscard]] ErrorNumber Stream_lzw(Stream* inner, Stream** out, int earlyChange);
// After a normal end the filter's error is 16389.
[[nodiscard]] ErrorNumber Stream_runLength(Stream* inner, Stream** out);
