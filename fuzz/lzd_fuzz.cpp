// Arbitrary bytes as a method-1 stream: neither decoder may read or write
// outside its memory or run without end, and both must agree on the status
// and, when they finish, on the CRC of what they make of it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "codecs/crc16.h"
#include "codecs/lzw_decode.h"
#include "core/shared_buffer.h"
#include "host/files.h"

namespace {

struct outcome {
  lzd_status status;
  uint16_t crc;
};

outcome run(const uint8_t* data, size_t size, lzd_path path) {
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  running_crc = 0;
  lzd_status status = lzd_decode(in, null_output, path);
  std::fclose(in);
  return {status, running_crc};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  allocate_io_buffer();
  outcome fast = run(data, size, lzd_path::fast);
  outcome reference = run(data, size, lzd_path::reference);
  // After a failure the two may have written different amounts.
  if (fast.status != reference.status) std::abort();
  if (fast.status == lzd_status::ok && fast.crc != reference.crc) std::abort();
  return 0;
}
