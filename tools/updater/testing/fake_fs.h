// An in-memory file system for unit tests: trees deeper than any machine
// can hold, links and junctions, operations that fail with given system
// codes, and call counts.  Safe to use from several threads.
//
// Paths are split at "\" and "/"; empty elements are skipped, so "C:\a"
// names the entry "a" in the top-level directory "C:" (make it first), and
// relative paths such as "T\a" work as well.  It behaves as Windows does
// (platform/fs_contract_test.cc states how, and where Wine differs): names
// compare as NTFS folds letter case and list in that order, paths are
// normalised ("x." is "x", "d\.." is "."), files have share modes, new files
// the archive attribute.  Errors are those the real calls give, with the
// same operation names and system codes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace qu::testing {

class FakeFs final : public fs::FileSystem {
 public:
  // The operations, for faults, hooks and counts.
  enum class Op {
    kOpenRead,
    kOpenAppend,
    kCreate,
    kWrite,
    kClose,
    kStat,
    kAttributes,
    kSetAttributes,
    kChmod,
    kMkdir,
    kList,
    kRemoveFile,
    kRemoveDir,
    kRename,
    kFinalPath,
    kChdir,
    kFullPath,
    kOpenRoot,
    kOpenBeneath,
    kInfo,
    kFlush,
    kCount
  };

  FakeFs();
  ~FakeFs() override;

  // Set-up, without faults or counts.  Missing parents are made.
  void AddDir(std::string_view path, uint32_t attributes = 0);
  void AddFile(std::string_view path, std::string_view content = "", uint32_t attributes = 0);
  // A junction (a directory link) or, with `dir` false, a file link to
  // `target`, which need not exist.
  void AddLink(std::string_view path, std::string_view target, bool dir = true);
  // Gives the file `names` names, as hard links do; only the count that the
  // file reports is modelled.
  void SetNameCount(std::string_view path, uint32_t names);

  // Inspection, without faults or counts.
  bool Exists(std::string_view path);
  std::optional<std::string> Content(std::string_view path);
  std::optional<uint32_t> AttributesOf(std::string_view path);
  // Every path below `root` (itself excluded), in name order; for small trees.
  std::vector<std::string> Tree(std::string_view root);

  // Every call of `op` on `path` (exactly as written; "" for any path)
  // fails with the system code `code` until cleared with code 0.
  void Fail(Op op, std::string_view path, uint32_t code);
  // Writes succeed but accept no byte, as a stuck device or pipe may.
  void StallWrites(bool on);
  // Called before every operation with its paths (the second one for a
  // rename), outside the lock; a returned error is the operation's result.
  using Hook =
      std::function<std::optional<Error>(Op op, std::string_view path, std::string_view to)>;
  void SetHook(Hook hook);

  int Calls(Op op);

  // What a power cut leaves on an NTFS volume.  From StartPowerLog on, every
  // change is recorded in the order made.  After a cut, the changes of names
  // and attributes (creation, rename, deletion, mkdir, set attributes, and
  // the length a write gives a file) are on disk for some prefix of that
  // order: at least up to the last rename, which is write-through, and at
  // most up to the cut.  A file's bytes are on disk only as far as a flush
  // made before the cut put them there: a full flush at once, a kNoSync
  // flush once a full flush of any file followed it (the device's cache
  // emptied); the rest of its length reads as zeros.  What stood on the
  // fake when the log started is on disk.
  void StartPowerLog();
  // Recorded changes so far (flushes included): a cut may come after any
  // number of them from 0 to this.
  size_t PowerLogSize();
  // The fewest changes a cut after the first `cut` ones keeps: those up to
  // and including the last rename among them.
  size_t PowerLogBarrier(size_t cut);
  // The volume after a cut that came after the first `cut` changes, of
  // which the first `persisted` reached the disk (PowerLogBarrier(cut) <=
  // persisted <= cut).  Every handle is closed; faults and hooks are gone.
  std::unique_ptr<FakeFs> AfterPowerCut(size_t cut, size_t persisted);
  // The recorded change `i` in words, for failure messages.
  std::string PowerLogEntry(size_t i);

