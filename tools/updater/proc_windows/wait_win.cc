/*
 * Backs the process wait with Win32 calls: a handle opened with only SYNCHRONIZE access is waited
 * on and then closed; the two-argument waitForExit runs on this API and the system clock.
 */
#include "platform/win32.h"
#include "proc_windows/wait.h"

namespace qu {
namespace {

class SystemApi final : public ProcessWaitApi {
 public:
  Handle Open(uint32_t pid, uint32_t* error) override {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    // The error is written only when opening fails, and the null handle is still returned to the
    // caller.
    if (h == nullptr) *error = ::GetLastError();
    return h;
  }
  uint32_t Wait(Handle h, uint32_t ms) override { return ::WaitForSingleObject(h, ms); }
  void Close(Handle h) override { ::CloseHandle(h); }
};

}  // namespace

ProcessWaitApi& SystemProcessWaitApi() {
  static SystemApi api;
  return api;
}

Status waitForExit(int64_t pid, Duration wait) {
  return waitForExit(pid, wait, SystemProcessWaitApi(), SystemClock());
}

}  // namespace qu
