// Fuzz target: the CCITT fax decoder's core over the input's bytes, with
// its coding parameters (K, EndOfLine, EncodedByteAlign, EndOfBlock, the
// damaged-row allowance, columns and rows) taken from the input's head.
// Every row it hands over is whole and within the rows asked for.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "pdf/pdf_ccitt.h"

namespace {

struct RowCheck {
    std::int32_t rows;
    std::int32_t columns;
    std::int32_t seen;
    std::uint32_t sum;
};

ErrorNumber checkRow(void* data, std::int32_t row, const std::uint8_t* line)
{
    auto* c = static_cast<RowCheck*>(data);
    FUZZ_CHECK(row == c->seen && row < c->rows);
    // Every pixel of the row is read, so a short line shows under the sanitizer.
    for (std::int32_t x = 0; x < c->columns; ++x) {
        FUZZ_CHECK(line[x] <= 1);
        c->sum += line[x];
    }
    ++c->seen;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in{data, size};
    const std::uint8_t flags = in.byte();
    FaxParams params{};
    params.k = static_cast<std::int8_t>(in.byte()) % 8;
    params.endOfLine = (flags & 1) != 0;
    params.encodedByteAlign = (flags & 2) != 0;
    params.endOfBlock = (flags & 4) != 0;
    params.damagedRowsBeforeError = (flags >> 3) & 7;
    params.columns = 1 + (in.byte() << 4 | in.byte() >> 4);
    params.rows = in.byte() << 2 | in.byte() >> 6;
    RowCheck check{params.rows, params.columns, 0, 0};
    std::int32_t decoded = 0;
    const ErrorNumber e = Fax_decode(&params, in.data, in.size, checkRow, &check, &decoded);
    FUZZ_CHECK(decoded == check.seen && decoded <= params.rows);
    FUZZ_CHECK(e != 0 || params.rows > 0);
    return 0;
}
