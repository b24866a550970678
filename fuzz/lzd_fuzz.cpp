// Arbitrary bytes as a method-1 stream: neither decoder may read or write
// outside its memory or run without end, and both must agree on the status
// and, when they finish, on the CRC of what they make of it.  A fresh
// decoder takes each input.

#include <cstdint>
#include <cstdlib>

#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/lzw_decode.h"

namespace {

codec_result run(const uint8_t* data, size_t size, lzw_decoder::path which) {
  memory_source in(data, size);
  null_sink nowhere;
  return lzw_decoder().decode(in, nowhere, UINT64_MAX, which);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  codec_result fast = run(data, size, lzw_decoder::path::fast);
  codec_result reference = run(data, size, lzw_decoder::path::reference);
  // After a failure the two may have written different amounts.
  if (fast.status != reference.status) std::abort();
  if (fast.status == codec_status::ok && fast.crc != reference.crc) std::abort();
  return 0;
}
