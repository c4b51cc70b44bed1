#include "launch/journal_tail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/format.h"
#include "base/journal_lines.h"

namespace qu::launch {
namespace {

using quarnel_updater::LastUpdate;
using quarnel_updater::UpdateOutcome;

// A journal in memory that can grow or shrink between the reader's calls.
class MemorySource : public TailSource {
 public:
  explicit MemorySource(std::string text) : text_(std::move(text)) {}
  int64_t Size() override {
    int64_t n = static_cast<int64_t>(text_.size());
    text_ += appendAfterSize;  // the relay writes on while we read
    if (shrinkAfterSize) text_.resize(text_.size() / 2);
    return n;
  }
  bool ReadAt(int64_t offset, size_t n, char* out) override {
    ++reads;
    read += n;
    if (static_cast<size_t>(offset) + n > text_.size()) return false;
    std::memcpy(out, text_.data() + offset, n);
    return true;
  }
  std::string appendAfterSize;
  bool shrinkAfterSize = false;
  int reads = 0;
  size_t read = 0;

 private:
  std::string text_;
};

std::string L(const std::string& message) { return "2026/12/17 10:00:00 " + message + "\n"; }

const std::string kStart = "demarrage : pid=42 archive=C:\\t\\a.zip cible=C:\\A relance=\"\"";

LastUpdate Read(const std::string& text, TailLimits limits = {}) {
  MemorySource src(text);
  return readLastUpdate(src, limits);
}

TEST(LastUpdate, OutcomeOfEachKindOfRun) {
  struct {
    const char* name;
    std::string run;
    UpdateOutcome outcome;
    int exitCode;
    bool relaunched;
  } cases[] = {
      {"updated", L("processus 42 termine") + L("mise a jour en place : C:\\A"),
       UpdateOutcome::updated, 0, false},
      {"updated and relaunched",
       L("processus 42 termine") + L("mise a jour en place : C:\\A") + L("relance : C:\\A\\a.exe"),
       UpdateOutcome::updated, 0, true},
      {"relaunch failed",
       L("mise a jour en place : C:\\A") +
           L("relance de C:\\A\\a.exe : fork/exec x: File not found."),
       UpdateOutcome::updated, 0, false},
      {"leftover old tree",
       L("menage de C:\\A.old : remove C:\\A.old\\f: denied") + L("mise a jour en place : C:\\A"),
       UpdateOutcome::updated, 0, false},
      {"digest", L("archive refusee : archive invalide : empreinte x"),
       UpdateOutcome::archiveRefused, 2, false},
      {"refused while unpacking", L("extraction : archive invalide : big.txt : zip: bad"),
       UpdateOutcome::archiveRefused, 2, false},
      {"disk error while unpacking", L("extraction : mkdir C:\\.quarnel-nouveau-1: denied"),
       UpdateOutcome::replacementFailed, 3, false},
      {"swap failed, old version back",
       L("renommage C:\\A -> C:\\A.old : denied, nouvel essai dans 100ms") +
           L("ancienne version remise en place") +
           L("remplacement impossible : rename x y: denied"),
       UpdateOutcome::replacementFailed, 3, false},
      {"wait", L("attente du processus 42 : toujours vivant apres 2m0s"),
       UpdateOutcome::waitExceeded, 4, false},
      {"still running", L("processus 42 termine"), UpdateOutcome::unfinished, -1, false},
      {"waiting for the installation's programs",
       L("processus 42 termine") +
           L("programmes de l'installation encore ouverts, attente : helper.exe pid 7"),
       UpdateOutcome::unfinished, -1, false},
      {"start line only", "", UpdateOutcome::unfinished, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = L(kStart) + c.run;
    LastUpdate r = Read(text);
    EXPECT_EQ(r.outcome, c.outcome) << quarnel_updater::OutcomeName(r.outcome);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.relaunchStarted, c.relaunched);
    EXPECT_EQ(r.firstLine + "\n", L(kStart));
    std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    if (c.run.empty()) last = L(kStart);
    EXPECT_EQ(r.lastLine + "\n", last);
    EXPECT_TRUE(r.oldPath.empty());
    EXPECT_TRUE(r.error.empty());
  }
}

// A journal line as the relay writes it: its own format and values.
template <class... A>
std::string Written(std::string_view format, const A&... values) {
  return L(Sprintf(format, values...));
}

// Every line that can end a run, written with the relay's own formats, read
// back as the outcome and exit code the relay gave.
TEST(LastUpdate, EveryFinalLineOfTheRelay) {
  using namespace journal_lines;
  const std::string started = Written(kStart, 42, "C:\\t\\a.zip", "C:\\A", "");
  const std::string ended = Written(kWaitEnded, 42);
  const std::string inPlace = Written(kInPlace, "C:\\A");
  const std::string alarm =
      Written(kRollbackImpossible, "C:\\A.old", Error("rename C:\\A.old C:\\A: denied"));
  const Error invalid(std::string(kArchiveInvalid) + " : big.txt : trop grand");
  struct {
    const char* name;
    std::string run;
    UpdateOutcome outcome;
    int exitCode;
  } cases[] = {
      {"elevation refused",
       Written(kElevationRefused, Error("C:\\Users\\u : modifiable sans droits d'administrateur")),
       UpdateOutcome::elevationRefused, kExitArguments},
      {"another relay", ended + Written(kLockWaitFailed, "2m0s"), UpdateOutcome::waitExceeded,
       kExitWaitExceeded},
      {"another program", ended + Written(kLockHeldByOther, "2m0s"), UpdateOutcome::waitExceeded,
       kExitWaitExceeded},
      {"superseded", ended + Written(kSuperseded, "C:\\A"), UpdateOutcome::superseded,
       kExitSuperseded},
      {"wait", Written(kWaitFailed, 42, Error("toujours vivant apres 2m0s")),
       UpdateOutcome::waitExceeded, kExitWaitExceeded},
      {"the installation's programs outlived the wait",
       ended + L("programmes de l'installation encore ouverts, attente : helper.exe pid 7") +
           Written(kProgramsWaitFailed, Error("toujours actifs apres 2m0s : helper.exe pid 7")),
       UpdateOutcome::waitExceeded, kExitWaitExceeded},
      {"digest", ended + Written(kArchiveRefused, invalid), UpdateOutcome::archiveRefused,
       kExitArchiveRefused},
      {"extraction refused", ended + Written(kExtractionFailed, invalid),
       UpdateOutcome::archiveRefused, kExitArchiveRefused},
      {"extraction failed", ended + Written(kExtractionFailed, Error("open x: disk full")),
       UpdateOutcome::replacementFailed, kExitReplaceFailed},
      {"swap failed", ended + Written(kSwapFailed, Error("rename a b: busy")),
       UpdateOutcome::replacementFailed, kExitReplaceFailed},
      {"swap failed, its holders named",
       ended + Written(kSwapFailed, Error("rename a b: busy (utilise par app.exe pid 12)")),
       UpdateOutcome::replacementFailed, kExitReplaceFailed},
      {"rollback impossible", ended + alarm + Written(kSwapFailed, Error("rename a b: busy")),
       UpdateOutcome::rollbackImpossible, kExitReplaceFailed},
      {"in place", ended + inPlace, UpdateOutcome::updated, kExitOk},
      {"relaunched", ended + inPlace + Written(kRelaunched, "C:\\A\\a.exe"), UpdateOutcome::updated,
       kExitOk},
      {"relaunch failed", ended + inPlace + Written(kRelaunchFailed, "x", Error("boom")),
       UpdateOutcome::updated, kExitOk},
      {"internal error in the wait", Written(kInternalError, "std::bad_alloc"),
       UpdateOutcome::replacementFailed, kExitReplaceFailed},
      {"internal error in the swap", ended + Written(kInternalError, "std::bad_alloc"),
       UpdateOutcome::replacementFailed, kExitReplaceFailed},
      {"internal error after the alarm", ended + alarm + Written(kInternalError, "boom"),
       UpdateOutcome::rollbackImpossible, kExitReplaceFailed},
      {"internal error in the relaunch", ended + inPlace + Written(kInternalError, "boom"),
       UpdateOutcome::updated, kExitOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LastUpdate r = Read(started + c.run);
    EXPECT_EQ(r.outcome, c.outcome) << quarnel_updater::OutcomeName(r.outcome);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.lastLine + "\n", c.run.substr(c.run.rfind('\n', c.run.size() - 2) + 1));
    EXPECT_EQ(r.oldPath, c.outcome == UpdateOutcome::rollbackImpossible ? "C:\\A.old" : "");
  }
}

// Asked to, the relay starts the application again after a failure that
// left the old version in place: the failure's line tells the outcome, the
// relaunch's line after it that the application was started.
TEST(LastUpdate, AFailureThenTheApplicationStartedAgain) {
  using namespace journal_lines;
  const std::string ended = Written(kWaitEnded, 42);
  const std::string relaunched = Written(kRelaunched, "C:\\A\\a.exe");
  struct {
    const char* name;
    std::string outcomeLine;
    std::string after;
    UpdateOutcome outcome;
    int exitCode;
    bool relaunched;
  } cases[] = {
      {"archive refused", Written(kArchiveRefused, Error("archive invalide : 10001 entree(s)")),
       relaunched, UpdateOutcome::archiveRefused, kExitArchiveRefused, true},
      {"extraction refused",
       Written(kExtractionFailed, Error("archive invalide : a : zip: checksum error")), relaunched,
       UpdateOutcome::archiveRefused, kExitArchiveRefused, true},
      {"extraction failed", Written(kExtractionFailed, Error("mkdir x: disk full")), relaunched,
       UpdateOutcome::replacementFailed, kExitReplaceFailed, true},
      {"swap failed", Written(kSwapFailed, Error("rename a b: busy")), relaunched,
       UpdateOutcome::replacementFailed, kExitReplaceFailed, true},
      {"the relaunch failed too", Written(kSwapFailed, Error("rename a b: busy")),
       Written(kRelaunchFailed, "C:\\A\\a.exe", Error("fork/exec x: boom")),
       UpdateOutcome::replacementFailed, kExitReplaceFailed, false},
      {"updated", Written(kInPlace, "C:\\A"), relaunched, UpdateOutcome::updated, kExitOk, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LastUpdate r = Read(L(kStart) + ended + c.outcomeLine + c.after);
    EXPECT_EQ(r.outcome, c.outcome) << quarnel_updater::OutcomeName(r.outcome);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.relaunchStarted, c.relaunched);
    EXPECT_EQ(r.outcomeLine + "\n", c.outcomeLine);
    EXPECT_EQ(r.lastLine + "\n", c.after);
  }
  // Cut before its final line, the run is unfinished whatever it started.
  LastUpdate r = Read(L(kStart) + ended + relaunched);
  EXPECT_EQ(r.outcome, UpdateOutcome::unfinished);
  EXPECT_FALSE(r.relaunchStarted);
  EXPECT_EQ(r.outcomeLine, "");
}

// A refused replacement names the processes that held the installation at
// the end of its line, when the system could tell.
TEST(LastUpdate, HoldersOfARefusedReplacement) {
  const std::string held =
      "remplacement impossible : renommage C:\\A -> C:\\A.old : Access denied. (utilise par "
      "app.exe pid 123, helper (x64).exe pid 456)";
  struct {
    const char* name;
    std::string run;
    std::string holders;
  } cases[] = {
      {"named", L(held), "app.exe pid 123, helper (x64).exe pid 456"},
      {"then relaunched", L(held) + L("relance : C:\\A\\a.exe"),
       "app.exe pid 123, helper (x64).exe pid 456"},
      {"after the alarm",
       L("RETOUR ARRIERE IMPOSSIBLE, ancienne version dans C:\\A.old : denied") + L(held),
       "app.exe pid 123, helper (x64).exe pid 456"},
      {"none named", L("remplacement impossible : rename a b: Access denied. (5)"), ""},
      {"not at the end", L("remplacement impossible : x (utilise par a.exe pid 1) : denied"), ""},
      // Only a refused replacement, or programs of the installation that
      // outlived the wait, name holders.
      {"another kind of line", L("extraction : open x (utilise par a.exe pid 1)"), ""},
      {"programs outlived the wait",
       L("programmes de l'installation encore ouverts, attente : helper.exe pid 7") +
           L("attente des programmes de l'installation : toujours actifs apres 2s : helper.exe "
             "pid 7, watch dog.exe pid 9"),
       "helper.exe pid 7, watch dog.exe pid 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LastUpdate r = Read(L(kStart) + c.run);
    EXPECT_EQ(r.holders, c.holders);
  }
}

TEST(LastUpdate, RollbackImpossibleNamesTheOldTree) {
  LastUpdate r = Read(L(kStart) +
                      L("RETOUR ARRIERE IMPOSSIBLE, ancienne version dans C:\\Program Files\\A.old "
                        ": rename C:\\Program Files\\A.old C:\\Program Files\\A: denied") +
                      L("remplacement impossible : seconde renomination sabotee"));
  EXPECT_EQ(r.outcome, UpdateOutcome::rollbackImpossible);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.oldPath, "C:\\Program Files\\A.old");
}

TEST(LastUpdate, OnlyTheLastRunCounts) {
  std::string first = L(kStart) + L("mise a jour en place : C:\\A");
  std::string second = L(kStart) + L("archive refusee : archive invalide : empreinte x");
  EXPECT_EQ(Read(first + second).outcome, UpdateOutcome::archiveRefused);
  EXPECT_EQ(Read(second + first).outcome, UpdateOutcome::updated);
}

// Two relays writing one journal: the last start line is the newer relay's,
// and the older one's line that it was superseded, written after it, does
// not hide how the newer one ended.
TEST(LastUpdate, SupersededLineOfAnOlderRelayInASharedJournal) {
  using namespace journal_lines;
  const std::string older = Written(kStart, 42, "C:\\t\\v1.zip", "C:\\A", "");
  const std::string newer = Written(kStart, 42, "C:\\t\\v2.zip", "C:\\A", "");
  const std::string ended = Written(kWaitEnded, 42);
  const std::string superseded = Written(kSuperseded, "C:\\A");
  const std::string inPlace = Written(kInPlace, "C:\\A");
  struct {
    const char* name;
    std::string journal;
    UpdateOutcome outcome;
  } cases[] = {
      {"older's line before the newer's end", older + newer + ended + superseded + inPlace,
       UpdateOutcome::updated},
      {"older's line after the newer's end", older + newer + ended + inPlace + superseded,
       UpdateOutcome::updated},
      {"the newer one refused after superseding",
       older + newer + ended + Written(kSwapFailed, Error("rename a b: busy")) + superseded,
       UpdateOutcome::replacementFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LastUpdate r = Read(c.journal);
    EXPECT_EQ(r.outcome, c.outcome) << quarnel_updater::OutcomeName(r.outcome);
    EXPECT_EQ(r.firstLine + "\n", newer);
  }
}

// Each relay names its pid after its start line and tells its outcome in its
// end line: the run's outcome, exit code and relaunch are its own, whatever
// lines of another relay stand around them; without its end line yet, the
// lines are read as they come.
TEST(LastUpdate, RelaysOfASharedJournalToldApartByTheirPid) {
  using namespace journal_lines;
  const std::string older = Written(kStart, 42, "C:\\t\\v1.zip", "C:\\A", "C:\\A\\app.exe");
  const std::string newer = Written(kStart, 42, "C:\\t\\v2.zip", "C:\\A", "C:\\A\\app.exe");
  const std::string pidOld = Written(kRelayPid, 100), pidNew = Written(kRelayPid, 200);
  const std::string ended = Written(kWaitEnded, 42);
  const std::string inPlace = Written(kInPlace, "C:\\A");
  const std::string refused = Written(kArchiveRefused, Error("archive invalide : empreinte"));
  const std::string relaunched = Written(kRelaunched, "C:\\A\\app.exe");
  auto end = [](int pid, int code, bool relaunch) {
    return Written(kRelayEnd, pid, code, relaunch ? kRelayEndRelaunched : kRelayEndNotRelaunched);
  };
  struct {
    const char* name;
    std::string journal;
    UpdateOutcome outcome;
    bool relaunch;
    std::string outcomeLine;
  } cases[] = {
      // The newer one refused; the older one installs after it and starts
      // the application: neither its update nor its start is the newer's.
      {"newer refused, older installs and relaunches",
       older + pidOld + newer + pidNew + ended + ended + refused + end(200, 2, false) + inPlace +
           relaunched + end(100, 0, true),
       UpdateOutcome::archiveRefused, false, refused},
      {"the older one's lines between the newer's outcome and its end",
       older + pidOld + newer + pidNew + refused + inPlace + relaunched + end(100, 0, true) +
           end(200, 2, false),
       UpdateOutcome::archiveRefused, false, refused},
      {"newer installs; the older superseded after",
       older + pidOld + newer + pidNew + inPlace + relaunched + end(200, 0, true) +
           Written(kSuperseded, "C:\\A") + end(100, 5, false),
       UpdateOutcome::updated, true, inPlace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LastUpdate r = Read(c.journal);
    EXPECT_EQ(r.outcome, c.outcome) << quarnel_updater::OutcomeName(r.outcome);
    EXPECT_EQ(r.relaunchStarted, c.relaunch);
    EXPECT_EQ(r.outcomeLine + "\n", c.outcomeLine);
    EXPECT_EQ(r.firstLine + "\n", newer);
  }
}

TEST(LastUpdate, ALineCutShortDoesNotCount) {
  std::string first = L(kStart) + L("mise a jour en place : C:\\A");
  // Cut inside its second line: the second run is known, its end is not.
  LastUpdate r = Read(first + L(kStart) + "2026/12/17 10:00:01 processus 4");
  EXPECT_EQ(r.outcome, UpdateOutcome::unfinished);
  EXPECT_EQ(r.lastLine + "\n", L(kStart));
  // A final line that lacks only its line feed does not count either.
  r = Read(first + L(kStart) + "2026/12/17 10:00:01 attente du processus 42 : vivant");
  EXPECT_EQ(r.outcome, UpdateOutcome::unfinished);
  // Cut inside the start line: that run has no complete line, so the
  // previous run is the last one.
  r = Read(first + "2026/12/17 10:00:01 demarrage : pid=4");
  EXPECT_EQ(r.outcome, UpdateOutcome::updated);
}

// What NTFS leaves of appends that never reached the disk when the power
// went: the file's length, with NUL bytes for what was written.
TEST(LastUpdate, ATailOfNulBytesIsARunCutShort) {
  const std::string zeros(90, '\0');
  const std::string updated =
      L(kStart) + L("processus 42 termine") + L("mise a jour en place : C:\\A");
  const std::string alarm = L("RETOUR ARRIERE IMPOSSIBLE, ancienne version dans C:\\A.old : x");
  struct {
    const char* name;
    std::string text;
    std::string lastLine;  // the last complete line read
  } cases[] = {
      {"the outcome lost", L(kStart) + L("processus 42 termine") + zeros,
       L("processus 42 termine")},
      {"the relaunch line lost", updated + zeros, L("mise a jour en place : C:\\A")},
      {"a later run lost whole, start line included",
       updated + L("relance : C:\\A\\a.exe") + std::string(400, '\0'), L("relance : C:\\A\\a.exe")},
      {"a line half on disk", L(kStart) + "2026/12/17 10:00:01 process" + zeros, L(kStart)},
      {"after the alarm", L(kStart) + alarm + zeros, alarm},
      {"a single NUL", updated + L(kStart) + std::string(1, '\0'), L(kStart)},
      {"more NUL bytes than the read's limit", updated + std::string(2 << 20, '\0'),
       L("mise a jour en place : C:\\A")},
      // The next run appends right after what was lost: its start line is
      // its own, and it is still going.
      {"a later run started after them", updated + zeros + L(kStart) + L("processus 42 termine"),
       L("processus 42 termine")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk : {size_t{7}, size_t{64 * 1024}}) {
      LastUpdate r = Read(c.text, {chunk, 1024 * 1024});
      EXPECT_EQ(r.outcome, UpdateOutcome::unfinished) << quarnel_updater::OutcomeName(r.outcome);
      EXPECT_EQ(r.exitCode, -1);
      EXPECT_FALSE(r.relaunchStarted);
      EXPECT_TRUE(r.oldPath.empty());
      EXPECT_EQ(r.lastLine + "\n", c.lastLine);
      EXPECT_EQ(r.lastLine.find('\0'), std::string::npos);
      EXPECT_TRUE(r.error.empty());
    }
  }
  // Nothing but NUL bytes: no run to report, and no text made of them.
  LastUpdate r = Read(zeros);
  EXPECT_EQ(r.outcome, UpdateOutcome::noRun);
  EXPECT_TRUE(r.firstLine.empty());
  // NUL bytes inside, with whole lines after them (the system wrote a later
  // page and lost an earlier one): the lines read decide.
  r = Read(L(kStart) + zeros + "\n" + L("mise a jour en place : C:\\A"));
  EXPECT_EQ(r.outcome, UpdateOutcome::updated);
  // A run after lost appends is read alone: nothing of the run before
  // them (its alarm, its start line) is carried into it.
  r = Read(L(kStart) + alarm + zeros + L(kStart) + L("remplacement impossible : x"));
  EXPECT_EQ(r.outcome, UpdateOutcome::replacementFailed);
  EXPECT_TRUE(r.oldPath.empty());
  EXPECT_EQ(r.firstLine + "\n", L(kStart));
  EXPECT_EQ(r.lastLine + "\n", L("remplacement impossible : x"));
}

TEST(LastUpdate, NoRun) {
  for (std::string text :
       {std::string(), std::string("\n\n"), std::string("garbage"),
        L("processus 42 termine") + L("mise a jour en place : C:\\A"),
        // a start message without the journal's header
        "demarrage : pid=1\n" + L("mise a jour en place : C:\\A"),
        "26/12/17 10:00:00 " + kStart + "\n", "2026/12/17 10:00:00  " + kStart + "\n"}) {
    SCOPED_TRACE(text);
    LastUpdate r = Read(text);
    EXPECT_EQ(r.outcome, UpdateOutcome::noRun);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_TRUE(r.firstLine.empty());
  }
}

TEST(LastUpdate, ToleratesCarriageReturnsAndMessagesOverSeveralLines) {
  std::string crlf = "2026/12/17 10:00:00 " + kStart + "\r\n" +
                     "2026/12/17 10:00:01 mise a jour en place : C:\\A\r\n";
  LastUpdate r = Read(crlf);
  EXPECT_EQ(r.outcome, UpdateOutcome::updated);
  EXPECT_EQ(r.lastLine, "2026/12/17 10:00:01 mise a jour en place : C:\\A");
  // A line without header (the rest of a message) neither starts nor ends a run.
  r = Read(L(kStart) + L("mise a jour en place : C:\\A") + "demarrage : pid=9\n");
  EXPECT_EQ(r.outcome, UpdateOutcome::updated);
  // A five-digit year is still a date.
  r = Read("12026/12/17 10:00:00 " + kStart + "\n" + L("attente du processus 42 : x"));
  EXPECT_EQ(r.outcome, UpdateOutcome::waitExceeded);
}

TEST(LastUpdate, ReadsOnlyTheTailItNeeds) {
  // A long history, then the last run: the reader stops at its start line.
  std::string history;
  while (history.size() < 3 * 1024 * 1024) history += L(kStart) + L("mise a jour en place : C:\\A");
  std::string last = L(kStart) + L("attente du processus 42 : x");
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(chunk);
    MemorySource src(history + last);
    LastUpdate r = readLastUpdate(src, TailLimits{chunk, 1024 * 1024});
    EXPECT_EQ(r.outcome, UpdateOutcome::waitExceeded);
    EXPECT_LE(src.read, last.size() + chunk);
  }
}

TEST(LastUpdate, GivesUpAtTheBound) {
  // A run whose start lies further back than the bound: no answer rather
  // than a guess from its middle.
  std::string run = L(kStart);
  while (run.size() < 20000)
    run += L("renommage C:\\A -> C:\\A.old : denied, nouvel essai dans 3.2s");
  run += L("remplacement impossible : x");
  MemorySource src(run);
  LastUpdate r = readLastUpdate(src, TailLimits{1000, 10000});
  EXPECT_EQ(r.outcome, UpdateOutcome::noRun);
  EXPECT_FALSE(r.error.empty());
  EXPECT_LE(src.read, 10000u);
  EXPECT_EQ(readLastUpdate(src, TailLimits{1000, 40000}).outcome, UpdateOutcome::replacementFailed);
}

TEST(LastUpdate, AFileThatChangesWhileRead) {
  std::string first = L(kStart) + L("mise a jour en place : C:\\A");
  // Lines appended after the size was taken are not read.
  MemorySource growing(first);
  growing.appendAfterSize = L(kStart) + L("processus 42 termine");
  EXPECT_EQ(readLastUpdate(growing).outcome, UpdateOutcome::updated);
  // A file cut shorter than its size (rotated, truncated) gives no answer.
  MemorySource shrinking(first + first);
  shrinking.shrinkAfterSize = true;
  LastUpdate r = readLastUpdate(shrinking);
  EXPECT_EQ(r.outcome, UpdateOutcome::noRun);
  EXPECT_FALSE(r.error.empty());
}

}  // namespace
}  // namespace qu::launch
