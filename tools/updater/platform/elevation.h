// Whether the relay runs with administrator rights.
#pragma once

namespace qu::win {

// True when the process token is elevated or holds the enabled
// Administrators group.  A token that cannot be queried counts as elevated:
// the answer only ever makes the relay more careful.
bool RunsElevated();

}  // namespace qu::win

#include <string_view>

#include "base/error.h"

namespace qu::win {

// For an elevated relay: an error unless only administrators can change
// what the update touches beside the installation.  Nobody else may add,
// remove or rename entries of the installation directory or of its parent
// (where the fresh directory, the parked executable and the ".old" tree
// go), nor replace the parent, nor own or re-permission any of these.  Administrators, the system
// and TrustedInstaller count as administrators, and so does the relay's own user when no process of
// that user runs without administrator rights (no split token, or a linked one that is itself an
// administrator).  The error names the directory: "PATH : modifiable sans droits d'administrateur".
Status OnlyAdministratorsCanChange(std::string_view installation);

// The judgement on one directory, given its security descriptor in string
// form: whether anyone but the administrators, the system, TrustedInstaller
// and `alsoTrusted` (a SID in string form, or empty) owns it or may replace
// it, or with `entries`, also add to it.
Expected<bool> OthersCanChangeSddl(std::string_view sddl, std::string_view alsoTrusted,
                                   bool entries);

}  // namespace qu::win
