// Damaged journals against the outcome reader: it must never crash, never
// read past its bound, and give the same answer whatever its chunk size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launch/journal_tail.h"

namespace {

// Aborting makes the fuzzer keep this input as a crash, with `what` printed to name the broken
// rule.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// Serves the input from memory and aborts on any read outside it; `read` adds up every byte handed
// out, so the bound can be checked afterwards.
class Source : public qu::launch::TailSource {
 public:
  explicit Source(std::string_view text) : text_(text) {}
  int64_t Size() override { return static_cast<int64_t>(text_.size()); }
  bool ReadAt(int64_t offset, size_t n, char* out) override {
    // offset is checked to be non-negative before it is cast to size_t, so a negative offset
    // cannot wrap into a large positive one.
    Check(offset >= 0 && static_cast<size_t>(offset) + n <= text_.size(), "read inside the file");
    std::memcpy(out, text_.data() + offset, n);
    read += n;
    return true;
  }
  size_t read = 0;

 private:
  std::string_view text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size from 1 to 64, and the rest is the journal: a first byte of
  // 130 gives 130 % 64 = 2, so a chunk of 3.
  size_t chunk = 1 + data[0] % 64;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr size_t kMax = 1 << 16;

  Source small(text);
  // The same text is read twice, in small chunks and in a single chunk of kMax; both readers must
  // return the same fields.
  auto a = qu::launch::readLastUpdate(small, {chunk, kMax});
  Source whole(text);
  auto b = qu::launch::readLastUpdate(whole, {kMax, kMax});
  Check(small.read <= kMax && whole.read <= kMax, "bounded read");
  Check(a.outcome == b.outcome && a.firstLine == b.firstLine && a.lastLine == b.lastLine &&
            a.oldPath == b.oldPath && a.relaunchStarted == b.relaunchStarted &&
            a.holders == b.holders && a.outcomeLine == b.outcomeLine,
        "same answer whatever the chunk");

  using quarnel_updater::UpdateOutcome;
  // Since a and b are equal on the fields compared, the rules from here on are checked on a alone.
  bool run = a.outcome != UpdateOutcome::noRun;
  Check(run == !a.firstLine.empty(), "a run has its start line");
  Check(a.firstLine.find('\n') == std::string::npos && a.lastLine.find('\n') == std::string::npos,
        "whole lines without their line feed");
  std::string_view message;
  Check(!run || (qu::launch::splitJournalLine(a.firstLine, &message) &&
                 message.starts_with("demarrage : ")),
        "the first line is a start line");
  Check(a.oldPath.empty() || a.outcome == UpdateOutcome::rollbackImpossible,
        "an old path only when the rollback failed");
  Check(!a.relaunchStarted || a.outcome == UpdateOutcome::updated ||
            a.outcome == UpdateOutcome::archiveRefused ||
            a.outcome == UpdateOutcome::replacementFailed,
        "relaunch after an update, or after a failure that left the old version in place");
  Check(a.holders.empty() || a.outcome == UpdateOutcome::replacementFailed ||
            a.outcome == UpdateOutcome::rollbackImpossible ||
            a.outcome == UpdateOutcome::waitExceeded,
        "holders only when the replacement was refused or the wait ran out");
  Check(a.outcomeLine.find('\n') == std::string::npos, "the outcome's line is one line");
  // An exit code of -1 goes with an empty outcome line and with noRun or unfinished; the two
  // checks together require every finished run to carry both a line and a code.
  Check(a.outcomeLine.empty() == (a.exitCode == -1), "an outcome's line for every finished run");
  Check((a.exitCode == -1) ==
            (a.outcome == UpdateOutcome::noRun || a.outcome == UpdateOutcome::unfinished),
        "an exit code for every finished run");
  return 0;
}
