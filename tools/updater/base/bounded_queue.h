// The one queue between the relay's threads: the flushes of extracted
// files, the deletions of the tree removal and the runs of entries handed
// to the extraction's workers all go through it.
//
// At most `capacity` items wait in it: a producer that finds it full waits
// for room, so that a fast producer cannot queue without end what a slow
// consumer (a device, a deletion) drains.  Items leave in the order they
// came.  After Close no item is taken any more and consumers drain what is
// left, then learn that it is over.
//
// Threads are woken only when some sleep: a wake-up is a system call, and
// so is every lock another thread holds, each about the cost of the small
// file operations the items stand for, so items are best moved a batch at
// a time (PushAll, Pop with a maximum).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace qu {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds `item`, waiting for room.  False once closed: the item is dropped.
  bool Push(T item) {
    std::unique_lock lock(mu_);
    if (!WaitForRoom(lock)) return false;
    items_.push_back(std::move(item));
    WakeConsumers(lock, 1);
    return true;
  }

  // Adds every item of `items` in order, as much at a time as there is room
  // for, and empties `items`.  False once closed: the rest is dropped.
  bool PushAll(std::vector<T>& items) {
    size_t next = 0;
    bool open = true;
    while (next < items.size()) {
      std::unique_lock lock(mu_);
      if (!WaitForRoom(lock)) {
        open = false;
        break;
      }
      const size_t n = std::min(items.size() - next, capacity_ - items_.size());
      for (size_t i = 0; i < n; ++i) items_.push_back(std::move(items[next + i]));
      next += n;
      WakeConsumers(lock, n);
    }
    items.clear();
    return open;
  }

  // Waits for an item and takes it; nullopt once closed and drained.
  std::optional<T> Pop() {
    std::unique_lock lock(mu_);
    if (!WaitForItems(lock)) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    WakeProducers(lock);
    return item;
  }

  // Waits for items and moves up to `max` of them (at least one) to the end
  // of `out`; false once closed and drained.
  bool Pop(std::vector<T>& out, size_t max) {
    std::unique_lock lock(mu_);
    if (!WaitForItems(lock)) return false;
    Take(out, max);
    WakeProducers(lock);
    return true;
  }

  // Moves up to `max` items to the end of `out` without waiting; how many.
  size_t TryPop(std::vector<T>& out, size_t max) {
    std::unique_lock lock(mu_);
    const size_t n = Take(out, max);
    if (n > 0) WakeProducers(lock);
    return n;
  }

  // No more items are taken; consumers get what is queued, then the end.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    items_cv_.notify_all();
    room_cv_.notify_all();
  }

  size_t size() {
    std::lock_guard lock(mu_);
    return items_.size();
  }

  size_t capacity() const { return capacity_; }

 private:
  bool WaitForRoom(std::unique_lock<std::mutex>& lock) {
    if (!closed_ && items_.size() >= capacity_) {
      ++producers_waiting_;
      room_cv_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
      --producers_waiting_;
    }
    return !closed_;
  }

  bool WaitForItems(std::unique_lock<std::mutex>& lock) {
    if (items_.empty() && !closed_) {
      ++consumers_waiting_;
      items_cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
      --consumers_waiting_;
    }
    return !items_.empty();
  }

  size_t Take(std::vector<T>& out, size_t max) {
    const size_t n = std::min(max, items_.size());
    for (size_t i = 0; i < n; ++i) {
      out.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    return n;
  }

  void WakeConsumers(std::unique_lock<std::mutex>& lock, size_t added) {
    const int sleeping = consumers_waiting_;
    lock.unlock();
    if (sleeping == 0) return;
    if (added == 1) {
      items_cv_.notify_one();
    } else {
      items_cv_.notify_all();
    }
  }

  void WakeProducers(std::unique_lock<std::mutex>& lock) {
    const int sleeping = producers_waiting_;
    lock.unlock();
    if (sleeping > 0) room_cv_.notify_all();
  }

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable items_cv_, room_cv_;
  std::deque<T> items_;
  bool closed_ = false;
  int consumers_waiting_ = 0;
  int producers_waiting_ = 0;
};

}  // namespace qu
