/*
 * Answers one launcher request. A start request is parsed and passed to startRelay with the
 * caller's pid, and a last-update request has its journal read. Any refused request gets an
 * invalid answer with exit code 1.
 */
#include "launcher/run.h"

#include "quarnel_updater/outcome.h"

namespace qu::launcher {

Answer Respond(Command command, std::string_view request, launch::ProcessStarter& starter) {
  if (command == Command::start) {
    Expected<StartRequest> req = ParseStart(request);
    if (!req) return {InvalidAnswer(command, req.error().message()), 1};
    // The relay waits for the caller, not for this short-lived process.
    quarnel_updater::LaunchResult result = launch::startRelay(req->launch, req->pid, starter);
    return {StartAnswer(result), ExitCode(result.status)};
  }
  Expected<std::filesystem::path> journal = ParseLastUpdate(request);
  if (!journal) return {InvalidAnswer(command, journal.error().message()), 1};
  // An absent or null journal leaves the path empty, which ParseLastUpdate accepts, so it is
  // refused here.
  if (journal->empty()) return {InvalidAnswer(command, "journal est requis"), 1};
  return {LastUpdateAnswer(quarnel_updater::ReadLastUpdate(*journal)), 0};
}

}  // namespace qu::launcher
