/*
 * An in-memory file system that imitates the Windows calls the updater makes and returns the
 * system codes those calls give. Every public operation first passes through Enter, which counts
 * the call, runs the test hook and applies any fault set with Fail. It then takes mu_ and finds
 * its path through Resolve, which reuses the nodes of the last path resolved, so any change that
 * removes or moves nodes must clear that cache (Detach, Forget). Open handles live in open_ and
 * are checked against each node's share modes. Between StartPowerLog and AfterPowerCut, Record
 * logs each change so a copy can be built holding what a disk would keep after a cut.
 */
#include "testing/fake_fs.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "base/name_case.h"
#include "base/winpath.h"
#include "platform/syserror.h"

namespace qu::testing {
namespace {

// The system codes the real calls give in the same situations.
using sys::code::kAccessDenied;
using sys::code::kAlreadyExists;
using sys::code::kDirNotEmpty;
using sys::code::kFileExists;
using sys::code::kFileNotFound;
using sys::code::kPathNotFound;
using sys::code::kSharingViolation;
// This code is given wherever a directory is needed but something else is found: listing, removing
// a directory, chdir, and opening the root or beneath it.
constexpr uint32_t kNotADirectory = sys::code::kDirectoryInvalid;

// A new file has the archive attribute; a file with no attribute at all is
// reported as "normal".
constexpr uint32_t kArchive = 0x20;
// Reported turns a set with no bits, or with only this bit, into kNormal and leaves anything else
// untouched. Examples: 0 gives 0x80, 0x20 stays 0x20, and 0xA0 stays 0xA0.
constexpr uint32_t kNormal = 0x80;
// A recorded flush's value: one that left the bytes in the device's cache.
constexpr uint32_t kNoSyncFlush = 1;
uint32_t Reported(uint32_t attributes) {
  return (attributes & ~kNormal) == 0 ? kNormal : attributes;
}

// Share modes and access of an open handle, as the real calls open files.
enum : uint8_t { kRead = 1, kWrite = 2, kDelete = 4 };

using fs::attr::kDirectory;
using fs::attr::kReadOnly;
using fs::attr::kReparsePoint;

// Names compare as NTFS compares them, upper-cased through its table, and
// a directory lists in that order.
std::string Fold(std::string_view name) { return namecase::Fold(name); }

// An element that the system's path normalisation changes: "." and "..",
// and a name ending in a dot or a space.
bool Unnormal(std::string_view name) {
  // The test is true for "." and ".." as well, since both end in a dot. An empty name is never
  // unnormal.
  return !name.empty() && (name.back() == '.' || name.back() == ' ');
}

// The path as the system reads it: "." elements dropped, ".." taking away
// the element before it, trailing dots and spaces dropped from each name.
// The elements of the path are kept as they are written otherwise.
std::string Normalise(std::string_view path) {
  // Example: "a\.\b\..\c." becomes "a\c". The "." is skipped, ".." removes "b", and the last name
  // loses its trailing dot. Leading and repeated separators disappear, because the output joins
  // the kept names with single backslashes.
  std::vector<std::string_view> kept;
  size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && winpath::IsSep(path[pos])) ++pos;
    if (pos == path.size()) break;
    size_t end = pos;
    while (end < path.size() && !winpath::IsSep(path[end])) ++end;
    std::string_view name = path.substr(pos, end - pos);
    pos = end;
    if (name == ".") continue;
    if (name == "..") {
      // Never above the volume ("C:") or the top.
      if (kept.size() > 1 || (kept.size() == 1 && !kept[0].ends_with(':'))) kept.pop_back();
      continue;
    }
    // An element counts as last when only separators follow it, so "a\b\" treats "b" as last.
    bool last = path.find_first_not_of("\\/", end) == std::string_view::npos;
    // A middle element loses one trailing dot unless it ends in "..": "a.\b" becomes "a\b", but
    // "a..\b" is kept.
    if (!last && name.ends_with('.') && !name.ends_with("..")) {
      name.remove_suffix(1);
    } else if (last) {
      // The last element loses every trailing dot and space ("x. ." becomes "x"). A name made only
      // of dots and spaces is never shortened.
      while (Unnormal(name) && name.find_first_not_of(". ") != std::string_view::npos) {
        name.remove_suffix(1);
      }
    }
    kept.push_back(name);
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\\';
    out += kept[i];
  }
  return out;
}

// "*" and "?" against a name, letter case ignored.
bool Matches(std::string_view pattern, std::string_view name) {
  // This is greedy wildcard matching that backtracks to the last '*'. Example: "*.dll" against
  // "a.b.dll" first fails at the 'b', then retries the text after '*' from later letters until
  // ".dll" lines up at the end.
  std::string p = Fold(pattern), n = Fold(name);
  size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++pi, ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++, mark = ni;
    } else if (star != std::string::npos) {
      // On a mismatch after a '*', the pattern after that star is retried one letter further into
      // the name, and the star absorbs one more letter.
      pi = star + 1, ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Trailing stars match an empty rest, so "*" matches an empty name as well.
  return pi == p.size();
}

// Gives the operation word used in error messages. Both attribute setters say "chmod", stat and
// handle info say "stat", both removals say "remove", and every op not listed, including the
// opens, create and listing, says "open".
const char* OpName(FakeFs::Op op) {
  switch (op) {
    case FakeFs::Op::kWrite:
      return "write";
    case FakeFs::Op::kClose:
      return "close";
    case FakeFs::Op::kStat:
      return "stat";
    case FakeFs::Op::kAttributes:
      return "lstat";
    case FakeFs::Op::kSetAttributes:
    case FakeFs::Op::kChmod:
      return "chmod";
    case FakeFs::Op::kMkdir:
      return "mkdir";
    case FakeFs::Op::kRemoveFile:
    case FakeFs::Op::kRemoveDir:
      return "remove";
    case FakeFs::Op::kRename:
      return "rename";
    case FakeFs::Op::kChdir:
      return "chdir";
    case FakeFs::Op::kInfo:
      return "stat";
    case FakeFs::Op::kFlush:
      return "flush";
    default:
      return "open";
  }
}

