// The table of names stored in an archive, which the add command consults
// to decide what to replace and which generation comes next.
#pragma once

#include <cstdint>

void name_table_add(const char* name, uint32_t position, uint16_t date, uint16_t time,
                    uint16_t gen_flags, uint16_t gen_number);

struct name_match {
  uint16_t date;          // of the matching record with the highest gen_number
  uint16_t time;
  uint32_t position;
  uint16_t gen_flags;
  uint16_t highest_gen;   // the highest gen_number among the matches
  uint16_t first_gen;     // gen_number of the first match
};

// Position of the first record whose name equals name ignoring case (only
// the file-name parts when parts_only), or -1.  Fills found on a match.
// Case is ignored for 'A'..'Z' only; every other byte must be equal.  Takes
// about the same time whatever the number of records.
int64_t name_table_find(const char* name, bool parts_only, name_match& found);

// Number of records, for tests.
int name_table_count();

// Forgets every record (the storage is kept), for tests that build their
// own table.
void name_table_reset();
