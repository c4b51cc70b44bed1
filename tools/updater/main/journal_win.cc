#include <optional>
#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "main/journal.h"
#include "platform/elevation.h"
#include "platform/fs.h"
#include "platform/syserror.h"
#include "platform/win32.h"

namespace qu {
namespace {

class AppendFile final : public JournalFile {
 public:
  explicit AppendFile(fs::File f) : f_(std::move(f)) {}
  void Write(std::string_view bytes) override {
    if (f_.is_open()) (void)f_.Write(bytes.data(), bytes.size());
  }
  // The last lines, the outcome among them, are on disk before the run
  // ends: NTFS would bring unflushed appends back as NUL bytes after a
  // power cut, and the application reads the outcome at its next start.
  void Flush() override {
    if (f_.is_open()) (void)f_.Flush();
  }
  void Close() override {
    if (!f_.is_open()) return;
    (void)f_.Flush();
    (void)f_.Close();
  }

 private:
  fs::File f_;
};

// A refusal of the link-free walk, with its reason for the message.
const Error& errRefused() {
  static const Error err("refus");
  return err;
}

Error Refusal(std::string_view reason, std::string_view where) {
  return Error(Sprintf("%s (%s)", reason, where), {errRefused()});
}

Expected<fs::File> OpenFollowingLinks(fs::FileSystem& fs, std::string_view path) {
  if (Status made = fs::MkdirAll(fs, winpath::Dir(path)); !made) return made.error();
  return fs.OpenAppend(path);
}

// The journal opened without following any link: from the volume's root,
// each directory is opened (or made) through the one above it, checked, and
// held open until the file is open, so that none can be renamed, deleted or
// swapped for a link behind the check.
Expected<fs::File> OpenWithoutLinks(fs::FileSystem& fs, std::string_view path) {
  auto full = fs.FullPath(path);
  if (!full) return full.error();
  size_t vol = winpath::VolumeNameLen(*full);
  if (vol == 0) return sys::PathError("open", path, sys::InvalidArgument());
  std::vector<std::string_view> names;
  std::string_view rest = std::string_view(*full).substr(vol);
  while (!rest.empty()) {
    size_t cut = rest.find_first_of("\\/");
    std::string_view name = rest.substr(0, cut);
    if (!name.empty()) names.push_back(name);
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
  }
  if (names.empty()) return sys::PathError("open", path, sys::InvalidArgument());

  std::vector<fs::File> held;
  auto root = fs.OpenRoot(std::string(full->substr(0, vol)) + '\\');
  if (!root) return root.error();
  held.push_back(std::move(*root));
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    auto dir = fs.OpenBeneath(held.back(), names[i], fs::Beneath::kMakeDir);
    if (!dir) return dir.error();
    auto info = fs.InfoOf(*dir);
    if (!info) return info.error();
    if (info->attributes & fs::attr::kReparsePoint) {
      return Refusal("lien refuse pour un relais eleve", dir->path());
    }
    held.push_back(std::move(*dir));
  }
  auto file = fs.OpenBeneath(held.back(), names.back(), fs::Beneath::kAppend);
  if (!file) return file.error();
  auto info = fs.InfoOf(*file);
  if (!info) return info.error();
  if (info->attributes & fs::attr::kReparsePoint) {
    return Refusal("lien refuse pour un relais eleve", file->path());
  }
  if (info->attributes & fs::attr::kDirectory) {
    return sys::PathError("open", path, sys::code::kAccessDenied);
  }
  // Another name of the file may stand anywhere on the volume, where the
  // user could not write himself.
  if (info->links > 1) return Refusal("lien physique refuse pour un relais eleve", file->path());
  return std::move(*file);
}

}  // namespace

LocalTime localNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::unique_ptr<Journal> openJournal(std::string_view path, fs::FileSystem& fs, bool elevated) {
  std::unique_ptr<JournalFile> file;
  if (!path.empty()) {
    // A relative path is taken from the current directory: the journal is
    // opened before the run moves elsewhere.
    auto f = elevated ? OpenWithoutLinks(fs, path) : OpenFollowingLinks(fs, path);
    if (f) {
      file = std::make_unique<AppendFile>(std::move(*f));
    } else if (f.error().Is(errRefused())) {
      writeStderr(
          Sprintf("quarnel_updater : journal inaccessible (%s) : %v, la suite part sur "
                  "stderr seulement\n",
                  path, f.error()));
    } else {
      writeStderr(Sprintf(
          "quarnel_updater : journal inaccessible (%s), la suite part sur stderr seulement\n",
          path));
    }
  }
  return std::make_unique<Journal>(writeStderr, std::move(file), localNow);
}

std::unique_ptr<Journal> openJournal(std::string_view path) {
  return openJournal(path, fs::System(), win::RunsElevated());
}

}  // namespace qu
