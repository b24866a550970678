// The part of adding a file that needs neither the archive nor the order of
// the files: opening it, and coding its data into memory.  The add command
// does it on its own thread file by file, or hands it to worker threads that
// run ahead of the thread writing the archive (commands/add.cpp).  Nothing
// here prints, touches the archive or reads the console; what happened is
// returned for the writer to report in its order.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codecs/byte_io.h"
#include "codecs/crc16.h"
#include "codecs/lzh_encode.h"
#include "codecs/lzw_encode.h"
#include "core/worker_pool.h"
#include "host/files.h"
#include "host/progress_line.h"

// The files never added: the archive and the backup a pack of it keeps.
struct archive_identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool backup_exists = false;
  dev_t backup_device = 0;
  ino_t backup_inode = 0;

  bool is_archive(dev_t dev, ino_t ino) const {
    if (dev == device && ino == inode) return true;
    return backup_exists && dev == backup_device && ino == backup_inode;
  }
};

// What became of opening a file to add.
enum class input_kind {
  open,         // open, ordinary, and of a size the format holds
  cannot_open,  // missing, unreadable, or no ordinary file
  is_archive,   // the archive or its backup: left out without a word
  too_large,    // 4 GB or larger
};

struct opened_input {
  input_kind kind = input_kind::cannot_open;
  bool missing = false;   // no file has the name as it is spelled
  file in;                // open when kind is open
  int64_t size = 0;       // the size when opened
  uint16_t mod_date = 0;  // its time, packed as entries keep it (0 when
  uint16_t mod_time = 0;  // it cannot be packed)
};

// Opens host_path (a name already spelled as the disk spells it) to add it.
// An ordinary file only: opening a pipe or a device could wait for ever; the
// open file is looked at again, as the name may have changed meanwhile.
opened_input open_to_add(const char* host_path, const archive_identity& ids);

// The encoders one thread codes with; each makes its tables when first used
// and keeps them for the files that follow.
struct encoder_set {
  // lzh_threads: the threads the method-2 encoder may find a large file's
  // matches on (codecs/lzh_encode.h).
  explicit encoder_set(unsigned lzh_threads = 1) : lzh(lzh_threads) {}

  lzw_encoder lzw;
  lzh_encoder lzh;
};

// Runs the encoder of method (0 stores) over in from where it stands into
// out, folding what it read into crc and telling progress, unless it is
// null, how far the reading got.  A copy_result.
int code_data(encoder_set& encoders, uint8_t method, stream in, byte_sink& out, crc16& crc,
              progress_line* progress = nullptr);

// Bytes in memory up to a limit, which it holds at once.  Past the limit
// it keeps counting what it is given, but holds none of it and is marked
// full: a coder that goes on still tells the size of its output.
class capped_sink final : public byte_sink {
 public:
  // buffer: memory to write into, kept from earlier bytes (its contents go).
  explicit capped_sink(size_t limit, std::vector<uint8_t> buffer = {})
      : limit_(limit), bytes_(std::move(buffer)) {
    clear();
  }
  bool write(const void* data, size_t count) override;
  // Forgets what was written; the memory stays for the next bytes.
  void clear() {
    bytes_.clear();
    bytes_.reserve(limit_);
    total_ = 0;
    full_ = false;
  }
  bool full() const { return full_; }
  uint64_t total() const { return total_; }  // bytes given, held or not
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  size_t limit_;
  uint64_t total_ = 0;
  bool full_ = false;
  std::vector<uint8_t> bytes_;
};

// A file's data coded in memory, as one thread writing the archive would
// have written it: the compressed data, or the file stored when that came
// out no smaller than the file.
struct coded_data {
  // False: nothing is coded here (the file is not wanted, or its data
  // outgrew the memory a file may hold) and the writer codes it itself, from
  // the start of the file.
  bool coded = false;
  bool started = false;  // the worker read from the file
  int result = copy_ok;  // copy_ok, copy_short_read or copy_interrupted
  bool stored_instead = false;
  // The compressed data's size when it was stored instead: the writer of
  // one thread first wrote that much before it cut it off.
  uint64_t compressed_size = 0;
  int64_t orig_size = 0;  // the bytes read, or -1 past the format's range
  uint16_t crc = 0;
  std::vector<uint8_t> bytes;
  size_t reserved = 0;  // of the preparer's memory, given back once written
};

// Whether a worker codes a file's data at all: what u and n decide from the
// stored copy, so that files left out are not coded for nothing.  The
// writer decides again, and codes itself whatever it takes that was not.
struct coding_hint {
  enum class when { always, never, newer } code = when::always;
  uint16_t date = 0;  // newer: code when the file's time is after this
  uint16_t time = 0;
};

// One file on its way through the workers.  The writer fills in host and
// hint and submits it; the worker fills in input and data and marks it
// done; the writer reads them only once done has been waited for.  A file
// coded whole is closed by the worker: the writer needs only its data.
struct prepared_file {
  std::string host;  // the name as given: as the disk spells it, unless missing
  coding_hint hint;
  opened_input input;
  coded_data data;
  completion done;
  // The size the worker found once it opened the file (0 when it is not
  // open), -1 before: what the writer sees of a file not done yet.
  std::atomic<int64_t> size_seen{-1};
  // Set by the writer that adds the file on its own after all (the worker
  // is late with it: it lost its core): a worker that has not started the
  // file leaves it, and one that has still marks it done.
  std::atomic<bool> taken_back{false};
};

// The most data a file in flight may hold in memory, and so the largest file
// a worker codes: a larger one is coded by the writer.  All files in flight
// together hold at most in_memory_budget; a file that finds no room left is
// coded by the writer too.
constexpr size_t in_memory_limit = size_t{16} << 20;
constexpr size_t in_memory_budget = size_t{64} << 20;

// The worker threads and their encoders.  Files are opened and coded in the
// order they are submitted, several at once.
class file_preparer {
 public:
  // method: the method every file is coded with (0 stores); files of
  // largest bytes and more are left to the writer.
  file_preparer(unsigned threads, uint8_t method, const archive_identity& ids,
                size_t largest = in_memory_limit);

  // Queues f.  REQUIRES: f outlives this preparer or its done is waited for.
  void submit(prepared_file& f);
  // Queues the files of batch in their order, waking the workers once.
  void submit_all(const std::vector<prepared_file*>& batch);

  // Forgets every file not yet started (their done is never marked).
  void drop_queued() { pool_.drop_queued(); }

  // f's data is written (or no longer wanted): its memory is free again,
  // and its buffer kept for a file to come.
  void release(prepared_file& f);

  unsigned threads() const { return pool_.size(); }

 private:
  void prepare(prepared_file& f);
  encoder_set& own_encoders();
  std::vector<uint8_t> spare_buffer();

  uint8_t method_;
  archive_identity ids_;
  size_t largest_;
  // Each worker's encoders, made when it first codes a file: a worker keeps
  // its own, whose tables stay in the caches of the core it runs on.
  std::mutex encoders_mutex_;
  std::vector<std::pair<std::thread::id, std::unique_ptr<encoder_set>>> encoders_;
  std::atomic<size_t> held_{0};  // memory the files in flight hold
  // Buffers of data written, for the workers to code the next files into.
  // The writer frees none of a worker's memory: a free into another
  // thread's heap takes that heap's lock, and may hand its pages back to
  // the system, which stops every thread of the run for a moment.
  std::mutex spare_mutex_;
  std::vector<std::vector<uint8_t>> spare_;
  worker_pool pool_;             // last: its threads stop before the rest goes
};
