// The real file-system calls behind the whole-tree removal.
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"
#include "swap/remove_tree.h"

namespace qu {
namespace {

// These asserts tie the portable attribute bits to the Win32 values. Attributes and List can then
// return the raw DWORD unchanged, and SetAttributes can take it back the same way.
static_assert(attr::kReadOnly == FILE_ATTRIBUTE_READONLY);
static_assert(attr::kDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(attr::kReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);

// Each TreeOps call goes to one Win32 call on the path that fs::SysPath converts. A failed
// conversion returns SysPath's own error, and a failed call becomes a path error carrying
// GetLastError.
class SystemOps final : public TreeOps {
 public:
  Expected<uint32_t> Attributes(std::string_view path) override {
    auto w = fs::SysPath("lstat", path);
    if (!w) return w.error();
    // GetFileAttributesW reports a link itself, not its target.
    DWORD a = GetFileAttributesW(w->c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return sys::PathError("lstat", path, GetLastError());
    return uint32_t{a};
  }

  Expected<std::vector<TreeEntry>> List(std::string_view dir) override {
    std::string pattern(dir);
    // A separator is added only when it is missing, so "dir" and "dir\" both give "dir\*". An
    // empty dir gives "*", which lists the current directory.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    auto w = fs::SysPath("open", pattern);
    // A conversion failure is reported against dir, not against the pattern built from it, and
    // with an invalid-argument code.
    if (!w) return sys::PathError("open", dir, sys::InvalidArgument());
    WIN32_FIND_DATAW fd;
    win::FindHandle find(FindFirstFileW(w->c_str(), &fd));
    if (!find) return sys::PathError("open", dir, GetLastError());
    std::vector<TreeEntry> out;
    do {
      std::wstring_view name(fd.cFileName);
      // Inside a do-while, continue jumps to the loop condition, so FindNextFileW still runs after
      // "." and ".." are skipped.
      if (name == L"." || name == L"..") continue;
      out.push_back(TreeEntry{win::Narrow(name), fd.dwFileAttributes});
    } while (FindNextFileW(find.get(), &fd));
    // The loop ends when FindNextFileW fails. Only ERROR_NO_MORE_FILES means the listing is
    // complete; any other code drops the entries gathered so far.
    DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) return sys::PathError("readdir", dir, code);
    return out;
  }

  Status RemoveFile(std::string_view path) override {
    auto w = fs::SysPath("remove", path);
    if (!w) return w.error();
    if (!DeleteFileW(w->c_str())) return sys::PathError("remove", path, GetLastError());
    return Ok();
  }

  Status RemoveDir(std::string_view path) override {
    auto w = fs::SysPath("remove", path);
    if (!w) return w.error();
    if (!RemoveDirectoryW(w->c_str())) return sys::PathError("remove", path, GetLastError());
    return Ok();
  }

  Status SetAttributes(std::string_view path, uint32_t attributes) override {
    auto w = fs::SysPath("chmod", path);
    if (!w) return w.error();
    // Only these can be set; FILE_ATTRIBUTE_NORMAL stands for none of them.
    constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_TEMPORARY;
    // Example: a directory's 0x10 masks to 0, so FILE_ATTRIBUTE_NORMAL is passed, which clears
    // read-only and every other settable bit.
    DWORD a = attributes & kSettable;
    if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(w->c_str(), a)) return sys::PathError("chmod", path, GetLastError());
    return Ok();
  }
};

}  // namespace

// A function-local static, so every caller shares one SystemOps, built on the first call; it holds
// no state.
TreeOps& SystemTreeOps() {
  static SystemOps ops;
  return ops;
}

}  // namespace qu
