#include "main/settings.h"
#include "platform/env.h"

namespace qu {

// The one place the relay reads its environment's settings.
RelaySettings settingsFromEnvironment() {
  return readSettings([](std::string_view name) { return env::Get(name); });
}

}  // namespace qu
