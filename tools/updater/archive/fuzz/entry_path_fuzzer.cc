// Arbitrary bytes as an entry's raw name.  What an accepted name must be:
// relative, clean and stable under a second pass, valid UTF-8, without
// backslash, a character Windows reserves (":", control characters,
// < > " | ? *), an empty, "." or ".." element, or an element that Windows
// would trim (trailing dot or space).
// Every refusal wraps errArchiveInvalid, so the run gives exit code 2.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "archive/entry.h"
#include "archive/errors.h"
#include "base/utf8.h"

namespace {

void Check(bool ok, const char* what, std::string_view raw) {
  if (ok) return;
  std::fprintf(stderr, "entryPath property broken: %s, name [%.*s]\n", what,
               static_cast<int>(raw.size()), raw.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto path = qu::entryPath(raw);
  if (!path) {
    Check(path.error().Is(qu::errArchiveInvalid()), "refusal wraps errArchiveInvalid", raw);
    return 0;
  }
  const std::string_view p = *path;
  Check(!p.empty() && p.front() != '/' && p.back() != '/', "relative, no trailing slash", raw);
  Check(qu::utf8::Valid(p), "valid UTF-8", raw);
  Check(raw.find('\\') == std::string_view::npos, "raw name without backslash", raw);
  for (unsigned char c : p) {
    Check(c != '\\' && c != ':' && c >= 0x20, "no backslash, colon or control", raw);
    Check(std::string_view("<>\"|?*").find(static_cast<char>(c)) == std::string_view::npos,
          "no wildcard or redirection character", raw);
  }
  size_t i = 0;
  for (;;) {
    size_t j = p.find('/', i);
    std::string_view e = p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    Check(!e.empty() && e != "." && e != "..", "no empty, . or .. element", raw);
    Check(e.back() != '.' && e.back() != ' ', "no element Windows would trim", raw);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  auto again = qu::entryPath(p);
  Check(again && *again == p, "the cleaned name is accepted as it is", raw);
  return 0;
}
