#include "proc_windows/self_exile.h"

#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"

namespace qu {
namespace {

constexpr std::string_view kParkedPrefix = "quarnel_updater-";
constexpr std::string_view kParkedSuffix = ".stale";

// The names in `dir` that the system's wildcard listing gives for the parked
// pattern.  That listing ignores letter case and also matches short 8.3
// names, so the caller filters.  A directory that cannot be listed gives none.
std::vector<std::string> ListParkedCandidates(const std::string& dir) {
  std::vector<std::string> names;
  std::string pattern =
      winpath::Join(dir, std::string(kParkedPrefix) + "*" + std::string(kParkedSuffix));
  auto wpattern = fs::SysPath("open", pattern);
  if (!wpattern) return names;
  WIN32_FIND_DATAW fd;
  win::FindHandle find(FindFirstFileW(wpattern->c_str(), &fd));
  if (!find) return names;
  do {
    names.push_back(win::Narrow(fd.cFileName));
  } while (FindNextFileW(find.get(), &fd));
  return names;
}

// Deletes a file or, failing that, an empty directory; a read-only file has
// the attribute cleared and is deleted again.  Errors are the caller's to
// ignore.
void RemoveSingle(const std::string& path) {
  auto wpath = fs::SysPath("remove", path);
  if (!wpath) return;
  const wchar_t* p = wpath->c_str();
  if (DeleteFileW(p)) return;
  if (RemoveDirectoryW(p)) return;
  DWORD attrs = GetFileAttributesW(p);
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attrs & FILE_ATTRIBUTE_READONLY)) {
    return;
  }
  if (!SetFileAttributesW(p, attrs & ~DWORD{FILE_ATTRIBUTE_READONLY})) return;
  if (!DeleteFileW(p)) SetFileAttributesW(p, attrs);  // leave it as it was
}

void CleanParked(const std::string& dir) {
  for (const std::string& name : ListParkedCandidates(dir)) {
    if (isParkedName(name)) RemoveSingle(winpath::Join(dir, name));
  }
}

std::string StripExtendedPrefix(std::string path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + path.substr(8);
  if (path.starts_with("\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace

bool isParkedName(std::string_view name) {
  return name.size() >= kParkedPrefix.size() + kParkedSuffix.size() &&
         name.starts_with(kParkedPrefix) && name.ends_with(kParkedSuffix);
}

Expected<std::string> executablePath() {
  // The path may exceed MAX_PATH; a full buffer means it was cut.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), size);
    if (n == 0) return Errorf("executable path: %w", sys::Last());
    if (n < size) return win::Narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= (1u << 20))
      return Errorf("executable path: %w", sys::FromCode(ERROR_INSUFFICIENT_BUFFER));
    buf.resize(buf.size() * 2);
  }
}

Expected<std::string> resolveLinks(std::string_view path) {
  auto wpath = fs::SysPath("open", path);
  if (!wpath) return wpath.error();
  // No access right is needed to learn the name; backup semantics open
  // directories too, and links on the way are followed.
  win::UniqueHandle h(CreateFileW(wpath->c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return sys::PathError("open", path, GetLastError());
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), size,
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return sys::PathError("readlink", path, GetLastError());
    if (n < size) {
      return winpath::Clean(StripExtendedPrefix(win::Narrow(std::wstring_view(buf.data(), n))));
    }
    buf.resize(n);  // n counts the terminating NUL here
  }
}

SelfExileSeam SystemSelfExileSeam() {
  return SelfExileSeam{[] { return executablePath(); },
                       static_cast<uint32_t>(GetCurrentProcessId())};
}

void disentangleSelf(std::string_view target, Log& log, const SelfExileSeam& seam) {
  const std::string parent = winpath::Dir(target);
  CleanParked(parent);

  auto exe = seam.executablePath();
  if (!exe) return;
  auto realExe = resolveLinks(*exe);
  if (!realExe) return;
  auto realTarget = resolveLinks(target);
  if (!realTarget) return;
  auto rel = winpath::Rel(*realTarget, *realExe);
  if (!rel) return;
  // Only a first element that is exactly ".." leads out; a name that merely
  // begins with two dots lies inside.
  if (*rel == ".." || rel->starts_with("..\\")) return;

  const std::string parked =
      winpath::Join(parent, Sprintf("quarnel_updater-%d.stale", seam.processId));
  if (Status st = fs::Rename(*realExe, parked); !st) {
    logf(log, "exil de l'exe du relais : %v", st.error());
    return;
  }
  logf(log, "exe du relais exile en %s le temps de la bascule", parked);
}

void disentangleSelf(std::string_view target, Log& log) {
  disentangleSelf(target, log, SystemSelfExileSeam());
}

}  // namespace qu
