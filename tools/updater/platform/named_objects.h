// Kernel objects in the global namespace that relays meet by name: made
// with one security descriptor, so that an elevated relay and a plain one
// for the same installation share them.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/handle.h"

namespace qu::sys {

enum class ObjectKind { kMutex, kSemaphore, kEvent };

// Opens the object `name`, making it when it does not exist, with the
// rights a relay needs: waiting for it and changing its state.  A new mutex
// is owned by the calling thread when `owned`; a new event is manual-reset
// and not set; a new semaphore counts from 0.  `made` (when given) tells
// whether this call made the object.  An object of that name and another
// kind, or one that denies those rights, gives the system's error.
Expected<win::UniqueHandle> OpenOrCreate(ObjectKind kind, std::string_view name, bool owned = false,
                                         bool* made = nullptr);

// Opens an existing object for waiting and changing its state; the system's
// error when it does not exist (or is of another kind).
Expected<win::UniqueHandle> OpenExisting(ObjectKind kind, std::string_view name);

}  // namespace qu::sys
