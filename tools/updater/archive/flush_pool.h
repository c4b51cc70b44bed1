// Puts the files an extraction wrote on the disk itself before the swap can
// rename them into place: each finished file is handed over, flushed and
// closed on threads of their own while the workers go on with the next
// entries.  A device absorbs many flushes in flight far better than one
// after the other, so there are many more of these threads than workers;
// they wait on the device, not on a core.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "archive/extract_pool.h"
#include "platform/fs.h"

namespace qu {

// Flushes in flight during an extraction unless told otherwise
// (docs/figures.md gives the measurements behind it).
inline constexpr size_t kDefaultFlushers = 8;
// Files handed over and not yet flushed, at most: each holds a handle, and
// a process's handles are not unlimited (Wine's server gives up near 20,000
// open files), so a worker that finds the queue full waits for room.
inline constexpr size_t kMaxQueuedFlushes = 256;

class FlushPool {
 public:
  // `threads` flushes at once; with 0 (or when no thread can be started)
  // each file is flushed and closed in Add, on the caller's thread.
  explicit FlushPool(size_t threads);
  // Finish(false) if not done yet.
  ~FlushPool();
  FlushPool(const FlushPool&) = delete;
  FlushPool& operator=(const FlushPool&) = delete;

  // Takes `file` (open for writing), flushes it and closes it.  `index` is
  // its entry's place in the extraction order, for the failure reported.
  // Waits while kMaxQueuedFlushes files are already waiting.
  void Add(size_t index, fs::File file);

  // Waits until every file handed over is closed, and returns the failure
  // (of the flush or the close) of the earliest entry, if any.  With
  // `flushPending` false the files not yet started are closed unflushed:
  // the extraction failed and its tree is about to go.
  std::optional<EntryFailure> Finish(bool flushPending = true);

 private:
  void Work();
  void Done(size_t index, Status st);

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable room_;  // the queue has dropped below its bound
  std::deque<std::pair<size_t, fs::File>> queue_;
  bool finishing_ = false;
  bool flushPending_ = true;
  std::optional<EntryFailure> failure_;
  std::vector<std::thread> threads_;
};

}  // namespace qu
