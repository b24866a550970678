// The name table: every name stored in the archive, in chain order, with what
// the add command needs to decide replacements and the next generation.
// Records are never removed.
//
// A lookup must answer as a scan of the records in chain order would: the
// first record whose name equals the searched one ignoring ASCII case, and
// among it and the later equal ones the first with the highest generation.
// Names that compare equal form a group, and since records only ever arrive
// at the end of the chain, a group's first record and its highest
// generation can be kept up to date as records are added.  Two hash indexes
// find a group: one by the whole name, one by its file-name part.  Both hash
// the name with 'A'..'Z' folded and every other byte as it is, and confirm
// a candidate with str_icmp, so they agree with the comparison the scan
// would make.

#include "archive/addfname.h"

#include <cstdlib>
#include <cstring>

#include "front/prterror.h"
#include "names/strings.h"

namespace {

struct name_record {
  const char* name;
  const char* part;  // the file-name part, inside name
  uint32_t position;
  uint16_t date;
  uint16_t time;
  uint16_t gen_flags;
  uint16_t gen_number;
};

// Records whose names compare equal (as wholes, or as file-name parts).
struct name_group {
  uint32_t first;  // record index of the first in chain order
  uint32_t best;   // record index of the first with the highest generation
  uint16_t highest;
};

name_record* records = nullptr;
uint32_t count = 0;
uint32_t capacity = 0;

template <typename T>
void grow(T*& array, uint32_t& cap, uint32_t needed) {
  if (needed <= cap) return;
  uint32_t next = cap ? cap : 64;
  while (next < needed) next *= 2;
  array = static_cast<T*>(mem_realloc(array, sizeof(T) * next));
  cap = next;
}

uint32_t folded_hash(const char* s) {
  uint64_t h = 0xcbf29ce484222325u;
  for (const auto* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    h = (h ^ static_cast<uint64_t>(to_lower_ascii(*p))) * 0x100000001b3u;
  }
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9u;
  return static_cast<uint32_t>(h >> 32);
}

// An open-addressing table from a folded name to its group.
class name_index {
 public:
  explicit name_index(bool parts) : parts_(parts) {}

  const name_group* find(const char* key) const {
    if (groups_used_ == 0) return nullptr;
    const uint32_t h = folded_hash(key);
    for (uint32_t i = h & mask_;; i = (i + 1) & mask_) {
      const slot& s = slots_[i];
      if (s.group == 0) return nullptr;
      if (s.hash == h && str_icmp(key, key_of(groups_[s.group - 1].first)) == 0) return &groups_[s.group - 1];
    }
  }

  void add(uint32_t record) {
    if ((groups_used_ + 1) * 2 > slot_count()) rehash(slot_count() ? slot_count() * 2 : 256);
    const char* key = key_of(record);
    const uint32_t h = folded_hash(key);
    uint32_t i = h & mask_;
    for (; slots_[i].group != 0; i = (i + 1) & mask_) {
      const slot& s = slots_[i];
      name_group& g = groups_[s.group - 1];
      if (s.hash == h && str_icmp(key, key_of(g.first)) == 0) {
        // Ties keep the earlier record.
        if (records[record].gen_number > g.highest) {
          g.highest = records[record].gen_number;
          g.best = record;
        }
        return;
      }
    }
    grow(groups_, groups_cap_, groups_used_ + 1);
    groups_[groups_used_++] = {record, record, records[record].gen_number};
    slots_[i] = {h, groups_used_};
  }

  void clear() {
    groups_used_ = 0;
    if (slots_) std::memset(slots_, 0, sizeof(slot) * slot_count());
  }

 private:
  struct slot {
    uint32_t hash;
    uint32_t group;  // index + 1; 0 marks a free slot
  };

  uint32_t slot_count() const { return slots_ ? mask_ + 1 : 0; }

  const char* key_of(uint32_t record) const { return parts_ ? records[record].part : records[record].name; }

  void rehash(uint32_t size) {
    slot* old = slots_;
    const uint32_t old_count = slot_count();
    slots_ = static_cast<slot*>(mem_alloc(sizeof(slot) * size));
    std::memset(slots_, 0, sizeof(slot) * size);
    mask_ = size - 1;
    for (uint32_t j = 0; j < old_count; ++j) {
      if (old[j].group == 0) continue;
      uint32_t i = old[j].hash & mask_;
      while (slots_[i].group != 0) i = (i + 1) & mask_;
      slots_[i] = old[j];
    }
    std::free(old);
  }

  bool parts_;
  slot* slots_ = nullptr;
  uint32_t mask_ = 0;
  name_group* groups_ = nullptr;
  uint32_t groups_used_ = 0;
  uint32_t groups_cap_ = 0;
};

name_index by_name(false);
name_index by_part(true);

}  // namespace

void name_table_add(const char* name, uint32_t position, uint16_t date, uint16_t time,
                    uint16_t gen_flags, uint16_t gen_number) {
  grow(records, capacity, count + 1);
  const char* copy = str_dup(name);
  records[count] = {copy, name_part(copy), position, date, time, gen_flags, gen_number};
  by_name.add(count);
  by_part.add(count);
  ++count;
}

int64_t name_table_find(const char* name, bool parts_only, name_match& found) {
  const name_group* g = parts_only ? by_part.find(name_part(name)) : by_name.find(name);
  if (!g) return -1;
  const name_record& first = records[g->first];
  const name_record& best = records[g->best];
  found.date = best.date;
  found.time = best.time;
  found.position = best.position;
  found.gen_flags = best.gen_flags;
  found.highest_gen = g->highest;
  found.first_gen = first.gen_number;
  return first.position;
}

int name_table_count() { return static_cast<int>(count); }

void name_table_reset() {
  count = 0;
  by_name.clear();
  by_part.clear();
}
