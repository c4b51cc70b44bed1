#include "platform/named_objects.h"

#include <sddl.h>

#include <climits>

#include "base/format.h"
#include "platform/syserror.h"
#include "platform/win32.h"

namespace qu::sys {
namespace {

// Full rights for the system and administrators; any signed-in user may
// wait for an object and change its state (nothing more), and the medium
// label lets a plain relay use an object an elevated one made.  0x3 covers
// the state rights of the three kinds (a mutex's is 0x1, a semaphore's and
// an event's 0x2).
constexpr wchar_t kSddl[] =
    L"D:(A;;0x1F0003;;;SY)(A;;0x1F0003;;;BA)(A;;0x100003;;;AU)S:(ML;;NW;;;ME)";

DWORD AccessFor(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kMutex:
      return SYNCHRONIZE | MUTEX_MODIFY_STATE;
    case ObjectKind::kSemaphore:
      return SYNCHRONIZE | SEMAPHORE_MODIFY_STATE;
    case ObjectKind::kEvent:
      return SYNCHRONIZE | EVENT_MODIFY_STATE;
  }
  return SYNCHRONIZE;
}

HANDLE Open(ObjectKind kind, const std::wstring& name) {
  switch (kind) {
    case ObjectKind::kMutex:
      return OpenMutexW(AccessFor(kind), FALSE, name.c_str());
    case ObjectKind::kSemaphore:
      return OpenSemaphoreW(AccessFor(kind), FALSE, name.c_str());
    case ObjectKind::kEvent:
      return OpenEventW(AccessFor(kind), FALSE, name.c_str());
  }
  return nullptr;
}

const char* KindName(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kMutex:
      return "mutex";
    case ObjectKind::kSemaphore:
      return "semaphore";
    case ObjectKind::kEvent:
      return "event";
  }
  return "?";
}

}  // namespace

Expected<win::UniqueHandle> OpenOrCreate(ObjectKind kind, std::string_view name, bool owned,
                                         bool* made) {
  const std::wstring wname = win::Wide(name);
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kSddl, SDDL_REVISION_1, &sd, nullptr)) {
    sa.lpSecurityDescriptor = sd;
  }
  const DWORD access = AccessFor(kind);
  HANDLE h = nullptr;
  switch (kind) {
    case ObjectKind::kMutex:
      h = CreateMutexExW(&sa, wname.c_str(), owned ? CREATE_MUTEX_INITIAL_OWNER : 0, access);
      break;
    case ObjectKind::kSemaphore:
      h = CreateSemaphoreExW(&sa, 0, LONG_MAX, wname.c_str(), 0, access);
      break;
    case ObjectKind::kEvent:
      h = CreateEventExW(&sa, wname.c_str(), CREATE_EVENT_MANUAL_RESET, access);
      break;
  }
  DWORD code = GetLastError();
  if (sd) LocalFree(sd);
  if (made) *made = h && code != ERROR_ALREADY_EXISTS;
  // Made by a holder whose rights we lack: open it for what we need.
  if (!h && code == ERROR_ACCESS_DENIED) {
    h = Open(kind, wname);
    if (!h) code = GetLastError();
  }
  if (!h) return Errorf("%s %s: %w", KindName(kind), name, FromCode(code));
  return win::UniqueHandle(h);
}

Expected<win::UniqueHandle> OpenExisting(ObjectKind kind, std::string_view name) {
  HANDLE h = Open(kind, win::Wide(name));
  if (!h) return Errorf("%s %s: %w", KindName(kind), name, Last());
  return win::UniqueHandle(h);
}

}  // namespace qu::sys
