#include "archive/extract_pool.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/bounded_queue.h"

namespace qu {
namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();
// Entries are handed out in runs of consecutive ones, long while much is
// left and shorter towards the end so that the workers finish together: a
// worker then reads its part of the archive in order through its own window
// and writes into directories that no other worker is filling: a file
// system changes one directory's index one name at a time, so workers
// filling the same directory wait on each other.
constexpr size_t kMaxRun = 1024;
constexpr size_t kMinRun = 8;

size_t RunLength(size_t left, size_t workers) {
  return std::clamp(left / (2 * workers), kMinRun, kMaxRun);
}

// How many runs the plan's entries make: the queue holds them all.
size_t RunCount(size_t entries, size_t workers) {
  const size_t w = std::max<size_t>(workers, 1);
  size_t n = 0;
  for (size_t begin = 0; begin < entries; ++n) begin += RunLength(entries - begin, w);
  return n;
}

class Schedule {
 public:
  Schedule(const std::vector<PlannedEntry>& plan, size_t workers,
           const std::function<Status(size_t, const PlannedEntry&)>& step)
      : plan_(plan), step_(step), done_(plan.size(), 0), runs_(RunCount(plan.size(), workers)) {
    const size_t w = std::max<size_t>(workers, 1);
    for (size_t begin = 0; begin < plan.size();) {
      size_t end = std::min(plan.size(), begin + RunLength(plan.size() - begin, w));
      (void)runs_.Push({begin, end});
      begin = end;
    }
    runs_.Close();
  }

  void Work(size_t worker) {
    while (std::optional<std::pair<size_t, size_t>> run = runs_.Pop()) {
      const auto [begin, end] = *run;
      {
        std::lock_guard lock(mu_);
        if (begin > failed_) return;
      }
      for (size_t k = begin; k < end; ++k) {
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return failed_ < k || Ready(plan_[k]); });
          // An earlier entry failed: the rest of the run could not change
          // what is reported.
          if (failed_ < k) {
            for (size_t j = k; j < end; ++j) Finish(j);
            lock.unlock();
            cv_.notify_all();
            break;
          }
        }
        Status st = Step(worker, plan_[k]);
        {
          std::lock_guard lock(mu_);
          if (!st && k < failed_) {
            failed_ = k;
            failure_ = st.error();
          }
          Finish(k);
        }
        cv_.notify_all();
      }
    }
  }

  std::optional<EntryFailure> Result() const {
    if (failed_ == kNone) return std::nullopt;
    return EntryFailure{failed_, *failure_};
  }

 private:
  // An exception must not leave a worker thread (that would end the
  // process): it fails its entry like any other error.
  Status Step(size_t worker, const PlannedEntry& p) {
    try {
      return step_(worker, p);
    } catch (...) {
      return Error("erreur interne : " + ExceptionText(std::current_exception()));
    }
  }

  bool Ready(const PlannedEntry& p) const {
    if (p.alone && finished_prefix_ < p.index) return false;
    for (uint32_t d : p.after) {
      if (!done_[d]) return false;
    }
    return true;
  }

  void Finish(size_t k) {
    done_[k] = 1;
    while (finished_prefix_ < done_.size() && done_[finished_prefix_]) ++finished_prefix_;
  }

  const std::vector<PlannedEntry>& plan_;
  const std::function<Status(size_t, const PlannedEntry&)>& step_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<char> done_;
  size_t finished_prefix_ = 0;  // entries [0, finished_prefix_) have all finished
  size_t failed_ = kNone;       // the earliest entry known to have failed
  std::optional<Error> failure_;
  // The runs [begin, end) in archive order, handed out as the workers ask.
  BoundedQueue<std::pair<size_t, size_t>> runs_;
};

}  // namespace

std::optional<EntryFailure> runPlanned(
    const std::vector<PlannedEntry>& plan, size_t workers,
    const std::function<Status(size_t worker, const PlannedEntry& entry)>& step) {
  Schedule schedule(plan, workers, step);
  std::vector<std::thread> threads;
  for (size_t w = 1; w < workers && w < plan.size(); ++w) {
    try {
      threads.emplace_back([&schedule, w] { schedule.Work(w); });
    } catch (const std::system_error&) {
      break;  // fewer workers: the same outcome, later
    }
  }
  schedule.Work(0);
  for (std::thread& t : threads) t.join();
  return schedule.Result();
}

}  // namespace qu
