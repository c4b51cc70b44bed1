/*
 * Chooses which files of a tree to put to the system when naming its holders, and adds those
 * holders to an error when the failure means the tree is in use. filesToAsk walks depth first
 * within a file count and a listing deadline, ranking executables and DLLs before other files.
 * withHolders calls the HoldersOf only after isInUse accepts the cause.
 */
#include "swap/holders.h"

#include "base/ascii.h"
#include "base/journal_lines.h"
#include "base/winpath.h"
#include "platform/syserror.h"

namespace qu {
namespace {

// Programs and libraries, which a running process holds mapped: the files
// most likely to name the holders.
bool IsExeOrDll(std::string_view name) {
  // The extension runs from the last dot, so "a.exe.bak" gives ".bak"; a name without a dot never
  // matches.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot);
  return ascii::EqualFold(ext, ".exe") || ascii::EqualFold(ext, ".dll");
}

}  // namespace

std::vector<std::string> filesToAsk(fs::FileSystem& fs, Clock& clock, std::string_view tree,
                                    AskLimits limits) {
  const int64_t deadline = clock.Now() + limits.listing.ns;
  std::vector<std::string> mapped, others;
  std::vector<std::string> dirs{std::string(tree)};
  // The tree's own directory is always listed; the walk goes deeper while
  // time is left.
  while (!dirs.empty() && mapped.size() < limits.files) {
    std::string dir = std::move(dirs.back());
    dirs.pop_back();
    auto entries = fs.List(dir);
    if (!entries) continue;
    for (const fs::DirEntry& e : *entries) {
      std::string path = winpath::Join(dir, e.name);
      if (e.attributes & fs::attr::kDirectory) {
        // Linked directories are neither walked nor asked about.
        if (!(e.attributes & fs::attr::kReparsePoint)) dirs.push_back(std::move(path));
      } else if (IsExeOrDll(e.name)) {
        mapped.push_back(std::move(path));
      } else if (others.size() < limits.files) {
        others.push_back(std::move(path));
      }
    }
    if (clock.Now() > deadline) break;
  }
  // With files 1000, 1200 executables leave no room for others; 10 executables take 990 of the
  // others.
  if (mapped.size() > limits.files) mapped.resize(limits.files);
  for (std::string& o : others) {
    if (mapped.size() >= limits.files) break;
    mapped.push_back(std::move(o));
  }
  return mapped;
}

bool isInUse(const Error& err) {
  return err.HasSystemCode(sys::code::kSharingViolation) ||
         err.HasSystemCode(sys::code::kLockViolation) ||
         err.HasSystemCode(sys::code::kAccessDenied);
}

Error withHolders(const Error& err, const Error& cause, std::string_view tree,
                  const HoldersOf& holders) {
  if (!holders || !isInUse(cause)) return err;
  std::vector<RunningProgram> who = holders(tree);
  if (who.empty()) return err;
  return Errorf(journal_lines::kHeldBy, err, describePrograms(who));
}

}  // namespace qu
