#include <optional>

#include "base/format.h"
#include "base/winpath.h"
#include "main/journal.h"
#include "platform/fs.h"
#include "platform/win32.h"

namespace qu {
namespace {

class AppendFile final : public JournalFile {
 public:
  explicit AppendFile(fs::File f) : f_(std::move(f)) {}
  void Write(std::string_view bytes) override {
    if (f_.is_open()) (void)f_.Write(bytes.data(), bytes.size());
  }
  void Close() override {
    if (f_.is_open()) (void)f_.Close();
  }

 private:
  fs::File f_;
};

std::optional<fs::File> OpenFile(std::string_view path) {
  if (!fs::MkdirAll(winpath::Dir(path))) return std::nullopt;
  auto f = fs::File::OpenAppend(path);
  if (!f) return std::nullopt;
  return std::move(*f);
}

}  // namespace

LocalTime localNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::unique_ptr<Journal> openJournal(std::string_view path) {
  std::unique_ptr<JournalFile> file;
  if (!path.empty()) {
    // A relative path is taken from the current directory: the journal is
    // opened before the run moves elsewhere.
    if (auto f = OpenFile(path)) {
      file = std::make_unique<AppendFile>(std::move(*f));
    } else {
      writeStderr(Sprintf(
          "quarnel_updater : journal inaccessible (%s), la suite part sur stderr seulement\n",
          path));
    }
  }
  return std::make_unique<Journal>(writeStderr, std::move(file), localNow);
}

}  // namespace qu
