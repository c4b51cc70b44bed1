/*
 * Path and permission rules of extraction that touch no file system: the fresh directory's prefix
 * beside the target, each entry's native destination inside it, and a file's creation mode.
 */
#include "archive/extract_rules.h"

#include <algorithm>

#include "base/winpath.h"

namespace qu {

std::string freshPrefix(std::string_view target) {
  std::string p = winpath::Dir(target);
  if (!p.empty() && !winpath::IsSep(p.back())) p += '\\';
  p += kFreshPrefix;
  return p;
}

std::string entryDestination(std::string_view fresh, std::string_view cleaned) {
  std::string dest;
  dest.reserve(fresh.size() + 1 + cleaned.size());
  dest.append(fresh);
  dest += '\\';
  dest.append(cleaned);
  // Converts only the entry's part, so a fresh path written with "/" keeps it.
  std::replace(dest.begin() + static_cast<std::ptrdiff_t>(fresh.size()), dest.end(), '/', '\\');
  return dest;
}

uint32_t filePerm(FileMode m) {
  uint32_t perm = m.bits & mode::kPerm;
  if (!(perm & 0200)) perm |= 0644;
  return perm;
}

}  // namespace qu
