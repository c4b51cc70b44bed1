// The relay's printf: "%d", "%s", "%v", "%q" and "%w" over integers, texts,
// lists of texts, errors, durations and file modes, rendered the way every
// journal line and error message of the relay expects.  Errorf makes an error
// that wraps each argument given to "%w".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace qu {

// A signed count of nanoseconds.
struct Duration {
  int64_t ns = 0;
  friend bool operator==(Duration, Duration) = default;
};

inline constexpr int64_t kNanosecond = 1;
inline constexpr int64_t kMicrosecond = 1000;
inline constexpr int64_t kMillisecond = 1000 * kMicrosecond;
inline constexpr int64_t kSecond = 1000 * kMillisecond;
inline constexpr int64_t kMinute = 60 * kSecond;
inline constexpr int64_t kHour = 60 * kMinute;

// The 32-bit entry mode: kind flags in the high bits, permissions in bits 0-8.
struct FileMode {
  uint32_t bits = 0;
  friend bool operator==(FileMode, FileMode) = default;
};

namespace mode {
inline constexpr uint32_t kDir = 1u << 31;
inline constexpr uint32_t kAppend = 1u << 30;
inline constexpr uint32_t kExclusive = 1u << 29;
inline constexpr uint32_t kTemporary = 1u << 28;
inline constexpr uint32_t kSymlink = 1u << 27;
inline constexpr uint32_t kDevice = 1u << 26;
inline constexpr uint32_t kNamedPipe = 1u << 25;
inline constexpr uint32_t kSocket = 1u << 24;
inline constexpr uint32_t kSetuid = 1u << 23;
inline constexpr uint32_t kSetgid = 1u << 22;
inline constexpr uint32_t kCharDevice = 1u << 21;
inline constexpr uint32_t kSticky = 1u << 20;
inline constexpr uint32_t kIrregular = 1u << 19;
inline constexpr uint32_t kPerm = 0777;
}  // namespace mode

// One value handed to Format.  It only borrows what it refers to, which
// outlives the call that formats it.
class FormatArg {
 public:
  enum class Kind { kSigned, kUnsigned, kText, kList, kError, kDuration, kMode };

  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
      FormatArg(I v) {
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::kSigned;
      i_ = v;
    } else {
      kind_ = Kind::kUnsigned;
      u_ = v;
    }
  }
  FormatArg(std::string_view s) : kind_(Kind::kText), s_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::kText), s_(s) {}
  FormatArg(const char* s) : kind_(Kind::kText), s_(s) {}
  FormatArg(const std::vector<std::string>& l) : kind_(Kind::kList), list_(&l) {}
  FormatArg(const Error& e) : kind_(Kind::kError), err_(&e) {}
  FormatArg(Duration d) : kind_(Kind::kDuration), i_(d.ns) {}
  FormatArg(FileMode m) : kind_(Kind::kMode), u_(m.bits) {}

  Kind kind() const { return kind_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  std::string_view text() const { return s_; }
  const std::vector<std::string>& list() const { return *list_; }
  const Error& error() const { return *err_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  std::string_view s_;
  const std::vector<std::string>* list_ = nullptr;
  const Error* err_ = nullptr;
};

// Renders `format` with `args`.  Errors given to "%w" are appended to
// `wrapped` when it is not null.
std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args,
                       std::vector<Error>* wrapped = nullptr);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return FormatArgs(format, std::vector<FormatArg>{FormatArg(args)...});
}

// An error whose message is the rendered format and which wraps every error
// passed to "%w".
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  std::vector<Error> wrapped;
  std::string msg = FormatArgs(format, std::vector<FormatArg>{FormatArg(args)...}, &wrapped);
  return Error(std::move(msg), std::move(wrapped));
}

// The individual renderings, for callers and tests.
std::string FormatDuration(Duration d);
std::string FormatMode(FileMode m);
std::string Quote(std::string_view text);

// Appends the low `digits` hexadecimal digits of `v`, lower case.
void AppendHex(std::string& out, uint32_t v, int digits);

}  // namespace qu
