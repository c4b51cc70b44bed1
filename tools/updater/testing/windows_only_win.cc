#include "testing/windows_only.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/winpath.h"
#include "platform/handle.h"
#include "platform/win32.h"

#include <winioctl.h>  // FSCTL_SET_REPARSE_POINT (left out by WIN32_LEAN_AND_MEAN)

namespace qu::testing {

bool UnderWine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

unsigned long MakeJunction(const std::string& link, const std::string& target) {
  const std::wstring linkW = win::Wide(winpath::ExtendedLength(link));
  if (!CreateDirectoryW(linkW.c_str(), nullptr)) return GetLastError();
  win::UniqueHandle dir(CreateFileW(linkW.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
  if (!dir) {
    DWORD code = GetLastError();
    RemoveDirectoryW(linkW.c_str());
    return code;
  }
  // A mount-point reparse buffer: the substitute name is the NT form of the
  // target ("\??\C:\dir"), the print name its ordinary form; each is
  // followed by a NUL that the lengths do not count.
  // The long form of the target: a temporary directory may be named
  // through 8.3 aliases (C:\Users\RUNNER~1\...).
  std::wstring print = win::Wide(winpath::Clean(target));
  if (DWORD n = GetLongPathNameW(print.c_str(), nullptr, 0); n > 0) {
    std::wstring longer(n, L'\0');
    n = GetLongPathNameW(print.c_str(), longer.data(), n);
    if (n > 0 && n < longer.size()) print.assign(longer.data(), n);
  }
  const std::wstring substitute = L"\\??\\" + print;
  const auto substBytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  const auto printBytes = static_cast<USHORT>(print.size() * sizeof(wchar_t));
  // ReparseTag (4), ReparseDataLength (2), Reserved (2), then the four
  // offsets and lengths of the mount-point buffer (2 each), then the names.
  constexpr size_t kHeader = 8, kNames = 8;
  const auto dataLength =
      static_cast<USHORT>(kNames + substBytes + sizeof(wchar_t) + printBytes + sizeof(wchar_t));
  std::vector<unsigned char> buf(kHeader + dataLength, 0);
  auto put16 = [&](size_t at, USHORT v) { std::memcpy(&buf[at], &v, 2); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buf[0], &tag, 4);
  put16(4, dataLength);
  put16(8, 0);                                                   // SubstituteNameOffset
  put16(10, substBytes);                                         // SubstituteNameLength
  put16(12, static_cast<USHORT>(substBytes + sizeof(wchar_t)));  // PrintNameOffset
  put16(14, printBytes);                                         // PrintNameLength
  std::memcpy(&buf[16], substitute.data(), substBytes);
  std::memcpy(&buf[16 + substBytes + sizeof(wchar_t)], print.data(), printBytes);
  DWORD returned = 0;
  if (!DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buf.data(),
                       static_cast<DWORD>(buf.size()), nullptr, 0, &returned, nullptr)) {
    DWORD code = GetLastError();
    dir.Reset();
    RemoveDirectoryW(linkW.c_str());
    return code;
  }
  return 0;
}

unsigned long MakeSymlink(const std::string& link, const std::string& target, bool directory) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (CreateSymbolicLinkW(win::Wide(link).c_str(), win::Wide(target).c_str(), flags)) return 0;
  return GetLastError();
}

std::string ShortPath(const std::string& path) {
  const std::wstring w = win::Wide(path);
  DWORD n = GetShortPathNameW(w.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring out(n, L'\0');
  n = GetShortPathNameW(w.c_str(), out.data(), n);
  out.resize(n);
  return win::Narrow(out);
}

std::string OtherVolumeSpelling(const std::string& path) {
  if (!UnderWine()) return "\\\\?\\" + path;
  // Wine's own export gives the host's path; drive Z: is the host's root.
  using ToUnix = char* (*)(const wchar_t*);
  auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!toUnix) return "";
  char* host = toUnix(win::Wide(path).c_str());
  if (!host) return "";
  std::string out = "Z:" + std::string(host);
  HeapFree(GetProcessHeap(), 0, host);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace qu::testing
