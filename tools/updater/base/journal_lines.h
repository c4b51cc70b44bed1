// The journal's vocabulary: the exit codes and the formats of the lines that
// tell how a run went.  The relay writes its lines with these formats; the
// launch library's reader recognises a line by the fixed text before its
// first placeholder, so the two cannot drift apart.
#pragma once

#include <cstddef>
#include <string_view>

namespace qu {

// Exit codes.
enum ExitCode : int {
  kExitOk = 0,
  kExitArguments = 1,
  kExitArchiveRefused = 2,
  kExitReplaceFailed = 3,
  kExitWaitExceeded = 4,
  // A relay started later for the same installation prepared its update:
  // this one installed nothing.
  kExitSuperseded = 5,
};

namespace journal_lines {

inline constexpr std::string_view kStart = "demarrage : pid=%d archive=%s cible=%s relance=%q";
// An elevated relay on an installation that others than administrators can
// change: nothing is touched.
inline constexpr std::string_view kElevationRefused = "relais eleve refuse : %v";
inline constexpr std::string_view kWaitFailed = "attente du processus %d : %v";
inline constexpr std::string_view kWaitEnded = "processus %d termine";
// Programs of the installation other than the application still ran when
// the wait span ran out.
inline constexpr std::string_view kProgramsWaitFailed =
    "attente des programmes de l'installation : %v";
// Another relay kept the installation for longer than the wait span.
inline constexpr std::string_view kLockWaitFailed =
    "attente de l'autre relais : toujours actif apres %v";
// A program that is not a relay kept the installation's lock for longer than
// the wait span.
inline constexpr std::string_view kLockHeldByOther =
    "verrou de l'installation tenu par un autre programme, toujours pris apres %v";
// A relay started later for the installation prepared its update: this one
// steps aside.
inline constexpr std::string_view kSuperseded =
    "remplace par un relais plus recent, rien n'est installe dans %s";
// The digest or the inspection refused the archive.
inline constexpr std::string_view kArchiveRefused = "archive refusee : %v";
inline constexpr std::string_view kExtractionFailed = "extraction : %v";
inline constexpr std::string_view kSwapFailed = "remplacement impossible : %v";
inline constexpr std::string_view kInPlace = "mise a jour en place : %s";
inline constexpr std::string_view kRelaunchFailed = "relance de %s : %v";
inline constexpr std::string_view kRelaunched = "relance : %s";
// After a failure, with the relaunch asked for: another relay for the
// installation (that pid) still runs and may install (it then starts the
// application itself), or started it after this one started.
inline constexpr std::string_view kNoRelaunchOtherRelay =
    "pas de relance : un autre relais (pid %d) met a jour %s";
// After this relay's update was put in place: a relay started later has
// taken over and starts the application once its own update is in place.
inline constexpr std::string_view kNoRelaunchLaterRelay =
    "pas de relance : un relais plus recent (pid %d) met a jour %s";
// An exception escaped a stage.
inline constexpr std::string_view kInternalError = "erreur interne : %v";
// The swap could move neither tree into place: the old one is at the path.
inline constexpr std::string_view kRollbackImpossible =
    "RETOUR ARRIERE IMPOSSIBLE, ancienne version dans %s : %v";

// Lines the stages write on the way, which tell no outcome.
//
// This relay could not use the relays' file beside the installation: it
// goes on alone.
inline constexpr std::string_view kRelayOrderNotKept = "ordre des relais non garanti : %v";
// Written only when other relays for the installation run beside this one
// (relays/relays.h), so that a journal they share can be read run by run:
// this relay's own process id, right after its start line, and its last
// line, which tells its exit code and whether it started the application.
inline constexpr std::string_view kRelayPid = "relais : pid=%d";
inline constexpr std::string_view kRelayEnd = "fin du relais : pid=%d code=%d relance=%s";
inline constexpr std::string_view kRelayEndRelaunched = "oui";
inline constexpr std::string_view kRelayEndNotRelaunched = "non";
// Waits for another relay, each written once per relay waited for: one
// started later is still preparing; one has the installation; one started
// later prepared and is putting its update in place.
inline constexpr std::string_view kAwaitingLaterRelay =
    "attente de la preparation d'un relais plus recent (pid %d) pour %s";
inline constexpr std::string_view kOtherRelayUpdating =
    "un autre relais (pid %d) met a jour %s, attente";
inline constexpr std::string_view kAwaitingSuperseder =
    "un relais plus recent (pid %d) installe %s, attente";
// The relays' table is kept locked by a program that is not a relay.
inline constexpr std::string_view kLockHeldByOtherWaiting =
    "verrou de %s tenu par un autre programme, attente";
// The relay waited for above ended before its update was in place: this one
// installs its own.
inline constexpr std::string_view kTakeOver =
    "le relais plus recent (pid %d) a fini sans mise a jour en place : reprise pour %s";
// A relay ended in the middle of its swap: the installation is put back
// (the old tree at the target when it is missing, no TARGET.old), and how
// that failed.
inline constexpr std::string_view kRepair =
    "relais arrete pendant la bascule de %s : remise en etat";
inline constexpr std::string_view kRepairFailed = "remise en etat de %s : %v";
// Programs of the installation still run once the application has ended.
inline constexpr std::string_view kProgramsStillOpen =
    "programmes de l'installation encore ouverts, attente : %s";
// A fresh directory an ended run left beside the installation.
inline constexpr std::string_view kLeftoverRemoved =
    "reste d'une execution interrompue supprime : %s";
// A tree that could not be removed whole (an old installation, a leftover).
inline constexpr std::string_view kCleanupFailed = "menage de %s : %v";
// A refused rename, retried.
inline constexpr std::string_view kRenameRetried = "renommage %s -> %s : %v, nouvel essai dans %v";
// The old installation is back at the installation's path.
inline constexpr std::string_view kOldTreeBack = "ancienne version remise en place";
// The relay's executable moved out of the installation for the swap, and
// back into the old one after a failure.
inline constexpr std::string_view kDisentangleFailed = "exil de l'exe du relais : %v";
inline constexpr std::string_view kDisentangled =
    "exe du relais exile en %s le temps de la bascule";
inline constexpr std::string_view kDisentangleUndoFailed = "retour de l'exe du relais : %v";
inline constexpr std::string_view kDisentangleUndone = "exe du relais remis en %s";

// Parts of errors the reader takes apart again.
//
// The processes that hold a tree, after a refused rename or removal:
// "... (utilise par a.exe pid 1, b.exe pid 2)".
inline constexpr std::string_view kHeldBy = "%w (utilise par %s)";
// Programs of the installation that outlived the wait span, named last.
inline constexpr std::string_view kProgramsOutlived = "toujours actifs apres %v : %s";

// The message of every refusal of the archive's content; an extraction
// error that begins with it gave exit code 2.
inline constexpr std::string_view kArchiveInvalid = "archive invalide";

// A line's date and time, local: "YYYY/MM/DD HH:MM:SS " (the year in at
// least four digits), then the message.
inline constexpr char kTimestamp[] = "%04d/%02d/%02d %02d:%02d:%02d ";

// What every refusal of the publisher's signature begins with, after
// kArchiveInvalid and " : ".
inline constexpr std::string_view kSignatureRefused = "signature ";

// The fixed text before a format's first placeholder.
constexpr std::string_view Prefix(std::string_view format) {
  return format.substr(0, format.find('%'));
}

// The fixed text between a format's placeholder number `n` (from 1) and the
// next one, or the format's end: Literal("%v : %s", 1) is " : ".
constexpr std::string_view Literal(std::string_view format, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = format.find('%', at);
    if (at == std::string_view::npos) return {};
    at += 2;  // the verb, one letter
  }
  return Prefix(format.substr(at));
}

}  // namespace journal_lines
}  // namespace qu
