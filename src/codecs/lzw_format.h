// The method-1 code stream, as both the LZW encoder and decoder see it.
//
// A stream is a string of bits, bit i being bit (i mod 8) of byte i / 8, and
// a code of width w starting at bit p fills bits p .. p + w - 1, least
// significant bit first.  Codes 0..255 are literals, 256 clears the table,
// 257 ends the stream, 258..8191 name strings that both sides build in step.
// The width starts at 9 after every clear and grows by one each time the
// reader's next free code reaches 2^width, up to 13; the writer sends a
// 13-bit clear right after the code whose decoding creates code 8191.
#pragma once

#include <cstddef>

namespace lzw {

constexpr unsigned clear_code = 256;
constexpr unsigned end_code = 257;
constexpr unsigned first_free_code = 258;

constexpr unsigned min_width = 9;
constexpr unsigned max_width = 13;
constexpr unsigned initial_max_code = 1u << min_width;
// One past the highest code any stream names or creates.
constexpr unsigned code_limit = 1u << max_width;

// Both coders size their string tables with a little slack above code_limit.
constexpr unsigned table_records = 8202;

// The encoder reads its input, the decoder its input and output, in blocks
// of this size.
constexpr size_t block_size = 8182;

}  // namespace lzw
