/*
 * Asks the system's Restart Manager which processes hold given files. It loads rstrtmgr.dll from
 * the system directory, resolves its four functions, starts a session, registers the files as
 * extended-length wide paths and reads the list of processes, growing the buffer while the list is
 * too small. Each process is named by its executable's base name when it can still be opened and
 * its start time matches the listed one, else by the application name the list gives. The session
 * is ended on every return once it has started.
 */
#include "platform/restart_manager.h"

#include "base/format.h"
#include "base/winpath.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/system_dll.h"
#include "platform/win32.h"

// After <windows.h>, which it needs.
#include <restartmanager.h>

namespace qu::sys {
namespace {

using StartSessionFn = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using EndSessionFn = DWORD(WINAPI*)(DWORD);
using RegisterResourcesFn = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT,
                                           LPCWSTR*);
using GetListFn = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, LPDWORD);

// The file name of the process's executable; empty when it cannot be had,
// or when the id now names another process than the one that was listed.
std::string ImageName(const RM_UNIQUE_PROCESS& p) {
  win::UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.dwProcessId));
  if (!h) return {};
  FILETIME created, exited, kernel, user;
  // A process id can be reused: only a process whose start time equals the listed one is the one
  // the Restart Manager saw.
  if (!GetProcessTimes(h.get(), &created, &exited, &kernel, &user) ||
      CompareFileTime(&created, &p.ProcessStartTime) != 0) {
    return {};
  }
  // 32768 wide characters hold the longest extended-length path; on success n becomes the length
  // without the terminating null.
  std::vector<wchar_t> buf(32768);
  DWORD n = static_cast<DWORD>(buf.size());
  if (!QueryFullProcessImageNameW(h.get(), 0, buf.data(), &n)) return {};
  return winpath::Base(win::Narrow(std::wstring_view(buf.data(), n)));
}

}  // namespace

Expected<std::vector<FileUser>> ProcessesUsing(const std::vector<std::string>& files) {
  auto dll = win::LoadSystemDll("rstrtmgr.dll");
  if (!dll) return dll.error();
  auto start = win::DllFunction<StartSessionFn>(*dll, "RmStartSession");
  auto end = win::DllFunction<EndSessionFn>(*dll, "RmEndSession");
  auto reg = win::DllFunction<RegisterResourcesFn>(*dll, "RmRegisterResources");
  auto list = win::DllFunction<GetListFn>(*dll, "RmGetList");
  // Last() reads the error left by the GetProcAddress call that failed.
  if (!start || !end || !reg || !list) return Errorf("rstrtmgr.dll : %w", Last());

  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (DWORD rc = start(&session, 0, key); rc != ERROR_SUCCESS) {
    return Errorf("RmStartSession : %w", FromCode(rc));
  }
  // Ends the session on every return below, errors from registering or listing included.
  struct Ender {
    EndSessionFn end;
    DWORD session;
    ~Ender() { end(session); }
  } ender{end, session};

  // The wide strings live in this vector so that the pointers in names stay valid through the call
  // to reg.
  std::vector<std::wstring> wide;
  wide.reserve(files.size());
  for (const std::string& f : files) wide.push_back(win::Wide(winpath::ExtendedLength(f)));
  std::vector<LPCWSTR> names;
  names.reserve(wide.size());
  for (const std::wstring& w : wide) names.push_back(w.c_str());
  if (DWORD rc =
          reg(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr);
      rc != ERROR_SUCCESS) {
    return Errorf("RmRegisterResources : %w", FromCode(rc));
  }

  std::vector<RM_PROCESS_INFO> infos(8);
  for (int tries = 0;; ++tries) {
    UINT needed = 0, got = static_cast<UINT>(infos.size());
    DWORD reasons = 0;
    DWORD rc = list(session, &needed, &got, infos.data(), &reasons);
    // needed is the count of entries at that moment; eight more leave room for processes that
    // start before the next call. After four resizes (tries 0 to 3) a fifth ERROR_MORE_DATA is
    // returned as an error.
    if (rc == ERROR_MORE_DATA && tries < 4) {
      infos.resize(needed + 8);
      continue;
    }
    if (rc != ERROR_SUCCESS) return Errorf("RmGetList : %w", FromCode(rc));
    std::vector<FileUser> out;
    for (UINT i = 0; i < got && i < infos.size(); ++i) {
      FileUser u{infos[i].Process.dwProcessId, ImageName(infos[i].Process)};
      // Empty when the process has ended, its id was reused or its image path could not be read.
      if (u.name.empty()) u.name = win::Narrow(infos[i].strAppName);
      out.push_back(std::move(u));
    }
    return out;
  }
}

}  // namespace qu::sys
