// Finding the file to start for a program path the way Windows shells do:
// by the executable extensions of PATHEXT.  Portable: the file-system query
// is passed in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qu {

// The executable extensions from a PATHEXT value: lower-cased, split at ";",
// empty items dropped, each with a leading ".".  Unset or empty gives
// .com, .exe, .bat, .cmd.
std::vector<std::string> executableExtensions(std::optional<std::string_view> pathext);

// The text from the last "." of the last path element ("\" or "/"
// separated), or empty when that element has no ".".
std::string_view programExtension(std::string_view path);

// What a status query says about a path: whether it is a directory, or why
// it could not be queried.
using StatFn = std::function<Expected<bool>(std::string_view path)>;

// The program file for `path`, or the error
// "exec: <quoted path>: <reason>".  A path whose extension is in `exts` is
// taken as it stands, without looking at the disk.
Expected<std::string> resolveProgram(std::string_view path, const std::vector<std::string>& exts,
                                     const StatFn& stat);

}  // namespace qu
