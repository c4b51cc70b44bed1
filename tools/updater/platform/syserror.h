// Errors of the operating system and of file-system operations, in the forms
// the journal shows: "open PATH: message", "rename FROM TO: message".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qu::sys {

// System error codes that the relay and its tests name (the Windows values).
namespace code {
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kBadNetPath = 53;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kDirectoryInvalid = 267;
}  // namespace code

// The system's message for `code` (US English, else the default language),
// without its trailing CR/LF; "winapi error #N" when there is none.
std::string MessageText(uint32_t code);

// The text Wine gives for one of the codes above, "" for any other.  Off
// Windows MessageText gives these, so that errors read alike natively and
// under Wine.
std::string_view WineMessageText(uint32_t code);

// An error carrying `code` and its message text.
Error FromCode(uint32_t code);

// The calling thread's last error (GetLastError) as an error.
Error Last();

// "OP PATH: message", wrapping `cause`.
Error PathError(std::string_view op, std::string_view path, const Error& cause);
Error PathError(std::string_view op, std::string_view path, uint32_t code);

// "rename FROM TO: message", wrapping `cause`.
Error LinkError(std::string_view op, std::string_view from, std::string_view to, uint32_t code);

// Raised by the relay itself before any system call, e.g. a path holding NUL.
const Error& InvalidArgument();

}  // namespace qu::sys
