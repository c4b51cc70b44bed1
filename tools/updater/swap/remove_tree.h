// Whole-tree removal: depth first, read-only attributes cleared, and never
// through a junction or symbolic link, which is removed as a link so that
// whatever it points to stays untouched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qu {

// Removes a file or a directory with everything below it.  A missing path,
// or a path whose parent is missing, counts as removed.  When something
// resists, the error is that of the first entry below the directory that
// could be neither deleted nor emptied, else that of the directory itself
// ("remove PATH: message").
Status removeTree(std::string_view path);

// Attribute bits as the file system reports them (the Windows values).
namespace attr {
inline constexpr uint32_t kReadOnly = 0x1;
inline constexpr uint32_t kDirectory = 0x10;
inline constexpr uint32_t kReparsePoint = 0x400;
}  // namespace attr

struct TreeEntry {
  std::string name;  // the entry's name alone, never "." or ".."
  uint32_t attributes = 0;
};

// The file-system calls the removal makes, so that tests can fake a tree the
// machine cannot build (links, entries that resist).  Errors name the
// operation and the path; a missing path gives an error of the not-exist
// class.
class TreeOps {
 public:
  virtual ~TreeOps() = default;
  // Attributes of the path itself; a link is not followed.
  virtual Expected<uint32_t> Attributes(std::string_view path) = 0;
  // The entries of a directory.
  virtual Expected<std::vector<TreeEntry>> List(std::string_view dir) = 0;
  virtual Status RemoveFile(std::string_view path) = 0;
  // Removes an empty directory, or a directory link without touching what
  // it points to.
  virtual Status RemoveDir(std::string_view path) = 0;
  virtual Status SetAttributes(std::string_view path, uint32_t attributes) = 0;
};

// The real file system.
TreeOps& SystemTreeOps();

Status removeTree(std::string_view path, TreeOps& ops);

}  // namespace qu
