// Finding and starting helper processes from tests.
#pragma once

#include <string>

#include "platform/handle.h"
#include "platform/win32.h"

namespace qu::testing {

// Where a test finds a program or data directory of the build: the
// environment variable `var` when set (the test kit points it at its own
// copy), else `built`, the path compiled in.  Linux paths of the build tree
// come back as Wine shows them, on drive Z:.
std::string Located(const char* var, const char* built);

// CreateProcessW, tried again a few times when it fails with
// ERROR_INTERNAL_ERROR (1359): Wine now and then refuses a start right after
// another process has ended.  Any other failure is returned at once.
BOOL StartProcess(const wchar_t* app, wchar_t* cmd, BOOL inherit, DWORD flags, STARTUPINFOW* si,
                  PROCESS_INFORMATION* pi);

// Runs the helper `holderExe` (qu_cwd_holder) working in `dir` for `ms`
// milliseconds: a real lock on that directory against renames, on Windows
// and under Wine.  Returns once the helper holds it (it then makes the file
// `marker`); the destructor ends the helper if it still runs.
class CwdHolder {
 public:
  CwdHolder(const std::string& holderExe, const std::string& dir, int ms,
            const std::string& marker);
  ~CwdHolder();
  CwdHolder(const CwdHolder&) = delete;
  CwdHolder& operator=(const CwdHolder&) = delete;

 private:
  win::UniqueHandle process_;
};

}  // namespace qu::testing
