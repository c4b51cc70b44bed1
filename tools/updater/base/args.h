// The relay's command line: six long options, refused as a whole when the
// update could not safely run on them.  Parsing never prints; the caller
// shows the error and the usage lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qu {

// Every text is held as received, except that `target` loses any trailing
// separators, so that no stage takes the installation directory for its own
// parent.
struct options {
  int64_t pid = 0;
  std::string archive, sha256, target, relaunch, logPath;
};

// `args` are the arguments after the program's name.
Expected<options> parseArgs(const std::vector<std::string>& args);

// The three usage lines, each ending with a line feed.
std::string usage();

// The integer syntax of --pid: optional sign; 0b, 0o, 0x prefixes (either
// case) or a leading 0 for octal; single underscores between digits.  The
// error's message is "parse error" or "value out of range".
Expected<int64_t> parseFlagInt(std::string_view text);

}  // namespace qu
