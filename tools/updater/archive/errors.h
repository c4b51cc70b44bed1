// The sentinel that every refusal of the archive's content wraps.  Callers
// recognise a refusal by finding this very value in an error's chain.
#pragma once

#include "base/error.h"

namespace qu {

const Error& errArchiveInvalid();

}  // namespace qu
