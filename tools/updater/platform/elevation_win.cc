#include "platform/elevation.h"

#include "platform/handle.h"
#include "platform/win32.h"

namespace qu::win {

bool RunsElevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return true;
  UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
    return true;
  }
  if (elevation.TokenIsElevated) return true;
  // Without a split token (User Account Control off, or the built-in
  // administrator) the full rights come from the group alone.
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize)) return true;
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, sid, &member)) return true;
  return member != FALSE;
}

}  // namespace qu::win
