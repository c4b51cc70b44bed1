// The small rules of extraction that need no file system: where the fresh
// directory goes, where an entry lands inside it, and which permission a
// file is created with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/beside_names.h"
#include "base/format.h"

namespace qu {

// The parent of `target` by Windows path rules (a root is its own parent),
// a separator unless it already ends with one, then kFreshPrefix.
std::string freshPrefix(std::string_view target);

// The native path of an entry whose cleaned "/"-separated name is `cleaned`,
// inside `fresh`.
std::string entryDestination(std::string_view fresh, std::string_view cleaned);

// The permission a file is created with: the entry's nine permission bits,
// with 644 added when the owner-write bit is missing, so that no file is
// created read-only.
uint32_t filePerm(FileMode m);

}  // namespace qu
