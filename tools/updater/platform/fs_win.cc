// The real file system: each operation is one or two Win32 calls.
#include <algorithm>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"

// After <windows.h>: the native calls of the link-free walk.
#include <winternl.h>

namespace qu::fs {
namespace {

static_assert(attr::kReadOnly == FILE_ATTRIBUTE_READONLY);
static_assert(attr::kDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(attr::kReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);

// NtCreateFile, the one call that opens a name relative to an open
// directory, and the translation of its status.  ntdll is in every process
// from its first instruction, so they are looked up in it rather than
// imported: the relay imports only DLLs that Windows always takes from its
// system directory.
struct Ntdll {
  using CreateFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                    PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
  using ToDosFn = ULONG(NTAPI*)(NTSTATUS);
  using FlushExFn = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PIO_STATUS_BLOCK);
  CreateFn create = nullptr;
  ToDosFn toDos = nullptr;
  FlushExFn flushEx = nullptr;  // Windows 8 on
};

const Ntdll& TheNtdll() {
  static const Ntdll nt = [] {
    Ntdll n;
    if (HMODULE m = GetModuleHandleW(L"ntdll.dll")) {
      n.create = reinterpret_cast<Ntdll::CreateFn>(
          reinterpret_cast<void*>(GetProcAddress(m, "NtCreateFile")));
      n.toDos = reinterpret_cast<Ntdll::ToDosFn>(
          reinterpret_cast<void*>(GetProcAddress(m, "RtlNtStatusToDosError")));
      n.flushEx = reinterpret_cast<Ntdll::FlushExFn>(
          reinterpret_cast<void*>(GetProcAddress(m, "NtFlushBuffersFileEx")));
    }
    return n;
  }();
  return nt;
}

// The rights of a held directory.  Listing and traversal are data rights:
// only a handle holding one of those counts in the system's sharing check,
// so only then does leaving out delete sharing stop others from renaming or
// deleting the directory.
constexpr DWORD kHeldDirAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kHeldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// NtFlushBuffersFileEx's flag for a flush that does not empty the device's
// cache, and the answers of a system or file system that does not know it.
constexpr ULONG kFlushNoSync = 0x2;  // FLUSH_FLAGS_NO_SYNC
constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BB);

bool FlagUnknown(NTSTATUS st) {
  return st == kStatusNotImplemented || st == kStatusInvalidParameter ||
         st == kStatusInvalidDeviceRequest || st == kStatusNotSupported;
}

class SystemFs final : public FileSystem {
 public:
  Expected<File> OpenRead(std::string_view path) override {
    return Open("open", path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  }

  Expected<File> OpenAppend(std::string_view path) override {
    return Open("open", path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  }

  Expected<File> CreateExclusive(std::string_view path, uint32_t perm) override {
    DWORD attrs = (perm & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    // CREATE_NEW fails on anything at the path, a dangling link included, and
    // never follows a link.
    return Open("open", path, GENERIC_WRITE, 0, CREATE_NEW, attrs | FILE_FLAG_OPEN_REPARSE_POINT);
  }

  Expected<FileInfo> Stat(std::string_view path) override {
    auto wpath = SysPath("stat", path);
    if (!wpath) return wpath.error();
    // Opening with no access right follows links and works on directories.
    HANDLE h =
        CreateFileW(wpath->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return sys::PathError("stat", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(h, &info);
    DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) return sys::PathError("stat", path, code);
    return FileInfo{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, info.dwFileAttributes};
  }

  Expected<uint32_t> Attributes(std::string_view path) override {
    auto w = SysPath("lstat", path);
    if (!w) return w.error();
    // GetFileAttributesW reports a link itself, not its target.
    DWORD a = GetFileAttributesW(w->c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return sys::PathError("lstat", path, GetLastError());
    return uint32_t{a};
  }

  Status SetAttributes(std::string_view path, uint32_t attributes) override {
    auto w = SysPath("chmod", path);
    if (!w) return w.error();
    // Only these can be set; FILE_ATTRIBUTE_NORMAL stands for none of them.
    constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_TEMPORARY;
    DWORD a = attributes & kSettable;
    if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(w->c_str(), a)) return sys::PathError("chmod", path, GetLastError());
    return Ok();
  }

  Status Chmod(std::string_view path, uint32_t perm) override {
    auto wpath = SysPath("chmod", path);
    if (!wpath) return wpath.error();
    DWORD attrs = GetFileAttributesW(wpath->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return sys::PathError("chmod", path, GetLastError());
    DWORD want = (perm & 0200) ? (attrs & ~DWORD{FILE_ATTRIBUTE_READONLY})
                               : (attrs | FILE_ATTRIBUTE_READONLY);
    if (want == attrs) return Ok();
    if (!SetFileAttributesW(wpath->c_str(), want))
      return sys::PathError("chmod", path, GetLastError());
    return Ok();
  }

  Status Mkdir(std::string_view path) override {
    auto wpath = SysPath("mkdir", path);
    if (!wpath) return wpath.error();
    if (!CreateDirectoryW(wpath->c_str(), nullptr))
      return sys::PathError("mkdir", path, GetLastError());
    return Ok();
  }

  Expected<std::vector<DirEntry>> List(std::string_view dir) override {
    return ListMatching(dir, "*");
  }

  Expected<std::vector<DirEntry>> ListMatching(std::string_view dir,
                                               std::string_view pattern) override {
    std::string full(dir);
    if (!full.empty() && !winpath::IsSep(full.back())) full += '\\';
    full += pattern;
    auto w = SysPath("open", full);
    if (!w) return sys::PathError("open", dir, sys::InvalidArgument());
    WIN32_FIND_DATAW fd;
    win::FindHandle find(FindFirstFileW(w->c_str(), &fd));
    if (!find) return sys::PathError("open", dir, GetLastError());
    std::vector<DirEntry> out;
    do {
      std::wstring_view name(fd.cFileName);
      if (name == L"." || name == L"..") continue;
      out.push_back(DirEntry{win::Narrow(name), fd.dwFileAttributes});
    } while (FindNextFileW(find.get(), &fd));
    DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) return sys::PathError("readdir", dir, code);
    return out;
  }

  Status RemoveFile(std::string_view path) override {
    auto w = SysPath("remove", path);
    if (!w) return w.error();
    if (!DeleteFileW(w->c_str())) return sys::PathError("remove", path, GetLastError());
    return Ok();
  }

  Status RemoveDir(std::string_view path) override {
    auto w = SysPath("remove", path);
    if (!w) return w.error();
    if (!RemoveDirectoryW(w->c_str())) return sys::PathError("remove", path, GetLastError());
    return Ok();
  }

  Status Rename(std::string_view from, std::string_view to) override {
    if (from.find('\0') != std::string_view::npos || to.find('\0') != std::string_view::npos) {
      return Errorf("rename %s %s: %w", from, to, sys::InvalidArgument());
    }
    std::wstring wfrom = win::Wide(winpath::ExtendedLength(from));
    std::wstring wto = win::Wide(winpath::ExtendedLength(to));
    if (!MoveFileExW(wfrom.c_str(), wto.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return sys::LinkError("rename", from, to, GetLastError());
    }
    return Ok();
  }

  Expected<std::string> FinalPath(std::string_view path) override {
    auto wpath = SysPath("open", path);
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
      if (n < size)
        return winpath::WithoutDevicePrefix(win::Narrow(std::wstring_view(buf.data(), n)));
      // n counts the terminating NUL here.  Grow by at least one unit so
      // that a size the call keeps repeating cannot make this loop forever,
      // and stop where no path can reach.
      if (size >= (1u << 20)) return sys::PathError("readlink", path, ERROR_INSUFFICIENT_BUFFER);
      buf.resize(std::max<size_t>(n, size_t{size} + 1));
    }
  }

  Status Chdir(std::string_view path) override {
    auto wpath = SysPath("chdir", path);
    if (!wpath) return wpath.error();
    if (!SetCurrentDirectoryW(wpath->c_str())) return sys::PathError("chdir", path, GetLastError());
    return Ok();
  }

  Expected<std::string> FullPath(std::string_view path) override {
    if (path.find('\0') != std::string_view::npos) {
      return sys::PathError("open", path, sys::InvalidArgument());
    }
    // The extended-length prefix turns the system's normalisation off.
    if (path.starts_with("\\\\?\\")) return std::string(path);
    std::wstring w = win::Wide(path);
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
      DWORD n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
      if (n == 0) return sys::PathError("open", path, GetLastError());
      if (n < buf.size()) return win::Narrow(std::wstring_view(buf.data(), n));
      if (n > (1u << 16)) return sys::PathError("open", path, ERROR_FILENAME_EXCED_RANGE);
      buf.resize(n);
    }
  }

  Expected<File> OpenRoot(std::string_view root) override {
    auto w = SysPath("open", root);
    if (!w) return w.error();
    HANDLE h = CreateFileW(w->c_str(), kHeldDirAccess, kHeldShare, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return sys::PathError("open", root, GetLastError());
    return MakeFile(h, std::string(root));
  }

  Expected<File> OpenBeneath(const File& dir, std::string_view name, Beneath how) override {
    std::string path = dir.path();
    if (!path.empty() && !winpath::IsSep(path.back())) path += '\\';
    path += name;
    // One plain element: the call takes "." and ".." as names, not as moves.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos) {
      return sys::PathError("open", path, sys::InvalidArgument());
    }
    const Ntdll& nt = TheNtdll();
    if (!nt.create || !nt.toDos) return sys::PathError("open", path, ERROR_PROC_NOT_FOUND);
    std::wstring w = win::Wide(name);
    if (w.size() > 0x7FFF) return sys::PathError("open", path, ERROR_FILENAME_EXCED_RANGE);
    UNICODE_STRING us;
    us.Buffer = w.data();
    us.Length = us.MaximumLength = static_cast<USHORT>(w.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir.native_handle(), nullptr);
    // A link is opened itself: what it points to is never reached.
    ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
    ACCESS_MASK access = kHeldDirAccess;
    ULONG disposition = how == Beneath::kDir ? FILE_OPEN : FILE_OPEN_IF;
    if (how == Beneath::kAppend) {
      // No file-only option: whatever stands there is opened, so that the
      // caller sees a link or a directory for what it is.
      access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    } else {
      options |= FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT;
    }
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    NTSTATUS st = nt.create(&h, access, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kHeldShare,
                            disposition, options, nullptr, 0);
    if (st < 0) return sys::PathError("open", path, nt.toDos(st));
    return MakeFile(h, std::move(path));
  }

  Expected<HandleInfo> InfoOf(const File& f) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f.native_handle(), &info)) {
      return sys::PathError("stat", f.path(), GetLastError());
    }
    return HandleInfo{info.dwFileAttributes, info.nNumberOfLinks};
  }

