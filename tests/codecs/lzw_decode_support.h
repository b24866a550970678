// A method-1 stream no encoder writes, for the decoder's tests and the
// extract command's.
#pragma once

#include <cstddef>
#include <string>

namespace lzwtest {

// In 9-bit codes: code 301 sent while next_free is 300 becomes old_code;
// the entry made next then has itself as prefix, and naming it loops.
inline std::string looping_stream() {
  std::string stream;
  size_t bits = 0;
  auto put = [&](unsigned code) {
    for (unsigned k = 0; k < 9; ++k, ++bits) {
      if (bits % 8 == 0) stream.push_back(0);
      stream.back() = static_cast<char>(stream.back() | (((code >> k) & 1) << (bits % 8)));
    }
  };
  put(256);
  put('a');
  for (int n = 0; n < 42; ++n) put('b');  // entries 258..299
  put(301);
  put('c');  // entry 301 = string of 301 + 'c'
  put(301);
  put(257);
  return stream;
}

}  // namespace lzwtest
