#include "host/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

bool folded_names::read(int dir_fd) {
  // The directory stream gets a descriptor of its own: closing it must not
  // close the caller's, nor move its position.
  const int own = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return false;
  DIR* d = fdopendir(own);
  if (!d) {
    close(own);
    return false;
  }
  while (const dirent* entry = readdir(d)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") add(name);
  }
  closedir(d);
  return true;
}

const std::string* folded_names::find(std::string_view name) const {
  const std::string* first = nullptr;
  auto [at, end] = names_.equal_range(name);
  for (; at != end; ++at) {
    if (at->text == name) return &at->text;
    if (!first || at->text < *first) first = &at->text;
  }
  return first;
}

uint32_t& folded_names::tag(std::string_view name) {
  auto [at, end] = names_.equal_range(name);
  for (; at != end; ++at) {
    if (at->text == name) return at->tag;
  }
  return names_.insert(named{std::string(name)})->tag;
}

uint32_t folded_names::tag_of(std::string_view name) const {
  auto [at, end] = names_.equal_range(name);
  for (; at != end; ++at) {
    if (at->text == name) return at->tag;
  }
  return 0;
}
