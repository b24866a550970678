// Feeds arbitrary bytes to the method-2 decoder as a compressed stream.  A
// handful of input bytes can describe megabytes of output, so each input is
// decoded for at most 128 chunks; the decoder must neither touch memory
// outside its tables and window nor fail to end.  A fresh decoder takes
// each input.
#include <cstdint>

#include "codecs/byte_io.h"
#include "codecs/lzh_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memory_source in(data, size);
  lzh_decoder decoder;
  decoder.start(in);
  for (int chunks = 0; chunks < 128 && !decoder.done(); ++chunks) decoder.next_chunk();
  decoder.finish();
  return 0;
}
