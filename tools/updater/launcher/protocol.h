// The launcher's protocol: a launch record or a journal's name as one JSON
// object (UTF-8) in, one JSON object out.  Portable: it reads text and
// writes text, so that it is tested and fuzzed natively too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "quarnel_updater/launch.h"
#include "quarnel_updater/outcome.h"

namespace qu::launcher {

// The most a request may hold; a record is a few kilobytes at most.
inline constexpr size_t kMaxRequestBytes = 1 << 20;

enum class Command { start, lastUpdate };

// "start" or "last-update".
std::optional<Command> CommandNamed(std::string_view name);

struct StartRequest {
  quarnel_updater::RelayLaunch launch;
  uint32_t pid = 0;  // the process the relay waits for: the caller
};

// Reads a start request: every field of RelayLaunch under its own name,
// and "pid".  A field left out or null keeps RelayLaunch's default; an
// unknown field, a field given twice, a value of the wrong type, or a text
// that is not JSON is refused, naming the field.  The values themselves are
// StartRelay's to check.
Expected<StartRequest> ParseStart(std::string_view json);

// Reads a last-update request: {"journal": "..."}.
Expected<std::filesystem::path> ParseLastUpdate(std::string_view json);

// The answers, one line each, ASCII only (every other character escaped).
std::string StartAnswer(const quarnel_updater::LaunchResult& result);
std::string LastUpdateAnswer(const quarnel_updater::LastUpdate& update);
// A request that could not be read or was refused: status "invalid", in a
// start answer's form for a start.
std::string InvalidAnswer(std::optional<Command> command, std::string_view message);

// The launcher's exit code for a start's status: 0 started, 1 invalid,
// 2 declined, 3 failed (the C interface's QU_* values).  A last-update
// answer exits with 0, or 1 when its request was refused.
int ExitCode(quarnel_updater::LaunchStatus status);

}  // namespace qu::launcher
