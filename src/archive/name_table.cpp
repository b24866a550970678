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

#include "core/ascii.h"
#include "names/path_text.h"

namespace {

// The folded hash, its high bits mixed down into the 32 the slots keep.
uint32_t slot_hash(const char* s) {
  uint64_t h = folded_hash(s);
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9u;
  return static_cast<uint32_t>(h >> 32);
}

}  // namespace

void name_table::add(const char* name, uint32_t position, uint16_t date, uint16_t time,
                     uint16_t gen_flags, uint16_t gen_number) {
  const auto at = static_cast<uint32_t>(names_.size());
  const auto part = static_cast<uint32_t>(name_part(name) - name);
  names_.append(name);
  names_.push_back('\0');
  records_.push_back({at, at + part, position, date, time, gen_flags, gen_number});
}

int64_t name_table::find(const char* name, bool parts_only, name_match& found) {
  const group_index::group* g =
      parts_only ? by_part_.find(*this, name_part(name)) : by_name_.find(*this, name);
  if (!g) return -1;
  const record& first = records_[g->first - 1];
  const record& best = records_[g->best];
  found.date = best.date;
  found.time = best.time;
  found.position = best.position;
  found.gen_flags = best.gen_flags;
  found.highest_gen = best.gen_number;
  found.first_gen = first.gen_number;
  return first.position;
}

const char* name_table::group_index::key_of(const name_table& t, uint32_t record) const {
  const name_table::record& r = t.records_[record];
  return t.names_.data() + (parts_ ? r.part : r.name);
}

const name_table::group_index::group* name_table::group_index::find(const name_table& t, const char* key) {
  catch_up(t);
  if (slots_.empty()) return nullptr;
  const uint32_t mask = static_cast<uint32_t>(slots_.size() - 1);
  const uint32_t h = slot_hash(key);
  for (uint32_t i = h & mask;; i = (i + 1) & mask) {
    const group& g = slots_[i];
    if (g.first == 0) return nullptr;
    if (g.hash == h && str_icmp(key, key_of(t, g.first - 1)) == 0) return &g;
  }
}

// Takes in the records added since the last lookup, in chain order.
void name_table::group_index::catch_up(const name_table& t) {
  const auto count = static_cast<uint32_t>(t.records_.size());
  if (indexed_ == count) return;
  // At most three slots in four taken, counting every record a group.
  uint64_t size = slots_.empty() ? 256 : slots_.size();
  while (size * 3 < (uint64_t{used_} + (count - indexed_)) * 4) size *= 2;
  if (size != slots_.size()) rehash(static_cast<uint32_t>(size));
  for (; indexed_ < count; ++indexed_) take(t, indexed_);
}

void name_table::group_index::take(const name_table& t, uint32_t record) {
  const char* key = key_of(t, record);
  const uint32_t mask = static_cast<uint32_t>(slots_.size() - 1);
  const uint32_t h = slot_hash(key);
  uint32_t i = h & mask;
  for (; slots_[i].first != 0; i = (i + 1) & mask) {
    group& g = slots_[i];
    if (g.hash == h && str_icmp(key, key_of(t, g.first - 1)) == 0) {
      // Ties keep the earlier record.
      if (t.records_[record].gen_number > t.records_[g.best].gen_number) g.best = record;
      return;
    }
  }
  slots_[i] = {h, record + 1, record};
  ++used_;
}

void name_table::group_index::rehash(uint32_t size) {
  std::vector<group> old(size, group{0, 0, 0});
  old.swap(slots_);
  const uint32_t mask = size - 1;
  for (const group& g : old) {
    if (g.first == 0) continue;
    uint32_t i = g.hash & mask;
    while (slots_[i].first != 0) i = (i + 1) & mask;
    slots_[i] = g;
  }
}
