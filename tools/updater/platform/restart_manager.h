// Which processes use given files, as the system's Restart Manager tells
// (rstrtmgr.dll, loaded from the system directory when first needed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace qu::sys {

struct FileUser {
  uint32_t pid = 0;
  std::string name;  // the executable's file name, else the name the system gives the application
};

// The processes that have any of `files` open or loaded.  An error when
// the Restart Manager cannot be had or refuses the question.
Expected<std::vector<FileUser>> ProcessesUsing(const std::vector<std::string>& files);

}  // namespace qu::sys
