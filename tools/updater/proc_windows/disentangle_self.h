// Disentangling the relay from the installation it is about to replace:
// when the relay runs from inside that tree, its executable is moved to the
// installation's parent directory (quarnel_updater-N.stale) for the time of
// the swap.  Files that earlier runs moved there are deleted first.  When
// the update fails, undoDisentangle moves the file back into the old
// installation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "platform/fs.h"

namespace qu {

// What disentangling did, so that it can be undone.
struct DisentangledExe {
  std::string from;    // where the executable was, links resolved
  std::string to;      // where it was moved, beside the installation
  std::string inside;  // its path relative to the installation directory
};

// Never fails: every obstacle ends the step quietly, and only the move
// itself, when tried, writes a journal line (its failure or where the file
// went).  `target` is the installation path as the command line gave it.
// `moved`, when given, receives the move as soon as it is made.
void disentangleSelf(std::string_view target, Log& log,
                     std::optional<DisentangledExe>* moved = nullptr);

// The same over `fs`, for the program file `exe` (or why its path is not
// known) and the process id that names the parked file; tests stand in for
// the relay with a file of their own.
void disentangleSelf(std::string_view target, Log& log, fs::FileSystem& fs,
                     const Expected<std::string>& exe, uint32_t processId,
                     std::optional<DisentangledExe>* moved = nullptr);

// Puts the moved executable back into the old installation, by one rename
// (a running program's file may be renamed): where it was or, when that
// installation was moved whole to `movedTo` (not empty), at its place in
// that tree.  Never fails: the outcome is one journal line.
void undoDisentangle(const DisentangledExe& moved, std::string_view movedTo, Log& log);
void undoDisentangle(const DisentangledExe& moved, std::string_view movedTo, Log& log,
                     fs::FileSystem& fs);

// The full path of the running program's file, however long.
Expected<std::string> executablePath();

// The path with every link on its way followed, absolute and clean; fails
// when an element does not exist.
Expected<std::string> resolveLinks(fs::FileSystem& fs, std::string_view path);

// True for "quarnel_updater-*.stale", the name of an executable that
// disentangling moved (the star any run, letter case exact).
bool isDisentangledName(std::string_view name);

}  // namespace qu
