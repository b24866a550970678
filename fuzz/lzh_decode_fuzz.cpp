// Feeds arbitrary bytes to the method-2 decoder as a compressed stream.  A
// handful of input bytes can describe megabytes of output, so each input is
// decoded for at most 128 chunks; the decoder must neither touch memory
// outside its tables and window nor fail to end.
#include <cstdint>
#include <cstdio>

#include "codecs/lzh_bits.h"
#include "codecs/lzh_decode.h"
#include "core/shared_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t empty = 0;
  allocate_io_buffer();
  FILE* in = fmemopen(size ? const_cast<uint8_t*>(data) : &empty, size ? size : 1, "rb");
  if (!in) return 0;
  if (size == 0) std::fgetc(in);
  start_lzh_decoder(in);
  for (int chunks = 0; chunks < 128 && !lzh_stream_done(); ++chunks) {
    decode_chunk(8192, io_buffer);
  }
  finish_bit_reader();
  std::fclose(in);
  return 0;
}
