#include "launch/launch_rules.h"

#include <algorithm>
#include <string>

#include "archive/signature.h"
#include "base/args.h"
#include "base/ascii.h"
#include "base/beside_names.h"
#include "base/format.h"
#include "base/winpath.h"
#include "proc_windows/command_line.h"

namespace qu::launch {
namespace {

std::string Backslashed(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

// Calls `f` with each element of a clean path past its volume name.
template <class F>
void ForEachElement(std::string_view clean, F f) {
  size_t at = winpath::VolumeNameLen(clean);
  while (at < clean.size()) {
    if (winpath::IsSep(clean[at])) {
      ++at;
      continue;
    }
    size_t end = clean.find('\\', at);
    if (end == std::string_view::npos) end = clean.size();
    f(clean.substr(at, end - at));
    at = end;
  }
}

// The path with its deepest existing ancestor replaced by the system's
// name for it; empty when no ancestor can be opened.
std::string Resolved(std::string_view path, PathFacts& facts) {
  std::string p = winpath::Clean(winpath::WithoutDevicePrefix(Backslashed(path)));
  std::string below;  // the elements under `p`, "\"-separated
  for (;;) {
    if (Expected<std::string> final = facts.FinalPath(p)) return winpath::Join(*final, below);
    std::string parent = winpath::Dir(p);
    if (parent.size() >= p.size()) return {};
    std::string base = winpath::Base(p);
    below = below.empty() ? base : base + "\\" + below;
    p = std::move(parent);
  }
}

// "\\localhost\C$\x" is "C:\x" reached through the network: the system
// names it as a network path, so its final path does not tell.  The local
// path of an administrative share of this computer; empty for any other.
std::string LocalPathOfShare(std::string_view path, PathFacts& facts) {
  std::string p = winpath::Clean(winpath::WithoutDevicePrefix(Backslashed(path)));
  size_t volume = winpath::VolumeNameLen(p);
  if (volume < 2 || !p.starts_with("\\\\")) return {};
  std::string_view unc = std::string_view(p).substr(2, volume - 2);
  size_t cut = unc.find('\\');
  if (cut == std::string_view::npos) return {};
  std::string_view server = unc.substr(0, cut), share = unc.substr(cut + 1);
  if (share.size() != 2 || share[1] != '$' || !ascii::IsLetter(share[0])) {
    return {};
  }
  std::vector<std::string> names = facts.ComputerNames();
  names.insert(names.end(), {"localhost", "127.0.0.1", "0--1.ipv6-literal.net", "[::1]", "."});
  for (const std::string& n : names) {
    if (!n.empty() && winpath::SameName(server, n)) {
      return std::string(1, ascii::Upper(share[0])) + ":\\" +
             p.substr(std::min(volume + 1, p.size()));
    }
  }
  return {};
}

// The comparable spellings of a path: by its text, by the final path of
// what exists of it, and by its local path when it is a local disk
// reached through an administrative share.
std::vector<std::string> Spellings(std::string_view path, PathFacts& facts) {
  std::vector<std::string> out{winpath::Comparable(path)};
  if (std::string r = Resolved(path, facts); !r.empty()) out.push_back(winpath::Comparable(r));
  if (std::string local = LocalPathOfShare(path, facts); !local.empty()) {
    out.push_back(winpath::Comparable(local));
    if (std::string r = Resolved(local, facts); !r.empty()) out.push_back(winpath::Comparable(r));
  }
  return out;
}

bool InsideAny(const std::vector<std::string>& paths, const std::vector<std::string>& dirs) {
  for (const std::string& p : paths) {
    for (const std::string& d : dirs) {
      if (winpath::IsInside(p, d)) return true;
    }
  }
  return false;
}

// The relay's messages name its options; the caller knows the fields.
struct Field {
  std::string_view option, field;
};
constexpr Field kFields[] = {{"--archive", "archive"},
                             {"--target", "installation"},
                             {"--sha256", "sha256"},
                             {"--relaunch", "relaunch"}};

// Spellings that the text comparisons cannot see through, or that the
// relay would not take as Windows does.
Status CheckPathForm(std::string_view name, const std::string& value) {
  const std::string p = Backslashed(value);
  const size_t volume = winpath::VolumeNameLen(p);
  const bool device = p.starts_with("\\\\?\\") || p.starts_with("\\\\.\\");
  if (device) {
    // Past "\\?\" only a drive or a share: GLOBALROOT, Volume{...}, pipes
    // and the other objects of the system's namespace name places that no
    // text rule can compare with the installation.
    std::string_view v = std::string_view(p).substr(0, volume);
    bool drive = p[2] == '?' && v.size() == 6 && ascii::IsLetter(v[4]) && v[5] == ':';
    bool share = p[2] == '?' && v.size() > 8 && winpath::SameName(v.substr(4, 4), "UNC\\");
    if (!drive && !share) {
      return Errorf(
          "%s ne doit pas passer par l'espace de noms du systeme (seuls \\\\?\\X:\\ et "
          "\\\\?\\UNC\\ sont admis) : %s",
          name, value);
    }
  }
  // No Windows name holds one: past the volume it names a stream or a
  // stream type ("u.zip::$DATA" is the file itself, "App::$INDEX_ALLOCATION"
  // the directory).
  if (p.find(':', volume) != std::string::npos) {
    return Errorf("%s contient \":\" hors du nom de volume : %s", name, value);
  }
  if (device) {
    // Windows takes "." and ".." after "\\?\" as names, not as steps.
    std::string dots;
    ForEachElement(p, [&](std::string_view e) {
      if (dots.empty() && (e == "." || e == "..")) dots = e;
    });
    if (!dots.empty()) {
      return Errorf("%s contient \"%s\" apres \\\\?\\, que Windows prend pour un nom : %s", name,
                    dots, value);
    }
  }
  return Ok();
}

// Where the journal may not be.  `target` is the installation as the
// relay's parser gave it back.
Status CheckJournalPlace(const Request& req, const std::string& target, PathFacts& facts) {
  const std::vector<std::string> journal = Spellings(req.journal, facts);
  // A file held open inside the installation can keep Windows from
  // renaming it, and the old tree with the journal is deleted anyway.
  if (InsideAny(journal, Spellings(target, facts))) {
    return Errorf("journal ne doit pas etre dans l'installation : %s", req.journal);
  }
  // The relay moves the installation to TARGET.old and deletes it there;
  // the name with the installation's trailing dots dropped is refused too.
  const std::string old = target + std::string(kOldSuffix);
  std::vector<std::string> olds = Spellings(old, facts);
  olds.push_back(winpath::Comparable(winpath::Comparable(target) + std::string(kOldSuffix)));
  if (InsideAny(journal, olds)) {
    return Errorf("journal ne doit pas etre dans l'ancienne installation %s : %s", old,
                  req.journal);
  }
  // The relays of the installation keep their shared table in this file:
  // the journal's lines would spoil the table, and the table the journal.
  const std::string relays = target + std::string(kRelaysSuffix);
  std::vector<std::string> tables = Spellings(relays, facts);
  tables.push_back(winpath::Comparable(winpath::Comparable(target) + std::string(kRelaysSuffix)));
  if (InsideAny(journal, tables)) {
    return Errorf("journal ne doit pas etre le fichier des relais %s : %s", relays, req.journal);
  }
  // The relay holds the archive open against writers: it would refuse it,
  // and its lines would land in the download.
  for (const std::string& a : Spellings(req.archive, facts)) {
    for (const std::string& j : journal) {
      if (a == j) return Errorf("journal ne doit pas etre l'archive : %s", req.journal);
    }
  }
  if (req.elevate) {
    // An administrator's writes must not follow a path that a standard user
    // can change (a junction planted in the profile, say).
    for (const std::string& folder : facts.UserFolders()) {
      if (folder.empty() || !InsideAny(journal, Spellings(folder, facts))) continue;
      std::string beside =
          winpath::Join(winpath::Dir(target), winpath::Base(target) + "-update.log");
      return Errorf(
          "journal ne doit pas etre sous le profil de l'utilisateur (%s) quand le relais est "
          "eleve : un utilisateur standard peut y detourner ses ecritures ; le placer dans un "
          "dossier que seuls les administrateurs peuvent ecrire, par exemple %s",
          folder, beside);
    }
  }
  return Ok();
}

}  // namespace

std::string deviceElement(std::string_view path) {
  std::string clean = winpath::Clean(winpath::WithoutDevicePrefix(Backslashed(path)));
  std::string found;
  ForEachElement(clean, [&](std::string_view e) {
    if (found.empty() && winpath::IsDeviceName(e)) found = e;
  });
  return found;
}

std::string workingDirectory(std::string_view installation) {
  return winpath::Dir(winpath::TrimTrailingSeparators(installation));
}

Expected<std::vector<std::string>> relayArguments(const Request& req, uint64_t pid,
                                                  PathFacts& facts) {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"relay", &req.relay},        {"archive", &req.archive},
      {"sha256", &req.sha256},      {"installation", &req.installation},
      {"relaunch", &req.relaunch},  {"journal", &req.journal},
      {"signature", &req.signature}};
  for (const auto& [name, value] : texts) {
    // No Windows name holds one, a NUL would end the argument early in the
    // system's copy, and a line feed would forge journal lines.
    for (unsigned char c : *value) {
      if (c < 0x20 || c == 0x7f) return Errorf("%s contient un caractere de controle", name);
    }
  }
  if (!winpath::IsAbs(req.relay)) return Error("relay doit etre un chemin absolu");
  if (!req.journal.empty()) {
    if (!winpath::IsAbs(req.journal)) return Error("journal doit etre un chemin absolu");
  }
  if (!req.signature.empty() && !winpath::IsAbs(req.signature)) {
    return Error("signature doit etre un chemin absolu");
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
  for (const auto& [name, value] : texts) {
    // A device swallows what is written to it and gives nothing to read.
    if (name == "sha256") continue;
    std::string device = deviceElement(*value);
    if (!device.empty()) return Errorf("%s contient un nom de peripherique : %s", name, device);
  }
  for (const auto& [name, value] : texts) {
    if (name == "sha256" || value->empty()) continue;
    if (Status st = CheckPathForm(name, *value); !st) return st.error();
  }
  if (!req.journal.empty()) {
    if (Status st = CheckJournalPlace(req, parsed->target, facts); !st) return st.error();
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

Expected<std::string> signatureToCheck(std::span<const uint8_t> relayImage,
                                       std::string_view archive, std::string_view signature) {
  auto keys = signature::keysOfImage(relayImage);
  if (!keys) return Errorf("relay : cles de signature illisibles : %v", keys.error());
  if (keys->empty()) return std::string();
  return signature.empty() ? signature::defaultSignaturePath(archive) : std::string(signature);
}

}  // namespace qu::launch
