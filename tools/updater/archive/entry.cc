#include "archive/entry.h"

#include <vector>

#include "archive/errors.h"
#include "base/utf8.h"
#include "base/winpath.h"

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

// A cleaned name that Windows would not take as the plain file name it
// reads: a character no Windows name holds (":" would name a drive or an
// alternate data stream), a device, or an element whose trailing dots and
// spaces Windows strips.
bool ReinterpretedByWindows(std::string_view raw, std::string_view cleaned) {
  for (char c : raw) {
    if (winpath::IsReservedChar(c)) return true;
  }
  for (std::string_view e : SplitSlash(cleaned)) {
    if (winpath::EndsInDotOrSpace(e) || winpath::IsDeviceName(e)) return true;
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
  // A name stored in another code page than UTF-8 (an old DOS one, say)
  // names no path the relay can make faithfully.
  if (!utf8::Valid(cleaned)) return Errorf("%w : nom non UTF-8 %q", errArchiveInvalid(), raw);
  if (raw.empty() || raw.front() == '/' || cleaned == "." || ClimbsOrEmptyElement(cleaned)) {
    return Errorf("%w : chemin traversant ou absolu %q", errArchiveInvalid(), raw);
  }
  if (ReinterpretedByWindows(raw, cleaned)) {
    return Errorf("%w : nom interdit sous Windows %q", errArchiveInvalid(), raw);
  }
  return cleaned;
}

}  // namespace qu
