#include "proc_windows/self_exile.h"

#include <utility>
#include <vector>

#include "base/beside_names.h"
#include "base/format.h"
#include "base/winpath.h"
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"

namespace qu {
namespace {

// The system's wildcard listing ignores letter case and also matches short
// 8.3 names, so the names it gives are filtered.  A directory that cannot
// be listed is left alone, and so is an entry that cannot be deleted: it
// is tried again by the next run.
void CleanParked(fs::FileSystem& fs, const std::string& dir) {
  auto found = fs.ListMatching(dir, std::string(kParkedPrefix) + "*" + std::string(kParkedSuffix));
  if (!found) return;
  for (const fs::DirEntry& e : *found) {
    if (isParkedName(e.name)) (void)fs::RemoveEntry(fs, winpath::Join(dir, e.name), e.attributes);
  }
}

}  // namespace

bool isParkedName(std::string_view name) {
  return name.size() >= kParkedPrefix.size() + kParkedSuffix.size() &&
         name.starts_with(kParkedPrefix) && name.ends_with(kParkedSuffix);
}

Expected<std::string> executablePath() {
  // The path may exceed MAX_PATH; a full buffer means it was cut.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), size);
    if (n == 0) return Errorf("executable path: %w", sys::Last());
    if (n < size) return win::Narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= (1u << 20))
      return Errorf("executable path: %w", sys::FromCode(ERROR_INSUFFICIENT_BUFFER));
    buf.resize(buf.size() * 2);
  }
}

Expected<std::string> resolveLinks(fs::FileSystem& fs, std::string_view path) {
  auto final = fs.FinalPath(path);
  if (!final) return final.error();
  return winpath::Clean(*final);
}

void disentangleSelf(std::string_view target, Log& log, fs::FileSystem& fs,
                     const Expected<std::string>& exe, uint32_t processId,
                     std::optional<ParkedExe>* parked) {
  const std::string parent = winpath::Dir(target);
  CleanParked(fs, parent);

  if (!exe) return;
  auto realExe = resolveLinks(fs, *exe);
  if (!realExe) return;
  auto realTarget = resolveLinks(fs, target);
  if (!realTarget) return;
  auto rel = winpath::Rel(*realTarget, *realExe);
  if (!rel) return;
  // Only a first element that is exactly ".." leads out; a name that merely
  // begins with two dots lies inside.
  if (*rel == ".." || rel->starts_with("..\\")) return;

  const std::string to =
      winpath::Join(parent, Sprintf("%s%d%s", kParkedPrefix, processId, kParkedSuffix));
  // The record is made before the move and handed over right after it (a
  // move of strings, which cannot fail), so that the move can be undone
  // whatever happens next.
  ParkedExe move{*realExe, to, *rel};
  if (Status st = fs.Rename(move.from, move.to); !st) {
    logf(log, "exil de l'exe du relais : %v", st.error());
    return;
  }
  if (parked) *parked = std::move(move);
  logf(log, "exe du relais exile en %s le temps de la bascule", to);
}

void disentangleSelf(std::string_view target, Log& log, std::optional<ParkedExe>* parked) {
  disentangleSelf(target, log, fs::System(), executablePath(),
                  static_cast<uint32_t>(GetCurrentProcessId()), parked);
}

void restoreSelf(const ParkedExe& parked, std::string_view movedTo, Log& log, fs::FileSystem& fs) {
  const std::string home = movedTo.empty() ? parked.from : winpath::Join(movedTo, parked.inside);
  if (Status st = fs.Rename(parked.to, home); !st) {
    logf(log, "retour de l'exe du relais : %v", st.error());
    return;
  }
  logf(log, "exe du relais remis en %s", home);
}

void restoreSelf(const ParkedExe& parked, std::string_view movedTo, Log& log) {
  restoreSelf(parked, movedTo, log, fs::System());
}

}  // namespace qu