// Length of the common start of two strings, compared a word at a time:
// paths of a deep tree are long and mostly equal.
size_t CommonPrefix(std::string_view a, std::string_view b) {
  // One memcmp over the shorter length settles the common case of equal prefixes. Only on a
  // difference does the byte loop find where it lies; for "a\b\c" and "a\b\d" it returns 4.
  size_t n = std::min(a.size(), b.size());
  if (std::memcmp(a.data(), b.data(), n) == 0) return n;
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

// Each node owns its children through unique_ptr, and parent is a plain back-pointer. Children are
// keyed by folded name, so a lookup ignores letter case, while name keeps the spelling it was
// created or renamed with.
struct FakeFs::Node {
  std::string name;
  uint32_t attributes = 0;
  std::string content;
  std::string linkTarget;
  Node* parent = nullptr;
  std::map<std::string, std::unique_ptr<Node>> children;  // by folded name
  // The access and share mode of each open handle.
  std::vector<std::pair<uint8_t, uint8_t>> opens;
  // Only SetNameCount changes it, and InfoOf reports it.
  uint32_t names = 1;  // hard links to the file
  // It stays 0 until Record or StartPowerLog assigns one from nextId_. It survives renames and is
  // copied by CloneTree, so log entries and snapshots match by it.
  uint64_t id = 0;     // the file's identity in the power log

  bool IsDir() const { return (attributes & kDirectory) != 0; }
  bool IsLink() const { return (attributes & kReparsePoint) != 0; }
  Node* Child(std::string_view n) {
    auto it = children.find(Fold(n));
    return it == children.end() ? nullptr : it->second.get();
  }
  // Whether a handle with `access` and `share` may be opened beside the
  // open ones: each must allow what the other asks.
  bool Conflicts(uint8_t access, uint8_t share) const {
    // Example: a reader opened as (kRead, share kRead) blocks a writer, since kWrite & ~kRead is
    // nonzero, while two such readers coexist. No handle this fake opens shares kDelete, so Held
    // is true whenever the node has any open handle.
    for (auto [a, s] : opens) {
      if ((access & ~s) || (a & ~share)) return true;
    }
    return false;
  }
  // Deleting or renaming asks for delete access and shares everything.
  bool Held() const { return Conflicts(kDelete, kRead | kWrite | kDelete); }
};

// One recorded change of the power log.
struct FakeFs::Change {
  // kCount marks a change whose op was never set.
  Op op = Op::kCount;
  std::string path;
  std::string to;       // a rename's destination
  // For a create this is the permission bits given, from which replay rebuilds the read-only
  // attribute. For a flush it is kNoSyncFlush or 0.
  uint32_t value = 0;   // attributes, the mode of a chmod or a creation, a flush's kind
  uint64_t id = 0;      // the file written, flushed or created
  uint64_t length = 0;  // the file's length after a write
  std::string data;     // what a flush put on disk
};

// pos is used only by ReadSome and WriteSome. An append handle starts at the end, and WriteSome
// moves it back to the end before each write.
struct FakeFs::OpenFile {
  Node* node;
  uint64_t pos = 0;
  bool append = false;
  uint8_t access = 0;
  uint8_t share = 0;
};

// The last element of a path: its node when it exists, and the directory
// that holds (or would hold) it, links on the way followed.
struct FakeFs::Resolved {
  // A null parent means the holding directory is missing or is not a directory. A null node with a
  // parent set means only the last element is missing. name points into the string that was
  // resolved, which may be normal_, so a later normalising Resolve invalidates it.
  Node* parent = nullptr;
  Node* node = nullptr;
  std::string_view name;
  // The code for a missing node: the file, or a directory on the way.
  uint32_t MissingCode() const { return parent ? kFileNotFound : kPathNotFound; }
};

// The root has an empty name and no parent. PathOf stops there, so paths carry no leading
// separator.
FakeFs::FakeFs() : root_(std::make_unique<Node>()) { root_->attributes = kDirectory; }

// Each popped node has its children moved out before it is destroyed, so no unique_ptr destruction
// goes deeper than one level.
FakeFs::~FakeFs() {
  // Iteratively: a tree 100,000 levels deep would overflow the stack of a
  // recursive destruction.
  std::vector<std::unique_ptr<Node>> pending;
  pending.push_back(std::move(root_));
  while (!pending.empty()) {
    std::unique_ptr<Node> n = std::move(pending.back());
    pending.pop_back();
    // The moved-from entries are left null, so destroying n at the end of the iteration frees only
    // n itself.
    for (auto& [name, child] : n->children) pending.push_back(std::move(child));
  }
}

// The counter and a copy of the hook are taken under mu_, but the hook runs without the lock so it
// can call back into this FakeFs. A hook error wins over any injected fault.
std::optional<Error> FakeFs::Enter(Op op, std::string_view path, std::string_view to) {
  Hook hook;
  {
    std::lock_guard lock(mu_);
    ++counts_[static_cast<int>(op)];
    hook = hook_;
  }
  if (hook) {
    if (auto err = hook(op, path, to)) return err;
  }
  std::lock_guard lock(mu_);
  // A fault for this very path wins over one for any path.
  uint32_t code = 0;
  // Among faults for this op, one for exactly this path stops the search. Otherwise the last
  // path-less fault in the list applies.
  for (const Fault& f : faults_) {
    if (f.op != op) continue;
    if (f.path == path) {
      code = f.code;
      break;
    }
    if (f.path.empty()) code = f.code;
  }
  if (code == 0) return std::nullopt;
  // A rename's error names both the source and the destination.
  if (op == Op::kRename) return sys::LinkError("rename", path, to, code);
  return sys::PathError(OpName(op), path, code);
}

// A link is replaced by the node its target names, repeating while the result is again a link.
// Each element of the target is itself resolved through links. The depth is shared across the
// recursion, so past 31 hops the result is null, and a loop of links reads as missing. A link with
// an empty target comes back as the link itself.
FakeFs::Node* FakeFs::FollowLinks(Node* node, int depth) {
  while (node && node->IsLink() && !node->linkTarget.empty()) {
    if (++depth > 31) return nullptr;
    // Walked from the top without the cache, which the caller is using.
    Node* cur = root_.get();
    std::string_view rest = node->linkTarget;
    size_t pos = 0;
    while (cur && pos < rest.size()) {
      while (pos < rest.size() && winpath::IsSep(rest[pos])) ++pos;
      if (pos == rest.size()) break;
      size_t end = pos;
      while (end < rest.size() && !winpath::IsSep(rest[end])) ++end;
      Node* dir = FollowLinks(cur, depth);
      // The target path is taken literally, with no "." or ".." handling. An element that is not a
      // directory after its links are followed ends the walk with null.
      cur = dir && dir->IsDir() ? dir->Child(rest.substr(pos, end - pos)) : nullptr;
      pos = end;
    }
    node = cur;
  }
  return node;
}

// The cache holds the last path resolved in lastPath_. For each of its leading existing elements,
// lastEnds_ holds the element's end offset and lastNodes_ its node. k counts the cached elements
// ending within the shared prefix. Example: last "a\bc\d" (ends 1, 4, 6) and new "a\bx" share 3
// bytes, so k is 1 and only "a" is reused.
FakeFs::Resolved FakeFs::Resolve(std::string_view path) {
  // Reuse the elements this path shares with the last one resolved.
  size_t common = CommonPrefix(path, lastPath_);
  size_t k = static_cast<size_t>(std::upper_bound(lastEnds_.begin(), lastEnds_.end(), common) -
                                 lastEnds_.begin());
  while (k > 0 && lastEnds_[k - 1] < path.size() && !winpath::IsSep(path[lastEnds_[k - 1]])) --k;
  // A cached element ending exactly at the shared length is reused only if the new path also ends
  // an element there. For last "a\b" and new "a\bc", k drops from 2 to 1.
  lastEnds_.resize(k);
  lastNodes_.resize(k);
  // The cached text becomes the new path, keeping the shared prefix and appending the rest.
  lastPath_.resize(std::min(common, lastPath_.size()));
  lastPath_.append(path.substr(lastPath_.size()));

  Resolved r;
  r.node = root_.get();
  size_t pos = 0;
  // Resuming sets r as if the k-th element had just been walked: its node, its holder with links
  // followed, and its name. This matters because the loop may end at once when the cached elements
  // cover the whole path.
  if (k > 0) {
    r.node = lastNodes_[k - 1];
    pos = lastEnds_[k - 1];
    Node* holder = k >= 2 ? lastNodes_[k - 2] : root_.get();
    r.parent = FollowLinks(holder);
    size_t start = lastEnds_[k - 1];
    while (start > 0 && !winpath::IsSep(path[start - 1])) --start;
    r.name = path.substr(start, pos - start);
  }
  // Only an unbroken run of existing elements from the start is cached. After the first missing
  // element nothing more is appended.
  bool cached = true;
  for (;;) {
    while (pos < path.size() && winpath::IsSep(path[pos])) ++pos;
    if (pos == path.size()) break;
    size_t end = pos;
    while (end < path.size() && !winpath::IsSep(path[end])) ++end;
    if (std::string_view name = path.substr(pos, end - pos);
        name == "." || name == ".." || Unnormal(name)) {
      // Rare: the whole path read again in the form the system reads it.
      std::string normal = Normalise(path);
      // If normalising changes nothing, as for a middle "...", the walk goes on with the name as
      // written. normal_ keeps the rewritten string alive, because the result's name points into
      // it.
      if (normal != path) {
        normal_ = std::move(normal);
        return Resolve(normal_);
      }
    }
    // When the previous element is missing or is not a directory after its links are followed,
    // parent becomes null, and MissingCode then gives path-not-found.
    Node* base = r.node ? FollowLinks(r.node) : nullptr;
    r.parent = base && base->IsDir() ? base : nullptr;
    r.name = path.substr(pos, end - pos);
    r.node = r.parent ? r.parent->Child(r.name) : nullptr;
    // Nothing exists below a missing element, unless a ".." further on
    // climbs back: without dots in the rest, stop here rather than walk a
    // path thousands of levels deep for nothing.
    if (!r.node && path.find_first_not_of("\\/", end) != std::string_view::npos &&
        path.find('.', end) == std::string_view::npos) {
      // Example: in "a\gone\x\y" with no dot after "gone", the walk stops at "gone" with
      // path-not-found. A dot anywhere later, even in "x.dll", makes it walk on with null parents.
      r.parent = nullptr;
      return r;
    }
    if (r.node && cached) {
      lastEnds_.push_back(end);
      lastNodes_.push_back(r.node);
    } else {
      cached = false;
    }
    pos = end;
  }
  return r;
}

// Links in the last element are not followed, so a link yields its own node.
FakeFs::Node* FakeFs::Walk(std::string_view path) { return Resolve(path).node; }

// The cache entries from this node onward are dropped, because entries below a removed node would
// point at freed memory. Erasing it from its parent then destroys the node and all it holds. The
// node must not be the root.
void FakeFs::Detach(Node* node) {
  for (size_t i = lastNodes_.size(); i-- > 0;) {
    if (lastNodes_[i] == node) {
      lastNodes_.resize(i);
      lastEnds_.resize(i);
      break;
    }
  }
  Node* parent = node->parent;
  parent->children.erase(Fold(node->name));
}

// Called after changes that move nodes or make new ones outside the Resolve walk.
void FakeFs::Forget() {
  lastPath_.clear();
  lastEnds_.clear();
  lastNodes_.clear();
}

// Stored names are joined by backslashes from the top down. The root gives "", and node "c" in "b"
// in "a" gives "a\b\c".
std::string FakeFs::PathOf(const Node* node) {
  std::vector<const Node*> chain;
  for (const Node* n = node; n && n != root_.get(); n = n->parent) chain.push_back(n);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += '\\';
    out += (*it)->name;
  }
  return out;
}

