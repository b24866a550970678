/*
 * Moves blocks between the coders and host streams, descriptors or memory, while wrapper sources
 * add a limit or a progress count. Except in file_source, which relies on the stream's position,
 * read advances a count by the bytes really obtained and unread takes them back.
 */
#include "codecs/byte_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

size_t file_source::read(void* buffer, size_t count) { return read_block(stream_, buffer, count); }

bool file_source::failed() const { return std::ferror(stream_) != 0; }

// A pipe or a terminal has no size (st_size 0 says nothing); an empty
// regular file is unknown too, which costs nothing.
int64_t file_source::size_hint() const {
  const int64_t size = stream_size(stream_);
  const int64_t at = tell_file(stream_);
  // With size 100 and position 30 the hint is 70; a negative position or one past the end gives
  // -1.
  return size > 0 && at >= 0 && at <= size ? size - at : -1;
}

bool file_source::unread(size_t count) {
  return count == 0 || seek_file(stream_, -static_cast<int64_t>(count), 1) == 0;
}

size_t positioned_source::read(void* buffer, size_t count) {
  auto* to = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  // pread may return less than asked, so this repeats until count is met, the file ends, or an
  // error other than EINTR sets failed_, after which later reads give 0.
  while (got < count && !failed_) {
    const ssize_t n = pread(fd_, to + got, count - got, static_cast<off_t>(at_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed_ = true;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    at_ += static_cast<uint64_t>(n);
  }
  return got;
}

bool positioned_source::unread(size_t count) {
  if (count > at_ - start_) return false;
  at_ -= count;
  return true;
}

bool file_sink::write(const void* data, size_t count) {
  return write_block(stream_, data, count) == count;
}

size_t memory_source::read(void* buffer, size_t count) {
  const size_t n = count < bytes_.size() - at_ ? count : bytes_.size() - at_;
  if (n != 0) std::memcpy(buffer, bytes_.data() + at_, n);
  at_ += n;
  return n;
}

bool memory_source::unread(size_t count) {
  if (count > at_) return false;
  at_ -= count;
  return true;
}

bool memory_sink::write(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + count);
  return true;
}

int64_t bounded_source::size_hint() const {
  const int64_t inner = inner_.size_hint();
  // Clamped before the cast, as a limit above INT64_MAX would turn negative and read as unknown.
  const auto left = static_cast<int64_t>(std::min<uint64_t>(left_, INT64_MAX));
  return inner < 0 ? left : std::min(inner, left);
}

size_t bounded_source::read(void* buffer, size_t count) {
  const size_t n = count < left_ ? count : static_cast<size_t>(left_);
  const size_t got = n != 0 ? inner_.read(buffer, n) : 0;
  left_ -= got;
  return got;
}

bool bounded_source::unread(size_t count) {
  // The inner source goes first, so a refusal leaves left_ unchanged.
  if (!inner_.unread(count)) return false;
  left_ += count;
  return true;
}

size_t counted_source::read(void* buffer, size_t count) {
  const size_t got = inner_.read(buffer, count);
  done_ += got;
  progress_.at(done_);
  return got;
}

bool counted_source::unread(size_t count) {
  if (!inner_.unread(count)) return false;
  // The progress line learns of the lower count only at the next read.
  done_ -= count;
  return true;
}
