#include "archive/entry.h"

#include <array>
#include <vector>

#include "archive/errors.h"
#include "base/utf8.h"

namespace qu {
namespace {

constexpr uint8_t kHostDos = 0;
constexpr uint8_t kHostNtfsLike = 11;
constexpr uint8_t kHostVfat = 14;
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostOsx = 19;

constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDir = 0x10;

uint32_t UnixKind(uint32_t u) {
  switch (u & 0xF000) {
    case 0x4000:
      return mode::kDir;
    case 0xA000:
      return mode::kSymlink;
    case 0x1000:
      return mode::kNamedPipe;
    case 0x2000:
      return mode::kDevice | mode::kCharDevice;
    case 0x6000:
      return mode::kDevice;
    case 0xC000:
      return mode::kSocket;
    default:
      return 0;
  }
}

// The elements of a "/"-separated name, empty ones included ("a//b" gives
// "a", "", "b").
std::vector<std::string_view> SplitSlash(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  for (;;) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) {
      out.push_back(p.substr(i));
      return out;
    }
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
}

// Lexical cleaning with "/" as the only separator: repeated separators and
// "." elements go, ".." takes the element before it away, a rooted name
// cannot climb above its root, and nothing becomes ".".
std::string CleanSlash(std::string_view p) {
  const bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string_view> parts;
  size_t leading_up = 0;  // ".." elements kept at the front of a relative name
  for (std::string_view e : SplitSlash(p)) {
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (parts.size() > leading_up) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
        ++leading_up;
      }
      continue;
    }
    parts.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when Windows opens a device for a path element named like this:
// the part before the first dot, trailing spaces dropped, is a device name
// in any letter case (COM and LPT also with a superscript 1, 2 or 3).
bool IsDeviceName(std::string_view element) {
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string low;
  for (char c : stem) low += LowerAscii(c);
  static constexpr std::array<std::string_view, 6> kFixed = {"con", "prn",    "aux",
                                                             "nul", "conin$", "conout$"};
  for (std::string_view d : kFixed) {
    if (low == d) return true;
  }
  std::string_view s = low;
  if (s.size() < 4 || (s.substr(0, 3) != "com" && s.substr(0, 3) != "lpt")) return false;
  std::string_view digit = s.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // U+00B9, U+00B2, U+00B3 in UTF-8.
  return digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

// A cleaned name that Windows would not take as the plain file name it
// reads: an alternate data stream or drive (":"), a control character, a
// wildcard or redirection character no Windows name can hold, a device, or
// an element whose trailing dots and spaces Windows strips.
bool ReinterpretedByWindows(std::string_view raw, std::string_view cleaned) {
  for (unsigned char c : raw) {
    if (c == ':' || c < 0x20) return true;
    if (std::string_view("<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      return true;
    }
  }
  for (std::string_view e : SplitSlash(cleaned)) {
    if (!e.empty() && (e.back() == '.' || e.back() == ' ')) return true;
    if (IsDeviceName(e)) return true;
  }
  return false;
}

bool ClimbsOrEmptyElement(std::string_view cleaned) {
  for (std::string_view e : SplitSlash(cleaned)) {
    if (e.empty() || e == "." || e == "..") return true;
  }
  return false;
}

}  // namespace

FileMode entryMode(const zip::Entry& e) {
  const uint8_t host = static_cast<uint8_t>(e.version_made_by >> 8);
  const uint32_t attrs = e.external_attrs;
  uint32_t m = 0;
  switch (host) {
    case kHostDos:
    case kHostNtfsLike:
    case kHostVfat:
      m = (attrs & kDosDir) ? (mode::kDir | 0777) : 0666;
      if (attrs & kDosReadOnly) m &= ~uint32_t{0222};
      break;
    case kHostUnix:
    case kHostOsx: {
      const uint32_t u = attrs >> 16;
      m = (u & mode::kPerm) | UnixKind(u);
      if (u & 0x800) m |= mode::kSetuid;
      if (u & 0x400) m |= mode::kSetgid;
      if (u & 0x200) m |= mode::kSticky;
      break;
    }
    default:
      break;
  }
  if (!e.name.empty() && e.name.back() == '/') m |= mode::kDir;
  return FileMode{m};
}

bool isDirMode(FileMode m) { return (m.bits & mode::kDir) != 0; }

bool isRegularMode(FileMode m) {
  constexpr uint32_t kKinds = mode::kDir | mode::kSymlink | mode::kDevice | mode::kNamedPipe |
                              mode::kSocket | mode::kCharDevice | mode::kIrregular;
  return (m.bits & kKinds) == 0;
}

Expected<std::string> entryPath(std::string_view raw) {
  if (raw.find('\\') != std::string_view::npos) {
    return Errorf("%w : antislash dans le nom %q", errArchiveInvalid(), raw);
  }
  std::string_view name = raw;
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  std::string cleaned = CleanSlash(name);
  if (raw.empty() || raw.front() == '/' || cleaned == "." || !utf8::Valid(cleaned) ||
      ClimbsOrEmptyElement(cleaned)) {
    return Errorf("%w : chemin traversant ou absolu %q", errArchiveInvalid(), raw);
  }
  if (ReinterpretedByWindows(raw, cleaned)) {
    return Errorf("%w : nom interdit sous Windows %q", errArchiveInvalid(), raw);
  }
  return cleaned;
}

std::string nameKey(std::string_view cleaned) {
  std::string key(cleaned);
  for (char& c : key) c = LowerAscii(c);
  return key;
}

}  // namespace qu
