/*
 * Turns a PATHEXT value into a list of lower-cased extensions, then resolves a program path
 * against that list. A path that already ends in a listed extension is returned without any
 * file-system query. Otherwise the path itself is probed when it has some extension, then the path
 * plus each listed extension, in list order, through the caller's stat function.
 */
#include "proc_windows/pathext.h"

#include "base/ascii.h"
#include "base/format.h"

namespace qu {
namespace {

Error ExecError(std::string_view path, std::string_view reason) {
  return Errorf("exec: %q: %s", path, reason);
}

// A file that exists and is not a directory.
bool IsFile(const StatFn& stat, std::string_view path) {
  Expected<bool> is_dir = stat(path);
  return is_dir && !*is_dir;
}

}  // namespace

std::vector<std::string> executableExtensions(std::optional<std::string_view> pathext) {
  // Only an unset or empty value gives the defaults. ";;" gives an empty list, and resolveProgram
  // then stats the path as it stands.
  if (!pathext || pathext->empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> exts;
  std::string_view rest = *pathext;
  for (;;) {
    size_t semi = rest.find(';');
    std::string_view item = rest.substr(0, semi);
    if (!item.empty()) {
      std::string ext = ascii::Lower(item);
      // Indexing is in range: item was non-empty, and ASCII lower-casing keeps the length. So
      // "cmd" becomes ".cmd".
      if (ext[0] != '.') ext.insert(0, 1, '.');
      exts.push_back(std::move(ext));
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return exts;
}

std::string_view programExtension(std::string_view path) {
  size_t sep = path.find_last_of("\\/");
  std::string_view base = sep == std::string_view::npos ? path : path.substr(sep + 1);
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

Expected<std::string> resolveProgram(std::string_view path, const std::vector<std::string>& exts,
                                     const StatFn& stat) {
  if (exts.empty()) {
    Expected<bool> is_dir = stat(path);
    if (!is_dir) return ExecError(path, is_dir.error().message());
    if (*is_dir) return ExecError(path, "permission denied");
    return std::string(path);
  }
  std::string_view ext = programExtension(path);
  for (const std::string& e : exts) {
    // The comparison ignores case, so "app.EXE" matches ".exe" with no stat call.
    if (ascii::EqualFold(ext, e)) return std::string(path);
  }
  // An existing "app.bin" wins over "app.bin.exe"; a directory with that name does not count.
  if (!ext.empty() && IsFile(stat, path)) return std::string(path);
  for (const std::string& e : exts) {
    std::string candidate = std::string(path) + e;
    if (IsFile(stat, candidate)) return candidate;
  }
  // The reason depends on whether the path had an extension of its own.
  return ExecError(path,
                   ext.empty() ? "executable file not found in %PATH%" : "file does not exist");
}

}  // namespace qu
