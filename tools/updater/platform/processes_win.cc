#include "platform/processes.h"

#include <algorithm>

#include "base/name_case.h"
#include "base/winpath.h"
#include "platform/fs.h"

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
    const std::function<bool(uint32_t pid, const std::string& image)>& keep,
    const std::function<bool(std::string_view fileName)>& candidate) {
  win::UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return Errorf("liste des processus : %w", Last());
  const DWORD self = GetCurrentProcessId();
  std::vector<RunningProcess> out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap.get(), &e); more; more = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == self || e.th32ProcessID == 0) continue;
    // Judged by the name the list gives (the executable's file name, a path
    // on some systems) before the process is opened: opening costs a round
    // trip to the system for every process running.
    if (candidate) {
      std::wstring_view exe(e.szExeFile);
      if (size_t sep = exe.find_last_of(L"\\/"); sep != std::wstring_view::npos) {
        exe.remove_prefix(sep + 1);
      }
      if (!candidate(win::Narrow(exe))) continue;
    }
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

Expected<std::unordered_set<std::string>> ImageNamesUnder(std::string_view dir) {
  std::unordered_set<std::string> names;
  std::vector<std::string> pending = {std::string(dir)};
  bool top = true;
  while (!pending.empty()) {
    std::string cur = std::move(pending.back());
    pending.pop_back();
    std::string pattern = cur;
    if (!pattern.empty() && !winpath::IsSep(pattern.back())) pattern += '\\';
    const size_t base = pattern.size();
    pattern += '*';
    auto w = fs::SysPath("open", pattern);
    if (!w) return w.error();
    WIN32_FIND_DATAW fd;
    // FindExInfoStandard: the 8.3 alias comes with each name.
    win::FindHandle find(FindFirstFileExW(w->c_str(), FindExInfoStandard, &fd,
                                          FindExSearchNameMatch, nullptr,
                                          FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
      const DWORD code = GetLastError();
      // A directory gone or closed to this user below the top holds no
      // program this relay could tell apart either.
      if (top) return sys::PathError("open", dir, code);
      continue;
    }
    top = false;
    do {
      std::wstring_view name(fd.cFileName);
      if (name == L"." || name == L"..") continue;
      const std::string narrow = win::Narrow(name);
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        pattern.resize(base);
        pending.push_back(pattern + narrow);
        continue;
      }
      names.insert(namecase::Fold(narrow));
      if (fd.cAlternateFileName[0] != 0) {
        names.insert(namecase::Fold(win::Narrow(std::wstring_view(fd.cAlternateFileName))));
      }
    } while (FindNextFileW(find.get(), &fd));
  }
  return names;
}

void WaitForProcesses(const std::vector<RunningProcess>& procs, Duration wait) {
  if (procs.empty()) return;
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  DWORD n = 0;
  for (const RunningProcess& p : procs) {
    if (n == MAXIMUM_WAIT_OBJECTS) break;
    handles[n++] = p.handle.get();
  }
  int64_t ms = std::clamp<int64_t>(wait.ns / kMillisecond, 0, INFINITE - 1);
  WaitForMultipleObjects(n, handles, TRUE, static_cast<DWORD>(ms));
}

}  // namespace qu::sys
