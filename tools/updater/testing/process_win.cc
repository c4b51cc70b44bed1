/*
 * Finds tool paths for tests and starts child processes, retrying CreateProcessW when it fails
 * with ERROR_INTERNAL_ERROR. CwdHolder passes holderExe the arguments dir, ms and marker. It then
 * waits until the marker file exists or the child exits. Its destructor kills the child if it is
 * still running.
 */
#include "testing/process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/env.h"
#include "testing/temp_dir.h"

namespace qu::testing {

std::string Located(const char* var, const char* built) {
  std::string p = env::Get(var).value_or("");
  if (p.empty()) p = built;
  std::replace(p.begin(), p.end(), '/', '\\');
  // For example, "/tmp/x" becomes "\tmp\x" and then "Z:\tmp\x", while a "\\server\share" path is
  // returned unchanged.
  return p.starts_with("\\") && !p.starts_with("\\\\") ? "Z:" + p : p;
}

BOOL StartProcess(const wchar_t* app, wchar_t* cmd, BOOL inherit, DWORD flags, STARTUPINFOW* si,
                  PROCESS_INFORMATION* pi) {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(app, cmd, nullptr, nullptr, inherit, flags, nullptr, nullptr, si, pi)) {
      return TRUE;
    }
    // Only ERROR_INTERNAL_ERROR is retried, for at most 5 attempts 100 ms apart; any other error
    // returns FALSE at once.
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == kAttempts) return FALSE;
    Sleep(100);
  }
}

CwdHolder::CwdHolder(const std::string& holderExe, const std::string& dir, int ms,
                     const std::string& marker) {
  std::wstring cmd = win::Wide("\"" + holderExe + "\" \"" + dir + "\" " + std::to_string(ms) +
                               " \"" + marker + "\"");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!StartProcess(nullptr, cmd.data(), FALSE, CREATE_NO_WINDOW, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << holderExe << ": " << GetLastError();
    return;
  }
  process_ = win::UniqueHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // Up to 1000 waits of 10 ms, about 10 s in all, ending early if the child exits first.
  for (int i = 0; i < 1000 && !Exists(marker); ++i) {
    if (WaitForSingleObject(process_.get(), 10) == WAIT_OBJECT_0) break;
  }
  EXPECT_TRUE(Exists(marker)) << "the holder never took " << dir;
}

CwdHolder::~CwdHolder() {
  // Empty when the start failed.
  if (!process_) return;
  // The child is killed only if it has not exited yet; the wait that follows gives it up to 10 s
  // to end.
  if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 1);
  WaitForSingleObject(process_.get(), 10000);
}

}  // namespace qu::testing
