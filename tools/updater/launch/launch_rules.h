// What StartRelay checks and builds before it starts anything, on UTF-8
// text with no system call, so that it is tested natively too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qu::launch {

// RelayLaunch's fields as UTF-8.
struct Request {
  std::string relay, archive, sha256, installation, relaunch, journal;
  bool elevate = false;
  std::string signature = {};  // empty: beside the archive
};

// What the system knows about the request's paths, which their text alone
// does not tell: the name behind a link, an 8.3 alias or another spelling,
// and where the user's own folders are.
class PathFacts {
 public:
  virtual ~PathFacts() = default;
  // The path of an existing file or directory as the system names it, with
  // every link and alias on its way resolved; fails when it cannot be opened.
  virtual Expected<std::string> FinalPath(std::string_view path) = 0;
  // The folders of this user's profile that the user can write: the profile,
  // local application data, temporary files.
  virtual std::vector<std::string> UserFolders() = 0;
  // The names of this computer that a UNC path can give as its server.
  virtual std::vector<std::string> ComputerNames() = 0;
};

// The relay's arguments after its name, each as "--name=value" (a value
// that begins with a dash cannot be taken for an option), with --log
// whenever a journal is named.  Fails, naming the field, when a path holds
// a control character or a device name, is not absolute by the relay's own
// rule, holds ":" past its volume, goes through the system's namespace other
// than as "\\?\X:\" or "\\?\UNC\", or holds "." or ".." after "\\?\", the digest is not 64
// hexadecimal digits, the installation is a volume root, the journal lies inside the installation
// or its ".old" sibling or is the archive (by text and by the final paths of what exists), or an
// elevated relay would write its journal under the user's profile; whatever this accepts the
// relay's own parser accepts too.
Expected<std::vector<std::string>> relayArguments(const Request& req, uint64_t pid,
                                                  PathFacts& facts);

// The arguments quoted by the rules CommandLineToArgvW reads, separated by
// spaces: the parameters ShellExecuteExW takes.
std::string argumentLine(const std::vector<std::string>& args);

// The command line CreateProcessW gets: the relay's path, then argumentLine.
std::string commandLine(std::string_view relay, const std::vector<std::string>& args);

// Where the relay starts: the installation's parent, which the relay moves
// to anyway, lies outside the installation and exists whenever an update
// can succeed.
std::string workingDirectory(std::string_view installation);

// The signature file that a relay whose executable holds `relayImage` will
// look for: `signature` when given, else the archive's path with ".sig";
// empty when the relay carries no keys.  Fails when the relay's key slot is
// damaged (the relay would refuse every archive).
Expected<std::string> signatureToCheck(std::span<const uint8_t> relayImage,
                                       std::string_view archive, std::string_view signature);

// The element of `path` (past its volume) that Windows takes for a device
// ("nul.log", "COM1"); empty when there is none.
std::string deviceElement(std::string_view path);

}  // namespace qu::launch
