// Every file-system operation the relay makes, under Windows path rules,
// behind one interface: `FileSystem`.  `System()` is the real one; tests
// use the in-memory fake of testing/fake_fs.h.  A new file operation goes
// here as a virtual of `FileSystem`, with its real form in fs_win.cc and its
// fake in testing/fake_fs.cc.
//
// Paths are UTF-8; the real calls convert to the extended-length form when
// the path needs it, and a path holding a NUL character fails with
// "invalid argument" before any system call.  Errors name the operation and
// the path ("open PATH: message", "rename FROM TO: message") and carry the
// system code.  The real file system keeps no state: it may be used from
// several threads at once, and so may the fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qu::fs {

class FileSystem;

// Attribute bits as the file system reports them (the Windows values).
namespace attr {
inline constexpr uint32_t kReadOnly = 0x1;
inline constexpr uint32_t kDirectory = 0x10;
inline constexpr uint32_t kReparsePoint = 0x400;
}  // namespace attr

// How far File::Flush takes a file's writes.
enum class FlushKind {
  // Data and metadata written, and the device told to empty its own cache:
  // on the disk itself once the call returns (FlushFileBuffers).
  kFull,
  // Data and metadata written out of the system's cache, the device not
  // told to empty its own (NtFlushBuffersFileEx, FLUSH_FLAGS_NO_SYNC): on
  // the disk itself once a later kFull flush of any file of the same volume
  // has returned.  Where the system lacks it (before Windows 8, a file
  // system other than NTFS, FAT or exFAT), a kFull flush.
  kNoSync,
};

// The UTF-16 path a system call takes, or "OP PATH: invalid argument".
Expected<std::wstring> SysPath(std::string_view op, std::string_view path);

// An open file, closed when it goes out of scope.  Reads, writes and the
// close go through the file system that opened it.
class File {
 public:
  // Shorthands for System().OpenRead(...) and the like.
  static Expected<File> OpenRead(std::string_view path);
  static Expected<File> OpenAppend(std::string_view path);
  static Expected<File> CreateExclusive(std::string_view path, uint32_t perm);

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
  // Writes all n bytes; a write that makes no progress is an error
  // ("write PATH: short write") rather than a reason to try forever.
  Status Write(const void* buf, size_t n);
  Expected<uint64_t> Size();
  // Puts what was written on the disk itself before returning, so that a
  // power cut cannot take it back, or only on its way there (FlushKind)
  // ("flush PATH").  Needs a file open for writing.
  Status Flush(FlushKind kind = FlushKind::kFull);
  // Closes; reports a failure of the close itself.
  Status Close();

 private:
  friend class FileSystem;
  File(FileSystem* fs, void* h, std::string path) : fs_(fs), handle_(h), path_(std::move(path)) {}
  FileSystem* fs_ = nullptr;
  void* handle_ = nullptr;
  std::string path_;
};

struct FileInfo {
  bool is_dir = false;
  uint32_t attributes = 0;
};

// What an open file or directory says of itself.
struct HandleInfo {
  uint32_t attributes = 0;
  uint32_t links = 1;  // its names: more than one for a hard-linked file
};

// What OpenBeneath opens or makes.
enum class Beneath {
  kDir,      // an existing directory
  kMakeDir,  // a directory, made when missing
  kAppend,   // a file for appending, made when missing; never truncated
};

struct DirEntry {
  std::string name;  // the entry's name alone, never "." or ".."
  uint32_t attributes = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // For reading; others may read too but neither write, rename nor delete
  // the file while it is open ("open PATH").
  virtual Expected<File> OpenRead(std::string_view path) = 0;
  // For appending, created when missing; never truncated ("open PATH").
  virtual Expected<File> OpenAppend(std::string_view path) = 0;
  // Created for writing; fails when anything exists at the path (a link is
  // not followed).  Without the owner-write bit 0200 in `perm` the file gets
  // the read-only attribute ("open PATH").
  virtual Expected<File> CreateExclusive(std::string_view path, uint32_t perm) = 0;

  // Status of a path, links followed ("stat PATH").
  virtual Expected<FileInfo> Stat(std::string_view path) = 0;
  // Attributes of the path itself; a link is not followed ("lstat PATH").
  virtual Expected<uint32_t> Attributes(std::string_view path) = 0;
  // Sets the settable attribute bits; none of them stands for "normal"
  // ("chmod PATH").
  virtual Status SetAttributes(std::string_view path, uint32_t attributes) = 0;
  // Only the owner-write bit (0200) counts: it clears or sets the read-only
  // attribute ("chmod PATH").
  virtual Status Chmod(std::string_view path, uint32_t perm) = 0;

