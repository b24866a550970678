// The method-2 stream: the sizes of its dictionary, its three alphabets and
// its decode tables, shared by the encoder and the decoder.
#pragma once

#include <cstdint>

// Longest code of any alphabet; the reader's look-ahead is exactly this wide.
constexpr unsigned MAX_CODE_LEN = 16;

// Index widths of the decode tables: literal/length (4096 entries) and the
// one table shared by the code-length and position codes (256 entries).
constexpr unsigned LIT_LEN_TABLE_BITS = 12;
constexpr unsigned SMALL_TABLE_BITS = 8;

// Entries of each tree-node array: 2 x 510 - 1, 510 being the largest
// alphabet.
constexpr unsigned TREE_NODES = 1019;

// The sliding dictionary: distances of 1 to 8192 bytes.
constexpr unsigned DICT_BITS = 13;
constexpr unsigned DICT_SIZE = 1u << DICT_BITS;

constexpr unsigned MIN_MATCH = 3;
constexpr unsigned MAX_MATCH = 256;

// Literal/length symbol s: a literal byte for s < 256, else a match of length
// s - 253.
constexpr unsigned LIT_LEN_SYMBOLS = 256 + MAX_MATCH - MIN_MATCH + 1;  // 510
// Position symbol j: the distance value's bit length, 0 to 13.
constexpr unsigned POS_SYMBOLS = DICT_BITS + 1;  // 14
// Code-length symbol t: 0 one zero length, 1 a run of 3 to 18 zeros (4-bit
// field), 2 a run of 20 to 531 zeros (9-bit field), 3 to 18 the length t - 2.
constexpr unsigned CLEN_SYMBOLS = MAX_CODE_LEN + 3;  // 19

// Widths of the fields that describe the codes of a block.
constexpr unsigned BLOCK_SIZE_BITS = 16;
constexpr unsigned CLEN_COUNT_BITS = 5;
constexpr unsigned LIT_LEN_COUNT_BITS = 9;
constexpr unsigned POS_COUNT_BITS = 4;
// The code-length code carries a 2-bit zero-run field after its third length.
constexpr unsigned CLEN_ZERO_RUN_AFTER = 3;
constexpr unsigned CLEN_ZERO_RUN_BITS = 2;
constexpr unsigned SHORT_RUN_BITS = 4;  // code-length symbol 1
constexpr unsigned LONG_RUN_BITS = 9;   // code-length symbol 2
constexpr unsigned SHORT_RUN_MIN = 3;
constexpr unsigned LONG_RUN_MIN = 20;

static_assert(LIT_LEN_SYMBOLS == 510 && 2 * LIT_LEN_SYMBOLS - 1 == TREE_NODES);
