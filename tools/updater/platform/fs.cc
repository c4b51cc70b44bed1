// The parts of the file-system layer that make no system call: the File
// object over its file system's I/O, and MkdirAll over any file system.
#include <algorithm>
#include <utility>
#include <vector>

#include "base/winpath.h"
#include "platform/fs.h"
#include "platform/syserror.h"

namespace qu::fs {
namespace {

// Reads and writes go in pieces that a DWORD can count.
constexpr size_t kMaxIo = 1u << 30;

// The parent of a clean path.  Away from the volume's root it ends at the
// last separator; winpath::Dir gives the same but cleans the whole path
// again, which at every level of a path thousands of levels deep costs
// seconds.
std::string ParentOfClean(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos && cut > winpath::VolumeNameLen(path) + 1) {
    return std::string(path.substr(0, cut));
  }
  return winpath::Dir(path);
}

}  // namespace

File::File(File&& o) noexcept
    : fs_(std::exchange(o.fs_, nullptr)),
      handle_(std::exchange(o.handle_, nullptr)),
      path_(std::move(o.path_)) {}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    (void)Close();
    fs_ = std::exchange(o.fs_, nullptr);
    handle_ = std::exchange(o.handle_, nullptr);
    path_ = std::move(o.path_);
  }
  return *this;
}

File::~File() { (void)Close(); }

bool File::is_open() const { return handle_ != nullptr; }

Expected<size_t> File::Read(void* buf, size_t n) {
  return fs_->ReadSome(handle_, path_, buf, std::min(n, kMaxIo));
}

Expected<size_t> File::ReadAt(void* buf, size_t n, uint64_t offset) {
  return fs_->ReadSomeAt(handle_, path_, buf, std::min(n, kMaxIo), offset);
}

Status File::Write(const void* buf, size_t n) {
  auto p = static_cast<const char*>(buf);
  while (n > 0) {
    auto put = fs_->WriteSome(handle_, path_, p, std::min(n, kMaxIo));
    if (!put) return put.error();
    // A device or pipe can accept nothing and still report success; trying
    // again would never end.
    if (*put == 0 || *put > n) return sys::PathError("write", path_, Error("short write"));
    p += *put;
    n -= *put;
  }
  return Ok();
}

Expected<uint64_t> File::Size() { return fs_->SizeOf(handle_, path_); }

Expected<std::vector<uint8_t>> ReadFirst(File& f, size_t n) {
  std::vector<uint8_t> bytes(n);
  size_t have = 0;
  while (have < n) {
    auto got = f.ReadAt(bytes.data() + have, n - have, have);
    if (!got) return got.error();
    if (*got == 0) break;
    have += *got;
  }
  bytes.resize(have);
  return bytes;
}

Status File::Flush(FlushKind kind) { return fs_->FlushFile(handle_, path_, kind); }

Status File::Close() {
  if (handle_ == nullptr) return Ok();
  void* h = std::exchange(handle_, nullptr);
  return fs_->CloseFile(h, path_);
}

Status MkdirAll(FileSystem& fs, std::string_view path) {
  auto exists = [&](std::string_view p) -> Expected<bool> {
    auto st = fs.Stat(p);
    if (!st) return false;
    if (!st->is_dir) return sys::PathError("mkdir", p, Error("not a directory"));
    return true;
  };
  auto make = [&](std::string_view p) -> Status {
    Status made = fs.Mkdir(p);
    if (made) return made;
    // Lost a race, or the path ends in "." or ".."; a directory there is fine.
    if (auto st = fs.Stat(p); st && st->is_dir) return Ok();
    return made;
  };

  auto here = exists(path);
  if (!here) return here.error();
  if (*here) return Ok();

  // Walk up from the parent until a directory exists or the volume root is
  // reached.  Each parent is a prefix of `up`, so only its length is kept;
  // the walk is bounded by the path's length in case a parent fails to
  // shrink.
  const std::string up = winpath::Dir(path);
  std::vector<size_t> missing;  // lengths of prefixes of `up`, deepest first
  if (up != winpath::Clean(path)) {
    size_t len = up.size();
    for (size_t steps = 0; steps <= up.size(); ++steps) {
      std::string_view cur(up.data(), len);
      auto found = exists(cur);
      if (!found) return found.error();
      if (*found) break;
      missing.push_back(len);
      std::string next = ParentOfClean(cur);
      if (next.size() >= len || !cur.starts_with(next)) break;  // the root
      len = next.size();
    }
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (Status st = make(std::string_view(up.data(), *it)); !st) return st;
  }
  return make(path);
}

Status RemoveEntry(FileSystem& fs, std::string_view path, uint32_t attributes) {
  const bool dir = (attributes & attr::kDirectory) != 0;
  auto remove = [&] { return dir ? fs.RemoveDir(path) : fs.RemoveFile(path); };
  Status st = remove();
  if (st || IsNotExist(st.error())) return Ok();
  if (!st.error().HasSystemCode(sys::code::kAccessDenied)) return st;
  if (!dir && !(attributes & attr::kReadOnly)) return st;
  if (!fs.SetAttributes(path, attributes & ~attr::kReadOnly)) return st;
  Status again = remove();
  if (again || IsNotExist(again.error())) return Ok();
  if (attributes & attr::kReadOnly) (void)fs.SetAttributes(path, attributes);
  return again;
}

bool IsNotExist(const Error& err) {
  return err.HasSystemCode(sys::code::kFileNotFound) ||
         err.HasSystemCode(sys::code::kPathNotFound) || err.HasSystemCode(sys::code::kBadNetPath);
}

bool IsExist(const Error& err) {
  return err.HasSystemCode(sys::code::kAlreadyExists) || err.HasSystemCode(sys::code::kFileExists);
}

}  // namespace qu::fs
