// The process's scheduling while the application it replaces still runs.
#pragma once

namespace qu::sys {

// Background mode (lower CPU, I/O and memory priority for every thread of
// this process) on or off; a failure leaves the priority as it was.
void SetBackgroundMode(bool on);

}  // namespace qu::sys
