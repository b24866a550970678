/*
 * Fills a name_table and checks what find reports for a name held by several records. The return
 * value is the position of the first match in order of adding, or -1, while name_match describes
 * the match with the highest generation and also gives the first one's generation. Hand-made
 * tables pin down ties, case folding and file-name parts. Random tables are then compared with
 * reference_find, a plain scan that states the same rule.
 */
#include "archive/name_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

TEST(NameTable, FirstMatchGivesThePositionAndTheHighestGenerationTheRest) {
  name_table t;
  t.add("x", 100, 0x1111, 0x2222, 0xC1, 1);
  t.add("y", 200, 0x3333, 0x4444, 0xC2, 5);
  t.add("X", 300, 0x5555, 0x6666, 0xC3, 2);
  name_match m{};
  // Two records match: the first, at 100, gives the result and first_gen, and "X" at 300 with
  // generation 2 gives the rest.
  EXPECT_EQ(t.find("x", false, m), 100);
  EXPECT_EQ(m.first_gen, 1);
  EXPECT_EQ(m.highest_gen, 2);
  EXPECT_EQ(m.position, 300u);
  EXPECT_EQ(m.date, 0x5555);
  EXPECT_EQ(m.time, 0x6666);
  EXPECT_EQ(m.gen_flags, 0xC3);

  EXPECT_EQ(t.find("Y", false, m), 200);
  EXPECT_EQ(m.highest_gen, 5);
  EXPECT_EQ(t.find("z", false, m), -1);
}

TEST(NameTable, TiesKeepTheEarlierRecordAndGenerationZeroKeepsTheFirst) {
  name_table t;
  t.add("f", 10, 1, 1, 0, 0);
  t.add("f", 20, 2, 2, 0, 0);
  t.add("f", 30, 3, 3, 0, 4);
  t.add("f", 40, 4, 4, 0, 4);
  name_match m{};
  EXPECT_EQ(t.find("f", false, m), 10);
  // Generation 4 occurs at 30 and at 40. Only a strictly higher one replaces the best so far, so
  // 30 stays.
  EXPECT_EQ(m.position, 30u);
  EXPECT_EQ(m.highest_gen, 4);
  EXPECT_EQ(m.first_gen, 0);

  t = name_table();
  t.add("g", 10, 1, 1, 0, 0);
  t.add("g", 20, 2, 2, 0, 0);
  EXPECT_EQ(t.find("g", false, m), 10);
  // The search for the highest starts at 0, which no generation 0 exceeds, so the first match
  // stands.
  EXPECT_EQ(m.position, 10u);
  EXPECT_EQ(m.highest_gen, 0);
}

// Whole names and file-name parts, 'A'..'Z' folded and no other byte: 0xC9
// and 0xE9 differ by 32 as 'I' and 'i' do, and stay apart.
TEST(NameTable, ComparesWholeNamesOrPartsFoldingOnlyAsciiLetters) {
  name_table t;
  t.add("dir/sub/file.c", 10, 0, 0, 0, 1);
  t.add("other/FILE.C", 20, 0, 0, 0, 3);
  // The letter after a \x escape must not be a hex digit, or the escape would take it in; j is not
  // one.
  t.add("d\xC9j\xC0.txt", 30, 0, 0, 0, 0);
  // "elsewhere/file.c" matches by part alone: the first record is at 10, but the one at 20 has
  // generation 3 against 1. "sub/file.c" fails although a stored name ends in it, and "sub" fails
  // because a directory is not the file-name part.
  const struct {
    const char* name;
    bool parts_only;
    int64_t found;
    uint32_t best;
  } cases[] = {{"elsewhere/file.c", true, 10, 20},  {"elsewhere/file.c", false, -1, 0},
               {"OTHER/file.c", false, 20, 20},     {"D\xC9J\xC0.TXT", false, 30, 30},
               {"x/D\xC9J\xC0.TXT", true, 30, 30}, {"d\xE9j\xE0.txt", false, -1, 0},
               {"sub/file.c", false, -1, 0},        {"sub", true, -1, 0}};
  for (const auto& c : cases) {
    name_match m{};
    EXPECT_EQ(t.find(c.name, c.parts_only, m), c.found) << c.name << " " << c.parts_only;
    if (c.found >= 0) {
      EXPECT_EQ(m.position, c.best) << c.name;
    }
  }
}

TEST(NameTable, GrowsPastManyCapacitySteps) {
  name_table t;
  for (int i = 0; i < 1000; ++i)
    t.add(("n" + std::to_string(i)).c_str(), static_cast<uint32_t>(i), 0, 0, 0, 1);
  EXPECT_EQ(t.count(), 1000);
  name_match m{};
  EXPECT_EQ(t.find("N999", false, m), 999);
  EXPECT_EQ(t.find("n0", false, m), 0);
  // The names stop at n999, and n100, a prefix of this one, must not match.
  EXPECT_EQ(t.find("n1000", false, m), -1);
}

