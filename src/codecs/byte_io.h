// What the coders read from and write to: a byte source and a byte sink,
// with the kinds the commands and tests use (the host's files, read at a
// stream's position or at one's own, nowhere, memory, a source bounded to
// one entry's bytes, and one that tells a progress line how far the reading
// got).
//
// The coders move large blocks through these, one virtual call per block.
// A source or sink is not shared: one coder uses it at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/files.h"
#include "host/progress_line.h"

class byte_source {
 public:
  virtual ~byte_source() = default;

  // Reads up to count bytes into buffer and returns how many it read.  Fewer
  // than count only at the end of the input, or when reading failed.
  virtual size_t read(void* buffer, size_t count) = 0;

  // True once a read has failed: the input stopped short of its end.
  virtual bool failed() const { return false; }

  // How many bytes are left to read, as far as the source knows (a file
  // may grow or shrink while it is read), or -1 when it cannot tell.  Only
  // a hint: a coder may choose how to work by it, never what it writes.
  virtual int64_t size_hint() const { return -1; }

  // Gives the last count bytes read back to the source, so that the next
  // read returns them again (a decoder that read ahead of its stream's end
  // leaves the bytes behind it to their owner).  False, with nothing given
  // back, when the source cannot.
  // REQUIRES: count <= the bytes read so far.
  virtual bool unread(size_t count) { return count == 0; }
};

class byte_sink {
 public:
  virtual ~byte_sink() = default;

  // Writes data[0, count).  False when the sink took fewer bytes (a full
  // disk, a closed pipe); the writer then stops writing.
  virtual bool write(const void* data, size_t count) = 0;
};

// A stream of the host (host/files.h), read from its position.  Does not
// own the stream.
class file_source final : public byte_source {
 public:
  explicit file_source(stream s) : stream_(s) {}
  size_t read(void* buffer, size_t count) override;
  bool failed() const override;
  // From a regular file's size and the stream's position.
  int64_t size_hint() const override;
  // Moves the stream's position back.
  bool unread(size_t count) override;

 private:
  stream stream_;
};

// A file read by position from offset on (pread), leaving the descriptor's
// own position alone: several threads may each read one file through a
// source of their own.  Does not own the descriptor.
class positioned_source final : public byte_source {
 public:
  positioned_source(int fd, uint64_t offset) : fd_(fd), at_(offset), start_(offset) {}
  size_t read(void* buffer, size_t count) override;
  bool failed() const override { return failed_; }
  bool unread(size_t count) override;

 private:
  int fd_;
  uint64_t at_;
  uint64_t start_;
  bool failed_ = false;
};

// A stream of the host, written at its position (a limit set with
// set_write_room holds as for every write).  Does not own the stream.
class file_sink final : public byte_sink {
 public:
  explicit file_sink(stream s) : stream_(s) {}
  bool write(const void* data, size_t count) override;

 private:
  stream stream_;
};

// Takes every byte and keeps none: the output of a test that only checks
// what it decodes.
class null_sink final : public byte_sink {
 public:
  bool write(const void*, size_t) override { return true; }
};

// Bytes in memory, read from the start.  Does not own them.
class memory_source final : public byte_source {
 public:
  explicit memory_source(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  memory_source(const void* data, size_t size)
      : bytes_(static_cast<const uint8_t*>(data), size) {}
  size_t read(void* buffer, size_t count) override;
  bool unread(size_t count) override;
  int64_t size_hint() const override { return static_cast<int64_t>(bytes_.size() - at_); }
  // Bytes read and not given back.
  size_t position() const { return at_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// Collects everything written, in order.
class memory_sink final : public byte_sink {
 public:
  bool write(const void* data, size_t count) override;
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The first limit bytes of another source: past them it reads as ended.
// The entry whose data a decoder reads ends there, and the next entry's
// bytes are not the decoder's to take.
class bounded_source final : public byte_source {
 public:
  bounded_source(byte_source& inner, uint64_t limit) : inner_(inner), left_(limit) {}
  size_t read(void* buffer, size_t count) override;
  bool failed() const override { return inner_.failed(); }
  int64_t size_hint() const override;
  bool unread(size_t count) override;

 private:
  byte_source& inner_;
  uint64_t left_;
};

// Another source, whose reads are added to a counter that another thread
// reads: how far a worker got, for the thread that waits for it.
class shared_counted_source final : public byte_source {
 public:
  shared_counted_source(byte_source& inner, std::atomic<uint64_t>& read) : inner_(inner), read_(read) {}
  size_t read(void* buffer, size_t count) override {
    const size_t got = inner_.read(buffer, count);
    read_.fetch_add(got, std::memory_order_relaxed);
    return got;
  }
  bool failed() const override { return inner_.failed(); }
  int64_t size_hint() const override { return inner_.size_hint(); }
  bool unread(size_t count) override {
    if (!inner_.unread(count)) return false;
    read_.fetch_sub(count, std::memory_order_relaxed);
    return true;
  }

 private:
  byte_source& inner_;
  std::atomic<uint64_t>& read_;
};

// Another sink, which refuses every write once stop is set: a coder still
// running on another thread then ends at its next block.
class stoppable_sink final : public byte_sink {
 public:
  stoppable_sink(byte_sink& inner, const std::atomic<bool>& stop) : inner_(inner), stop_(stop) {}
  bool write(const void* data, size_t count) override {
    return !stop_.load(std::memory_order_relaxed) && inner_.write(data, count);
  }

 private:
  byte_sink& inner_;
  const std::atomic<bool>& stop_;
};

// Another source, whose reads are told to a progress line: the coder's
// progress is measured where its input comes in, one call per block read.
class counted_source final : public byte_source {
 public:
  counted_source(byte_source& inner, progress_line& progress) : inner_(inner), progress_(progress) {}
  size_t read(void* buffer, size_t count) override;
  bool failed() const override { return inner_.failed(); }
  int64_t size_hint() const override { return inner_.size_hint(); }
  bool unread(size_t count) override;

 private:
  byte_source& inner_;
  progress_line& progress_;
  uint64_t done_ = 0;
};
