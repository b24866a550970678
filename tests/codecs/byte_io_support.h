// Reading a byte source to its end, for the tests of the sources.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "codecs/byte_io.h"

namespace qobtest {

// Everything s gives, read in pieces of piece bytes.
inline std::string read_all(byte_source& s, size_t piece) {
  std::string out;
  std::vector<char> buffer(piece);
  for (size_t got; (got = s.read(buffer.data(), piece)) > 0;) out.append(buffer.data(), got);
  return out;
}

}  // namespace qobtest
