#include "base/args.h"

#include <array>
#include <optional>

#include "base/ascii.h"
#include "base/format.h"
#include "base/winpath.h"

namespace qu {
namespace {

using ascii::Lower;

// Underscores may only separate digits, or the base prefix from the first
// digit.  `s` has its sign removed already.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

const Error& ParseError() {
  static const Error e("parse error");
  return e;
}

const Error& RangeError() {
  static const Error e("value out of range");
  return e;
}

// The magnitude after the sign.  An overflow is reported as soon as it
// happens, before any later digit is looked at.
Expected<uint64_t> ParseMagnitude(std::string_view s0) {
  if (s0.empty()) return ParseError();
  std::string_view s = s0;
  unsigned base = 10;
  if (s[0] == '0') {
    char p = s.size() >= 3 ? Lower(s[1]) : 0;
    if (p == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a') + 10;
    } else {
      return ParseError();
    }
    if (d >= base) return ParseError();
    if (n > (UINT64_MAX - d) / base) return RangeError();
    n = n * base + d;
  }
  if (underscores && !UnderscoresOk(s0)) return ParseError();
  return n;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

// 32 bytes of hexadecimal, two characters a byte, letters in either case.
bool IsDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!IsHex(c)) return false;
  }
  return true;
}

// A root has no parent, so the swap would work inside it.  Two leading
// separators without a server and share ("//", "\\server") name no volume
// at all, and their lexical parent is the root of the current drive.
bool BelowVolumeRoot(std::string_view path) {
  return winpath::VolumeNameLen(path) > 0 && !winpath::IsVolumeRoot(path) &&
         !winpath::Base(path).empty();
}

// "C:\App\." and "C:\App\sub\.." name the installation's own directory or
// one above it, so the siblings of the target would land inside it.  Windows
// also drops trailing dots and spaces from a last element, so "...", ". "
// and the like mean the same: a last element made only of them is refused.
bool EndsInDotElement(std::string_view path) {
  return winpath::OnlyDotsAndSpaces(winpath::Base(path));
}

constexpr std::array<std::string_view, 6> kNames = {"pid",    "archive",  "sha256",
                                                    "target", "relaunch", "log"};

std::string* TextField(options& o, std::string_view name) {
  if (name == "archive") return &o.archive;
  if (name == "sha256") return &o.sha256;
  if (name == "target") return &o.target;
  if (name == "relaunch") return &o.relaunch;
  if (name == "log") return &o.logPath;
  return nullptr;
}

// Walks the options from the left; `rest` receives what follows them.
Status ParseOptions(const std::vector<std::string>& args, options& o,
                    std::vector<std::string>& rest) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(s).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Errorf("bad flag syntax: %s", s);
    }
    ++i;
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    bool declared = false;
    for (std::string_view n : kNames) declared = declared || n == name;
    if (!declared) {
      if (name == "h" || name == "help") return Error("flag: help requested");
      return Errorf("flag provided but not defined: -%s", name);
    }
    if (!value) {
      if (i == args.size()) return Errorf("flag needs an argument: -%s", name);
      value = args[i++];
    }
    if (name == "pid") {
      auto n = parseFlagInt(*value);
      if (!n) return Errorf("invalid value %q for flag -%s: %v", *value, name, n.error());
      o.pid = *n;
    } else {
      *TextField(o, name) = std::string(*value);
    }
  }
  rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Ok();
}

}  // namespace

Expected<int64_t> parseFlagInt(std::string_view text) {
  bool neg = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  auto mag = ParseMagnitude(text);
  if (!mag) return mag.error();
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (neg) {
    if (*mag > kLimit) return RangeError();
    return static_cast<int64_t>(0 - *mag);
  }
  if (*mag >= kLimit) return RangeError();
  return static_cast<int64_t>(*mag);
}

Expected<options> parseArgs(const std::vector<std::string>& args) {
  options o;
  std::vector<std::string> rest;
  if (auto st = ParseOptions(args, o, rest); !st) return st.error();

  if (!rest.empty()) return Errorf("arguments inattendus : %v", rest);
  if (o.pid <= 0) return Error("--pid doit etre un entier strictement positif");
  if (!winpath::IsAbs(o.archive)) return Error("--archive doit etre un chemin absolu");
  if (!winpath::IsAbs(o.target)) return Error("--target doit etre un chemin absolu");
  // C:\App\ would be its own parent: every stage places its siblings (fresh
  // tree, old tree, parked executable) in the parent of the target.
  o.target = winpath::TrimTrailingSeparators(o.target);
  if (!BelowVolumeRoot(o.target)) return Error("--target ne doit pas etre la racine d'un volume");
  if (EndsInDotElement(o.target)) return Error("--target ne doit pas finir par . ou ..");
  if (!IsDigest(o.sha256)) return Error("--sha256 doit faire 64 caracteres hexadecimaux");
  if (!o.relaunch.empty() && !winpath::IsAbs(o.relaunch)) {
    return Error("--relaunch doit etre un chemin absolu");
  }
  return o;
}

std::string usage() {
  return "usage : quarnel_updater --pid <pid> --archive <zip absolu> --sha256 <hex64>\n"
         "                        --target <dossier d'installation> [--relaunch <exe>] "
         "[--log <fichier>]\n"
         "sorties : 0 ok, 1 arguments, 2 archive refusee, 3 remplacement impossible, "
         "4 attente depassee\n";
}

}  // namespace qu
