#include "proc_windows/command_line.h"

#include <unordered_set>

#include "base/ascii.h"
#include "base/utf8.h"

namespace qu {
namespace {

// The name of a "NAME=value" entry.  Windows keeps per-drive directories in
// entries such as "=C:=C:\dir", so a "=" in the first place belongs to the
// name.
std::string FoldedName(std::string_view entry) {
  size_t eq = entry.find('=', 1);
  return ascii::Upper(entry.substr(0, eq));
}

}  // namespace

std::string quoteArgument(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  bool space = arg.find_first_of(" \t") != std::string_view::npos;
  bool special = arg.find_first_of("\"\\") != std::string_view::npos;
  if (!space && !special) return std::string(arg);

  std::string out;
  if (space) out += '"';
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      // The backslashes before a quote are doubled, then the quote escaped.
      out.append(2 * slashes + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  if (space) {
    out.append(2 * slashes, '\\');
    out += '"';
  } else {
    out.append(slashes, '\\');
  }
  return out;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& vars,
                                          std::string_view systemRoot) {
  // Walk from the end so that the first sighting of a name is its last
  // occurrence; the kept entries are then put back in order.
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
    if (seen.insert(FoldedName(*it)).second) kept.push_back(*it);
  }
  std::vector<std::string> out(kept.rbegin(), kept.rend());
  if (!seen.contains("SYSTEMROOT")) out.push_back("SYSTEMROOT=" + std::string(systemRoot));
  return out;
}

std::u16string environmentBlock(const std::vector<std::string>& entries) {
  std::u16string block;
  for (const std::string& e : entries) {
    block += utf16::FromUtf8(e);
    block += u'\0';
  }
  if (entries.empty()) block += u'\0';
  block += u'\0';
  return block;
}

}  // namespace qu
