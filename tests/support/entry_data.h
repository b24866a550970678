// The data part of an entry, made and read back by qob's own coders: for
// tests that write archives by hand or look into archives that qob wrote.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/format.h"
#include "archive/records.h"
#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/crc16.h"
#include "codecs/lzh_decode.h"
#include "codecs/lzh_encode.h"
#include "codecs/lzw_decode.h"
#include "codecs/lzw_encode.h"

namespace qobtest {

// data as method 1 or 2 stores it.
inline std::string encoded(uint8_t method, const std::string& data) {
  memory_source in(data.data(), data.size());
  memory_sink out;
  if (method == fmt::method_lzw) {
    lzw_encoder().encode(in, out);
  } else {
    lzh_encoder().encode(in, out);
  }
  return {out.bytes().begin(), out.bytes().end()};
}

// The data of e, read from its position in archive and decoded by its
// method, or what of it could be had; ok when it decodes whole and its
// CRC-16 and size are the entry's.
inline std::string decoded_data(std::FILE* archive, const dir_entry& e, bool& ok) {
  ok = false;
  std::string out;
  if (fseeko(archive, e.data_pos, SEEK_SET) != 0) return out;
  codec_result result;
  if (e.method == fmt::method_stored) {
    out.resize(e.packed_size);
    bool whole = std::fread(out.data(), 1, out.size(), archive) == out.size();
    result = {whole ? codec_status::ok : codec_status::truncated,
              crc16_of(0, out.data(), out.size())};
  } else if (e.method == fmt::method_lzw || e.method == fmt::method_lzh) {
    file_source in(archive);
    memory_sink sink;
    result = e.method == fmt::method_lzw ? lzw_decoder().decode(in, sink)
                                         : lzh_decoder().decode(in, sink);
    out.assign(sink.bytes().begin(), sink.bytes().end());
  } else {
    return out;
  }
  ok = result.status == codec_status::ok && result.crc == e.data_crc && out.size() == e.orig_size;
  return out;
}

}  // namespace qobtest
