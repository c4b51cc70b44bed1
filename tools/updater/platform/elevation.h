// Whether the relay runs with administrator rights.
#pragma once

namespace qu::win {

// True when the process token is elevated or holds the enabled
// Administrators group.  A token that cannot be queried counts as elevated:
// the answer only ever makes the relay more careful.
bool RunsElevated();

}  // namespace qu::win
