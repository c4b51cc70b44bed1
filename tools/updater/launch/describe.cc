// The English sentences an application shows its user for a launch status
// or an update outcome; the journal and the launch messages stay French.
#include "quarnel_updater/launch.h"
#include "quarnel_updater/outcome.h"

#include <string>
#include <string_view>

#include "base/journal_lines.h"
#include "launch/journal_tail.h"

#include "base/journal_lines.h"

namespace quarnel_updater {

// Each status returns a string literal with static storage, so the pointer stays valid and must
// not be freed; the switch has no default, so a value outside the four enumerators (such as a cast
// 99) leaves it and reaches the generic sentence below, never a null pointer.
const char* Describe(LaunchStatus status) {
  switch (status) {
    case LaunchStatus::started:
      return "The update has started: the application must now close so that it can be installed.";
    case LaunchStatus::invalid:
      return "The update was not started: its settings are wrong (a path, the digest or the "
             "journal).";
    case LaunchStatus::declined:
      return "The update was not started: permission to change the installation was refused.";
    case LaunchStatus::failed:
      return "The update could not be started: Windows could not run the updater.";
  }
  // Reached only by a value that is not one of the four enumerators.
  return "The update could not be started.";
}

// Works like the LaunchStatus overload: one literal per outcome, each sentence distinct, with the
// fallback below for any value outside the enum.
const char* Describe(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::noRun:
      return "No update has run.";
    case UpdateOutcome::unfinished:
      return "An update is still running, or was interrupted before it finished.";
    case UpdateOutcome::updated:
      return "The update was installed.";
    case UpdateOutcome::archiveRefused:
      return "The update was not installed: the downloaded file is damaged or not the expected "
             "one. Nothing was changed.";
    case UpdateOutcome::replacementFailed:
      return "The update could not be installed; the previous version is still installed.";
    case UpdateOutcome::rollbackImpossible:
      return "The update failed and the previous version could not be put back in place; it "
             "was kept in another folder.";
    case UpdateOutcome::waitExceeded:
      return "The update was not installed: the application did not close in time. Nothing "
             "was changed.";
    case UpdateOutcome::elevationRefused:
      return "The update was not installed: it was started with administrator rights for a "
             "folder that standard users can change. Nothing was changed.";
    case UpdateOutcome::superseded:
      return "A newer update started after this one replaced it; this one was not installed.";
  }
  // Out-of-range outcomes land here; this sentence differs from every outcome's own.
  return "The outcome of the last update is unknown.";
}

}  // namespace quarnel_updater

namespace qu::launch {

// Gives the detailed sentence for a wait that ran out, or nullptr so that the caller falls back to
// the outcome's generic sentence; nullptr also comes back for any other outcome and for an outcome
// line whose message matches none of the three prefixes.
const char* describeWaitExceeded(const quarnel_updater::LastUpdate& update) {
  namespace lines = qu::journal_lines;
  if (update.outcome != quarnel_updater::UpdateOutcome::waitExceeded) return nullptr;
  std::string_view message;
  // An outcome line that splitJournalLine cannot split into its message gives nullptr rather than
  // a guess.
  if (!qu::launch::splitJournalLine(update.outcomeLine, &message)) return nullptr;
  // The prefixes are tried in this order and the first that matches decides; each is compared
  // against the message alone, after the line's leading part.
  if (message.starts_with(lines::Prefix(lines::kProgramsWaitFailed))) {
    return "The update was not installed: other programs of the application were still "
           "running. Nothing was changed.";
  }
  if (message.starts_with(lines::Prefix(lines::kLockWaitFailed))) {
    return "The update was not installed: another update of the application was still being "
           "installed. Nothing was changed.";
  }
  if (message.starts_with(lines::Prefix(lines::kLockHeldByOther))) {
    return "The update was not installed: another program kept the installation locked. "
           "Nothing was changed.";
  }
  return nullptr;
}

}  // namespace qu::launch

namespace quarnel_updater {

// Picks the sentence in this order of priority: a signature refusal, then the programs that held
// the installation, then the detailed reason for a wait that ran out, and last the outcome's fixed
// sentence.
std::string Describe(const LastUpdate& update) {
  if (update.outcome == UpdateOutcome::archiveRefused) {
    using namespace qu::journal_lines;
    // Builds the exact text of a refused signature, the refusal prefix, the invalid-archive text,
    // " : " and the signature text; any other refusal of the archive gets the generic
    // archiveRefused sentence.
    const std::string refused = std::string(Prefix(kArchiveRefused)) +
                                std::string(kArchiveInvalid) + " : " +
                                std::string(kSignatureRefused);
    // This is a substring search anywhere in outcomeLine, so the text need not start the line.
    if (update.outcomeLine.find(refused) != std::string::npos) {
      return "The update was not installed: the downloaded file is not signed by the "
             "application's publisher. Nothing was changed.";
    }
  }
  // Holders change the sentence only for these three outcomes; for any other outcome, such as
  // updated, a non-empty holders list is ignored and the steps below run.
  if (!update.holders.empty()) {
    const std::string because =
        "because these programs were using the application's files: " + update.holders;
    if (update.outcome == UpdateOutcome::replacementFailed) {
      return "The update could not be installed " + because +
             "; the previous version is still installed.";
    }
    // With holders, this sentence wins over the line-based detail of describeWaitExceeded, which
    // is reached only when holders is empty.
    if (update.outcome == UpdateOutcome::waitExceeded) {
      return "The update was not installed because these programs of the application were "
             "still running: " +
             update.holders + ". Nothing was changed.";
    }
    if (update.outcome == UpdateOutcome::rollbackImpossible) {
      return "The update failed " + because +
             ", and the previous version could not be put back in place; it was kept in "
             "another folder.";
    }
  }
  if (const char* why = qu::launch::describeWaitExceeded(update)) return why;
  return Describe(update.outcome);
}

}  // namespace quarnel_updater
