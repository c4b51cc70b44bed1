// Shared by the process tests: the helper programs and starting them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/handle.h"

namespace qu::proctest {

// The helper program `name`, built next to the test executable.
std::string HelperPath(std::string_view name);

// A process the test started itself, so that its id is one the Windows side
// knows.
struct Started {
  uint32_t pid = 0;
  win::UniqueHandle process;
};

// Starts `program` with `args` (already quoted); fails the test if it
// cannot.
Started Start(const std::string& program, const std::string& args);

// Milliseconds since `start_ns` on the system's monotonic clock.
int64_t MillisSince(int64_t start_ns);

}  // namespace qu::proctest
