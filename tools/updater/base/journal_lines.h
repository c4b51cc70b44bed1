// The journal's vocabulary: the exit codes and the formats of the lines that
// tell how a run went.  The relay writes its lines with these formats; the
// launch library's reader recognises a line by the fixed text before its
// first placeholder, so the two cannot drift apart.
#pragma once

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
// installation still runs and may install (it then starts the application
// itself), or one that ran beside this one already started it.
inline constexpr std::string_view kNoRelaunchOtherRelay =
    "pas de relance : un autre relais met a jour %s";
// An exception escaped a stage.
inline constexpr std::string_view kInternalError = "erreur interne : %v";
// The swap could move neither tree into place: the old one is at the path.
inline constexpr std::string_view kRollbackImpossible =
    "RETOUR ARRIERE IMPOSSIBLE, ancienne version dans %s : %v";

// The message of every refusal of the archive's content; an extraction
// error that begins with it gave exit code 2.
inline constexpr std::string_view kArchiveInvalid = "archive invalide";

// What every refusal of the publisher's signature begins with, after
// kArchiveInvalid and " : ".
inline constexpr std::string_view kSignatureRefused = "signature ";

// The fixed text before a format's first placeholder.
constexpr std::string_view Prefix(std::string_view format) {
  return format.substr(0, format.find('%'));
}

}  // namespace journal_lines
}  // namespace qu
