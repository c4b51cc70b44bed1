// The sentinel that every refusal of the archive's content wraps.  Callers
// recognise a refusal by finding this very value in an error's chain.
#pragma once

#include "base/error.h"

namespace qu {

const Error& errArchiveInvalid();

// What a preparation asked to stop (its result no longer wanted) ends with.
const Error& errStopped();

}  // namespace qu
