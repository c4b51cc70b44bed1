// Hostile requests against the launcher's reader, and what it read back
// through the answers: no crash, no leak, and every answer ASCII JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/protocol.h"

namespace {

void CheckAscii(const std::string& answer) {
  for (char c : answer) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto start = qu::launcher::ParseStart(text);
  if (start) {
    // The record's texts go back out as a caller would see them.
    quarnel_updater::LaunchResult r;
    r.status = quarnel_updater::LaunchStatus::invalid;
    r.message = start->launch.relay.string() + start->launch.sha256;
    CheckAscii(qu::launcher::StartAnswer(r));
  } else {
    CheckAscii(qu::launcher::InvalidAnswer(qu::launcher::Command::start, start.error().message()));
  }
  auto journal = qu::launcher::ParseLastUpdate(text);
  quarnel_updater::LastUpdate u;
  u.firstLine = std::string(text);
  if (journal) u.lastLine = journal->string();
  CheckAscii(qu::launcher::LastUpdateAnswer(u));
  return 0;
}
