#include "archive/flush_pool.h"

#include <system_error>

namespace qu {
namespace {

// Flushes, then closes; the flush's failure wins over the close's.
Status FlushAndClose(fs::File& f, bool flush) {
  Status flushed = flush ? f.Flush() : Ok();
  Status closed = f.Close();
  return flushed ? closed : flushed;
}

}  // namespace

FlushPool::FlushPool(size_t threads) {
  for (size_t t = 0; t < threads; ++t) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer flushes at once: the same outcome, later
    }
  }
}

FlushPool::~FlushPool() { (void)Finish(false); }

void FlushPool::Add(size_t index, fs::File file) {
  if (threads_.empty()) {
    Done(index, FlushAndClose(file, true));
    return;
  }
  {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return queue_.size() < kMaxQueuedFlushes; });
    queue_.emplace_back(index, std::move(file));
  }
  cv_.notify_one();
}

void FlushPool::Work() {
  for (;;) {
    std::pair<size_t, fs::File> job;
    bool flush = true;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !queue_.empty() || finishing_; });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      flush = flushPending_;
    }
    room_.notify_one();
    // An exception must not leave the thread (that would end the process).
    try {
      Done(job.first, FlushAndClose(job.second, flush));
    } catch (...) {
      Done(job.first, Error("erreur interne : " + ExceptionText(std::current_exception())));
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
    finishing_ = true;
    if (!flushPending) flushPending_ = false;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  std::lock_guard lock(mu_);
  return failure_;
}

}  // namespace qu
