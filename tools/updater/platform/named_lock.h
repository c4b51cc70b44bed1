// A lock that processes meet by name: a named mutex in the global namespace,
// so that an elevated relay and a plain one for the same installation find
// the same object.  The system releases it when its holder ends, however it
// ends.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "platform/fs.h"
#include "platform/handle.h"

namespace qu::sys {

// "Global\quarnel_updater-" and a decimal number: a 64-bit hash of `path` with its
// letters folded as the file system folds them, so that every spelling of
// one path gives one name, whatever the path's length or characters.
std::string LockNameForPath(std::string_view path);

// The name of the lock for the installation at `target`: the final path of
// the directory that holds it (links, 8.3 aliases, "/" and drive spellings
// resolved) joined with the installation's own name, the long one when it
// can be had.  The directory that holds the installation stays while
// another relay has moved the installation aside to swap it, so every
// spelling of `target` keeps meeting on one name then too.
std::string LockNameForInstallation(std::string_view target, fs::FileSystem& fs);

// True when an error of NamedLock::Take says that another program has the
// name: an object of another kind (an event, a semaphore) or a mutex that
// denies a relay the rights it needs.
bool IsNameTaken(const Error& err);

// A named lock held by the thread that took it, released (by that thread)
// when it goes out of scope.
class NamedLock {
 public:
  NamedLock() = default;
  NamedLock(NamedLock&& o) noexcept { *this = std::move(o); }
  NamedLock& operator=(NamedLock&&) noexcept;
  ~NamedLock();

  bool held() const { return held_; }

  // Takes the lock `name`, waiting up to `wait` for its holder; the result
  // is not held() when the wait ran out.  A holder that ended without
  // releasing it leaves it to the next taker.
  static Expected<NamedLock> Take(std::string_view name, Duration wait);

 private:
  void Release();
  win::UniqueHandle mutex_;
  bool held_ = false;
};

}  // namespace qu::sys