// There is no Enter, no Record and no link following. A missing element is created, and the last
// one gets the attributes. An existing last element has its attributes overwritten while its
// content and children are kept. A path of separators only returns the root.
FakeFs::Node* FakeFs::Make(std::string_view path, uint32_t attributes) {
  // Parents first, each as a plain directory.
  Node* cur = root_.get();
  size_t pos = 0;
  Forget();
  for (;;) {
    while (pos < path.size() && winpath::IsSep(path[pos])) ++pos;
    if (pos == path.size()) return cur;
    size_t end = pos;
    while (end < path.size() && !winpath::IsSep(path[end])) ++end;
    std::string_view name = path.substr(pos, end - pos);
    // Trailing separators still make this the last element, so "a\b\" gives "b" the attributes.
    bool last = end == path.size() || path.find_first_not_of("\\/", end) == std::string_view::npos;
    Node* next = cur->Child(name);
    if (!next) {
      auto n = std::make_unique<Node>();
      n->name = std::string(name);
      n->attributes = last ? attributes : kDirectory;
      n->parent = cur;
      next = n.get();
      cur->children[Fold(name)] = std::move(n);
    } else if (last) {
      next->attributes = attributes;
    }
    cur = next;
    pos = end;
  }
}

// The fast path applies only when the holder exists and just the last element is missing. The new
// directory then goes into the holder found through any links. In every other case Make creates
// missing parents or resets the attributes of an existing last element.
void FakeFs::AddDir(std::string_view path, uint32_t attributes) {
  std::lock_guard lock(mu_);
  // Deep chains are made one level at a time: the parent is the path
  // resolved last, so this stays linear.
  Resolved r = Resolve(path);
  if (r.parent && !r.node) {
    auto n = std::make_unique<Node>();
    n->name = std::string(r.name);
    n->attributes = kDirectory | attributes;
    n->parent = r.parent;
    r.parent->children[Fold(r.name)] = std::move(n);
    return;
  }
  Make(path, kDirectory | attributes);
}

