// Starting quarnel_updater.exe from an application that is about to exit.
//
//   quarnel_updater::RelayLaunch l;
//   l.relay = dir / L"quarnel_updater.exe";
//   l.archive = download;            // outside the installation
//   l.sha256 = manifest.sha256;      // from a source you trust
//   l.installation = dir;
//   l.relaunch = dir / L"app.exe";
//   l.journal = localAppData / L"App" / L"update.log";
//   if (auto r = quarnel_updater::StartRelay(l)) quitNow();
//   else showError(Describe(r.status));  // r.message: for a log
//
// The relay prepares the update (digest, checks, unpacking) while it waits
// for this process to end, and swaps once it has.  Either exit promptly
// once it is started, or give `wait` a long span and keep running: the
// update is then installed at the next exit.  Windows only.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quarnel_updater {

struct RelayLaunch {
  std::filesystem::path relay;         // quarnel_updater.exe, absolute
  std::filesystem::path archive;       // the ZIP of the new installation, absolute
  std::string sha256;                  // its SHA-256, 64 hexadecimal digits
  std::filesystem::path installation;  // the installation directory, absolute
  std::filesystem::path relaunch;      // program to start afterwards; empty: none
  // Journal file, absolute and outside the installation; empty: none (the
  // detached relay's standard error goes nowhere, so give one).
  std::filesystem::path journal;
  // Start the relay through the "runas" verb: one consent prompt, for an
  // installation this user cannot write (under Program Files).  The journal
  // must then lie where standard users cannot write, such as beside the
  // installation in its parent; one under the user's profile is refused.
  bool elevate = false;
  // How long the relay waits for this process to end (its
  // QUARNEL_UPDATER_WAIT_SECONDS); empty: the relay's default, 120 s unless
  // this process's environment sets that variable.  Hours or days stage an
  // update for the application's next exit; a span longer than the relay
  // can count (about 292 years, seconds::max() included) is given as that.
  std::optional<std::chrono::seconds> wait;
  // When the update fails after this process has ended and the previous
  // version is still in place (the archive refused, the replacement
  // impossible, or the installation's other programs outliving the wait
  // once this process has ended), start `relaunch` anyway, so that the user gets the
  // application back (the relay's QUARNEL_UPDATER_RELAUNCH_ON_FAILURE=1).
  // ReadLastUpdate then tells the failure and relaunchStarted.  false: the
  // relay's default (nothing started after a failure) unless this process's
  // environment sets that variable.
  bool relaunchOnFailure = false;
  // The most entries the archive may hold, from 1 to 1,000,000 (the relay's
  // QUARNEL_UPDATER_MAX_ENTRIES); empty: the relay's default, 10,000, unless
  // this process's environment sets that variable.
  std::optional<unsigned long> maxEntries;
  // The archive's detached signature, absolute, for a relay that carries
  // its publisher's keys (the relay's QUARNEL_UPDATER_SIGNATURE); empty:
  // the archive's path with ".sig" appended.  A relay with keys installs
  // only an archive signed by one of them, so StartRelay refuses the record
  // when that relay's signature file is missing, is not a file, or is not
  // a signature at all.  A relay without keys ignores it.
  std::filesystem::path signature;
};

enum class LaunchStatus {
  started,   // the relay runs; exit now
  invalid,   // a field of RelayLaunch is wrong; nothing was started
  declined,  // the user declined the elevation prompt; nothing was started
  failed,    // Windows could not start the relay
};

struct LaunchResult {
  LaunchStatus status = LaunchStatus::failed;
  std::string message;               // UTF-8; names the field when invalid
  unsigned long relayProcessId = 0;  // when started (0 if Windows did not say)
  explicit operator bool() const { return status == LaunchStatus::started; }
};

// Checks `launch`, then starts the relay for this process's id: detached,
// in its own process group, out of this process's job where the job allows
// it, with no handle inherited and the installation's parent directory as
// its working directory.  Every handle it gets is closed before it returns.
LaunchResult StartRelay(const RelayLaunch& launch);

// One line of plain English for the user, such as "The update could not be
// started: Windows could not run the updater."  LaunchResult::message is
// the relay's own French text, for a log or a support request.
const char* Describe(LaunchStatus status);

}  // namespace quarnel_updater
