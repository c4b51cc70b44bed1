#include "launch/launch_rules.h"

#include <string>

#include "base/format.h"
#include "base/winpath.h"
#include "main/args.h"
#include "proc_windows/command_line.h"

namespace qu::launch {
namespace {

// "\\?\C:\a" and "\\.\C:\a" name the same file as "C:\a"; "\\?\UNC\s\h"
// the same as "\\s\h".
std::string Comparable(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return winpath::Clean(winpath::WithoutDevicePrefix(p));
}

// The relay's messages name its options; the caller knows the fields.
struct Field {
  std::string_view option, field;
};
constexpr Field kFields[] = {{"--archive", "archive"},
                             {"--target", "installation"},
                             {"--sha256", "sha256"},
                             {"--relaunch", "relaunch"}};

}  // namespace

bool isInside(std::string_view path, std::string_view dir) {
  std::string p = Comparable(path), d = Comparable(dir);
  if (d.empty() || p.size() < d.size() || !winpath::SameName(p.substr(0, d.size()), d)) {
    return false;
  }
  // "C:\App" holds "C:\App\x" but not "C:\Apps"; a root ends in "\" already.
  return p.size() == d.size() || winpath::IsSep(d.back()) || winpath::IsSep(p[d.size()]);
}

std::string workingDirectory(std::string_view installation) {
  return winpath::Dir(winpath::TrimTrailingSeparators(installation));
}

Expected<std::vector<std::string>> relayArguments(const Request& req, uint64_t pid) {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"relay", &req.relay},       {"archive", &req.archive},
      {"sha256", &req.sha256},     {"installation", &req.installation},
      {"relaunch", &req.relaunch}, {"journal", &req.journal}};
  for (const auto& [name, value] : texts) {
    // A NUL would end the argument early in the system's copy.
    if (value->find('\0') != std::string::npos) return Errorf("%s contient un caractere NUL", name);
  }
  if (!winpath::IsAbs(req.relay)) return Error("relay doit etre un chemin absolu");
  if (!req.journal.empty()) {
    if (!winpath::IsAbs(req.journal)) return Error("journal doit etre un chemin absolu");
  }

  std::vector<std::string> args{Sprintf("--pid=%d", pid), "--archive=" + req.archive,
                                "--sha256=" + req.sha256, "--target=" + req.installation};
  if (!req.relaunch.empty()) args.push_back("--relaunch=" + req.relaunch);
  if (!req.journal.empty()) args.push_back("--log=" + req.journal);

  // The relay's own parser is the judge: an argument list it refuses would
  // end the detached relay at once, with no journal to say why.
  Expected<options> parsed = parseArgs(args);
  if (!parsed) {
    const std::string& m = parsed.error().message();
    for (const Field& f : kFields) {
      if (m.starts_with(f.option)) return Errorf("%s : %v", f.field, parsed.error());
    }
    return Errorf("arguments refuses par le relais : %v", parsed.error());
  }
  if (!req.journal.empty() && isInside(req.journal, parsed->target)) {
    // A file held open inside the installation can keep Windows from
    // renaming it, and the old tree with the journal is deleted anyway.
    return Errorf("journal ne doit pas etre dans l'installation : %s", req.journal);
  }
  return args;
}

std::string argumentLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line += ' ';
    line += quoteArgument(a);
  }
  return line;
}

std::string commandLine(std::string_view relay, const std::vector<std::string>& args) {
  return quoteArgument(relay) + " " + argumentLine(args);
}

}  // namespace qu::launch
