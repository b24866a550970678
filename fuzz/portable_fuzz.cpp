// The record codec and the chain walk over arbitrary archive bytes.
//
// Checks that decoding never reads outside its record and always yields
// terminated names, that a decoded entry with a representable extra_len
// encodes back into a record whose check passes, that the full path of any
// entry fits its buffer, and that a walk over any file ends.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/chain_walk.h"
#include "archive/entry_names.h"
#include "archive/format.h"
#include "archive/records.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_entry(const uint8_t* bytes, size_t size) {
  uint8_t record[fmt::entry_buffer_size] = {};
  std::memcpy(record, bytes, size < sizeof record ? size : sizeof record);
  dir_entry e;
  decode_dir_entry(e, record);
  check(strnlen(e.short_name, sizeof e.short_name) < sizeof e.short_name);
  check(strnlen(e.long_name, sizeof e.long_name) < sizeof e.long_name);
  check(strnlen(e.dir_name, sizeof e.dir_name) < sizeof e.dir_name);
  check(entry_full_path(e).size() <= 2 * (fmt::name_size - 1) + 1);
  check(std::strlen(entry_name(e)) < fmt::name_size);

  uint8_t encoded[fmt::entry_buffer_size];
  const unsigned n = encode_dir_entry(e, encoded);
  const bool representable = e.extra_len >= 0 && e.extra_len <= 527;
  check((n != 0) == representable || e.entry_type != fmt::long_entry);
  if (n != 0 && e.entry_type == fmt::long_entry) {
    uint8_t again[fmt::entry_buffer_size] = {};
    std::memcpy(again, encoded, n);
    dir_entry back;
    decode_dir_entry(back, again);
    check(back.entry_crc == 0);
    check(back.extra_len == e.extra_len && back.next_entry_pos == e.next_entry_pos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_entry(data, size);
  if (size > fmt::header_size) check_entry(data + fmt::header_size, size - fmt::header_size);

  // fmemopen wants a writable buffer of at least one byte.
  std::vector<uint8_t> copy(data, data + size);
  copy.push_back(0);
  FILE* f = fmemopen(copy.data(), size == 0 ? 1 : size, "rb");
  if (!f) return 0;
  archive_header h;
  read_archive_header(h, f);
  chain_walk walk(f, h.first_entry_pos);
  dir_entry e;
  size_t steps = 0;
  while (walk.next(e) == walk_step::entry) {
    ++steps;
    check(steps <= size);  // every step reads a new position inside the file
  }
  std::fclose(f);
  return 0;
}