  // Creates one directory ("mkdir PATH").
  virtual Status Mkdir(std::string_view path) = 0;
  // The entries of a directory ("open DIR", "readdir DIR").
  virtual Expected<std::vector<DirEntry>> List(std::string_view dir) = 0;
  // The entries whose names match a wildcard pattern ("*", "?") the way the
  // system matches it: letter case ignored, and short 8.3 names match too,
  // so callers filter the names they get.
  virtual Expected<std::vector<DirEntry>> ListMatching(std::string_view dir,
                                                       std::string_view pattern) = 0;

  // Deletes a file, or a file link ("remove PATH").
  virtual Status RemoveFile(std::string_view path) = 0;
  // Removes an empty directory, or a directory link without touching what
  // it points to ("remove PATH").
  virtual Status RemoveDir(std::string_view path) = 0;
  // MoveFileExW with MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH:
  // once it returns, the move and everything the volume recorded before it
  // are on disk ("rename FROM TO").
  virtual Status Rename(std::string_view from, std::string_view to) = 0;

  // The path with every link on its way followed, as the system names it
  // (without the extended-length prefix); "open PATH" when it does not
  // exist, "readlink PATH" when the name cannot be had.
  virtual Expected<std::string> FinalPath(std::string_view path) = 0;
  // Changes the process's working directory ("chdir PATH").
  virtual Status Chdir(std::string_view path) = 0;

  // A walk that follows no link, one element at a time, each opened through
  // the directory above it while that one is held open.  Handles opened
  // here let others read and write but neither rename nor delete the
  // element while they are open, so a checked element stays the one that
  // was checked.
  //
  // The absolute form of a path by the system's rules: relative paths from
  // the current directory, "." and ".." applied, trailing dots and spaces of
  // names removed; extended-length paths are taken as written ("open PATH").
  virtual Expected<std::string> FullPath(std::string_view path) = 0;
  // Opens the root directory of a volume: "C:\", "\\server\share\",
  // "\\?\C:\" ("open ROOT").
  virtual Expected<File> OpenRoot(std::string_view root) = 0;
  // Opens one element `name` of the directory `dir`; a link there is opened
  // itself, never what it points to ("open DIR\NAME").
  virtual Expected<File> OpenBeneath(const File& dir, std::string_view name, Beneath how) = 0;
  // Attributes and number of names of what `f` has open ("stat PATH").
  virtual Expected<HandleInfo> InfoOf(const File& f) = 0;

 protected:
  friend class File;
  File MakeFile(void* handle, std::string path) { return File(this, handle, std::move(path)); }
  // The I/O of files this file system opened.  WriteSome may write fewer
  // bytes than asked.
  virtual Expected<size_t> ReadSome(void* handle, const std::string& path, void* buf, size_t n) = 0;
  virtual Expected<size_t> ReadSomeAt(void* handle, const std::string& path, void* buf, size_t n,
                                      uint64_t offset) = 0;
  virtual Expected<size_t> WriteSome(void* handle, const std::string& path, const void* buf,
                                     size_t n) = 0;
  virtual Expected<uint64_t> SizeOf(void* handle, const std::string& path) = 0;
  virtual Status FlushFile(void* handle, const std::string& path, FlushKind kind) = 0;
  virtual Status CloseFile(void* handle, const std::string& path) = 0;
};

// The real file system.
FileSystem& System();

// Creates a directory and every missing one above it, walking up to the
// first directory that exists (or the volume root) and then creating
// downward.  An existing directory is success; anything else in its place
// is an error ("mkdir PATH: not a directory").
Status MkdirAll(FileSystem& fs, std::string_view path);

// Deletes one file, empty directory or link of the given attributes (as a
// listing gives them).  The system refuses to delete a read-only file, and
// a directory whose removal is refused may be held by the same attribute:
// after "access denied" the attribute is cleared and the deletion tried once
// more, and put back if that fails too.  An entry already gone counts as
// deleted.
Status RemoveEntry(FileSystem& fs, std::string_view path, uint32_t attributes);

// The first `n` bytes of `f` from offset 0 (its whole, for the size
// File::Size gave), fewer when it ends sooner.  Callers bound `n`.
Expected<std::vector<uint8_t>> ReadFirst(File& f, size_t n);

// Shorthands for the real file system.
inline Expected<FileInfo> Stat(std::string_view path) { return System().Stat(path); }
inline Status Mkdir(std::string_view path) { return System().Mkdir(path); }
inline Status MkdirAll(std::string_view path) { return MkdirAll(System(), path); }
inline Status Chmod(std::string_view path, uint32_t perm) { return System().Chmod(path, perm); }
inline Status Chdir(std::string_view path) { return System().Chdir(path); }

// True when the error says the path or its parent does not exist (system
// error 2, 3 or 53 anywhere in its chain).
bool IsNotExist(const Error& err);
// True when the error says something is already at the path (system error
// 80 or 183 anywhere in its chain).
bool IsExist(const Error& err);

}  // namespace qu::fs
