// Errors of the operating system and of file-system operations, in the forms
// the journal shows: "open PATH: message", "rename FROM TO: message".
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace qu::sys {

// The system's message for `code` (US English, else the default language),
// without its trailing CR/LF; "winapi error #N" when there is none.
std::string MessageText(uint32_t code);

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
