// Puts the files an extraction wrote on the disk itself before the swap can
// rename them into place: each finished file is handed over, written out
// and closed on threads of their own while the workers go on with the next
// entries.  A device absorbs many writes in flight far better than one
// after the other, so there are many more of these threads than workers;
// they wait on the device, not on a core.
//
// Each file's data and metadata are written out without the device being
// told to empty its own cache (fs::FlushKind::kNoSync); that costs the
// device one cache flush per file, where one for them all does.  One file
// handed over is held open to the end and flushed in full there, after the
// others have been written out: that one flush empties the device's cache
// for every file of the volume (on a system without the lighter flush each
// file is flushed in full, and the last one costs one flush more).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "archive/extract_pool.h"
#include "base/bounded_queue.h"
#include "platform/fs.h"

namespace qu {

// Writes in flight during an extraction unless told otherwise
// (docs/figures.md gives the measurements behind it).
inline constexpr size_t kDefaultFlushers = 8;
// Files handed over and not yet written out, at most: each holds a handle
// and its data in the system's cache until its turn, and a worker further
// ahead of the device than this gains nothing, so it waits for room.
inline constexpr size_t kMaxQueuedFlushes = 256;

class FlushPool {
 public:
  // `threads` writes at once; with 0 (or when no thread can be started)
  // each file is written out and closed in Add, on the caller's thread.
  explicit FlushPool(size_t threads);
  // Finish(false) if not done yet.
  ~FlushPool();
  FlushPool(const FlushPool&) = delete;
  FlushPool& operator=(const FlushPool&) = delete;

  // Takes `file` (open for writing), writes it out and closes it.  `index`
  // is its entry's place in the extraction order, for the failure reported.
  // Waits while kMaxQueuedFlushes files are already waiting.
  void Add(size_t index, fs::File file);

  // Waits until every file handed over is closed, and returns the failure
  // (of a flush or a close) of the earliest entry, if any.  With
  // `flushPending` true every file is on the disk itself when it returns;
  // false closes the files not yet started unflushed: the extraction failed
  // and its tree is about to go.
  std::optional<EntryFailure> Finish(bool flushPending = true);

 private:
  using Job = std::pair<size_t, fs::File>;
  void Work();
  void Done(size_t index, Status st);

  BoundedQueue<Job> queue_{kMaxQueuedFlushes};
  std::atomic<bool> flushPending_{true};
  std::mutex mu_;
  std::optional<Job> last_;  // held open for the closing full flush
  std::optional<EntryFailure> failure_;
  std::vector<std::thread> threads_;
  bool finished_ = false;
};

}  // namespace qu
