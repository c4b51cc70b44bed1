// Argument lists from arbitrary bytes (NUL separates arguments): parseArgs
// must never crash, and whatever it accepts must meet every check.  The
// messages it returns quote the --pid value, so quoting is checked too.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/args.h"
#include "base/format.h"
#include "base/utf8.h"
#include "base/winpath.h"

namespace {

// Aborting on failure makes libFuzzer report a crash and keep the input that caused it.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

void CheckQuote(const std::string& text) {
  std::string q = qu::Quote(text);
  Check(q.size() >= 2 && q.front() == '"' && q.back() == '"', "quote delimiters");
  Check(qu::utf8::Valid(q), "quote is valid UTF-8");
  // Multibyte UTF-8 bytes are all 0x80 or above, so this rejects only raw ASCII controls and DEL.
  for (unsigned char c : q) Check(c >= 0x20 && c != 0x7F, "quote holds no control byte");
}

// Plain decimal text must agree with the standard library.
void CheckInt(const std::string& text) {
  auto got = qu::parseFlagInt(text);
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  // A leading zero or an empty digit run skips the comparison, so "0" and "007" are never checked
  // against the standard library.
  bool plain = !digits.empty() && digits[0] != '0';
  for (char c : digits) plain = plain && c >= '0' && c <= '9';
  if (!plain) return;
  // from_chars refuses a leading '+' but takes '-', so "+42" is compared as "42".
  std::string std_text = text[0] == '+' ? text.substr(1) : text;
  int64_t want = 0;
  auto [end, ec] = std::from_chars(std_text.data(), std_text.data() + std_text.size(), want);
  // An out-of-range value must be refused with exactly this message, not merely with some error.
  if (ec == std::errc::result_out_of_range) {
    Check(!got && got.error().message() == "value out of range", "range error");
  } else {
    Check(got && *got == want, "decimal value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  size_t i = 0;
  for (;;) {
    // Each NUL ends one argument, so a trailing NUL adds an empty last argument and an empty input
    // gives one empty argument; args[0] therefore always exists.
    size_t nul = all.find('\0', i);
    args.push_back(all.substr(i, nul == std::string::npos ? std::string::npos : nul - i));
    if (nul == std::string::npos) break;
    i = nul + 1;
  }
  // The whole raw input is quoted, NULs included, since the returned messages quote the --pid
  // value.
  CheckQuote(all);
  CheckInt(args[0]);

  auto got = qu::parseArgs(args);
  if (!got) {
    Check(!got.error().message().empty(), "an error has a message");
    return 0;
  }
  const qu::options& o = *got;
  Check(o.pid > 0, "pid positive");
  Check(qu::winpath::IsAbs(o.archive), "archive absolute");
  Check(o.sha256.size() == 64, "digest length");
  Check(!o.target.empty() && !qu::winpath::IsSep(o.target.back()), "target trimmed");
  Check(qu::winpath::VolumeNameLen(o.target) > 0, "target on a volume");
  Check(!qu::winpath::IsVolumeRoot(o.target), "target not a root");
  // Dir equal to Clean would mean the target is already at the top of the parent walk.
  Check(qu::winpath::Dir(o.target) != qu::winpath::Clean(o.target), "target has a parent");
  // The last element must hold a character other than dots and spaces.
  Check(qu::winpath::Base(o.target).find_first_not_of(". ") != std::string::npos,
        "target's last element is a name");
  Check(o.relaunch.empty() || qu::winpath::IsAbs(o.relaunch), "relaunch absolute");
  return 0;
}
