#include "platform/named_lock.h"

#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "base/name_case.h"
#include "base/winpath.h"
#include "platform/syserror.h"
#include "platform/win32.h"

namespace qu::sys {
namespace {

// Full rights for the system and administrators; any signed-in user may
// wait for the lock and release it (nothing more), and the medium label
// lets a plain relay use a lock an elevated one made.
constexpr wchar_t kSddl[] =
    L"D:(A;;0x1F0001;;;SY)(A;;0x1F0001;;;BA)(A;;0x100001;;;AU)S:(ML;;NW;;;ME)";
constexpr DWORD kAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

HANDLE OpenOrCreate(const std::wstring& name, DWORD* code) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kSddl, SDDL_REVISION_1, &sd, nullptr)) {
    sa.lpSecurityDescriptor = sd;
  }
  HANDLE h = CreateMutexExW(&sa, name.c_str(), 0, kAccess);
  *code = GetLastError();
  if (sd) LocalFree(sd);
  // Made by a holder whose rights we lack: open it for what a waiter needs.
  if (!h && *code == ERROR_ACCESS_DENIED) {
    h = OpenMutexW(kAccess, FALSE, name.c_str());
    if (!h) *code = GetLastError();
  }
  return h;
}

}  // namespace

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
  DWORD code = 0;
  HANDLE h = OpenOrCreate(win::Wide(name), &code);
  if (!h) return Errorf("mutex %s: %w", name, FromCode(code));
  NamedLock lock;
  lock.mutex_ = win::UniqueHandle(h);
  // INFINITE is all 32 bits set: longer spans stop one millisecond short.
  int64_t ms = std::clamp<int64_t>(wait.ns / kMillisecond, 0, INFINITE - 1);
  switch (WaitForSingleObject(h, static_cast<DWORD>(ms))) {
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

}  // namespace qu::sys
