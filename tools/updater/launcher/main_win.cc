// quarnel_updater_launcher.exe: StartRelay and ReadLastUpdate for programs
// that start programs rather than load a DLL.
//
//   quarnel_updater_launcher start [FILE]         a launch record
//   quarnel_updater_launcher last-update [FILE]   {"journal": "..."}
//
// The request is one JSON object (UTF-8) read from FILE, or from standard
// input when FILE is absent or "-"; the answer is one JSON line on standard
// output, and the exit code tells it too: 0 started (or read), 1 invalid,
// 2 declined, 3 failed.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/format.h"
#include "launch/launch_start.h"
#include "launcher/protocol.h"
#include "launcher/run.h"
#include "platform/win32.h"

namespace {

constexpr char kUsage[] = "usage : quarnel_updater_launcher start|last-update [FICHIER|-]";

// The whole of `f`, or an error once it passes the request's bound.
qu::Expected<std::string> ReadAll(FILE* f) {
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
    if (out.size() > qu::launcher::kMaxRequestBytes) {
      return qu::Error(qu::Sprintf("requete de plus de %d octets", qu::launcher::kMaxRequestBytes));
    }
  }
  if (std::ferror(f)) return qu::Error(std::string("lecture : ") + std::strerror(errno));
  return out;
}

int Answer(const std::string& json, int code) {
  std::string line = json + "\n";
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    return 3;
  }
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::optional<qu::launcher::Command> command;
  if (argc >= 2) command = qu::launcher::CommandNamed(qu::win::Narrow(argv[1]));
  if (!command || argc > 3) {
    std::fprintf(stderr, "%s\n", kUsage);
    return Answer(qu::launcher::InvalidAnswer(std::nullopt, kUsage), 1);
  }
  qu::Expected<std::string> request = qu::Error("");
  if (argc == 3 && std::wcscmp(argv[2], L"-") != 0) {
    FILE* f = _wfopen(argv[2], L"rb");
    if (!f) {
      return Answer(qu::launcher::InvalidAnswer(
                        command, qu::Sprintf("ouverture de %s : %s", qu::win::Narrow(argv[2]),
                                             std::strerror(errno))),
                    1);
    }
    request = ReadAll(f);
    std::fclose(f);
  } else {
    request = ReadAll(stdin);
  }
  if (!request) return Answer(qu::launcher::InvalidAnswer(command, request.error().message()), 1);
  qu::launcher::Answer a = qu::launcher::Respond(*command, *request, qu::launch::systemStarter());
  return Answer(a.json, a.exitCode);
}
