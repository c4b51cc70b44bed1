#include "base/winpath.h"

#include <array>
#include <vector>

#include "base/ascii.h"
#include "base/name_case.h"

namespace qu::winpath {
namespace {

// Index just past the path element that starts at `i`.
size_t ElementEnd(std::string_view p, size_t i) {
  while (i < p.size() && !IsSep(p[i])) ++i;
  return i;
}

// A volume name with backslashes only: "//srv/share" and "\\srv/share"
// name the same volume as "\\srv\share".
std::string CleanVolume(std::string_view vol) {
  std::string out(vol);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace

size_t VolumeNameLen(std::string_view p) {
  if (p.size() < 2) return 0;
  // "\:" is a rooted path, not a drive: cleaning "/./:" gives it.
  if (p[1] == ':') return IsSep(p[0]) ? 0 : 2;
  if (!IsSep(p[0]) || !IsSep(p[1])) return 0;
  // \\?\ and \\.\ device paths: the volume runs to the end of the element
  // after the prefix, or of server and share after "UNC".
  if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && IsSep(p[3])) {
    size_t e = ElementEnd(p, 4);
    if (e - 4 == 3 && SameName(p.substr(4, 3), "UNC") && e < p.size()) {
      size_t server = ElementEnd(p, e + 1);
      if (server < p.size()) return ElementEnd(p, server + 1);
      return server;
    }
    return e;
  }
  // \\server\share
  if (p.size() < 3 || IsSep(p[2])) return 0;
  size_t server = ElementEnd(p, 2);
  if (server >= p.size()) return 0;
  size_t share = ElementEnd(p, server + 1);
  if (share == server + 1) return 0;
  return share;
}

std::string_view VolumeName(std::string_view p) { return p.substr(0, VolumeNameLen(p)); }

bool IsAbs(std::string_view p) {
  if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) return true;
  return p.size() >= 3 && p[1] == ':' && IsSep(p[2]);
}

bool IsVolumeRoot(std::string_view p) {
  size_t v = VolumeNameLen(p);
  if (v == 0) return false;
  std::string_view rest = p.substr(v);
  for (char c : rest) {
    if (!IsSep(c)) return false;
  }
  // A drive alone ("C:") is relative to that drive's current directory.
  return p[1] != ':' || !rest.empty();
}

std::string TrimTrailingSeparators(std::string_view p) {
  size_t v = VolumeNameLen(p);
  size_t end = p.size();
  while (end > v + 1 && IsSep(p[end - 1])) --end;
  // Keep the single separator after a volume (the root); drop it after a
  // share, whose root needs none.
  if (end == v + 1 && end <= p.size() && IsSep(p[end - 1]) && v > 2) --end;
  return std::string(p.substr(0, end));
}

namespace {

// Cleans `rest`, what follows the volume `vol` (already in backslashes).
// `rest` is never searched for a volume of its own: in "C:\\x\y\z" the
// "\\x\y" is a rooted path on C:, not a share.
std::string CleanAfterVolume(std::string vol, std::string_view rest) {
  if (rest.empty()) {
    // A share or device root needs no separator; a drive alone is relative.
    if (vol.size() <= 2) vol += '.';
    return vol;
  }
  bool rooted = IsSep(rest[0]);
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i < rest.size()) {
    if (IsSep(rest[i])) {
      ++i;
      continue;
    }
    size_t e = ElementEnd(rest, i);
    std::string_view el = rest.substr(i, e - i);
    i = e;
    if (el == ".") continue;
    if (el == "..") {
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(el);
      }
      continue;
    }
    elems.push_back(el);
  }
  std::string out = std::move(vol);
  if (rooted) {
    out += '\\';
  } else if (out.empty() && !elems.empty() && elems[0].size() >= 2 && elems[0][1] == ':') {
    // "./C:/x" must not become the drive path "C:\x".
    out = ".\\";
  }
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k) out += '\\';
    out += elems[k];
  }
  if (elems.empty() && !rooted) out += '.';
  return out;
}

}  // namespace

std::string Clean(std::string_view path) {
  size_t vlen = VolumeNameLen(path);
  return CleanAfterVolume(CleanVolume(path.substr(0, vlen)), path.substr(vlen));
}

std::string Dir(std::string_view path) {
  size_t vlen = VolumeNameLen(path);
  size_t i = path.size();
  while (i > vlen && !IsSep(path[i - 1])) --i;
  // Cleaned exactly as Clean cleans, volume included, so that Dir of a root
  // equals Clean of it and every walk up the parents stops there.
  return CleanAfterVolume(CleanVolume(path.substr(0, vlen)), path.substr(vlen, i - vlen));
}

std::string Base(std::string_view path) {
  size_t vlen = VolumeNameLen(path);
  std::string_view p = path.substr(vlen);
  while (!p.empty() && IsSep(p.back())) p.remove_suffix(1);
  size_t i = p.size();
  while (i > 0 && !IsSep(p[i - 1])) --i;
  return std::string(p.substr(i));
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : Clean(b);
  if (b.empty()) return Clean(a);
  std::string s(a);
  s += '\\';
  s += b;
  return Clean(s);
}

