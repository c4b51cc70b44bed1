// Windows path rules on plain UTF-8 text, with no system call: "\" and "/"
// both separate, a volume is a drive ("C:") or a share ("\\server\share"),
// and letter case does not count when names are compared.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qu::winpath {

inline bool IsSep(char c) { return c == '\\' || c == '/'; }

// Length of the leading volume name: "C:", "\\server\share", "\\?\C:",
// "\\?\UNC\server\share"; 0 when there is none.
size_t VolumeNameLen(std::string_view path);
std::string_view VolumeName(std::string_view path);

// The command line's absolute test: two leading separators, or a second
// character ":" followed by a separator.
bool IsAbs(std::string_view path);

// True when the path is a volume and its root and nothing else: "C:\",
// "\\server\share", "\\server\share\".
bool IsVolumeRoot(std::string_view path);

// Removes separators at the end, but never the one that makes a drive root
// ("C:\" stays).
std::string TrimTrailingSeparators(std::string_view path);

// Lexical cleaning: one "\" between elements, "." removed, ".." applied.
std::string Clean(std::string_view path);

// The path without its last element, cleaned; a root is its own parent.
std::string Dir(std::string_view path);

// The last element ("" for a root).
std::string Base(std::string_view path);

// Joins with "\" and cleans; empty elements are skipped.
std::string Join(std::string_view a, std::string_view b);

// Case-insensitive equality of names (ASCII letters fold).
bool SameName(std::string_view a, std::string_view b);

// The path of `target` relative to `base`, both cleaned, with ".." for each
// element of `base` that `target` does not share.  Fails across volumes or
// between a rooted and a non-rooted path.
Expected<std::string> Rel(std::string_view base, std::string_view target);

// The form a file-system call needs: an absolute path of 248 characters or
// more (the directory limit) becomes "\\?\C:\..." or "\\?\UNC\server\share\...",
// cleaned and with backslashes, since that prefix turns off the system's own
// normalisation.  Shorter, relative and already-prefixed paths are unchanged.
std::string ExtendedLength(std::string_view path);

// The other way: "\\?\C:\a" and "\\.\C:\a" give "C:\a", "\\?\UNC\srv\share" gives
// "\\srv\share" (letter case of "UNC" ignored); any other path is unchanged.
// Backslashes only: the system writes these prefixes so.
std::string WithoutDevicePrefix(std::string_view path);

// The form in which two spellings of one path compare equal as far as text
// can tell: "/" as "\", a leading "\\?\" or "\\.\" disregarded, cleaned
// ("." and ".." applied), trailing dots and spaces dropped from each
// element, letter case folded as NTFS folds it.
std::string Comparable(std::string_view path);

// True when `path` is `dir` or lies below it, as Comparable spells them
// (a separator must follow `dir`: "C:\App" holds "C:\App\x", not "C:\Apps").
bool IsInside(std::string_view path, std::string_view dir);

// Names Windows reserves or rewrites, element by element.

// A character no Windows file name can hold: a control character
// (U+0000-U+001F), ":" (drives and alternate data streams), and the wildcard
// and redirection characters < > " | ? *.  Separators are left to the caller.
bool IsReservedChar(char c);

// True when Windows opens a device for a path element named like this: the
// part before the first dot or colon, trailing spaces dropped, is CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM1-9 or LPT1-9 in any letter case (COM and LPT also with
// a superscript 1, 2 or 3).
bool IsDeviceName(std::string_view element);

// True when Windows strips the end of this element: it ends with a dot or a
// space.
bool EndsInDotOrSpace(std::string_view element);

// True for a non-empty element made only of dots and spaces ("." , "..",
// "...", ". "): Windows takes it for the directory itself or one above it.
bool OnlyDotsAndSpaces(std::string_view element);

}  // namespace qu::winpath
