// Opening and coding the files to add, on the writer's thread or a worker's.
//
// A worker codes a file exactly as the writer of one thread codes it into
// the archive: the same encoder over the same reads, and, when the coded
// data comes out no smaller than the file, the file read again from its
// start and stored.  So the bytes are the same; only where they go
// differs.  A worker holds at most a little more than the file's size: the
// data kept compressed is smaller, the file stored is its size.  Files of
// in_memory_limit and more, and files that find the budget of all files in
// flight spent, are left to the writer, which codes them itself.

#include "commands/add_prepare.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "archive/block_copy.h"
#include "archive/format.h"
#include "archive/records.h"
#include "codecs/codec_status.h"
#include "host/file_times.h"

namespace {

template <class Encoder>
int encode_data(Encoder& encoder, stream in, byte_sink& out, crc16& crc, progress_line* progress) {
  file_source from_file(in);
  std::optional<counted_source> counted;
  if (progress) counted.emplace(from_file, *progress);
  byte_source& source = counted ? static_cast<byte_source&>(*counted) : from_file;
  const codec_result result = encoder.encode(source, out);
  crc = crc16(result.crc);
  switch (result.status) {
    case codec_status::ok:
      return copy_ok;
    case codec_status::read_error:
      return copy_short_read;
    case codec_status::interrupted:
      return copy_interrupted;
    default:
      return copy_short_write;
  }
}

bool wanted_by(const coding_hint& hint, const opened_input& input) {
  switch (hint.code) {
    case coding_hint::when::always:
      return true;
    case coding_hint::when::never:
      return false;
    case coding_hint::when::newer:
      break;
  }
  return cmp_date_time(input.mod_date, input.mod_time, hint.date, hint.time) > 0;
}

// Codes the file open on in into d, holding at most limit bytes: data that
// would be kept compressed is smaller than the file, and a file stored is
// its size, so a file that keeps its size never needs more than that.
// Compressed data past the limit is only counted: it will not be kept.
void code_in_memory(encoder_set& encoders, uint8_t method, stream in, size_t limit,
                    std::vector<uint8_t> buffer, coded_data& d) {
  d.started = true;
  capped_sink sink(limit, std::move(buffer));
  crc16 crc;
  int result = code_data(encoders, method, in, sink, crc);
  if (result == copy_ok && sink.full() && method == fmt::method_stored) return;
  d.result = result;
  if (result != copy_ok) {
    d.coded = true;
    return;
  }
  d.orig_size = tell_file(in);
  if (d.orig_size < 0) {
    d.coded = true;
    return;
  }
  const bool no_smaller = static_cast<int64_t>(sink.total()) >= d.orig_size;
  // The file grew past what its size promised, and compressed it is still
  // smaller: the writer codes it.
  if (sink.full() && !no_smaller) return;
  d.coded = true;
  if (method != fmt::method_stored && no_smaller) {
    d.stored_instead = true;
    d.compressed_size = sink.total();
    sink.clear();
    seek_file(in, 0, 0);
    crc = crc16();
    d.result = copy_with_crc(in, sink, &crc);
    if (sink.full()) {
      d = coded_data{};
      d.started = true;
      return;
    }
    if (d.result != copy_ok) return;
    d.orig_size = tell_file(in);
  }
  d.crc = crc.value();
  d.bytes = std::move(sink.bytes());
}

}  // namespace

