#include "archive/flush_pool.h"

#include <system_error>

namespace qu {
namespace {

// Flushes, then closes; the flush's failure wins over the close's.
Status FlushAndClose(fs::File& f, bool flush, fs::FlushKind kind) {
  Status flushed = flush ? f.Flush(kind) : Ok();
  Status closed = f.Close();
  return flushed ? closed : flushed;
}

}  // namespace

FlushPool::FlushPool(size_t threads) {
  for (size_t t = 0; t < threads; ++t) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer writes at once: the same outcome, later
    }
  }
}

FlushPool::~FlushPool() { (void)Finish(false); }

void FlushPool::Add(size_t index, fs::File file) {
  {
    std::lock_guard lock(mu_);
    if (!last_) {
      last_.emplace(index, std::move(file));
      return;
    }
  }
  if (threads_.empty()) {
    Done(index, FlushAndClose(file, true, fs::FlushKind::kNoSync));
    return;
  }
  (void)queue_.Push(Job{index, std::move(file)});
}

void FlushPool::Work() {
  while (std::optional<Job> job = queue_.Pop()) {
    const bool flush = flushPending_.load(std::memory_order_relaxed);
    // An exception must not leave the thread (that would end the process).
    try {
      Done(job->first, FlushAndClose(job->second, flush, fs::FlushKind::kNoSync));
    } catch (...) {
      Done(job->first, Error("erreur interne : " + ExceptionText(std::current_exception())));
    }
  }
}

void FlushPool::Done(size_t index, Status st) {
  if (st) return;
  std::lock_guard lock(mu_);
  if (!failure_ || index < failure_->index) failure_ = EntryFailure{index, st.error()};
}

std::optional<EntryFailure> FlushPool::Finish(bool flushPending) {
  {
    std::lock_guard lock(mu_);
    if (finished_) return failure_;
    finished_ = true;
  }
  if (!flushPending) flushPending_.store(false, std::memory_order_relaxed);
  queue_.Close();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  // Every other file is written out: one full flush now takes them all
  // from the device's cache to the disk.
  std::optional<Job> last;
  {
    std::lock_guard lock(mu_);
    last.swap(last_);
  }
  if (last) {
    try {
      Done(last->first, FlushAndClose(last->second, flushPending, fs::FlushKind::kFull));
    } catch (...) {
      Done(last->first, Error("erreur interne : " + ExceptionText(std::current_exception())));
    }
  }
  std::lock_guard lock(mu_);
  return failure_;
}

}  // namespace qu
