#include "launch/journal_tail.h"

#include <algorithm>

#include "base/journal_lines.h"

namespace qu::launch {
namespace {

using quarnel_updater::LastUpdate;
using quarnel_updater::UpdateOutcome;

bool Digits(std::string_view s, size_t from, size_t n) {
  if (s.size() < from + n) return false;
  for (size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// One complete line without its line feed (and without a carriage return
// before it, should an editor have added one).
std::string_view Trimmed(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool IsStartLine(std::string_view line) {
  std::string_view message;
  return splitJournalLine(Trimmed(line), &message) &&
         StartsWith(message, journal_lines::Prefix(journal_lines::kStart));
}

// A failed replacement leaves the old version in place, unless the alarm
// said that it could not be moved back.
UpdateOutcome Failed(bool rollbackFailed) {
  return rollbackFailed ? UpdateOutcome::rollbackImpossible : UpdateOutcome::replacementFailed;
}

// The processes a refused replacement names at the end of its line:
// "... (utilise par app.exe pid 123, helper.exe pid 456)".
std::string_view Holders(std::string_view message) {
  constexpr std::string_view kOpen = journal_lines::Literal(journal_lines::kHeldBy, 1);
  constexpr std::string_view kClose = journal_lines::Literal(journal_lines::kHeldBy, 2);
  if (!message.ends_with(kClose)) return {};
  size_t at = message.rfind(kOpen);
  if (at == std::string_view::npos) return {};
  return message.substr(at + kOpen.size(), message.size() - kClose.size() - at - kOpen.size());
}

// "fin du relais : pid=P code=C relance=oui": false when `m` is not such a line.
bool ParseRelayEnd(std::string_view m, uint64_t* pid, int* code, bool* relaunched) {
  using namespace journal_lines;
  if (!StartsWith(m, Prefix(kRelayEnd))) return false;
  m.remove_prefix(Prefix(kRelayEnd).size());
  auto number = [&](uint64_t* out) {
    size_t n = 0;
    *out = 0;
    while (n < m.size() && n < 19 && m[n] >= '0' && m[n] <= '9') *out = *out * 10 + (m[n++] - '0');
    m.remove_prefix(n);
    return n > 0;
  };
  uint64_t c = 0;
  constexpr std::string_view kCode = " code=", kRelaunch = " relance=";
  if (!number(pid) || !StartsWith(m, kCode)) return false;
  m.remove_prefix(kCode.size());
  if (!number(&c) || c > kExitSuperseded || !StartsWith(m, kRelaunch)) return false;
  m.remove_prefix(kRelaunch.size());
  *code = static_cast<int>(c);
  *relaunched = m == kRelayEndRelaunched;
  return true;
}

// "relais : pid=P".
bool ParseRelayPid(std::string_view m, uint64_t* pid) {
  using namespace journal_lines;
  if (!StartsWith(m, Prefix(kRelayPid))) return false;
  m.remove_prefix(Prefix(kRelayPid).size());
  if (m.empty() || m.size() > 19) return false;
  *pid = 0;
  for (char c : m) {
    if (c < '0' || c > '9') return false;
    *pid = *pid * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

UpdateOutcome OutcomeOfCode(int code, bool rollbackFailed) {
  switch (code) {
    case kExitOk:
      return UpdateOutcome::updated;
    case kExitArguments:
      return UpdateOutcome::elevationRefused;
    case kExitArchiveRefused:
      return UpdateOutcome::archiveRefused;
    case kExitReplaceFailed:
      return Failed(rollbackFailed);
    case kExitWaitExceeded:
      return UpdateOutcome::waitExceeded;
    default:
      return UpdateOutcome::superseded;
  }
}

void cutShort(LastUpdate& r) {
  r.outcome = UpdateOutcome::unfinished;
  r.exitCode = -1;
  r.relaunchStarted = false;
  r.oldPath.clear();
  r.holders.clear();
  r.outcomeLine.clear();
}

}  // namespace

bool splitJournalLine(std::string_view line, std::string_view* message) {
  // The relay's own timestamp format, walked: "%0Nd" is N digits (the first
  // field, the year, at least N), any other character stands for itself.
  std::string_view format = journal_lines::kTimestamp;
  size_t at = 0;
  bool first = true;
  while (!format.empty()) {
    if (format.size() >= 4 && format[0] == '%' && format[1] == '0' && format[3] == 'd') {
      size_t n = static_cast<size_t>(format[2] - '0');
      if (!Digits(line, at, n)) return false;
      at += n;
      while (first && at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
      first = false;
      format.remove_prefix(4);
    } else {
      if (at >= line.size() || line[at] != format[0]) return false;
      ++at;
      format.remove_prefix(1);
    }
  }
  *message = line.substr(at);
  return true;
}

LastUpdate classifyRun(std::string_view run) {
  LastUpdate r;
  r.outcome = UpdateOutcome::unfinished;
  bool first = true;
  bool rollbackFailed = false;
  // The application ended, its other programs outlived the span: the old
  // version, untouched, may be started again.
  bool programsOutlived = false;
  // In a journal shared by several relays their lines interleave.  A relay
  // names its pid right after its start line and ends with a line that
  // tells its outcome: with both, the run's outcome and relaunch are its
  // own, and the line that told it the last of that kind before its end.
  uint64_t runPid = 0;
  bool pidKnown = false, ended = false;
  struct Told {
    std::string line, holders;
  };
  Told toldBy[16];  // by UpdateOutcome
  while (!run.empty()) {
    size_t nl = run.find('\n');
    if (nl == std::string_view::npos) break;  // an incomplete line does not count
    std::string_view line = Trimmed(run.substr(0, nl));
    run.remove_prefix(nl + 1);
    if (line.empty()) continue;  // where NUL bytes of a lost append stood
    if (first) r.firstLine = std::string(line);
    const bool wasFirst = first;
    first = false;

    std::string_view m;
    if (!splitJournalLine(line, &m)) {
      if (!ended) r.lastLine = std::string(line);
      continue;  // the rest of a multi-line message
    }
    using namespace journal_lines;
    // The relays' own lines tell no outcome and are not the run's last line.
    if (uint64_t pid = 0; !wasFirst && ParseRelayPid(m, &pid)) {
      if (!pidKnown && !ended) {
        runPid = pid;
        pidKnown = true;
      }
      continue;
    }
    uint64_t pid = 0;
    int code = 0;
    bool relaunched = false;
    if (ParseRelayEnd(m, &pid, &code, &relaunched)) {
      if (pidKnown && pid == runPid && !ended) {
        ended = true;
        r.outcome = OutcomeOfCode(code, rollbackFailed);
        r.relaunchStarted = relaunched;
        const Told& t = toldBy[static_cast<size_t>(r.outcome)];
        r.outcomeLine = t.line;
        r.holders = t.holders;
      }
      continue;
    }
    if (ended) continue;  // another relay's, after this one's end
    r.lastLine = std::string(line);
    // Every line but a relaunch's after the outcome's may tell it.
    const UpdateOutcome before = r.outcome;
    if (StartsWith(m, Prefix(kInPlace))) {
      r.outcome = UpdateOutcome::updated;
    } else if (StartsWith(m, Prefix(kRelaunched))) {
      // After an update, or after a failure that left the old version in
      // place when the relay was asked to start it again.
      r.relaunchStarted = r.outcome == UpdateOutcome::updated ||
                          r.outcome == UpdateOutcome::archiveRefused ||
                          r.outcome == UpdateOutcome::replacementFailed ||
                          (r.outcome == UpdateOutcome::waitExceeded && programsOutlived);
      continue;
    } else if (StartsWith(m, Prefix(kRelaunchFailed))) {
      continue;
    } else if (StartsWith(m, Prefix(kArchiveRefused))) {
      r.outcome = UpdateOutcome::archiveRefused;
    } else if (StartsWith(m, Prefix(kExtractionFailed))) {
      r.outcome = StartsWith(m.substr(Prefix(kExtractionFailed).size()), kArchiveInvalid)
                      ? UpdateOutcome::archiveRefused
                      : UpdateOutcome::replacementFailed;
    } else if (StartsWith(m, Prefix(kRollbackImpossible))) {
      // A Windows path holds no ":" past its drive, so " : " ends it.
      std::string_view rest = m.substr(Prefix(kRollbackImpossible).size());
      r.oldPath = std::string(rest.substr(0, rest.find(Literal(kRollbackImpossible, 1))));
      rollbackFailed = true;
    } else if (StartsWith(m, Prefix(kSwapFailed))) {
      r.outcome = Failed(rollbackFailed);
      r.holders = std::string(Holders(m));
    } else if (StartsWith(m, Prefix(kInternalError))) {
      // The run ends here: exit code 0 once the new tree is in place (only
      // the relaunch was left), otherwise 3 like any failed replacement.
      if (r.outcome != UpdateOutcome::updated) r.outcome = Failed(rollbackFailed);
    } else if (StartsWith(m, Prefix(kSuperseded))) {
      // In a journal shared by several relays the line of an older one may
      // follow the start of the newer one: the newer one's own end counts.
      if (r.outcome == UpdateOutcome::unfinished) r.outcome = UpdateOutcome::superseded;
    } else if (StartsWith(m, Prefix(kProgramsWaitFailed))) {
      r.outcome = UpdateOutcome::waitExceeded;
      programsOutlived = true;
      // "toujours actifs apres 2m0s : helper.exe pid 12, ..." names them last.
      std::string_view rest = m.substr(Prefix(kProgramsWaitFailed).size());
      constexpr std::string_view kBefore = Literal(kProgramsOutlived, 1);
      if (size_t at = rest.find(kBefore); at != std::string_view::npos) {
        r.holders = std::string(rest.substr(at + kBefore.size()));
      }
    } else if (StartsWith(m, Prefix(kWaitFailed)) || StartsWith(m, Prefix(kLockWaitFailed)) ||
               StartsWith(m, Prefix(kLockHeldByOther))) {
      r.outcome = UpdateOutcome::waitExceeded;
    } else if (StartsWith(m, Prefix(kElevationRefused))) {
      r.outcome = UpdateOutcome::elevationRefused;
    }
    if (r.outcome != before) {
      r.outcomeLine = std::string(line);
      toldBy[static_cast<size_t>(r.outcome)] = {r.outcomeLine, r.holders};
    }
  }
  switch (r.outcome) {
    case UpdateOutcome::updated:
      r.exitCode = kExitOk;
      break;
    case UpdateOutcome::archiveRefused:
      r.exitCode = kExitArchiveRefused;
      break;
    case UpdateOutcome::replacementFailed:
    case UpdateOutcome::rollbackImpossible:
      r.exitCode = kExitReplaceFailed;
      break;
    case UpdateOutcome::waitExceeded:
      r.exitCode = kExitWaitExceeded;
      break;
    case UpdateOutcome::elevationRefused:
      r.exitCode = kExitArguments;
      break;
    case UpdateOutcome::superseded:
      r.exitCode = kExitSuperseded;
      break;
    default:
      break;
  }
  if (r.outcome != UpdateOutcome::rollbackImpossible) r.oldPath.clear();
  if (r.outcome != UpdateOutcome::replacementFailed &&
      r.outcome != UpdateOutcome::rollbackImpossible && r.outcome != UpdateOutcome::waitExceeded) {
    r.holders.clear();
  }
  if (r.outcome == UpdateOutcome::unfinished) r.outcomeLine.clear();
  return r;
}

LastUpdate readLastUpdate(TailSource& src, TailLimits limits) {
  LastUpdate none;
  int64_t size = src.Size();
  if (size < 0) {
    none.error = "taille du journal illisible";
    return none;
  }
  limits.chunk = std::max<size_t>(limits.chunk, 1);
  // NTFS brings appends that never reached the disk back after a power cut
  // as NUL bytes of their length.  Trailing ones are passed over, taking
  // nothing of the read's limit; a journal made only of them (up to 16
  // times the limit) holds no run.
  bool cut = false;
  int64_t nuls = 0;
  // The bytes [pos, size) of the file; only complete lines are looked at.
  // NUL bytes inside them end a line: the next run's start line may follow
  // a lost append directly.
  std::string tail;
  int64_t pos = size;
  while (pos > 0 && tail.size() < limits.max) {
    size_t want = std::min({limits.chunk, limits.max - tail.size(), static_cast<size_t>(pos)});
    std::string piece(want, '\0');
    if (!src.ReadAt(pos - static_cast<int64_t>(want), want, piece.data())) {
      // The file shrank under us (rotated, truncated): nothing reliable.
      none.error = "journal raccourci pendant la lecture";
      return none;
    }
    pos -= static_cast<int64_t>(want);
    if (tail.empty()) {
      size_t kept = piece.find_last_not_of('\0');
      size_t zeros = kept == std::string::npos ? want : want - kept - 1;
      cut = cut || zeros > 0;
      nuls += static_cast<int64_t>(zeros);
      piece.resize(want - zeros);
      if (piece.empty()) {
        if (nuls >= 16 * static_cast<int64_t>(limits.max)) break;
        continue;
      }
    }
    std::replace(piece.begin(), piece.end(), '\0', '\n');
    tail.insert(0, piece);

    size_t end = tail.rfind('\n');
    if (end == std::string::npos) continue;
    // A line starts at a line feed, or at the very start of the file; the
    // first bytes of a chunk may be the end of a longer line.
    size_t lastStart = std::string::npos;
    size_t at = pos == 0 ? 0 : tail.find('\n');
    if (pos != 0 && at != std::string::npos) ++at;
    while (at != std::string::npos && at <= end) {
      size_t nl = tail.find('\n', at);
      if (IsStartLine(std::string_view(tail).substr(at, nl - at))) lastStart = at;
      at = nl + 1;
    }
    if (lastStart != std::string::npos) {
      LastUpdate r = classifyRun(std::string_view(tail).substr(lastStart, end + 1 - lastStart));
      // Whatever the lines read say, a run followed by lost appends was cut
      // short and its last lines are lost.
      if (cut) cutShort(r);
      return r;
    }
  }
  if (pos > 0) none.error = "aucun demarrage dans la fin lue du journal";
  return none;
}

}  // namespace qu::launch
