#include "main/settings.h"
#include "platform/env.h"

namespace qu {

Duration envSeconds(std::string_view name, Duration fallback) {
  return parseSeconds(env::Get(name), fallback);
}

int64_t envBytes(std::string_view name, int64_t fallback) {
  return parseBytes(env::Get(name), fallback);
}

}  // namespace qu
