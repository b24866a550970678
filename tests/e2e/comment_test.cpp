// The c command from outside: prompts, stored bytes, kept file times.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>

#include "archive/format.h"
#include "support/archive_writer.h"
#include "support/run_qob.h"

using namespace qobtest;

namespace {

// Runs the c command on archives built in memory, with scripted standard input, and checks both
// what is printed and what the file then holds. Prompts are expected on standard error and current
// comments on standard output, except on a terminal, where both arrive as one stream. After a run
// the file is read back and its records decoded at the positions build_archive reported, which
// stay valid because new comment text goes to the end of the file and entries are changed in
// place.
std::string prompt(const std::string& name) {
  return "[Enter comment for " + name + " then type /END]\n";
}
std::string archive_prompt(const std::string& name) {
  return "[Enter archive comment for " + name + " then type /END]\n";
}

// The entries argument replaces whatever a.entries held; the second argument is for settings of
// the archive as a whole.
built_archive build(const std::vector<test_entry>& entries, test_archive a = {}) {
  a.entries = entries;
  return build_archive(a);
}

// The entry as stored at pos of the archive bytes.
dir_entry entry_at(const std::string& bytes, uint32_t pos) {
  uint8_t record[fmt::entry_buffer_size] = {};
  // Near the end of the file fewer bytes than a full record may be left; the rest of the record
  // then stays zero. pos must not lie past the end, since the unsigned subtraction would wrap.
  std::memcpy(record, bytes.data() + pos, std::min<size_t>(sizeof record, bytes.size() - pos));
  dir_entry e{};
  decode_dir_entry(e, record);
  return e;
}

// The comment a record points to now.
struct stored_comment {
  // The position and length are as the record states them; the text is what the file really has
  // there, and is shorter than len when the file ends first.
  uint32_t pos;
  uint16_t len;
  std::string text;
};
stored_comment comment_at(const std::string& bytes, uint32_t entry_pos) {
  dir_entry e = entry_at(bytes, entry_pos);
  return {e.comment_pos, e.comment_len, bytes.substr(e.comment_pos, e.comment_len)};
}
// The header is decoded from the first byte, so bytes must hold a complete one.
stored_comment archive_comment(const std::string& bytes) {
  archive_header h{};
  decode_archive_header(h, reinterpret_cast<const uint8_t*>(bytes.data()));
  return {h.archive_comment_pos, h.archive_comment_len,
          bytes.substr(h.archive_comment_pos, h.archive_comment_len)};
}

// The rewritten entry still passes its own check.
bool entry_intact(const std::string& bytes, uint32_t pos) {
  // A decoded entry_crc of 0 means the check came out right, the same test view_archive uses.
  return entry_at(bytes, pos).entry_crc == 0;
}

TEST(Comment, EnterKeepsAndEndRemoves) {
  scratch_dir dir;
  // The byte F2 is 72, the letter r, with the top bit set, so the stored text shows as older.
  built_archive a = build({{.name = "a.c", .data = "1", .comment = "old\n"},
                           {.name = "b.c", .data = "2", .comment = "olde\xF2"}});
  dir.write("save.qob", a.bytes);
  // One line answers each prompt: the empty line keeps the comment of a.c, /END removes that of
  // b.c.
  run_result r = run_qob(dir, {"c", "save"}, {.input = "\n/END\n"});
  // New entries have generations enabled, so their names carry the suffix.
  // b.c's comment shows with its top bit cleared and a line end added.
  EXPECT_EQ(r.out,
            "Current comment for a.c;1 is:\n |old\n"
            "Current comment for b.c;1 is:\n |older\n" +
                closing_line);
  EXPECT_EQ(r.err, prompt("a.c;1") + prompt("b.c;1"));
  EXPECT_EQ(r.status, 0);
  std::string after = dir.read("save.qob");
  stored_comment kept = comment_at(after, a.entry_pos[0]);
  EXPECT_EQ(kept.pos, a.comment_pos[0]);
  EXPECT_EQ(kept.text, "old\n");
  // Removal shows as a length of 0 in the entry.
  EXPECT_EQ(comment_at(after, a.entry_pos[1]).len, 0);
  EXPECT_TRUE(entry_intact(after, a.entry_pos[1]));
  // Nothing was appended for either.
  EXPECT_EQ(after.size(), a.bytes.size());
}

TEST(Comment, NewCommentIsAppendedInPieces) {
  scratch_dir dir;
  built_archive a = build({{.name = "a.c", .data = "1"}, {.name = "b.c", .data = "2"}});
  dir.write("save.qob", a.bytes);
  const std::string hundred(100, 'h');
  // A 100-character line arrives as 75 + 25 characters; a 75-character line
  // followed by "/end" ends the comment, since "/end" is a piece of its own.
  const std::string input =
      "first line\n" + hundred + "\n" + "/eNd\n" + std::string(75, 'y') + "/end\nlast\n/end\n";
  // The first /eNd closes a.c. The /end after the 75 y's closes b.c, the last entry, so the line
  // last is left unread; it would turn up in b.c's text if that /end were missed.
  run_result r = run_qob(dir, {"c", "save"}, {.input = input});
  EXPECT_EQ(r.out, closing_line);
  EXPECT_EQ(r.err, prompt("a.c;1") + prompt("b.c;1"));
  std::string after = dir.read("save.qob");
  stored_comment ca = comment_at(after, a.entry_pos[0]);
  stored_comment cb = comment_at(after, a.entry_pos[1]);
  // The text of a.c starts at the old end of the file and takes 11 + 101 = 112 bytes; that of b.c
  // follows directly, and nothing comes after it.
  EXPECT_EQ(ca.pos, a.bytes.size());
  EXPECT_EQ(ca.text, "first line\n" + hundred + "\n");
  EXPECT_EQ(cb.pos, ca.pos + ca.len);
  EXPECT_EQ(cb.text, std::string(75, 'y'));
  EXPECT_EQ(after.size(), cb.pos + cb.len);
  EXPECT_TRUE(entry_intact(after, a.entry_pos[0]));
  EXPECT_TRUE(entry_intact(after, a.entry_pos[1]));

  // The listing shows both, the piece without a line end completed.
  r = run_qob(dir, {"lc", "save"});
  EXPECT_NE(r.out.find("C a.c\n |first line\n |" + hundred + "\n"), std::string::npos) << r.out;
  // The stored piece has no line end, so finding the dashes on a new line shows that the listing
  // supplied one.
  EXPECT_NE(r.out.find("C b.c\n |" + std::string(75, 'y') + "\n---"), std::string::npos) << r.out;
}

TEST(Comment, LengthStopsAt32766Bytes) {
  scratch_dir dir;
  built_archive a = build({{.name = "a.c", .data = "1"}});
  dir.write("save.qob", a.bytes);
  std::string input;
  // The letter changes from line to line, so a lost or repeated line would show in the text, not
  // just in the length.
  for (int i = 0; i < 496; ++i) input += std::string(65, 'a' + i % 26) + "\n";  // 32736 bytes
  std::string expected = input;
  // 31 bytes are left: a 34-byte line is dropped, a 29-byte one fits, then
  // only a lone line end (the limit is 32766, not 32767).
  input += std::string(33, 'x') + "\n" + std::string(28, 'z') + "\n" + "q\n" + "\n" + "more\n";
  // After 32736 bytes the z line brings the total to 32765. The q line would make 32767 and is
  // dropped, the lone line end makes exactly 32766, and nothing fits after that. A dropped line
  // does not end the comment: input is read on until /End.
  expected += std::string(28, 'z') + "\n" + "\n";
  input += "/End\nnever read\n";
  run_result r = run_qob(dir, {"c", "save"}, {.input = input});
  EXPECT_EQ(r.status, 0);
  stored_comment c = comment_at(dir.read("save.qob"), a.entry_pos[0]);
  EXPECT_EQ(c.len, 32766);
  EXPECT_EQ(c.text, expected);
}

TEST(Comment, DeletedAndUnselectedEntriesAreNotOffered) {
  scratch_dir dir;
  built_archive a = build({{.name = "a.c", .data = "1", .deleted_flag = 1},
                           {.name = "b.h", .data = "2"},
                           {.name = "c.c", .dir_name = "src", .data = "3"}});
  dir.write("save.qob", a.bytes);
  run_result r = run_qob(dir, {"c", "save", "*.c"}, {.input = "\n"});
  // The pattern has no directory, yet it matches c.c in src; the single prompt shows that the
  // deleted a.c and the unmatched b.h were passed over.
  EXPECT_EQ(r.err, prompt("src/c.c;1"));
  EXPECT_EQ(r.out, closing_line);

  r = run_qob(dir, {"c", "save", "a.c"}, {.input = "\n"});
  // Naming a deleted entry outright counts as no match and makes the status 1.
  EXPECT_EQ(r.out, "Qob:  No files matched.\n" + closing_line);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  // Neither run may change a byte: the first was answered with Enter, the second found nothing to
  // ask about.
  EXPECT_EQ(dir.read("save.qob"), a.bytes);
}

TEST(Comment, EndOfInputLeavesTheRestAlone) {
  scratch_dir dir;
  built_archive a = build({{.name = "a.c", .data = "1"}, {.name = "b.c", .data = "2"}});
  dir.write("save.qob", a.bytes);
  // The last line has no line end; "/end" at the very end still ends it.
  run_result r = run_qob(dir, {"c", "save"}, {.input = "only a\n/end"});
  // Input is used up by the /end for a.c, so b.c is not even prompted for.
  EXPECT_EQ(r.err, prompt("a.c;1"));
  std::string after = dir.read("save.qob");
  EXPECT_EQ(comment_at(after, a.entry_pos[0]).text, "only a\n");
  EXPECT_EQ(comment_at(after, a.entry_pos[1]).len, 0);

  r = run_qob(dir, {"-comment", "save"}, {.input = "tail without end"});
  EXPECT_EQ(r.status, 0);
  after = dir.read("save.qob");
  // Text cut short by the end of input is still stored, without an added line end, and replaces
  // the comment from the first run.
  EXPECT_EQ(comment_at(after, a.entry_pos[0]).text, "tail without end");
}

TEST(Comment, GenerationSuffixInTheName) {
  scratch_dir dir;
  built_archive a = build({{.name = "a.c", .data = "1", .gen_flags = 0x83, .gen_number = 4},
                           {.name = "a.c", .data = "1", .gen_flags = 0xC3, .gen_number = 5}},
                          {.gen_settings = 0x83});
  dir.write("save.qob", a.bytes);
  run_result r = run_qob(dir, {"c", "save"}, {.input = "\n"});
  // Both entries are named a.c, but without a number only generation 5 is offered; the older one
  // has to be asked for as a.c;4.
  EXPECT_EQ(r.err, prompt("a.c;5"));
  r = run_qob(dir, {"c", "save", "a.c;4"}, {.input = "\n"});
  EXPECT_EQ(r.err, prompt("a.c;4"));
}

TEST(Comment, ArchiveFormReplacesTheArchiveComment) {
  scratch_dir dir;
  // The byte E8 is 68, the letter h, with its top bit set, hence wash in the output below.
  built_archive a = build({{.name = "a.c", .data = "1"}}, {.comment = "was\xE8"});
  dir.write("save.qob", a.bytes);
  run_result r = run_qob(dir, {"cA", "save"}, {.input = "is now\n/end\n"});
  EXPECT_EQ(r.out, "Current archive comment is:\n>> wash\n" + closing_line);
  EXPECT_EQ(r.err, archive_prompt("save.qob"));
  EXPECT_EQ(r.status, 0);
  std::string after = dir.read("save.qob");
  stored_comment c = archive_comment(after);
  EXPECT_EQ(c.pos, a.bytes.size());
  EXPECT_EQ(c.text, "is now\n");
  // Bytes 35 to 40 are left out of the comparison: six bytes, room for the new four-byte position
  // and two-byte length. Their neighbours on both sides must stay as they were.
  EXPECT_EQ(after.substr(0, 35), a.bytes.substr(0, 35));
  EXPECT_EQ(after[41], a.bytes[41]);

  // "/end" at once removes it; Enter at once keeps it.
  r = run_qob(dir, {"cAA", "save"}, {.input = "\n"});
  EXPECT_EQ(archive_comment(dir.read("save.qob")).text, "is now\n");
  r = run_qob(dir, {"cA", "save"}, {.input = "/END\n"});
  EXPECT_EQ(archive_comment(dir.read("save.qob")).len, 0);
  // With the length at 0 the listing has no comment line, which would start with >>.
  r = run_qob(dir, {"v", "save"});
  EXPECT_EQ(r.out.find(">>"), std::string::npos) << r.out;
}

TEST(Comment, ArchiveFormRefusesTheShortHeader) {
  scratch_dir dir;
  built_archive a = build({{.name = "a.c", .data = "1"}}, {.short_header = true});
  dir.write("save.qob", a.bytes);
  run_result r = run_qob(dir, {"cA", "save"}, {.input = "text\n/end\n"});
  EXPECT_EQ(r.out, "Qob:  FATAL:  Old format archive -- please pack first with P command.\n" +
                       closing_line);
  EXPECT_EQ(r.status, 1);
  // The refusal has to come before anything is written, although text was waiting on standard
  // input.
  EXPECT_EQ(dir.read("save.qob"), a.bytes);
  // The entry form works on it.
  r = run_qob(dir, {"c", "save"}, {.input = "text\n/end\n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(comment_at(dir.read("save.qob"), a.entry_pos[0]).text, "text\n");
}

TEST(Comment, ArchiveDateAndTimeAreKept) {
  scratch_dir dir;
  built_archive a = build({{.name = "a.c", .data = "1"}});
  auto path = dir.write("save.qob", a.bytes);
  struct utimbuf when = {.actime = 700000000, .modtime = 700000000};  // an even second
  ASSERT_EQ(utime(path.c_str(), &when), 0);
  // Both forms run on the same file without resetting its time, so the second turn also relies on
  // the first having kept it.
  for (const char* command : {"c", "cA"}) {
    run_result r = run_qob(dir, {command, "save"}, {.input = "new text\n/end\n"});
    EXPECT_EQ(r.status, 0) << command;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 700000000) << command;
  }
  // The file must have grown, otherwise an unchanged time would merely show that nothing was
  // written.
  EXPECT_GT(dir.read("save.qob").size(), a.bytes.size());
}

TEST(Comment, FatalErrors) {
  scratch_dir dir;
  built_archive a = build({{.name = "a.c", .data = "1"}, {.name = "b.c", .data = "2"}});
  built_archive loop = a;
  loop_chain(loop, 1, 0);
  dir.write("loop.qob", loop.bytes);
  // The first entry is complete and the second breaks off after 20 bytes, so the fault appears
  // only when the walk gets there.
  dir.write("cut.qob", a.bytes.substr(0, a.entry_pos[1] + 20));
  // Four bytes at 28 to 31 are replaced and the length stays the same, so only the header check
  // can object.
  dir.write("bad.qob", a.bytes.substr(0, 28) + "\x01\x02\x03\x04" + a.bytes.substr(32));

  // The cases that expect this message select none, which matches no entry, so the walk goes on to
  // the damaged place without stopping at a prompt.
  const std::string invalid = "Qob:  FATAL:  Directory entry in archive is invalid.\n";
  struct fatal_case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"cx", "loop"}, "Qob:  FATAL:  Option x is invalid.\n"},
      {{"c", "missing"}, "Qob:  FATAL:  Could not open missing.qob.\n"},
      // A chain that loops back ends like an unreadable entry, within a second.
      {{"c", "loop", "none"}, invalid},
      {{"c", "cut", "none"}, invalid},
      {{"c", "bad"}, "Qob:  FATAL:  Archive header failed consistency check.\n"},
  };
  for (const auto& c : cases) {
    // The time limit turns an endless walk round the looped chain into a failure.
    run_result r = run_qob(dir, c.args, {.input = "\n", .timeout_seconds = 1});
    EXPECT_EQ(r.out, c.out + closing_line) << c.args[1];
    EXPECT_EQ(r.status, 1) << c.args[1];
  }
}

