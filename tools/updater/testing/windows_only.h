// Support for the cases that only Windows can show: telling Wine apart, and
// making junctions and symbolic links for real.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace qu::testing {

// True when the process runs under Wine (ntdll exports wine_get_version).
bool UnderWine();

// Skips the current test under Wine, naming what Wine cannot show.
#define QU_WINDOWS_ONLY(reason)                                                   \
  do {                                                                            \
    if (::qu::testing::UnderWine()) GTEST_SKIP() << "Windows only: " << (reason); \
  } while (0)

// Makes `link` a new directory that is a junction (mount point) to the
// absolute directory `target`; no privilege is needed.  Returns 0 or the
// system error code.
unsigned long MakeJunction(const std::string& link, const std::string& target);

// A symbolic link to a file or a directory; 0 or the system error code
// (ERROR_PRIVILEGE_NOT_HELD when the account may not make links).
unsigned long MakeSymlink(const std::string& link, const std::string& target, bool directory);

// The 8.3 form of an existing path: the path itself where the volume keeps
// no aliases, "" when the path cannot be reached.
std::string ShortPath(const std::string& path);

// The same existing directory reached through another volume's name: under
// Wine its Unix path on drive Z:, on Windows the "\\?\" form; "" when it
// cannot be had.
std::string OtherVolumeSpelling(const std::string& path);

}  // namespace qu::testing
