// Building what CreateProcessW receives besides the program file: the
// command line and the environment block.  Portable, so that the rules are
// tested natively too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qu {

// One argument quoted by the convention of CommandLineToArgvW and the C
// runtime: unchanged when it holds no space, tab, double quote or
// backslash; in double quotes when it holds a space or a tab (or is empty);
// a double quote escaped with a backslash, and a run of backslashes doubled
// only before a double quote or before the closing quote.
std::string quoteArgument(std::string_view arg);

// The environment a started program gets from the relay's `vars`
// ("NAME=value" entries in their order): each name kept once, at its last
// occurrence, names compared without regard to ASCII case, and
// "SYSTEMROOT=<systemRoot>" appended when no entry has that name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& vars,
                                          std::string_view systemRoot);

// The block lpEnvironment takes with CREATE_UNICODE_ENVIRONMENT: each entry
// in UTF-16 followed by a NUL, then one more NUL (two for an empty list).
std::u16string environmentBlock(const std::vector<std::string>& entries);

}  // namespace qu
