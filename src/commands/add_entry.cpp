// The add command's reading of names from standard input, the building of
// new entries and the import of single-file exports.
//
// Entry names: the short name is the fixed 8.3 form of the file name; the
// long name is kept only when it differs from that, and the directory only
// when directories are kept.  The length bytes of both names count their
// NUL, so a name of more than 254 characters cannot be stored and is refused
// here rather than wrapped into a wrong length.

#include "commands/add_entry.h"

#include <cstring>
#include <string>

#include "archive/export_record.h"
#include "archive/format.h"
#include "core/report.h"
#include "names/path_parts.h"
#include "names/path_text.h"
#include "names/shown_name.h"

namespace {

void clear_names(dir_entry& e) {
  e.long_name_len = 0;
  e.long_name[0] = '\0';
  e.dir_name_len = 0;
  e.dir_name[0] = '\0';
}

}  // namespace

input_result read_stdin_name(std::string& name) {
  // The whole line is kept, however long: cutting it at a fixed size would
  // turn the rest of a long path into a second, wrong name.  Names too long
  // to store are refused later, by the file they name.  The name keeps its
  // bytes and its case: the file is looked up by it.  A carriage return
  // before the line end belongs to the line end of another system.  Blanks
  // are characters of names here; a tab still ends the name, so lists with
  // further columns keep working.
  for (;;) {
    if (input_result got = read_line(name); got != input_result::ok) return got;
    if (!name.empty() && name.back() == '\r') name.pop_back();
    name.resize(std::strcspn(name.c_str(), "\t\n"));
    if (!name.empty()) return input_result::ok;
  }
}

bool set_entry_names(dir_entry& e, const char* path, bool keep_dirs) {
  clear_names(e);
  // Without directories only the name counts, however deep the path.
  path_parts parts;
  if (!parse(parts, keep_dirs ? path : name_part(path))) return false;
  size_t name_len = std::strlen(parts.file_name);
  size_t dir_len = keep_dirs ? std::strlen(parts.dir) : 0;
  if (name_len > max_entry_name || dir_len > max_entry_name) return false;
  if (std::strcmp(parts.file_name, e.short_name) != 0) {
    std::memcpy(e.long_name, parts.file_name, name_len + 1);
    e.long_name_len = static_cast<uint8_t>(name_len + 1);
  }
  if (dir_len > 0) {
    std::memcpy(e.dir_name, parts.dir, dir_len + 1);
    e.dir_name_len = static_cast<uint8_t>(dir_len + 1);
  }
  return true;
}

void init_new_entry(dir_entry& e) {
  e.entry_tag = fmt::tag;
  e.entry_type = fmt::long_entry;
  e.tz_offset = fmt::new_tz_offset;
  e.structure_flag = 0;
  e.host_system = 0;
  e.gen_flags = fmt::gen_enabled_flag | fmt::newest_flag;
  e.gen_number = 1;
  e.extra_len = static_cast<int16_t>(e.long_name_len + e.dir_name_len + 10);
}

bool read_single_header(stream in, const char* path, export_header& h) {
  if (read_export_header(in, h)) return true;
  prterror('e', "File %s does not have Q format.\n", display_name(name_part(path)).c_str());
  return false;
}

void set_import_names(dir_entry& e, const export_header& h) {
  e.mod_date = h.mod_date;
  e.mod_time = h.mod_time;
  std::memcpy(e.short_name, h.short_name, sizeof e.short_name);
  clear_names(e);
}

void take_single_sizes(dir_entry& e, const export_header& h) {
  e.orig_size = h.orig_size;
  e.data_crc = h.data_crc;
  e.packed_size = h.packed_size;
  e.need_major = h.need_major;
  e.need_minor = h.need_minor;
}

bool erase_added_files(file_system& fs, std::span<const std::string> list, int width) {
  prterror('M', "-----\nErasing added files...\n");
  bool failed = false;
  for (const std::string& path : list) {
    const char* name = path.c_str();
    prterror('m', "%-*s -- ", width, display_name(name).c_str());
    if (fs.delete_file(name) == 0) {
      prterror('M', "erased\n");
    } else {
      prterror('w', "Could not erase %s.\n", display_name(name).c_str());
      failed = true;
    }
  }
  return failed;
}