bool SameName(std::string_view a, std::string_view b) { return ascii::EqualFold(a, b); }

Expected<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  // Volumes compared as cleaned: "//srv/share" is "\\srv\share".
  std::string baseClean = Clean(basepath);
  std::string targClean = Clean(targpath);
  std::string_view baseVol = VolumeName(baseClean);
  std::string_view targVol = VolumeName(targClean);
  if (SameName(baseClean, targClean)) return std::string(".");
  std::string_view base = std::string_view(baseClean).substr(VolumeNameLen(baseClean));
  std::string_view targ = std::string_view(targClean).substr(VolumeNameLen(targClean));
  if (base == ".") {
    base = "";
  } else if (base.empty() && baseVol.size() > 2) {
    base = "\\";
  }
  bool baseSlashed = !base.empty() && base[0] == '\\';
  bool targSlashed = !targ.empty() && targ[0] == '\\';
  auto fail = [&] {
    return Error("Rel: can't make " + std::string(targpath) + " relative to " +
                 std::string(basepath));
  };
  if (baseSlashed != targSlashed || !SameName(baseVol, targVol)) return fail();
  // A share root spelt with and without its trailing separator: the same
  // place, and the walk below would find no word to part them.
  if (SameName(base, targ)) return std::string(".");
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '\\') ++bi;
    while (ti < tl && targ[ti] != '\\') ++ti;
    if (!SameName(targ.substr(t0, ti - t0), base.substr(b0, bi - b0))) break;
    if (bi == bl && ti == tl) break;  // both used up: nothing left to compare
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (base.substr(b0, bi - b0) == "..") return fail();
  if (b0 != bl) {
    std::string out = "..";
    for (size_t k = b0; k < bl; ++k) {
      if (base[k] == '\\') out += "\\..";
    }
    if (t0 != tl) {
      out += '\\';
      out += targ.substr(t0);
    }
    return out;
  }
  return std::string(targ.substr(t0));
}

std::string ExtendedLength(std::string_view path) {
  constexpr size_t kLimit = 248;
  if (path.size() < kLimit || !IsAbs(path)) return std::string(path);
  if (path.size() >= 4 && IsSep(path[0]) && IsSep(path[1]) && (path[2] == '?' || path[2] == '.') &&
      IsSep(path[3])) {
    return std::string(path);
  }
  std::string clean = Clean(path);
  if (clean.size() >= 2 && clean[0] == '\\' && clean[1] == '\\') {
    return "\\\\?\\UNC\\" + clean.substr(2);
  }
  return "\\\\?\\" + clean;
}

std::string WithoutDevicePrefix(std::string_view path) {
  if (!path.starts_with("\\\\?\\") && !path.starts_with("\\\\.\\")) return std::string(path);
  std::string_view rest = path.substr(4);
  if (rest.size() >= 4 && SameName(rest.substr(0, 4), "UNC\\")) {
    return "\\\\" + std::string(rest.substr(4));
  }
  return std::string(rest);
}

bool IsReservedChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || std::string_view(":<>\"|?*").find(c) != std::string_view::npos;
}

bool IsDeviceName(std::string_view element) {
  // A colon ends the name too: "NUL:" and "nul:x" open the device.
  std::string_view stem = element.substr(0, element.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string low = ascii::Lower(stem);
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

bool EndsInDotOrSpace(std::string_view element) {
  return !element.empty() && (element.back() == '.' || element.back() == ' ');
}

bool OnlyDotsAndSpaces(std::string_view element) {
  return !element.empty() && element.find_first_not_of(". ") == std::string_view::npos;
}

std::string Comparable(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '/') c = '\\';
  }
  std::string clean = Clean(WithoutDevicePrefix(slashed));
  size_t volume = VolumeNameLen(clean);
  std::string out = clean.substr(0, volume);
  // Windows drops trailing dots and spaces from a name; an element made
  // only of them is dropped whole.
  size_t at = volume;
  while (at < clean.size()) {
    if (IsSep(clean[at])) {
      ++at;
      continue;
    }
    size_t end = clean.find('\\', at);
    if (end == std::string::npos) end = clean.size();
    std::string_view e = std::string_view(clean).substr(at, end - at);
    at = end;
    while (!e.empty() && (e.back() == '.' || e.back() == ' ')) e.remove_suffix(1);
    if (e.empty()) continue;
    out += '\\';
    out += e;
  }
  if (out.size() == volume) out += '\\';
  return namecase::Fold(out);
}

bool IsInside(std::string_view path, std::string_view dir) {
  std::string p = Comparable(path), d = Comparable(dir);
  if (d.empty() || p.size() < d.size() || p.compare(0, d.size(), d) != 0) return false;
  // A root ends in "\" already.
  return p.size() == d.size() || d.back() == '\\' || p[d.size()] == '\\';
}

}  // namespace qu::winpath
