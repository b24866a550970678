// Sources and sinks that fail on cue, for tests of how the coders report
// a failed read, a full disk, or a sink that throws.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "codecs/byte_io.h"

namespace qobtest {

// Serves the bytes before good, then fails: a read error after that much.
// The bytes are the caller's and must outlive the source.  With a size, it
// says it holds that many (as a file that cannot be read to its end).
class failing_source final : public byte_source {
 public:
  failing_source(const void* data, size_t good, int64_t size = -1)
      : data_(static_cast<const uint8_t*>(data)), good_(good), size_(size) {}
  int64_t size_hint() const override { return size_ < 0 ? -1 : size_ - static_cast<int64_t>(at_); }
  size_t read(void* buffer, size_t count) override {
    const size_t n = std::min(count, good_ - at_);
    std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    failed_ = n < count;
    return n;
  }
  bool failed() const override { return failed_; }

 private:
  const uint8_t* data_;
  size_t good_;
  int64_t size_;
  size_t at_ = 0;
  bool failed_ = false;
};

// Takes writes while they fit in room bytes, then refuses them (a full
// disk) or, when throws, throws.
class limited_sink final : public byte_sink {
 public:
  explicit limited_sink(size_t room, bool throws = false) : room_(room), throws_(throws) {}
  bool write(const void*, size_t count) override {
    if (count <= room_) {
      room_ -= count;
      return true;
    }
    if (throws_) throw std::runtime_error("no room");
    return false;
  }

 private:
  size_t room_;
  bool throws_;
};

}  // namespace qobtest
