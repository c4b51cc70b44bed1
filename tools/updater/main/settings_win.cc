#include "main/settings.h"
#include "platform/env.h"

namespace qu {

Duration envSeconds(std::string_view name, Duration fallback) {
  return parseSeconds(env::Get(name), fallback);
}

int64_t envBytes(std::string_view name, int64_t fallback) {
  return parseBytes(env::Get(name), fallback);
}

uint64_t envCount(std::string_view name, uint64_t fallback, uint64_t max) {
  return parseCount(env::Get(name), fallback, max);
}

bool envSwitch(std::string_view name, std::string_view on) {
  return parseSwitch(env::Get(name), on);
}

}  // namespace qu