opened_input open_to_add(const char* host_path, const archive_identity& ids) {
  opened_input got;
  struct stat st;
  if (stat(host_path, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return got;
    if (ids.is_archive(st.st_dev, st.st_ino)) {
      got.kind = input_kind::is_archive;
      return got;
    }
  } else if (errno == ENOENT) {
    got.missing = true;
    return got;
  }
  // The name is the host's spelling already: nothing to look up.
  got.in = file(std::fopen(host_path, "rb"));
  if (!got.in || fstat(fileno(got.in.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    got.in.close_stream();
    return got;
  }
  if (ids.is_archive(st.st_dev, st.st_ino)) {
    got.in.close_stream();
    got.kind = input_kind::is_archive;
    return got;
  }
  if (st.st_size < 0 || !fits_in_archive(static_cast<uint64_t>(st.st_size))) {
    got.in.close_stream();
    got.kind = input_kind::too_large;
    return got;
  }
  got.size = st.st_size;
  pack_file_time(st.st_mtim.tv_sec, got.mod_date, got.mod_time);
  got.kind = input_kind::open;
  return got;
}

int code_data(encoder_set& encoders, uint8_t method, stream in, byte_sink& out, crc16& crc,
              progress_line* progress) {
  switch (method) {
    case fmt::method_lzw:
      return encode_data(encoders.lzw, in, out, crc, progress);
    case fmt::method_lzh:
      return encode_data(encoders.lzh, in, out, crc, progress);
    default:
      return copy_with_crc(in, out, &crc, progress);
  }
}

bool capped_sink::write(const void* data, size_t count) {
  total_ += count;
  if (full_ || count > limit_ - bytes_.size()) {
    full_ = true;
    std::vector<uint8_t>().swap(bytes_);
    return true;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + count);
  return true;
}

file_preparer::file_preparer(unsigned threads, uint8_t method, const archive_identity& ids,
                             size_t largest)
    : method_(method), ids_(ids), largest_(std::min(largest, in_memory_limit)), pool_(threads) {}

void file_preparer::submit(prepared_file& f) {
  pool_.submit([this, &f] { prepare(f); });
}

void file_preparer::submit_all(const std::vector<prepared_file*>& batch) {
  std::vector<pool_task> tasks;
  tasks.reserve(batch.size());
  for (prepared_file* f : batch) tasks.emplace_back([this, f] { prepare(*f); });
  pool_.submit_all(std::move(tasks));
}

void file_preparer::prepare(prepared_file& f) {
  if (f.taken_back.load(std::memory_order_relaxed)) {
    f.done.done();
    return;
  }
  f.input = open_to_add(f.host.c_str(), ids_);
  f.size_seen.store(f.input.kind == input_kind::open ? f.input.size : 0, std::memory_order_relaxed);
  if (f.input.kind == input_kind::open && f.input.size < static_cast<int64_t>(largest_) &&
      wanted_by(f.hint, f.input)) {
    // A little over the size, for the few bytes the coder adds to a file
    // that does not shrink, and a file that grows a little while it is read.
    const size_t limit = static_cast<size_t>(f.input.size) + 4096;
    if (held_.fetch_add(limit) + limit <= in_memory_budget) {
      f.data.reserved = limit;
      try {
        code_in_memory(own_encoders(), method_, f.input.in.get(), limit, spare_buffer(), f.data);
        if (f.data.coded && f.data.result == copy_ok) f.input.in.close_stream();
      } catch (const std::bad_alloc&) {
        // No memory for it here: the writer codes the file itself, and
        // reports it when memory runs out there too.
        f.data = coded_data{};
        f.data.started = true;
        f.data.reserved = limit;
      }
    } else {
      held_ -= limit;
    }
  }
  f.done.done();
}

// The spare buffers kept at most, and the largest kept: enough for the
// files in flight of a run of small files, a few MiB in all.
constexpr size_t most_spare = 256;
constexpr size_t largest_spare = size_t{64} << 10;

void file_preparer::release(prepared_file& f) {
  held_ -= f.data.reserved;
  f.data.reserved = 0;
  std::vector<uint8_t>& bytes = f.data.bytes;
  if (bytes.capacity() == 0 || bytes.capacity() > largest_spare) return;
  std::lock_guard<std::mutex> lock(spare_mutex_);
  if (spare_.size() < most_spare) spare_.push_back(std::move(bytes));
}

std::vector<uint8_t> file_preparer::spare_buffer() {
  std::lock_guard<std::mutex> lock(spare_mutex_);
  if (spare_.empty()) return {};
  std::vector<uint8_t> buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

encoder_set& file_preparer::own_encoders() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(encoders_mutex_);
  for (auto& [id, set] : encoders_) {
    if (id == me) return *set;
  }
  encoders_.emplace_back(me, std::make_unique<encoder_set>());
  return *encoders_.back().second;
}
