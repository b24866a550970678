// Anonymous temporary files holding given bytes, for tests of code that
// reads and writes streams.
#pragma once

#include <cstdio>
#include <string>

namespace qobtest {

// A temporary file (removed when closed) holding bytes, positioned at 0.
inline FILE* stream_with(const std::string& bytes) {
  FILE* f = std::tmpfile();
  if (f && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  if (f) std::rewind(f);
  return f;
}

// Everything in f; leaves f at its end.
inline std::string contents(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  return out;
}

// Hexadecimal bytes ("DC A7 C4 FD") to a byte string.
inline std::string from_hex(const std::string& hex) {
  std::string out;
  int digits = 0;
  unsigned value = 0;
  for (char c : hex) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
          : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) continue;
    value = value << 4 | static_cast<unsigned>(d);
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      digits = 0;
      value = 0;
    }
  }
  return out;
}

}  // namespace qobtest