namespace {

// The rule the table must keep, as a scan of the records in chain order.
struct reference_record {
  std::string name;
  uint32_t position;
  uint16_t date, time, gen_flags, gen_number;
};

int64_t reference_find(const std::vector<reference_record>& table, const std::string& name, bool parts_only,
                       name_match& found) {
  auto part = [](const std::string& s) {
    // Only '/' separates here; ':' and '\\' stay inside the part. A name ending in '/' has an
    // empty part, so "a/" and "b/" match each other when parts are compared.
    size_t at = s.find_last_of('/');
    return at == std::string::npos ? s : s.substr(at + 1);
  };
  auto fold = [](const std::string& s) {
    std::string out = s;
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  };
  const std::string searched = fold(parts_only ? part(name) : name);
  auto matches = [&](const reference_record& r) { return fold(parts_only ? part(r.name) : r.name) == searched; };
  size_t first = 0;
  while (first < table.size() && !matches(table[first])) ++first;
  // found is left untouched here, so a caller may use it only after a result of 0 or more.
  if (first == table.size()) return -1;
  const reference_record* best = &table[first];
  uint16_t highest = 0;
  for (size_t j = first; j < table.size(); ++j) {
    // Strictly greater keeps the earlier of equals: matching generations 0, 0, 4, 4 leave the
    // third record as best.
    if (table[j].gen_number > highest && matches(table[j])) {
      highest = table[j].gen_number;
      best = &table[j];
    }
  }
  found = {best->date, best->time, best->position, best->gen_flags, highest, table[first].gen_number};
  return table[first].position;
}

// Names from a small alphabet, so that many compare equal: both cases of
// letters, bytes above 0x7F (never folded, though 0xC1 and 0xE1 differ by
// 32 as 'A' and 'a' do), separators, and empty parts.
std::string random_name(std::mt19937& rng) {
  // '@' and '`' stand just before 'A' and 'a' and differ by 32 as well, so folding that starts one
  // byte too early would merge them.
  static const char pieces[][3] = {"a", "A", "b", "B", "\xC1", "\xE1", "/", ":", "\\", "@", "`", "z", "Z"};
  std::string s;
  // Lengths run from 0 to 5, so the empty name occurs too.
  const int length = static_cast<int>(rng() % 6);
  for (int i = 0; i < length; ++i) s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
  return s;
}

}  // namespace

// Lookups come between additions too, as the later records must be found
// after earlier lookups.
TEST(NameTable, AnswersAsAScanInChainOrderOnRandomTables) {
  // The standard fixes this generator's sequence for a given seed, so a failing round comes back
  // on the next run.
  std::mt19937 rng(20240517);
  for (int round = 0; round < 40; ++round) {
    name_table t;
    std::vector<reference_record> table;
    // A failed ASSERT inside the lambda leaves only the lambda; the test goes on with the next
    // name.
    auto check = [&](const std::string& name) {
      for (bool parts_only : {false, true}) {
        name_match want{}, got{};
        const int64_t expected = reference_find(table, name, parts_only, want);
        ASSERT_EQ(t.find(name.c_str(), parts_only, got), expected)
            << "round " << round << " name \"" << name << "\" parts " << parts_only;
        if (expected < 0) continue;
        EXPECT_EQ(got.position, want.position);
        EXPECT_EQ(got.date, want.date);
        EXPECT_EQ(got.time, want.time);
        EXPECT_EQ(got.gen_flags, want.gen_flags);
        EXPECT_EQ(got.highest_gen, want.highest_gen);
        EXPECT_EQ(got.first_gen, want.first_gen);
      }
    };
    const int size = static_cast<int>(rng() % 400);
    for (int i = 0; i < size; ++i) {
      // Braces evaluate left to right, which keeps the draws in a fixed order. Generation 0 comes
      // up in 1/4 + 3/4 * 1/5 = 40% of records, so ties and tables without a higher generation are
      // frequent.
      reference_record r{random_name(rng), static_cast<uint32_t>(rng()), static_cast<uint16_t>(rng()),
                         static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng()),
                         static_cast<uint16_t>(rng() % 4 == 0 ? 0 : rng() % 5)};
      table.push_back(r);
      t.add(r.name.c_str(), r.position, r.date, r.time, r.gen_flags, r.gen_number);
      // The record just added keeps the table from being empty, so the remainder is defined.
      if (rng() % 16 == 0) check(table[rng() % table.size()].name);
    }
    ASSERT_EQ(t.count(), size);
    // With 120 records this asks for those 120 names and then 180 random ones, most of the latter
    // testing names that may be absent; with 350 it asks for the first 300 recorded names.
    for (int q = 0; q < 300; ++q) check(q < size ? table[static_cast<size_t>(q)].name : random_name(rng));
  }
}
