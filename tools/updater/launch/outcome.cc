// The journal read through std::ifstream: UTF-8 or wide paths alike, and
// the file shared with a relay that may be appending to it.
#include <fstream>
#include <system_error>

#include "launch/journal_tail.h"
#include "quarnel_updater/outcome.h"

namespace quarnel_updater {
namespace {

// Adapts an ifstream to TailSource so the shared tail reader can take a size and read at offsets;
// the stream is opened in binary mode so Windows text translation never shifts byte offsets.
class FileSource : public qu::launch::TailSource {
 public:
  explicit FileSource(const std::filesystem::path& path) : f_(path, std::ios::binary) {}
  bool open() const { return f_.is_open(); }
  int64_t Size() override {
    // A short read sets failbit, and a stream in that state ignores seekg and tellg returns -1, so
    // each call clears the state first.
    f_.clear();
    // The size is measured again on each call, so bytes appended by a running relay since the last
    // call are counted.
    f_.seekg(0, std::ios::end);
    return static_cast<int64_t>(f_.tellg());
  }
  bool ReadAt(int64_t offset, size_t n, char* out) override {
    f_.clear();
    f_.seekg(offset);
    f_.read(out, static_cast<std::streamsize>(n));
    // True only when all n bytes arrived; a read that crosses the end of the file gives false.
    return static_cast<size_t>(f_.gcount()) == n;
  }

 private:
  std::ifstream f_;
};

}  // namespace

// When the journal cannot be opened, a file that is absent yields an empty LastUpdate with no
// error, while one that exists, or whose existence cannot be checked, sets the error.
LastUpdate ReadLastUpdate(const std::filesystem::path& journal) {
  FileSource src(journal);
  if (!src.open()) {
    LastUpdate none;
    std::error_code ec;
    if (std::filesystem::exists(journal, ec) || ec) none.error = "journal illisible";
    return none;
  }
  return qu::launch::readLastUpdate(src);
}

const char* OutcomeName(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::noRun:
      return "noRun";
    case UpdateOutcome::unfinished:
      return "unfinished";
    case UpdateOutcome::updated:
      return "updated";
    case UpdateOutcome::archiveRefused:
      return "archiveRefused";
    case UpdateOutcome::replacementFailed:
      return "replacementFailed";
    case UpdateOutcome::rollbackImpossible:
      return "rollbackImpossible";
    case UpdateOutcome::waitExceeded:
      return "waitExceeded";
    case UpdateOutcome::elevationRefused:
      return "elevationRefused";
    case UpdateOutcome::superseded:
      return "superseded";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

}  // namespace quarnel_updater