void FakeFs::AddFile(std::string_view path, std::string_view content, uint32_t attributes) {
  std::lock_guard lock(mu_);
  // The directory bit is stripped, so a file added over an existing directory's path turns that
  // node into a file.
  Node* n = Make(path, attributes & ~kDirectory);
  n->content = std::string(content);
}

void FakeFs::AddLink(std::string_view path, std::string_view target, bool dir) {
  std::lock_guard lock(mu_);
  // The target is stored as written and resolved from the root only when the link is followed. dir
  // also makes IsDir true for the link node itself.
  Node* n = Make(path, kReparsePoint | (dir ? kDirectory : 0));
  n->linkTarget = std::string(target);
}

void FakeFs::SetNameCount(std::string_view path, uint32_t names) {
  std::lock_guard lock(mu_);
  // A missing path changes nothing.
  if (Node* n = Walk(path)) n->names = names;
}

bool FakeFs::Exists(std::string_view path) {
  std::lock_guard lock(mu_);
  return Walk(path) != nullptr;
}

std::optional<std::string> FakeFs::Content(std::string_view path) {
  std::lock_guard lock(mu_);
  // Links are followed. Missing paths and directories both give nullopt.
  Node* n = FollowLinks(Walk(path));
  if (!n || n->IsDir()) return std::nullopt;
  return n->content;
}

std::optional<uint32_t> FakeFs::AttributesOf(std::string_view path) {
  std::lock_guard lock(mu_);
  Node* n = Walk(path);
  if (!n) return std::nullopt;
  // These are the stored bits, not the Reported ones, so a file with no attributes reads 0 here
  // rather than kNormal.
  return n->attributes;
}

