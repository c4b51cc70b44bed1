/*
 * Moves this process into or out of the system's background scheduling mode with one call.
 */
#include "platform/priority.h"

#include "platform/win32.h"

namespace qu::sys {

// The call's result is dropped, so the caller never learns whether the mode changed.
void SetBackgroundMode(bool on) {
  (void)SetPriorityClass(GetCurrentProcess(),
                         on ? PROCESS_MODE_BACKGROUND_BEGIN : PROCESS_MODE_BACKGROUND_END);
}

}  // namespace qu::sys
