// The name table: every name stored in the archive, in chain order, with what
// the add command needs to decide replacements and the next generation.
// Records are never removed.
//
// A lookup must answer as a scan of the records in chain order would: the
// first record whose name equals the searched one ignoring ASCII case, and
// among it and the later equal ones the first with the highest generation.
// Names that compare equal form a group, and since records only ever arrive
// at the end of the chain, a group's first record and its best one can be
// kept up to date as records are indexed in order.  Two hash indexes find a
// group: one by the whole name, one by its file-name part; each is built on
// its first lookup (a run looks up in one way only) and takes in later
// records at the next lookup.  Both hash the name with 'A'..'Z' folded and
// every other byte as it is, and confirm a candidate with str_icmp, so they
// agree with the comparison the scan would make.

#include "archive/name_table.h"

#include <cstdlib>
#include <cstring>

#include "core/ascii.h"
#include "core/memory.h"
#include "names/path_text.h"

namespace {

struct name_record {
  const char* name;
  uint32_t position;
  uint16_t date;
  uint16_t time;
  uint16_t gen_flags;
  uint16_t gen_number;
  uint32_t part_offset;  // where the file-name part begins in name
};

name_record* records = nullptr;
uint32_t count = 0;
uint32_t capacity = 0;

// The folded hash, its high bits mixed down into the 32 the slots keep.
uint32_t slot_hash(const char* s) {
  uint64_t h = folded_hash(s);
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9u;
  return static_cast<uint32_t>(h >> 32);
}

// An open-addressing table from a folded name to its group: the group's
// first record and the first with its highest generation (whose
// gen_number is that highest one).
class name_index {
 public:
  struct group {
    uint32_t hash;
    uint32_t first;  // record index + 1; 0 marks a free slot
    uint32_t best;   // record index
  };

  explicit name_index(bool parts) : parts_(parts) {}

  const group* find(const char* key) {
    catch_up();
    if (slots_ == nullptr) return nullptr;
    const uint32_t h = slot_hash(key);
    for (uint32_t i = h & mask_;; i = (i + 1) & mask_) {
      const group& g = slots_[i];
      if (g.first == 0) return nullptr;
      if (g.hash == h && str_icmp(key, key_of(g.first - 1)) == 0) return &g;
    }
  }

  void clear() {
    indexed_ = 0;
    used_ = 0;
    if (slots_) std::memset(slots_, 0, sizeof(group) * (mask_ + 1));
  }

 private:
  const char* key_of(uint32_t record) const {
    return records[record].name + (parts_ ? records[record].part_offset : 0);
  }

  // Takes in the records added since the last lookup, in chain order.
  void catch_up() {
    if (indexed_ == count) return;
    // At most three slots in four taken, counting every record a group.
    uint64_t size = slots_ ? mask_ + 1 : 256;
    while (size * 3 < (uint64_t{used_} + (count - indexed_)) * 4) size *= 2;
    if (!slots_ || size != mask_ + 1) rehash(static_cast<uint32_t>(size));
    for (; indexed_ < count; ++indexed_) take(indexed_);
  }

  void take(uint32_t record) {
    const char* key = key_of(record);
    const uint32_t h = slot_hash(key);
    uint32_t i = h & mask_;
    for (; slots_[i].first != 0; i = (i + 1) & mask_) {
      group& g = slots_[i];
      if (g.hash == h && str_icmp(key, key_of(g.first - 1)) == 0) {
        // Ties keep the earlier record.
        if (records[record].gen_number > records[g.best].gen_number) g.best = record;
        return;
      }
    }
    slots_[i] = {h, record + 1, record};
    ++used_;
  }

  void rehash(uint32_t size) {
    group* old = slots_;
    const uint32_t old_size = old ? mask_ + 1 : 0;
    slots_ = static_cast<group*>(mem_alloc(sizeof(group) * size));
    std::memset(slots_, 0, sizeof(group) * size);
    mask_ = size - 1;
    for (uint32_t j = 0; j < old_size; ++j) {
      if (old[j].first == 0) continue;
      uint32_t i = old[j].hash & mask_;
      while (slots_[i].first != 0) i = (i + 1) & mask_;
      slots_[i] = old[j];
    }
    std::free(old);
  }

  bool parts_;
  group* slots_ = nullptr;
  uint32_t mask_ = 0;
  uint32_t used_ = 0;     // groups
  uint32_t indexed_ = 0;  // records taken in
};

name_index by_name(false);
name_index by_part(true);

}  // namespace

void name_table_add(const char* name, uint32_t position, uint16_t date, uint16_t time,
                    uint16_t gen_flags, uint16_t gen_number) {
  if (count == capacity) {
    capacity = capacity < 64 ? 64 : capacity + capacity / 2;
    records = static_cast<name_record*>(mem_realloc(records, sizeof(name_record) * capacity));
  }
  const char* copy = str_dup(name);
  const auto part_offset = static_cast<uint32_t>(name_part(copy) - copy);
  records[count++] = {copy, position, date, time, gen_flags, gen_number, part_offset};
}

int64_t name_table_find(const char* name, bool parts_only, name_match& found) {
  const name_index::group* g = parts_only ? by_part.find(name_part(name)) : by_name.find(name);
  if (!g) return -1;
  const name_record& first = records[g->first - 1];
  const name_record& best = records[g->best];
  found.date = best.date;
  found.time = best.time;
  found.position = best.position;
  found.gen_flags = best.gen_flags;
  found.highest_gen = best.gen_number;
  found.first_gen = first.gen_number;
  return first.position;
}

int name_table_count() { return static_cast<int>(count); }

void name_table_reset() {
  count = 0;
  by_name.clear();
  by_part.clear();
}