// The listing goes depth-first from root. Each child's path is root plus a backslash plus its
// stored name, and top itself is left out. The final sort orders the paths byte by byte.
std::vector<std::string> FakeFs::Tree(std::string_view root) {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  Node* top = Walk(root);
  if (!top) return out;
  std::vector<std::pair<Node*, std::string>> stack = {{top, std::string(root)}};
  while (!stack.empty()) {
    auto [n, p] = stack.back();
    stack.pop_back();
    // A link is skipped before it is listed, so it is left out of the result entirely, along with
    // anything stored under it. A top that is a link gives an empty list.
    if (n->IsLink()) continue;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
      std::string child = p + "\\" + it->second->name;
      stack.emplace_back(it->second.get(), child);
    }
    if (n != top) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void FakeFs::Fail(Op op, std::string_view path, uint32_t code) {
  std::lock_guard lock(mu_);
  // Any fault for the same op and exact path is replaced. Code 0 only removes it, and an empty
  // path sets a fault for every path of that op.
  std::erase_if(faults_, [&](const Fault& f) { return f.op == op && f.path == path; });
  if (code != 0) faults_.push_back(Fault{op, std::string(path), code});
}

void FakeFs::StallWrites(bool on) {
  std::lock_guard lock(mu_);
  // While this is on, WriteSome still passes through Enter but then reports 0 bytes written and
  // changes nothing.
  stallWrites_ = on;
}

void FakeFs::SetHook(Hook hook) {
  std::lock_guard lock(mu_);
  // The hook is called from Enter outside the lock, and its error becomes the operation's result.
  hook_ = std::move(hook);
}

int FakeFs::Calls(Op op) {
  std::lock_guard lock(mu_);
  // Every Enter is counted, including calls that the hook or a fault then fails.
  return counts_[static_cast<int>(op)];
}

Expected<fs::File> FakeFs::OpenExisting(Op op, std::string_view path, bool append) {
  if (auto err = Enter(op, path)) return *err;
  std::lock_guard lock(mu_);
  Resolved r = Resolve(path);
  Node* n = FollowLinks(r.node);
  // Appending to a missing file whose directory exists creates it with no attributes, so it is
  // reported as normal, and records a create with mode 0644. A link whose target is missing is not
  // created; it fails with file-not-found.
  if (!n && append && r.parent && !r.node) {
    auto made = std::make_unique<Node>();
    made->name = std::string(r.name);
    made->parent = r.parent;
    n = made.get();
    r.parent->children[Fold(r.name)] = std::move(made);
    Record(Op::kCreate, path, {}, 0644, n);
  }
  if (!n) return sys::PathError("open", path, r.MissingCode());
  if (n->IsDir()) return sys::PathError("open", path, kAccessDenied);
  if (append && (n->attributes & kReadOnly)) return sys::PathError("open", path, kAccessDenied);
  // As the real calls open: reading shares reading only, appending shares
  // reading and writing.
  const uint8_t access = append ? kWrite : kRead;
  const uint8_t share = append ? kRead | kWrite : kRead;
  // Example: while the file is open for reading (kRead, share kRead), an append open fails with a
  // sharing violation, since that reader does not share writing.
  if (n->Conflicts(access, share)) return sys::PathError("open", path, kSharingViolation);
  n->opens.emplace_back(access, share);
  // Handles are increasing integers cast to pointers. They only key open_ and mean nothing outside
  // this FakeFs.
  uintptr_t h = nextHandle_++;
  open_[h] = std::make_unique<OpenFile>(
      OpenFile{n, append ? n->content.size() : 0, append, access, share});
  return MakeFile(reinterpret_cast<void*>(h), std::string(path));
}

Expected<fs::File> FakeFs::OpenRead(std::string_view path) {
  return OpenExisting(Op::kOpenRead, path, false);
}

Expected<fs::File> FakeFs::OpenAppend(std::string_view path) {
  return OpenExisting(Op::kOpenAppend, path, true);
}

Expected<fs::File> FakeFs::CreateExclusive(std::string_view path, uint32_t perm) {
  if (auto err = Enter(Op::kCreate, path)) return *err;
  std::lock_guard lock(mu_);
  Resolved r = Resolve(path);
  // Anything at the path, a link included, makes this fail, because r.node is not followed.
  if (r.node) return sys::PathError("open", path, kFileExists);
  if (!r.parent) return sys::PathError("open", path, kPathNotFound);
  auto made = std::make_unique<Node>();
  made->name = std::string(r.name);
  // Only the owner-write bit 0200 matters: 0644 gives kArchive, and 0444 gives kArchive plus
  // read-only.
  made->attributes = kArchive | ((perm & 0200) ? 0 : kReadOnly);
  made->parent = r.parent;
  // Shared with nobody until closed.
  made->opens.emplace_back(kWrite, 0);
  Node* n = made.get();
  r.parent->children[Fold(r.name)] = std::move(made);
  Record(Op::kCreate, path, {}, perm, n);
  uintptr_t h = nextHandle_++;
  open_[h] = std::make_unique<OpenFile>(OpenFile{n, 0, false, kWrite, 0});
  return MakeFile(reinterpret_cast<void*>(h), std::string(path));
}

Expected<fs::FileInfo> FakeFs::Stat(std::string_view path) {
  if (auto err = Enter(Op::kStat, path)) return *err;
  std::lock_guard lock(mu_);
  Resolved r = Resolve(path);
  Node* n = FollowLinks(r.node);
  // A link whose target is missing gives file-not-found. The reparse bit is cleared only when the
  // link itself is returned, which happens for an empty target.
  if (!n) return sys::PathError("stat", path, r.node ? kFileNotFound : r.MissingCode());
  return fs::FileInfo{n->IsDir(), Reported(n->attributes & ~kReparsePoint)};
}

Expected<uint32_t> FakeFs::Attributes(std::string_view path) {
  if (auto err = Enter(Op::kAttributes, path)) return *err;
  std::lock_guard lock(mu_);
  Resolved r = Resolve(path);
  // No link is followed, so a link reports its own bits, and a file with none reads kNormal.
  if (!r.node) return sys::PathError("lstat", path, r.MissingCode());
  return Reported(r.node->attributes);
}

Status FakeFs::SetAttributes(std::string_view path, uint32_t attributes) {
  if (auto err = Enter(Op::kSetAttributes, path)) return *err;
  std::lock_guard lock(mu_);
  Resolved r = Resolve(path);
  if (!r.node) return sys::PathError("chmod", path, r.MissingCode());
  constexpr uint32_t kKept = kDirectory | kReparsePoint;
  // The directory and reparse bits cannot be set or cleared; every other bit is replaced by the
  // request. The log records the requested value, not the result.
  r.node->attributes = (r.node->attributes & kKept) | (attributes & ~kKept);
  Record(Op::kSetAttributes, path, {}, attributes);
  return Ok();
}

Status FakeFs::Chmod(std::string_view path, uint32_t perm) {
  if (auto err = Enter(Op::kChmod, path)) return *err;
  std::lock_guard lock(mu_);
  Resolved r = Resolve(path);
  if (!r.node) return sys::PathError("chmod", path, r.MissingCode());
  // Only the owner-write bit matters. When set it clears read-only; when clear it sets read-only.
  // Other attributes are kept.
  if (perm & 0200) {
    r.node->attributes &= ~kReadOnly;
  } else {
    r.node->attributes |= kReadOnly;
  }
  Record(Op::kChmod, path, {}, perm);
  return Ok();
}

Status FakeFs::Mkdir(std::string_view path) {
  if (auto err = Enter(Op::kMkdir, path)) return *err;
  std::lock_guard lock(mu_);
  Resolved r = Resolve(path);
  // Anything already at the path, a file included, gives already-exists. A missing or
  // non-directory holder gives path-not-found.
  if (r.node) return sys::PathError("mkdir", path, kAlreadyExists);
  if (!r.parent) return sys::PathError("mkdir", path, kPathNotFound);
  auto made = std::make_unique<Node>();
  made->name = std::string(r.name);
  made->attributes = kDirectory;
  made->parent = r.parent;
  r.parent->children[Fold(r.name)] = std::move(made);
  Record(Op::kMkdir, path);
  return Ok();
}

Expected<std::vector<fs::DirEntry>> FakeFs::List(std::string_view dir) {
  return ListMatching(dir, "*");
}

Expected<std::vector<fs::DirEntry>> FakeFs::ListMatching(std::string_view dir,
                                                         std::string_view pattern) {
  if (auto err = Enter(Op::kList, dir)) return *err;
  std::lock_guard lock(mu_);
  Node* n = FollowLinks(Walk(dir));
  if (!n) return sys::PathError("open", dir, kPathNotFound);
  if (!n->IsDir()) return sys::PathError("open", dir, kNotADirectory);
  std::vector<fs::DirEntry> out;
  for (const auto& [key, child] : n->children) {
    // Children come out in folded-name order, the order of the map, with names as stored and
    // attributes as stored (links not followed) but Reported.
    if (Matches(pattern, child->name)) {
      out.push_back(fs::DirEntry{child->name, Reported(child->attributes)});
    }
  }
  // A pattern that matches nothing fails with file-not-found. "*" on an empty directory gives an
  // empty list instead.
  if (out.empty() && pattern != "*") return sys::PathError("open", dir, kFileNotFound);
  return out;
}

Status FakeFs::RemoveFile(std::string_view path) {
  if (auto err = Enter(Op::kRemoveFile, path)) return *err;
  std::lock_guard lock(mu_);
  Resolved r = Resolve(path);
  Node* n = r.node;
  if (!n) return sys::PathError("remove", path, r.MissingCode());
  // The sharing is checked before the read-only attribute.
  if (n->IsDir()) return sys::PathError("remove", path, kAccessDenied);
  if (n->Held()) return sys::PathError("remove", path, kSharingViolation);
  if (n->attributes & kReadOnly) return sys::PathError("remove", path, kAccessDenied);
  Detach(n);
  Record(Op::kRemoveFile, path);
  return Ok();
}

Status FakeFs::RemoveDir(std::string_view path) {
  if (auto err = Enter(Op::kRemoveDir, path)) return *err;
  std::lock_guard lock(mu_);
  Resolved r = Resolve(path);
  Node* n = r.node;
  if (!n) return sys::PathError("remove", path, r.MissingCode());
  if (!n->IsDir()) return sys::PathError("remove", path, kNotADirectory);
  // Unlike RemoveFile, read-only is checked first here, then emptiness, and sharing last.
  if (n->attributes & kReadOnly) return sys::PathError("remove", path, kAccessDenied);
  if (!n->children.empty()) return sys::PathError("remove", path, kDirNotEmpty);
  // Held open (OpenRoot, OpenBeneath) without delete sharing.
  if (n->Held()) return sys::PathError("remove", path, kSharingViolation);
  Detach(n);
  Record(Op::kRemoveDir, path);
  return Ok();
}

Status FakeFs::Rename(std::string_view from, std::string_view to) {
  if (auto err = Enter(Op::kRename, from, to)) return *err;
  std::lock_guard lock(mu_);
  Resolved src = Resolve(from);
  Node* n = src.node;
  if (!n) return sys::LinkError("rename", from, to, src.MissingCode());
  // Because no handle here shares delete, any open handle on the source blocks the rename.
  if (n->Held()) return sys::LinkError("rename", from, to, kSharingViolation);
  // Windows refuses to move a directory while a file below it is open
  // without delete sharing (Wine allows it).
  for (const auto& [h, f] : open_) {
    if (!n->IsDir() || (f->share & kDelete)) continue;
    for (Node* up = f->node->parent; up; up = up->parent) {
      if (up == n) return sys::LinkError("rename", from, to, kAccessDenied);
    }
  }
  // The destination is resolved after the source. That Resolve may reset the cache, but the source
  // node pointer stays valid because nothing has been freed.
  Resolved dst = Resolve(to);
  if (!dst.parent) return sys::LinkError("rename", from, to, kPathNotFound);
  // Moving a directory into itself or below itself is refused with access-denied.
  for (Node* up = dst.parent; up; up = up->parent) {
    if (up == n) return sys::LinkError("rename", from, to, kAccessDenied);
  }
  // When the destination is the source itself, as in a change of letter case only, the code goes
  // straight to the move, which updates the stored name.
  if (dst.node && dst.node != n) {
    // A file may replace a file; nothing replaces a directory.
    if (dst.node->IsDir() || n->IsDir() || (dst.node->attributes & kReadOnly)) {
      return sys::LinkError("rename", from, to, kAccessDenied);
    }
    if (dst.node->Held()) return sys::LinkError("rename", from, to, kSharingViolation);
    // Erasing the destination destroys the replaced file.
    dst.parent->children.erase(Fold(dst.node->name));
  }
  // The owning pointer is moved out first, and then its emptied map slot is erased.
  std::unique_ptr<Node> moved = std::move(n->parent->children[Fold(n->name)]);
  n->parent->children.erase(Fold(n->name));
  moved->name = std::string(dst.name);
  moved->parent = dst.parent;
  dst.parent->children[Fold(dst.name)] = std::move(moved);
  // The moved node keeps its address but its paths change, so the cached offsets no longer fit.
  Forget();
  Record(Op::kRename, from, to);
  return Ok();
}

Expected<std::string> FakeFs::FinalPath(std::string_view path) {
  if (auto err = Enter(Op::kFinalPath, path)) return *err;
  std::lock_guard lock(mu_);
  // Every element's links followed, the names as stored.
  const std::string normal = Normalise(path);
  const std::string_view walk = normal;
  Node* cur = root_.get();
  size_t pos = 0;
  uint32_t missing = kPathNotFound;
  while (cur) {
    while (pos < walk.size() && winpath::IsSep(walk[pos])) ++pos;
    if (pos == walk.size()) break;
    size_t end = pos;
    while (end < walk.size() && !winpath::IsSep(walk[end])) ++end;
    Node* dir = FollowLinks(cur);
    // The code depends on where the walk failed: file-not-found if it was the last element,
    // path-not-found for an element before it.
    missing = end == walk.size() ? kFileNotFound : kPathNotFound;
    cur = dir && dir->IsDir() ? dir->Child(walk.substr(pos, end - pos)) : nullptr;
    pos = end;
  }
  Node* n = FollowLinks(cur);
  if (!n) return sys::PathError("open", path, missing);
  return PathOf(n);
}

Status FakeFs::Chdir(std::string_view path) {
  if (auto err = Enter(Op::kChdir, path)) return *err;
  std::lock_guard lock(mu_);
  Resolved r = Resolve(path);
  Node* n = FollowLinks(r.node);
  // This only checks the path; no current directory is kept or changed.
  if (!n) return sys::PathError("chdir", path, r.MissingCode());
  if (!n->IsDir()) return sys::PathError("chdir", path, kNotADirectory);
  return Ok();
}

Expected<std::string> FakeFs::FullPath(std::string_view path) {
  if (auto err = Enter(Op::kFullPath, path)) return *err;
  // The tree is not touched, so no lock is taken; the result is only winpath::Clean of the text.
  return winpath::Clean(path);
}

Expected<fs::File> FakeFs::OpenRoot(std::string_view root) {
  if (auto err = Enter(Op::kOpenRoot, root)) return *err;
  std::lock_guard lock(mu_);
  // Walk does not follow a link in the last element, so a directory link is opened as itself.
  // OpenBeneath then refuses to go below it.
  Node* n = Walk(root);
  if (!n) return sys::PathError("open", root, kPathNotFound);
  if (!n->IsDir()) return sys::PathError("open", root, kNotADirectory);
  // Held as the real walk holds it: listing, shared for reading and writing,
  // never for deletion.
  if (n->Conflicts(kRead, kRead | kWrite)) return sys::PathError("open", root, kSharingViolation);
  // While the handle is open, the directory is Held, so RemoveDir and Rename of it fail with a
  // sharing violation until it is closed.
  n->opens.emplace_back(kRead, kRead | kWrite);
  uintptr_t h = nextHandle_++;
  open_[h] = std::make_unique<OpenFile>(OpenFile{n, 0, false, kRead, kRead | kWrite});
  return MakeFile(reinterpret_cast<void*>(h), std::string(root));
}

Expected<fs::File> FakeFs::OpenBeneath(const fs::File& dir, std::string_view name,
                                       fs::Beneath how) {
  // The joined path serves only error messages, Enter and Record. The lookup itself uses the held
  // node directly.
  std::string path = dir.path();
  if (!path.empty() && !winpath::IsSep(path.back())) path += '\\';
  path += name;
  if (auto err = Enter(Op::kOpenBeneath, path)) return *err;
  std::lock_guard lock(mu_);
  // The handle must come from this FakeFs, or at() throws.
  Node* parent = open_.at(reinterpret_cast<uintptr_t>(dir.native_handle()))->node;
  // No link is followed, the held directory's own included.
  if (!parent->IsDir() || parent->IsLink()) return sys::PathError("open", path, kNotADirectory);
  // name is taken as a single element, with no separator, dot or case-preserving handling beyond
  // Fold.
  Node* n = parent->Child(name);
  if (!n) {
    if (how == fs::Beneath::kDir) return sys::PathError("open", path, kFileNotFound);
    auto made = std::make_unique<Node>();
    made->name = std::string(name);
    // A missing child is made as a directory for kMakeDir, or else as an empty file with no
    // attributes.
    made->attributes = how == fs::Beneath::kMakeDir ? kDirectory : 0;
    made->parent = parent;
    n = made.get();
    parent->children[Fold(name)] = std::move(made);
    Forget();
    Record(how == fs::Beneath::kMakeDir ? Op::kMkdir : Op::kCreate, path, {}, 0644, n);
  } else if (how != fs::Beneath::kAppend && !n->IsDir()) {
    return sys::PathError("open", path, kNotADirectory);
  } else if (how == fs::Beneath::kAppend && (n->attributes & kReadOnly)) {
    return sys::PathError("open", path, kAccessDenied);
  }
  bool append = how == fs::Beneath::kAppend;
  const uint8_t access = append ? kWrite : kRead;
  // Every handle opened here shares reading and writing but never deletion.
  if (n->Conflicts(access, kRead | kWrite)) return sys::PathError("open", path, kSharingViolation);
  n->opens.emplace_back(access, kRead | kWrite);
  uintptr_t h = nextHandle_++;
  open_[h] = std::make_unique<OpenFile>(
      OpenFile{n, append ? n->content.size() : 0, append, access, kRead | kWrite});
  return MakeFile(reinterpret_cast<void*>(h), std::move(path));
}

Expected<fs::HandleInfo> FakeFs::InfoOf(const fs::File& f) {
  if (auto err = Enter(Op::kInfo, f.path())) return *err;
  std::lock_guard lock(mu_);
  const Node* n = open_.at(reinterpret_cast<uintptr_t>(f.native_handle()))->node;
  // The attributes are the stored bits, not the Reported ones, taken with the name count from the
  // node the handle holds.
  return fs::HandleInfo{n->attributes, n->names};
}

Expected<size_t> FakeFs::ReadSome(void* handle, const std::string& path, void* buf, size_t n) {
  std::lock_guard lock(mu_);
  OpenFile& f = *open_.at(reinterpret_cast<uintptr_t>(handle));
  const std::string& c = f.node->content;
  // Reads skip Enter, so they are never counted or failed by a fault. A position at or past the
  // end gives 0.
  if (f.pos >= c.size()) return size_t{0};
  size_t got = std::min<size_t>(n, c.size() - f.pos);
  std::memcpy(buf, c.data() + f.pos, got);
  f.pos += got;
  (void)path;
  return got;
}

Expected<size_t> FakeFs::ReadSomeAt(void* handle, const std::string& path, void* buf, size_t n,
                                    uint64_t offset) {
  std::lock_guard lock(mu_);
  OpenFile& f = *open_.at(reinterpret_cast<uintptr_t>(handle));
  const std::string& c = f.node->content;
  (void)path;
  // Unlike ReadSome, this does not move the handle's position.
  if (offset >= c.size()) return size_t{0};
  size_t got = std::min<size_t>(n, c.size() - offset);
  std::memcpy(buf, c.data() + offset, got);
  return got;
}

Expected<size_t> FakeFs::WriteSome(void* handle, const std::string& path, const void* buf,
                                   size_t n) {
  if (auto err = Enter(Op::kWrite, path)) return *err;
  std::lock_guard lock(mu_);
  // A stalled write is still counted by Enter but writes nothing.
  if (stallWrites_) return size_t{0};
  OpenFile& f = *open_.at(reinterpret_cast<uintptr_t>(handle));
  std::string& c = f.node->content;
  if (f.append) f.pos = c.size();
  // Writing past the end fills the gap with zeros. Example: content "abc" at position 5 written
  // with "x" gives "abc\0\0x".
  if (c.size() < f.pos + n) c.resize(f.pos + n);
  std::memcpy(c.data() + f.pos, buf, n);
  f.pos += n;
  if (powerBase_) {
    Record(Op::kWrite, path, {}, 0, f.node);
    // The entry records the file's whole length after the write, which is all that replay restores
    // from a write.
    changes_.back().length = c.size();
  }
  return n;
}

Expected<uint64_t> FakeFs::SizeOf(void* handle, const std::string& path) {
  std::lock_guard lock(mu_);
  (void)path;
  return uint64_t{open_.at(reinterpret_cast<uintptr_t>(handle))->node->content.size()};
}

Status FakeFs::FlushFile(void* handle, const std::string& path, fs::FlushKind kind) {
  if (auto err = Enter(Op::kFlush, path)) return *err;
  std::lock_guard lock(mu_);
  OpenFile& f = *open_.at(reinterpret_cast<uintptr_t>(handle));
  // The system flushes only through a handle that may write.
  if (!(f.access & kWrite)) return sys::PathError("flush", path, kAccessDenied);
  if (powerBase_) {
    // The entry keeps a full copy of the content at flush time. A no-sync flush is marked with
    // kNoSyncFlush, and any other kind with 0.
    Record(Op::kFlush, path, {}, kind == fs::FlushKind::kNoSync ? kNoSyncFlush : 0, f.node);
    changes_.back().data = f.node->content;
  }
  return Ok();
}

Status FakeFs::CloseFile(void* handle, const std::string& path) {
  // The injected error is returned only after the handle is released, so a failed close still
  // frees the handle and its share entry. An unknown handle releases nothing.
  std::optional<Error> err = Enter(Op::kClose, path);
  std::lock_guard lock(mu_);
  auto it = open_.find(reinterpret_cast<uintptr_t>(handle));
  if (it != open_.end()) {
    auto& opens = it->second->node->opens;
    // This removes one entry with this access and share. Entries that are equal are
    // interchangeable, so which one goes does not matter.
    opens.erase(
        std::find(opens.begin(), opens.end(), std::pair{it->second->access, it->second->share}));
    open_.erase(it);
  }
  if (err) return *err;
  return Ok();
}

}  // namespace qu::testing