TEST(Comment, HostileCommentLengthsAreShownSafely) {
  scratch_dir dir;
  built_archive a = build({{.name = "a.c", .data = "1", .comment = "end"}});
  // The comment is moved to the old end of the file and claims 65535 bytes, but only the three
  // appended below exist. The display has to stop at the end of the file and still complete the
  // line.
  patch_entry(a, 0, [&](dir_entry& e) {
    e.comment_pos = static_cast<uint32_t>(a.bytes.size());
    e.comment_len = 0xFFFF;
  });
  dir.write("save.qob", a.bytes + "end");  // the last three bytes of the file
  run_result r = run_qob(dir, {"c", "save"}, {.input = "\n"});
  EXPECT_EQ(r.out, "Current comment for a.c;1 is:\n |end\n" + closing_line);
  EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

TEST(Comment, BreakAtThePromptLeavesTheEntryAlone) {
  scratch_dir dir;
  built_archive a = build({{.name = "a.c", .data = "1", .comment = "kept\n"}});
  dir.write("save.qob", a.bytes);
  // The byte 03 is Ctrl-C, typed after one complete line while the comment is still open.
  run_result r = run_qob_pty(dir, {"c", "save"}, "typed\n\x03", false);
  EXPECT_EQ(r.out, "Current comment for a.c;1 is:\n |kept\n" + prompt("a.c;1") + closing_line);
  EXPECT_EQ(r.status, 2);
  // The typed line may be in the file, but the entry still points to the old
  // comment.
  std::string after = dir.read("save.qob");
  // Only the original part is compared, since the file may have grown by the typed line. It must
  // match byte for byte, so the entry may be rewritten only once its comment is finished.
  EXPECT_EQ(after.substr(0, a.bytes.size()), a.bytes);
  EXPECT_EQ(comment_at(after, a.entry_pos[0]).text, "kept\n");
}

}  // namespace
