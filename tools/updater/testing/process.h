// Starting helper processes from tests.
#pragma once

#include "platform/win32.h"

namespace qu::testing {

// CreateProcessW, tried again a few times when it fails with
// ERROR_INTERNAL_ERROR (1359): Wine now and then refuses a start right after
// another process has ended.  Any other failure is returned at once.
BOOL StartProcess(const wchar_t* app, wchar_t* cmd, BOOL inherit, DWORD flags, STARTUPINFOW* si,
                  PROCESS_INFORMATION* pi);

// True when the tests run under Wine rather than Windows: Wine's ntdll
// exports wine_get_version.
bool UnderWine();

}  // namespace qu::testing
