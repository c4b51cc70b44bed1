// Arbitrary text against the Windows path rules.  The properties the relay
// leans on: walking up with Dir always stops (MkdirAll's and every other
// parent walk's stop test, Dir(p) == Clean(p), holds at the top), cleaning
// is idempotent and leaves no "/", and the extended-length form is clean.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/winpath.h"

namespace {

namespace wp = qu::winpath;

void Check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "winpath property broken: %s, input [%.*s]\n", what,
               static_cast<int>(input.size()), input.data());
  std::abort();
}

bool HasDotElement(std::string_view p) {
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('\\', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    if (e == "." || e == "..") return true;
    i = j + 1;
  }
  return false;
}

void CheckPath(std::string_view p) {
  const std::string clean = wp::Clean(p);
  Check(clean.find('/') == std::string::npos, "Clean leaves no slash", p);
  Check(wp::Clean(clean) == clean, "Clean is idempotent", p);
  Check(wp::VolumeNameLen(p) <= p.size(), "volume inside the path", p);

  // Every step up either moves or has reached the top, where the parent
  // walks stop; never more steps than the path has characters.
  std::string cur(p);
  size_t steps = 0;
  for (;;) {
    std::string up = wp::Dir(cur);
    Check(up.find('/') == std::string::npos, "Dir leaves no slash", p);
    Check(wp::Clean(up) == up, "Dir is clean", p);
    if (up == cur) break;
    Check(++steps <= p.size() + 1, "Dir reaches a fixed point within the path's length", p);
    cur = std::move(up);
  }
  Check(wp::Dir(cur) == wp::Clean(cur), "the top is its own clean parent", p);
  if (wp::IsVolumeRoot(p)) Check(wp::Dir(p) == clean, "a volume root is its own parent", p);

  const std::string ext = wp::ExtendedLength(p);
  if (ext != p) {
    Check(ext.starts_with("\\\\?\\"), "extended form has the prefix", p);
    Check(ext.find('/') == std::string::npos, "extended form has no slash", p);
    Check(!HasDotElement(std::string_view(ext).substr(wp::VolumeNameLen(ext))),
          "extended form has no . or .. below its volume", p);
    Check(wp::ExtendedLength(ext) == ext, "extended form is kept", p);
  }
  (void)wp::Base(p);
  (void)wp::TrimTrailingSeparators(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // A NUL splits the input into two paths for Join and Rel.
  size_t nul = in.find('\0');
  std::string_view a = in.substr(0, nul);
  CheckPath(a);
  if (nul == std::string_view::npos) return 0;
  std::string_view b = in.substr(nul + 1);
  CheckPath(b);
  const std::string joined = wp::Join(a, b);
  Check(wp::Clean(joined) == joined || joined.empty(), "Join is clean", in);
  CheckPath(joined);
  if (auto rel = wp::Rel(a, b)) {
    Check(rel->find('/') == std::string::npos, "Rel leaves no slash", in);
    // Where disentangling relies on it (two absolute paths), the relative path
    // leads from a to b.
    // A "." means the two name the same place, which Rel judged on the
    // cleaned paths; joining "." to a share root spells that root with its
    // trailing separator (\\s\x\ against \\s\x), still the same place.
    if (wp::VolumeNameLen(a) > 0 && wp::IsAbs(a) && wp::IsAbs(b) && *rel != ".") {
      Check(wp::SameName(wp::Join(a, *rel), wp::Clean(b)), "Rel leads from a to b", in);
    }
  }
  return 0;
}
