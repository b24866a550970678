/*
 * Splits the directory off a search pattern, finds its host spelling and hands out the names that
 * the listing cache holds for it.
 */
#include "host/dir_search.h"

#include <cstring>

#include "host/case_lookup.h"

dir_files list_dir_files(dir_listings& listings, const char* pattern) {
  const char* sep = std::strrchr(pattern, '/');
  const std::string dir(pattern, sep ? static_cast<size_t>(sep - pattern) + 1 : 0);
  dir_files found;
  found.dir = dir.empty() ? dir : host_path(listings, dir.c_str());
  std::string resolved = found.dir;
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  std::shared_ptr<const dir_contents> contents = listings.search_contents(resolved);
  if (!contents) return found;
  // The lists share the ownership of the one contents they are part of.
  found.names = std::shared_ptr<const std::vector<std::string>>(contents, &contents->files);
  found.dirs = std::shared_ptr<const std::vector<std::string>>(contents, &contents->dirs);
  found.identity = contents->identity;
  return found;
}
