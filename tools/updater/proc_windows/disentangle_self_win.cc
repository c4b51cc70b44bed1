#include "proc_windows/disentangle_self.h"

#include <utility>
#include <vector>

#include "base/beside_names.h"
#include "base/format.h"
#include "base/journal_lines.h"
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
void RemoveEarlierDisentangled(fs::FileSystem& fs, const std::string& dir) {
  auto found = fs.ListMatching(
      dir, std::string(kDisentangledPrefix) + "*" + std::string(kDisentangledSuffix));
  if (!found) return;
  for (const fs::DirEntry& e : *found) {
    if (isDisentangledName(e.name))
      (void)fs::RemoveEntry(fs, winpath::Join(dir, e.name), e.attributes);
  }
}

}  // namespace

bool isDisentangledName(std::string_view name) {
  return name.size() >= kDisentangledPrefix.size() + kDisentangledSuffix.size() &&
         name.starts_with(kDisentangledPrefix) && name.ends_with(kDisentangledSuffix);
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
                     std::optional<DisentangledExe>* moved) {
  const std::string parent = winpath::Dir(target);
  RemoveEarlierDisentangled(fs, parent);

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
      winpath::Join(parent, Sprintf("%s%d%s", kDisentangledPrefix, processId, kDisentangledSuffix));
  // The record is made before the move and handed over right after it (a
  // move of strings, which cannot fail), so that the move can be undone
  // whatever happens next.
  DisentangledExe move{*realExe, to, *rel};
  if (Status st = fs.Rename(move.from, move.to); !st) {
    logf(log, journal_lines::kDisentangleFailed, st.error());
    return;
  }
  if (moved) *moved = std::move(move);
  logf(log, journal_lines::kDisentangled, to);
}

void disentangleSelf(std::string_view target, Log& log, std::optional<DisentangledExe>* moved) {
  disentangleSelf(target, log, fs::System(), executablePath(),
                  static_cast<uint32_t>(GetCurrentProcessId()), moved);
}

void undoDisentangle(const DisentangledExe& moved, std::string_view movedTo, Log& log,
                     fs::FileSystem& fs) {
  const std::string home = movedTo.empty() ? moved.from : winpath::Join(movedTo, moved.inside);
  if (Status st = fs.Rename(moved.to, home); !st) {
    logf(log, journal_lines::kDisentangleUndoFailed, st.error());
    return;
  }
  logf(log, journal_lines::kDisentangleUndone, home);
}

void undoDisentangle(const DisentangledExe& moved, std::string_view movedTo, Log& log) {
  undoDisentangle(moved, movedTo, log, fs::System());
}

}  // namespace qu