  // fs::FileSystem
  Expected<fs::File> OpenRead(std::string_view path) override;
  Expected<fs::File> OpenAppend(std::string_view path) override;
  Expected<fs::File> CreateExclusive(std::string_view path, uint32_t perm) override;
  Expected<fs::FileInfo> Stat(std::string_view path) override;
  Expected<uint32_t> Attributes(std::string_view path) override;
  Status SetAttributes(std::string_view path, uint32_t attributes) override;
  Status Chmod(std::string_view path, uint32_t perm) override;
  Status Mkdir(std::string_view path) override;
  Expected<std::vector<fs::DirEntry>> List(std::string_view dir) override;
  Expected<std::vector<fs::DirEntry>> ListMatching(std::string_view dir,
                                                   std::string_view pattern) override;
  Status RemoveFile(std::string_view path) override;
  Status RemoveDir(std::string_view path) override;
  Status Rename(std::string_view from, std::string_view to) override;
  Expected<std::string> FinalPath(std::string_view path) override;
  Status Chdir(std::string_view path) override;
  // Absolute paths cleaned; there is no current directory.
  Expected<std::string> FullPath(std::string_view path) override;
  Expected<fs::File> OpenRoot(std::string_view root) override;
  Expected<fs::File> OpenBeneath(const fs::File& dir, std::string_view name,
                                 fs::Beneath how) override;
  Expected<fs::HandleInfo> InfoOf(const fs::File& f) override;

 protected:
  Expected<size_t> ReadSome(void* handle, const std::string& path, void* buf, size_t n) override;
  Expected<size_t> ReadSomeAt(void* handle, const std::string& path, void* buf, size_t n,
                              uint64_t offset) override;
  Expected<size_t> WriteSome(void* handle, const std::string& path, const void* buf,
                             size_t n) override;
  Expected<uint64_t> SizeOf(void* handle, const std::string& path) override;
  Status FlushFile(void* handle, const std::string& path, fs::FlushKind kind) override;
  Status CloseFile(void* handle, const std::string& path) override;

 private:
  struct Node;
  struct OpenFile;
  struct Resolved;
  struct Change;

  std::optional<Error> Enter(Op op, std::string_view path, std::string_view to = {});
  Resolved Resolve(std::string_view path);
  Node* Walk(std::string_view path);
  Node* Make(std::string_view path, uint32_t attributes);
  Node* FollowLinks(Node* node, int depth = 0);
  void Detach(Node* node);
  void Forget();
  std::string PathOf(const Node* node);
  // Records a change when the power log is on (mu_ held).
  void Record(Op op, std::string_view path, std::string_view to = {}, uint32_t value = 0,
              const Node* node = nullptr);
  Expected<fs::File> OpenExisting(Op op, std::string_view path, bool append);

  std::mutex mu_;
  std::unique_ptr<Node> root_;
  struct Fault {
    Op op;
    std::string path;
    uint32_t code;
  };
  std::vector<Fault> faults_;
  Hook hook_;
  bool stallWrites_ = false;
  int counts_[static_cast<int>(Op::kCount)] = {};
  std::map<uintptr_t, std::unique_ptr<OpenFile>> open_;
  uintptr_t nextHandle_ = 1;
  // The last path resolved and the node of each of its elements: the
  // removal of a deep tree resolves paths that share all but their last
  // element, so walking from the top each time would cost the depth.
  std::string lastPath_;
  std::vector<size_t> lastEnds_;
  std::vector<Node*> lastNodes_;
  // The normalised form of the path being resolved, when it has one.
  std::string normal_;
  // The power log: the volume when it started, the changes since.
  std::unique_ptr<Node> powerBase_;
  std::vector<Change> changes_;
  uint64_t nextId_ = 1;
};

}  // namespace qu::testing
