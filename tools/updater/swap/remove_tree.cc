#include "swap/remove_tree.h"

#include <optional>

#include "platform/fs.h"

namespace qu {
namespace {

constexpr uint32_t kErrorAccessDenied = 5;

std::string Child(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

Status RemoveSingle(std::string_view path, bool dir, TreeOps& ops) {
  return dir ? ops.RemoveDir(path) : ops.RemoveFile(path);
}

// Deletes one file, empty directory or link.  The system refuses to delete
// a read-only file, and a directory whose removal is refused may be held by
// the same attribute: clear it and try once more.
Status RemoveOne(std::string_view path, uint32_t attributes, TreeOps& ops) {
  bool dir = (attributes & attr::kDirectory) != 0;
  Status st = RemoveSingle(path, dir, ops);
  if (st || fs::IsNotExist(st.error())) return Ok();
  if (!st.error().HasSystemCode(kErrorAccessDenied)) return st;
  if (!dir && !(attributes & attr::kReadOnly)) return st;
  if (!ops.SetAttributes(path, attributes & ~attr::kReadOnly)) return st;
  Status again = RemoveSingle(path, dir, ops);
  if (again || fs::IsNotExist(again.error())) return Ok();
  // Leave the entry as it was found.
  if (attributes & attr::kReadOnly) (void)ops.SetAttributes(path, attributes);
  return again;
}

Status RemoveEntry(std::string_view path, uint32_t attributes, TreeOps& ops) {
  std::optional<Error> first;
  // A junction or symbolic link is removed as itself: descending into it
  // would delete what it points to, which may lie anywhere.
  bool descend = (attributes & attr::kDirectory) && !(attributes & attr::kReparsePoint);
  if (descend) {
    auto entries = ops.List(path);
    if (!entries) {
      if (fs::IsNotExist(entries.error())) return Ok();
      first = entries.error();
    } else {
      for (const TreeEntry& e : *entries) {
        Status st = RemoveEntry(Child(path, e.name), e.attributes, ops);
        if (!st && !first) first = st.error();
      }
    }
  }
  Status st = RemoveOne(path, attributes, ops);
  if (st) return Ok();
  if (first) return *first;
  return st;
}

}  // namespace

Status removeTree(std::string_view path, TreeOps& ops) {
  auto attributes = ops.Attributes(path);
  if (!attributes) {
    if (fs::IsNotExist(attributes.error())) return Ok();
    return attributes.error();
  }
  return RemoveEntry(path, *attributes, ops);
}

Status removeTree(std::string_view path) { return removeTree(path, SystemTreeOps()); }

}  // namespace qu
