// Task-sized file-system operations under Windows path rules.  Paths are
// UTF-8; each call converts to the extended-length form when the path needs
// it, and a path holding a NUL character fails with "invalid argument"
// before any system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qu::fs {

// The UTF-16 path a system call takes, or "OP PATH: invalid argument".
Expected<std::wstring> SysPath(std::string_view op, std::string_view path);

// An open file, closed when it goes out of scope.
class File {
 public:
  // For reading; others may read too but neither write, rename nor delete
  // the file while it is open.
  static Expected<File> OpenRead(std::string_view path);
  // For appending, created when missing; never truncated.
  static Expected<File> OpenAppend(std::string_view path);
  // Created for writing; fails when anything exists at the path (a link is
  // not followed).  Without the owner-write bit 0200 in `perm` the file gets
  // the read-only attribute.
  static Expected<File> CreateExclusive(std::string_view path, uint32_t perm);

  // Takes ownership of an open handle.
  static File FromNative(void* handle, std::string path);

  File() = default;
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const;
  const std::string& path() const { return path_; }
  void* native_handle() const { return handle_; }

  // Reads up to n bytes at the current position; 0 at the end.
  Expected<size_t> Read(void* buf, size_t n);
  // Reads up to n bytes at `offset` without moving the position.
  Expected<size_t> ReadAt(void* buf, size_t n, uint64_t offset);
  // Writes all n bytes.
  Status Write(const void* buf, size_t n);
  Expected<uint64_t> Size();
  // Closes; reports a failure of the close itself.
  Status Close();

 private:
  File(void* h, std::string path) : handle_(h), path_(std::move(path)) {}
  void* handle_ = nullptr;
  std::string path_;
};

struct FileInfo {
  bool is_dir = false;
  uint32_t attributes = 0;
};

// Status of a path, links followed.  Errors carry the system code.
Expected<FileInfo> Stat(std::string_view path);

// Creates one directory ("mkdir PATH: message").
Status Mkdir(std::string_view path);

// Creates a directory and every missing one above it.  An existing
// directory is success; anything else in its place is an error.
Status MkdirAll(std::string_view path);

// Only the owner-write bit (0200) counts: it clears or sets the read-only
// attribute.
Status Chmod(std::string_view path, uint32_t perm);

// MoveFileExW with MOVEFILE_REPLACE_EXISTING; "rename FROM TO: message".
Status Rename(std::string_view from, std::string_view to);

// Changes the process's working directory.
Status Chdir(std::string_view path);

// True when the error says the path or its parent does not exist (system
// error 2, 3 or 53 anywhere in its chain).
bool IsNotExist(const Error& err);

}  // namespace qu::fs
