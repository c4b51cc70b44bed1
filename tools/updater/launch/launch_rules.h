// What StartRelay checks and builds before it starts anything, on UTF-8
// text with no system call, so that it is tested natively too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qu::launch {

// RelayLaunch's fields as UTF-8.
struct Request {
  std::string relay, archive, sha256, installation, relaunch, journal;
};

// The relay's arguments after its name, each as "--name=value" (a value
// that begins with a dash cannot be taken for an option), with --log
// whenever a journal is named.  Fails, naming the field, when a path is not
// absolute by the relay's own rule, a field holds a NUL, the digest is not
// 64 hexadecimal digits, the installation is a volume root, or the journal
// lies inside the installation; whatever this accepts the relay's own
// parser accepts too.
Expected<std::vector<std::string>> relayArguments(const Request& req, uint64_t pid);

// The arguments quoted by the rules CommandLineToArgvW reads, separated by
// spaces: the parameters ShellExecuteExW takes.
std::string argumentLine(const std::vector<std::string>& args);

// The command line CreateProcessW gets: the relay's path, then argumentLine.
std::string commandLine(std::string_view relay, const std::vector<std::string>& args);

// Where the relay starts: the installation's parent, which the relay moves
// to anyway, lies outside the installation and exists whenever an update
// can succeed.
std::string workingDirectory(std::string_view installation);

// True when `path` is `dir` or lies below it, compared after lexical
// cleaning ("." and ".." applied), with letter case ignored and a leading
// "\\?\" or "\\.\" disregarded.
bool isInside(std::string_view path, std::string_view dir);

}  // namespace qu::launch
