// The journal: every line goes whole to standard error and, when a file
// could be opened, is appended to it.  Lines start with the local date and
// time.  Writes are unbuffered, so a line logged before an abrupt end is in
// the file.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log.h"

namespace qu {

namespace fs {
class FileSystem;
}

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "YYYY/MM/DD HH:MM:SS message", then a line feed unless the message already
// ends with one.
std::string journalLine(const LocalTime& t, std::string_view message);

// The journal file, behind an interface so that the line logic is testable
// without a file system.  Failures are the file's own business: the journal
// ignores them.
class JournalFile {
 public:
  virtual ~JournalFile() = default;
  virtual void Write(std::string_view bytes) = 0;
  // Makes what was written durable on disk.
  virtual void Flush() = 0;
  virtual void Close() = 0;
};

class Journal : public Log {
 public:
  using Writer = std::function<void(std::string_view)>;
  using Now = std::function<LocalTime()>;

  // `file` may be null: the lines then go to standard error only.
  Journal(Writer toStderr, std::unique_ptr<JournalFile> file, Now now);

  // Builds the whole line and writes it in one Write call.
  void Line(std::string_view message) override;

  // Writes the chunk to standard error, then to the file; returns its
  // length whatever became of either write.
  size_t Write(std::string_view chunk);

  bool hasFile() const;

  // Puts the file's lines on disk now, not only when it is closed.
  void Flush();

  // Closes the file; later lines reach standard error only.
  void Close();

 private:
  Writer toStderr_;
  std::unique_ptr<JournalFile> file_;
  Now now_;
  std::mutex mu_;
};

// The journal of a run.  An empty path gives standard error only.  Otherwise
// the parent directories are created and the file opened for appending;
// when either fails, "quarnel_updater : journal inaccessible (PATH), la
// suite part sur stderr seulement" goes to standard error and the journal
// has no file.  Never fails.
//
// An elevated relay (win::RunsElevated) follows no link on the way: each
// directory from the volume's root down is opened through the one above it
// and held open, undeletable and unrenamable, until the file is open; a
// link anywhere, or a file with more than one name, is refused, and the
// message then says why: "quarnel_updater : journal inaccessible (PATH) :
// REASON, la suite part sur stderr seulement".
std::unique_ptr<Journal> openJournal(std::string_view path);
// The same on a given file system, elevated or not as told.
std::unique_ptr<Journal> openJournal(std::string_view path, fs::FileSystem& fs, bool elevated);

// Hands `data` to `write` in pieces of at most `max` elements until all are
// taken.  `write(pointer, count)` returns how many it took; a call that takes
// none (a failure, or a device that makes no progress) ends the loop.
template <class Char, class Write>
void writeAll(std::basic_string_view<Char> data, size_t max, Write write) {
  while (!data.empty()) {
    size_t took = write(data.data(), data.size() < max ? data.size() : max);
    if (took == 0) return;
    data.remove_prefix(took < data.size() ? took : data.size());
  }
}

// Raw bytes to standard error; failures are ignored.
void writeStderr(std::string_view bytes);

// The machine's local date and time, now.
LocalTime localNow();

}  // namespace qu
