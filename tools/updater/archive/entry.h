// What the relay makes of one archive entry: its mode (kind and
// permissions) and the rules its name must meet.
#pragma once

#include <string>
#include <string_view>

#include "archive/zip_reader.h"
#include "base/error.h"
#include "base/format.h"

namespace qu {

// The kind and permission bits of an entry, from the host in "version made
// by" and the external attributes; a name ending in "/" adds the directory
// flag.
FileMode entryMode(const zip::Entry& e);

bool isDirMode(FileMode m);
// No kind flag other than setuid, setgid and sticky.
bool isRegularMode(FileMode m);

// The cleaned relative name ("/"-separated, no "." or ".." element) under
// which an entry is written, or a refusal wrapping errArchiveInvalid: a
// backslash, a name that is empty, absolute or climbs out, not UTF-8, or a
// name that Windows would reinterpret (":", device names, trailing dot or
// space, control characters).
Expected<std::string> entryPath(std::string_view raw);

}  // namespace qu
