// Short names: a stored entry needs a name of at most 8 characters, ".", at
// most 3, drawn from legal_chars, and an extracted file gets that form when
// its own name cannot exist on this host.  Characters outside the table are
// folded onto its first 26 entries by code mod 26, so the same long name
// always gives the same short one.

#include "names/short_name.h"

#include <cstdio>
#include <cstring>

#include "names/path_text.h"

const char legal_chars[] =
    "tabcdefghijklmnopqrs_uvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ@^`{}~!#$%&'()-";
static_assert(sizeof legal_chars - 1 == 78);

namespace {

constexpr size_t name_out_size = 256;

void copy_cut(char* dst, const char* src, size_t n) {
  size_t len = strnlen(src, n);
  std::memcpy(dst, src, len);
  dst[len] = '\0';
}

bool is_legal(unsigned char c) { return c != '\0' && std::strchr(legal_chars, c) != nullptr; }

}  // namespace

void fix_component(char* s) {
  if (s[0] == '\0') {
    s[0] = 'X';
    s[1] = '\0';
    return;
  }
  if (s[0] == '.') s[0] = '_';
  for (char* p = s; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (!is_legal(c)) *p = legal_chars[c % 26];
  }
}

// Splits the last component as parse would (the extension after the last
// ".", else characters 9 to 11 of a longer name), but for a component of any
// length: only its first 11 characters and its extension can matter.
void fix_name(const char* path, char* out) {
  const char* component = path ? name_part(path) : "";
  char base[9], ext[4];
  ext[0] = '\0';
  const char* dot = std::strrchr(component, '.');
  if (dot) copy_cut(ext, dot + 1, 3);
  size_t stem_len = dot ? static_cast<size_t>(dot - component) : std::strlen(component);
  copy_cut(base, component, stem_len < 8 ? stem_len : 8);
  if (ext[0] == '\0' && strnlen(component, 9) > 8) copy_cut(ext, component + 8, 3);

  fix_component(base);
  std::strcpy(out, base);
  if (ext[0] != '\0') {
    fix_component(ext);
    std::strcat(out, ".");
    std::strcat(out, ext);
  }
}

char* fix_host_name(char* name) {
  // This host holds any name but an empty one, the two that name
  // directories, and one with a separator in it.
  if (name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
      !std::strchr(name, '/')) {
    return name;
  }
  char work[name_out_size];
  fix_name(name_part(name), work);
  std::strcpy(name, work);
  return name;
}

void add_version_suffix(char* name, bool generations_on, uint16_t gen_number) {
  if (generations_on) std::sprintf(name + std::strlen(name), ";%u", static_cast<unsigned>(gen_number));
}