namespace qu::testing {
namespace {

// Copies of small trees: the power log is for whole updates of a few files.
template <class Node>
std::unique_ptr<Node> CloneTree(const Node& n) {
  // The open handle list is not copied, so a clone starts with nothing open. Ids are copied, so
  // the clone's files still match the log.
  auto c = std::make_unique<Node>();
  c->name = n.name;
  c->attributes = n.attributes;
  c->content = n.content;
  c->linkTarget = n.linkTarget;
  c->names = n.names;
  c->id = n.id;
  for (const auto& [key, child] : n.children) {
    auto cc = CloneTree(*child);
    cc->parent = c.get();
    c->children[key] = std::move(cc);
  }
  return c;
}

template <class Node, class Fn>
void EachNode(Node* n, const Fn& fn) {
  // Nodes are visited depth-first, starting with n itself, using an explicit stack instead of
  // recursion.
  std::vector<Node*> stack = {n};
  while (!stack.empty()) {
    Node* cur = stack.back();
    stack.pop_back();
    fn(cur);
    for (auto& [key, child] : cur->children) stack.push_back(child.get());
  }
}

}  // namespace

void FakeFs::Record(Op op, std::string_view path, std::string_view to, uint32_t value,
                    const Node* node) {
  // Nothing is recorded unless StartPowerLog has run.
  if (!powerBase_) return;
  Change c;
  c.op = op;
  c.path = std::string(path);
  c.to = std::string(to);
  c.value = value;
  if (node) {
    Node* n = const_cast<Node*>(node);
    // A node gets an id on its first recorded change. Later writes and flushes to the same file
    // carry the same id even after it is renamed.
    if (n->id == 0) n->id = nextId_++;
    c.id = n->id;
  }
  changes_.push_back(std::move(c));
}

void FakeFs::StartPowerLog() {
  std::lock_guard lock(mu_);
  // Every existing file gets an id before the snapshot, so the copy carries them and AfterPowerCut
  // can match durable bytes to files. Calling this again restarts the log from the current tree.
  EachNode(root_.get(), [&](Node* n) {
    if (!n->IsDir() && n->id == 0) n->id = nextId_++;
  });
  powerBase_ = CloneTree(*root_);
  changes_.clear();
}

size_t FakeFs::PowerLogSize() {
  std::lock_guard lock(mu_);
  return changes_.size();
}

size_t FakeFs::PowerLogBarrier(size_t cut) {
  std::lock_guard lock(mu_);
  // The result counts the changes up to and including the last rename before cut, or 0 if there is
  // none. Example: create, write, rename, flush with cut 4 gives 3.
  for (size_t i = std::min(cut, changes_.size()); i-- > 0;) {
    if (changes_[i].op == Op::kRename) return i + 1;
  }
  return 0;
}

std::string FakeFs::PowerLogEntry(size_t i) {
  std::lock_guard lock(mu_);
  // An entry reads as its index, its op word, the path, and " -> to" for a rename.
  if (i >= changes_.size()) return "<none>";
  const Change& c = changes_[i];
  std::string out = std::to_string(i) + " ";
  switch (c.op) {
    case Op::kCreate:
      out += "create";
      break;
    case Op::kWrite:
      out += "write";
      break;
    case Op::kFlush:
      out += c.value == kNoSyncFlush ? "flush (no sync)" : "flush";
      break;
    case Op::kSetAttributes:
      out += "setattr";
      break;
    default:
      out += OpName(c.op);
  }
  out += " " + c.path;
  if (!c.to.empty()) out += " -> " + c.to;
  return out;
}

// Changes before cut decide which flushed bytes are durable. Only the first persisted of them are
// replayed as changes to names, attributes and lengths. Both values are clamped, so persisted
// never exceeds cut.
std::unique_ptr<FakeFs> FakeFs::AfterPowerCut(size_t cut, size_t persisted) {
  std::vector<Change> changes;
  std::unique_ptr<Node> base;
  {
    std::lock_guard lock(mu_);
    if (!powerBase_) throw std::logic_error("AfterPowerCut without StartPowerLog");
    cut = std::min(cut, changes_.size());
    persisted = std::min(persisted, cut);
    // The log and the snapshot are copied under the lock, and the rest works only on those copies.
    changes.assign(changes_.begin(), changes_.begin() + static_cast<ptrdiff_t>(cut));
    base = CloneTree(*powerBase_);
  }
  // The bytes on disk of each file: those it had when the log started, then
  // those of its last flush before the cut that reached the disk itself.  A
  // flush that left them in the device's cache waits for the next full one.
  std::unordered_map<uint64_t, std::string> durable, inDeviceCache;
  EachNode(base.get(), [&](Node* n) {
    if (!n->IsDir()) durable[n->id] = n->content;
  });
  // Example: a no-sync flush of A, then a full flush of B, makes both durable. If only A's no-sync
  // flush comes before the cut, A keeps its starting bytes.
  for (const Change& c : changes) {
    if (c.op != Op::kFlush) continue;
    if (c.value == kNoSyncFlush) {
      inDeviceCache[c.id] = c.data;
      continue;
    }
    // A full flush also makes every earlier cached flush durable, each file keeping its last
    // cached bytes.
    for (auto& [id, data] : inDeviceCache) durable[id] = std::move(data);
    inDeviceCache.clear();
    durable[c.id] = c.data;
  }

  // The replay goes through the new FakeFs's own calls, so the same checks apply, and any refusal
  // throws logic_error. That FakeFs has no power log, hook or faults.
  auto out = std::make_unique<FakeFs>();
  out->root_ = std::move(base);
  auto fail = [](const Change& c, const Error& e) {
    throw std::logic_error("power log replay: " + c.path + ": " + e.message());
  };
  for (size_t i = 0; i < persisted; ++i) {
    const Change& c = changes[i];
    Status st = Ok();
    switch (c.op) {
      case Op::kCreate: {
        // Made as a plain file, then given the attribute it was made with.
        auto f = out->CreateExclusive(c.path, 0644);
        if (!f) fail(c, f.error());
        (void)f->Close();
        std::lock_guard lock(out->mu_);
        Node* n = out->Walk(c.path);
        // The id is restored so the durable bytes found for this file reach it.
        n->id = c.id;
        n->attributes = kArchive | ((c.value & 0200) ? 0 : kReadOnly);
        break;
      }
      case Op::kWrite: {
        std::lock_guard lock(out->mu_);
        Node* n = out->Walk(c.path);
        if (!n) throw std::logic_error("power log replay: write to a missing " + c.path);
        // Only the length is replayed here. The bytes themselves are set below from what was
        // durable.
        n->content.resize(c.length);
        break;
      }
      // Flushes were already used to work out the durable bytes above.
      case Op::kFlush:
        break;
      case Op::kSetAttributes:
        st = out->SetAttributes(c.path, c.value);
        break;
      case Op::kChmod:
        st = out->Chmod(c.path, c.value);
        break;
      case Op::kMkdir:
        st = out->Mkdir(c.path);
        break;
      case Op::kRemoveFile:
        st = out->RemoveFile(c.path);
        break;
      case Op::kRemoveDir:
        st = out->RemoveDir(c.path);
        break;
      case Op::kRename:
        st = out->Rename(c.path, c.to);
        break;
      // Opens, listings and other reads change nothing on disk.
      default:
        break;
    }
    if (!st) fail(c, st.error());
  }
  // A flush also put the file's length on disk.  Beyond what was flushed a
  // file holds zeros: NTFS journals the length, not the data.
  std::lock_guard lock(out->mu_);
  // Each logged file gets its durable bytes, padded with zeros to the longer of the replayed and
  // durable lengths. Example: durable "abc" with replayed length 5 gives "abc\0\0". A file created
  // but never flushed becomes all zeros.
  EachNode(out->root_.get(), [&](Node* n) {
    if (n->IsDir() || n->id == 0) return;
    const std::string& kept = durable[n->id];
    size_t length = std::max(n->content.size(), kept.size());
    std::string bytes(length, '\0');
    std::memcpy(bytes.data(), kept.data(), std::min(kept.size(), length));
    n->content = std::move(bytes);
  });
  return out;
}

}  // namespace qu::testing
