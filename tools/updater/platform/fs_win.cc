#include "platform/fs.h"

#include <utility>

#include "base/format.h"
#include "base/winpath.h"
#include "platform/syserror.h"
#include "platform/win32.h"

namespace qu::fs {
namespace {

// Reads and writes go in pieces that a DWORD can count.
constexpr size_t kMaxIo = 1u << 30;

Expected<File> Open(std::string_view op, std::string_view path, DWORD access, DWORD share,
                    DWORD disposition, DWORD flags) {
  auto wpath = SysPath(op, path);
  if (!wpath) return wpath.error();
  HANDLE h = CreateFileW(wpath->c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sys::PathError(op, path, GetLastError());
  return File::FromNative(h, std::string(path));
}

}  // namespace

Expected<std::wstring> SysPath(std::string_view op, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return sys::PathError(op, path, sys::InvalidArgument());
  }
  return win::Wide(winpath::ExtendedLength(path));
}

File File::FromNative(void* h, std::string path) { return File(h, std::move(path)); }

File::File(File&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), path_(std::move(o.path_)) {}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    (void)Close();
    handle_ = std::exchange(o.handle_, nullptr);
    path_ = std::move(o.path_);
  }
  return *this;
}

File::~File() { (void)Close(); }

bool File::is_open() const { return handle_ != nullptr; }

Expected<File> File::OpenRead(std::string_view path) {
  return Open("open", path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
}

Expected<File> File::OpenAppend(std::string_view path) {
  return Open("open", path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

Expected<File> File::CreateExclusive(std::string_view path, uint32_t perm) {
  DWORD attrs = (perm & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // CREATE_NEW fails on anything at the path, a dangling link included, and
  // never follows a link.
  return Open("open", path, GENERIC_WRITE, 0, CREATE_NEW, attrs | FILE_FLAG_OPEN_REPARSE_POINT);
}

Expected<size_t> File::Read(void* buf, size_t n) {
  DWORD got = 0;
  if (!ReadFile(handle_, buf, static_cast<DWORD>(std::min(n, kMaxIo)), &got, nullptr)) {
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return size_t{0};
    return sys::PathError("read", path_, code);
  }
  return size_t{got};
}

Expected<size_t> File::ReadAt(void* buf, size_t n, uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(handle_, buf, static_cast<DWORD>(std::min(n, kMaxIo)), &got, &ov)) {
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return size_t{0};
    return sys::PathError("read", path_, code);
  }
  return size_t{got};
}

Status File::Write(const void* buf, size_t n) {
  auto p = static_cast<const char*>(buf);
  while (n > 0) {
    DWORD put = 0;
    if (!WriteFile(handle_, p, static_cast<DWORD>(std::min(n, kMaxIo)), &put, nullptr)) {
      return sys::PathError("write", path_, GetLastError());
    }
    p += put;
    n -= put;
  }
  return Ok();
}

Expected<uint64_t> File::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size)) return sys::PathError("stat", path_, GetLastError());
  return static_cast<uint64_t>(size.QuadPart);
}

Status File::Close() {
  if (handle_ == nullptr) return Ok();
  HANDLE h = std::exchange(handle_, nullptr);
  if (!CloseHandle(h)) return sys::PathError("close", path_, GetLastError());
  return Ok();
}

Expected<FileInfo> Stat(std::string_view path) {
  auto wpath = SysPath("stat", path);
  if (!wpath) return wpath.error();
  // Opening with no access right follows links and works on directories.
  HANDLE h = CreateFileW(wpath->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sys::PathError("stat", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = GetFileInformationByHandle(h, &info);
  DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) return sys::PathError("stat", path, code);
  return FileInfo{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, info.dwFileAttributes};
}

Status Mkdir(std::string_view path) {
  auto wpath = SysPath("mkdir", path);
  if (!wpath) return wpath.error();
  if (!CreateDirectoryW(wpath->c_str(), nullptr))
    return sys::PathError("mkdir", path, GetLastError());
  return Ok();
}

Status MkdirAll(std::string_view path) {
  if (auto st = Stat(path)) {
    if (st->is_dir) return Ok();
    return sys::PathError("mkdir", path, Error("not a directory"));
  }
  std::string parent = winpath::Dir(path);
  if (parent != winpath::Clean(path)) {
    if (auto st = MkdirAll(parent); !st) return st;
  }
  auto made = Mkdir(path);
  if (made) return made;
  // Lost a race, or the path ends in "." or ".."; a directory there is fine.
  if (auto st = Stat(path); st && st->is_dir) return Ok();
  return made;
}

Status Chmod(std::string_view path, uint32_t perm) {
  auto wpath = SysPath("chmod", path);
  if (!wpath) return wpath.error();
  DWORD attrs = GetFileAttributesW(wpath->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return sys::PathError("chmod", path, GetLastError());
  DWORD want =
      (perm & 0200) ? (attrs & ~DWORD{FILE_ATTRIBUTE_READONLY}) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (want == attrs) return Ok();
  if (!SetFileAttributesW(wpath->c_str(), want))
    return sys::PathError("chmod", path, GetLastError());
  return Ok();
}

Status Rename(std::string_view from, std::string_view to) {
  if (from.find('\0') != std::string_view::npos || to.find('\0') != std::string_view::npos) {
    return Errorf("rename %s %s: %w", from, to, sys::InvalidArgument());
  }
  std::wstring wfrom = win::Wide(winpath::ExtendedLength(from));
  std::wstring wto = win::Wide(winpath::ExtendedLength(to));
  if (!MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return sys::LinkError("rename", from, to, GetLastError());
  }
  return Ok();
}

Status Chdir(std::string_view path) {
  auto wpath = SysPath("chdir", path);
  if (!wpath) return wpath.error();
  if (!SetCurrentDirectoryW(wpath->c_str())) return sys::PathError("chdir", path, GetLastError());
  return Ok();
}

bool IsNotExist(const Error& err) {
  return err.HasSystemCode(ERROR_FILE_NOT_FOUND) || err.HasSystemCode(ERROR_PATH_NOT_FOUND) ||
         err.HasSystemCode(ERROR_BAD_NETPATH);
}

}  // namespace qu::fs
