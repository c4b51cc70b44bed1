#include "platform/processes.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/syserror.h"
#include "platform/win32.h"

// After <windows.h>, which it needs.
#include <tlhelp32.h>

namespace qu::sys {
namespace {

// The executable's path, however long; empty when it cannot be had.
std::string ImagePath(HANDLE process) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = static_cast<DWORD>(buf.size());
    if (QueryFullProcessImageNameW(process, 0, buf.data(), &n)) {
      return win::Narrow(std::wstring_view(buf.data(), n));
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Expected<std::vector<RunningProcess>> RunningProcesses(
    const std::function<bool(uint32_t pid, const std::string& image)>& keep) {
  win::UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return Errorf("liste des processus : %w", Last());
  const DWORD self = GetCurrentProcessId();
  std::vector<RunningProcess> out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap.get(), &e); more; more = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == self || e.th32ProcessID == 0) continue;
    // Opened before its path is read: once open, the id cannot pass to
    // another process while the path is judged and the process waited for.
    win::UniqueHandle h(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
    if (!h) continue;
    std::string image = ImagePath(h.get());
    if (image.empty() || !keep(e.th32ProcessID, image)) continue;
    out.push_back({e.th32ProcessID, std::move(image), std::move(h)});
  }
  return out;
}

void WaitForProcesses(const std::vector<RunningProcess>& procs, Duration wait) {
  if (procs.empty()) return;
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  DWORD n = 0;
  for (const RunningProcess& p : procs) {
    if (n == MAXIMUM_WAIT_OBJECTS) break;
    handles[n++] = p.handle.get();
  }
  WaitForMultipleObjects(n, handles, TRUE, TimeoutMs(wait));
}

}  // namespace qu::sys
