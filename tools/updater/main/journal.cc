/*
 * Builds timestamped journal lines and sends each chunk to an optional stderr writer and an
 * optional journal file, under one mutex. Line stamps the current time and passes the result to
 * Write; Close drops the file, so later writes reach only stderr.
 */
#include "main/journal.h"

#include <cstdio>

#include "base/journal_lines.h"

namespace qu {

std::string journalLine(const LocalTime& t, std::string_view message) {
  char head[64];
  int n = std::snprintf(head, sizeof head, journal_lines::kTimestamp, t.year, t.month, t.day,
                        t.hour, t.minute, t.second);
  // A negative snprintf result leaves the timestamp prefix out.
  std::string line(head, n > 0 ? static_cast<size_t>(n) : 0);
  line.append(message);
  // An empty message still yields a timestamped line ending in a newline.
  if (message.empty() || message.back() != '\n') line += '\n';
  return line;
}

Journal::Journal(Writer toStderr, std::unique_ptr<JournalFile> file, Now now)
    : toStderr_(std::move(toStderr)), file_(std::move(file)), now_(std::move(now)) {}

void Journal::Line(std::string_view message) { Write(journalLine(now_(), message)); }

size_t Journal::Write(std::string_view chunk) {
  // One writer at a time, so lines never interleave.
  std::lock_guard lock(mu_);
  if (toStderr_) toStderr_(chunk);
  if (file_) file_->Write(chunk);
  // Reports the whole chunk as written, even when neither sink is set.
  return chunk.size();
}

bool Journal::hasFile() const { return file_ != nullptr; }

void Journal::Flush() {
  std::lock_guard lock(mu_);
  if (file_) file_->Flush();
}

void Journal::Close() {
  std::lock_guard lock(mu_);
  if (file_) {
    file_->Close();
    file_.reset();
  }
}

}  // namespace qu
