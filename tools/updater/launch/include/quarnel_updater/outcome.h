// What the last update did, read from the relay's journal at the next start
// of the application.  Portable: it reads the file and nothing else.
#pragma once

#include <filesystem>
#include <string>

namespace quarnel_updater {

enum class UpdateOutcome {
  noRun,               // no journal, or no start line in its tail
  unfinished,          // the last run has no final line, or the journal ends in NUL bytes
                       // (a power cut lost its last lines): still running, or cut short
  updated,             // exit 0: the new version is in place
  archiveRefused,      // exit 2: the installation was not touched
  replacementFailed,   // exit 3: the old version is (back) in place
  rollbackImpossible,  // exit 3: the old version is at oldPath, not in place
  waitExceeded,        // exit 4: the application did not exit in time; nothing touched
  elevationRefused,    // exit 1: elevated on an installation that standard users can change;
                       // nothing touched (update it without elevation)
  superseded,          // exit 5: a relay started later for the installation installs its
                       // newer update; this one installed nothing
};

struct LastUpdate {
  UpdateOutcome outcome = UpdateOutcome::noRun;
  int exitCode = -1;  // the relay's exit code for this outcome; -1 if unknown
  // The relay started the relaunch program, after an update or, when asked
  // (RelayLaunch::relaunchOnFailure), after a failure that left the previous
  // version in place (archiveRefused, replacementFailed, or waitExceeded when
  // only the installation's other programs outlived the span).
  bool relaunchStarted = false;
  std::string oldPath;  // rollbackImpossible: where the old version is
  // The processes that held the installation when the replacement was
  // refused, or that still ran from it when the wait ran out
  // (waitExceeded), as the journal names them ("app.exe pid 123,
  // helper.exe pid 456"); empty when it names none.
  std::string holders;
  // The run's start line and its last complete line, whole (date included,
  // no line feed), UTF-8.
  std::string firstLine, lastLine;
  // The line that told the outcome, whole: the last line, or the line
  // before the relaunch's when the run ended by starting the application.
  // Empty for noRun and unfinished.
  std::string outcomeLine;
  std::string error;  // why the journal could not be read (outcome noRun)
};

// Reads only the tail of the journal that holds its last run: backwards
// from the end in chunks until a start line, at most 1 MiB.  A last line
// without its line feed is still being written, or was cut short: it does
// not count.  A missing journal gives noRun with no error.
LastUpdate ReadLastUpdate(const std::filesystem::path& journal);

const char* OutcomeName(UpdateOutcome outcome);

// One line of plain English for the user, such as "The update could not be
// installed; the previous version is still installed."  The journal's lines
// are the relay's own French texts, for a log or a support request.
const char* Describe(UpdateOutcome outcome);

// The same for a whole run, naming the programs that kept the update from
// being installed when the journal names them: "The update could not be
// installed because these programs were using the application's files:
// app.exe pid 123, helper.exe pid 456; the previous version is still
// installed."
std::string Describe(const LastUpdate& update);

}  // namespace quarnel_updater
