// Where journal lines go.  The journal writes each line with its date and
// time; tests record the lines.  One call of logf is one whole line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"

namespace qu {

class Log {
 public:
  virtual ~Log() = default;
  // Writes one line whose message is `message`.
  virtual void Line(std::string_view message) = 0;
};

template <class... A>
void logf(Log& log, std::string_view format, const A&... args) {
  log.Line(Sprintf(format, args...));
}

// Keeps the messages, for tests.
class RecordingLog final : public Log {
 public:
  void Line(std::string_view message) override { lines.emplace_back(message); }
  std::vector<std::string> lines;
};

}  // namespace qu
