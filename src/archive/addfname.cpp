// The name table: every name stored in the archive, in chain order, with what
// the add command needs to decide replacements and the next generation.
// Records are never removed; the array grows by 80 records at a time.

#include "archive/addfname.h"

#include "front/prterror.h"
#include "names/strings.h"

namespace {

struct name_record {
  const char* name;
  uint32_t position;
  uint16_t date;
  uint16_t time;
  uint16_t gen_flags;
  uint16_t gen_number;
};

constexpr int capacity_step = 80;

name_record* records = nullptr;
int count = 0;
int capacity = 0;

bool names_match(const char* searched, const char* stored, bool parts_only) {
  return parts_only ? str_icmp(searched, name_part(stored)) == 0 : str_icmp(searched, stored) == 0;
}

}  // namespace

void name_table_add(const char* name, uint32_t position, uint16_t date, uint16_t time,
                    uint16_t gen_flags, uint16_t gen_number) {
  if (count >= capacity - 3) {
    capacity += capacity_step;
    records = static_cast<name_record*>(mem_realloc(records, sizeof(name_record) * capacity));
  }
  records[count++] = {str_dup(name), position, date, time, gen_flags, gen_number};
}

int64_t name_table_find(const char* name, bool parts_only, name_match& found) {
  const char* searched = parts_only ? name_part(name) : name;
  int first = 0;
  while (first < count && !names_match(searched, records[first].name, parts_only)) ++first;
  if (first == count) return -1;

  const name_record* best = &records[first];
  uint16_t highest = 0;
  for (int j = first; j < count; ++j) {
    const name_record* r = &records[j];
    if (r->gen_number > highest && names_match(searched, r->name, parts_only)) {
      highest = r->gen_number;
      best = r;
    }
  }
  found.date = best->date;
  found.time = best->time;
  found.position = best->position;
  found.gen_flags = best->gen_flags;
  found.highest_gen = highest;
  found.first_gen = records[first].gen_number;
  return records[first].position;
}

int name_table_count() { return count; }

void name_table_reset() { count = 0; }