 protected:
  Expected<size_t> ReadSome(void* h, const std::string& path, void* buf, size_t n) override {
    DWORD got = 0;
    if (!ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return size_t{0};
      return sys::PathError("read", path, code);
    }
    return size_t{got};
  }

  Expected<size_t> ReadSomeAt(void* h, const std::string& path, void* buf, size_t n,
                              uint64_t offset) override {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(h, buf, static_cast<DWORD>(n), &got, &ov)) {
      DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return size_t{0};
      return sys::PathError("read", path, code);
    }
    return size_t{got};
  }

  Expected<size_t> WriteSome(void* h, const std::string& path, const void* buf, size_t n) override {
    DWORD put = 0;
    if (!WriteFile(h, buf, static_cast<DWORD>(n), &put, nullptr)) {
      return sys::PathError("write", path, GetLastError());
    }
    return size_t{put};
  }

  Expected<uint64_t> SizeOf(void* h, const std::string& path) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return sys::PathError("stat", path, GetLastError());
    return static_cast<uint64_t>(size.QuadPart);
  }

  Status FlushFile(void* h, const std::string& path, FlushKind kind) override {
    if (const Ntdll& nt = TheNtdll(); kind == FlushKind::kNoSync && nt.flushEx && nt.toDos) {
      IO_STATUS_BLOCK io{};
      NTSTATUS st = nt.flushEx(h, kFlushNoSync, nullptr, 0, &io);
      if (st >= 0) return Ok();
      // Not known here: the full flush keeps at least as much.
      if (!FlagUnknown(st)) return sys::PathError("flush", path, nt.toDos(st));
    }
    if (!FlushFileBuffers(h)) return sys::PathError("flush", path, GetLastError());
    return Ok();
  }

  Status CloseFile(void* h, const std::string& path) override {
    if (!CloseHandle(h)) return sys::PathError("close", path, GetLastError());
    return Ok();
  }

 private:
  Expected<File> Open(std::string_view op, std::string_view path, DWORD access, DWORD share,
                      DWORD disposition, DWORD flags) {
    auto wpath = SysPath(op, path);
    if (!wpath) return wpath.error();
    HANDLE h = CreateFileW(wpath->c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return sys::PathError(op, path, GetLastError());
    return MakeFile(h, std::string(path));
  }
};

SystemFs& TheSystem() {
  static SystemFs fs;
  return fs;
}

}  // namespace

Expected<std::wstring> SysPath(std::string_view op, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return sys::PathError(op, path, sys::InvalidArgument());
  }
  std::wstring w = win::Wide(winpath::ExtendedLength(path));
  // No Windows path is longer; Wine would cut a longer one to its length
  // modulo 32,768 and act on that prefix.
  if (w.size() > 0x7FFF) return sys::PathError(op, path, ERROR_FILENAME_EXCED_RANGE);
  return w;
}

FileSystem& System() { return TheSystem(); }

Expected<File> File::OpenRead(std::string_view path) { return System().OpenRead(path); }

Expected<File> File::OpenAppend(std::string_view path) { return System().OpenAppend(path); }

Expected<File> File::CreateExclusive(std::string_view path, uint32_t perm) {
  return System().CreateExclusive(path, perm);
}

}  // namespace qu::fs
