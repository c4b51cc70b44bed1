#include "platform/named_lock.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "base/name_case.h"
#include "base/winpath.h"
#include "platform/named_objects.h"
#include "platform/syserror.h"
#include "platform/win32.h"

namespace qu::sys {
std::string LockNameForPath(std::string_view path) {
  std::wstring folded = win::Wide(namecase::Fold(path));
  // FNV-1a over the folded UTF-16 units: an object name is short and may
  // not hold "\", and two paths that meet on a hash only wait for each other.
  uint64_t h = 14695981039346656037ull;
  for (wchar_t c : folded) {
    for (int shift : {0, 8}) {
      h ^= (static_cast<uint64_t>(c) >> shift) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  return "Global\\quarnel_updater-" + std::to_string(h);
}

std::string LockNameForInstallation(std::string_view target, fs::FileSystem& fs) {
  std::string path = winpath::Clean(target);
  std::string parent = winpath::Dir(path);
  std::string name = winpath::Base(path);
  auto parentFinal = fs.FinalPath(parent);
  if (parentFinal) parent = *parentFinal;
  // Present, the installation gives its long name (not an 8.3 alias); a
  // link to a directory elsewhere keeps the name it has here, since the
  // swap replaces that entry.
  if (auto final = fs.FinalPath(path);
      final && parentFinal && namecase::SameName(winpath::Dir(*final), parent)) {
    name = winpath::Base(*final);
  }
  return LockNameForPath(winpath::Join(parent, name));
}

NamedLock& NamedLock::operator=(NamedLock&& o) noexcept {
  if (this != &o) {
    Release();
    mutex_ = std::move(o.mutex_);
    held_ = std::exchange(o.held_, false);
  }
  return *this;
}

NamedLock::~NamedLock() { Release(); }

void NamedLock::Release() {
  if (held_ && mutex_) ReleaseMutex(mutex_.get());
  held_ = false;
  mutex_.Reset();
}

Expected<NamedLock> NamedLock::Take(std::string_view name, Duration wait) {
  auto h = OpenOrCreate(ObjectKind::kMutex, name);
  if (!h) return h.error();
  NamedLock lock;
  lock.mutex_ = std::move(*h);
  // INFINITE is all 32 bits set: longer spans stop one millisecond short.
  int64_t ms = std::clamp<int64_t>(wait.ns / kMillisecond, 0, INFINITE - 1);
  switch (WaitForSingleObject(lock.mutex_.get(), static_cast<DWORD>(ms))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended without releasing it
      lock.held_ = true;
      return lock;
    case WAIT_TIMEOUT:
      return lock;
    default:
      return Errorf("mutex %s: %w", name, Last());
  }
}

bool IsNameTaken(const Error& err) {
  return err.HasSystemCode(ERROR_INVALID_HANDLE) || err.HasSystemCode(ERROR_ACCESS_DENIED);
}

}  // namespace qu::sys
