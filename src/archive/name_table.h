// The table of names stored in an archive, which the add command consults
// to decide what to replace and which generation comes next.  One belongs to
// each add run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct name_match {
  uint16_t date;          // of the matching record with the highest gen_number
  uint16_t time;
  uint32_t position;
  uint16_t gen_flags;
  uint16_t highest_gen;   // the highest gen_number among the matches
  uint16_t first_gen;     // gen_number of the first match
};

class name_table {
 public:
  // Records a stored name, in chain order.  Records are never removed.
  void add(const char* name, uint32_t position, uint16_t date, uint16_t time, uint16_t gen_flags,
           uint16_t gen_number);

  // Position of the first record whose name equals name ignoring case (only
  // the file-name parts when parts_only), or -1.  Fills found on a match.
  // Case is ignored for 'A'..'Z' only; every other byte must be equal.
  // Takes about the same time whatever the number of records.
  int64_t find(const char* name, bool parts_only, name_match& found);

  int count() const { return static_cast<int>(records_.size()); }

 private:
  struct record {
    uint32_t name;  // offset of the name in names_
    uint32_t part;  // offset of its file-name part in names_
    uint32_t position;
    uint16_t date;
    uint16_t time;
    uint16_t gen_flags;
    uint16_t gen_number;
  };

  // An open-addressing table from a folded name to its group: the group's
  // first record and the first with its highest generation (whose
  // gen_number is that highest one).
  class group_index {
   public:
    struct group {
      uint32_t hash;
      uint32_t first;  // record index + 1; 0 marks a free slot
      uint32_t best;   // record index
    };
    explicit group_index(bool parts) : parts_(parts) {}
    const group* find(const name_table& t, const char* key);

   private:
    const char* key_of(const name_table& t, uint32_t record) const;
    void catch_up(const name_table& t);
    void take(const name_table& t, uint32_t record);
    void rehash(uint32_t size);

    bool parts_;
    std::vector<group> slots_;
    uint32_t used_ = 0;     // groups
    uint32_t indexed_ = 0;  // records taken in
  };

  std::vector<record> records_;
  std::string names_;  // every name, each ended by a NUL
  group_index by_name_{false};
  group_index by_part_{true};
};
