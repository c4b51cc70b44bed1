#include "platform/processes.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "platform/syserror.h"
#include "platform/win32.h"

// After <windows.h>, which it needs.
#include <winternl.h>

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

// Whether `candidate` accepts the process by what the list tells of it
// (the executable's file name may come as a path: its last element counts).
bool Candidate(const SYSTEM_PROCESS_INFORMATION& e, uint32_t pid,
               const std::function<bool(const ListedProcess&)>& candidate) {
  if (!candidate) return true;
  std::wstring_view exe(e.ImageName.Buffer ? e.ImageName.Buffer : L"",
                        e.ImageName.Buffer ? e.ImageName.Length / sizeof(wchar_t) : 0);
  if (size_t sep = exe.find_last_of(L"\\/"); sep != std::wstring_view::npos) {
    exe.remove_prefix(sep + 1);
  }
  const std::string name = win::Narrow(exe);
  return candidate(ListedProcess{pid, e.CreateTime.QuadPart, name});
}

// The system's process list in one call: what the toolhelp snapshot is
// made from, without the copy the snapshot makes of it (under Wine that
// copy cost 8 times the list itself with 300 processes running).  ntdll is
// in every process, so the call is looked up in it, not imported.
Expected<std::vector<char>> ProcessList() {
  using QueryFn = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  using ToDosFn = ULONG(NTAPI*)(NTSTATUS);
  static const auto [query, toDos] = [] {
    HMODULE m = GetModuleHandleW(L"ntdll.dll");
    auto fn = [m](const char* name) {
      return m ? reinterpret_cast<void*>(GetProcAddress(m, name)) : nullptr;
    };
    return std::pair{reinterpret_cast<QueryFn>(fn("NtQuerySystemInformation")),
                     reinterpret_cast<ToDosFn>(fn("RtlNtStatusToDosError"))};
  }();
  if (!query || !toDos) return Errorf("liste des processus : %w", FromCode(ERROR_PROC_NOT_FOUND));
  constexpr NTSTATUS kLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
  constexpr size_t kMost = 64u << 20;
  std::vector<char> buf(256 * 1024);
  for (;;) {
    ULONG need = 0;
    NTSTATUS st =
        query(SystemProcessInformation, buf.data(), static_cast<ULONG>(buf.size()), &need);
    if (st >= 0) return buf;
    // Processes may start between two calls: room for more than asked.
    if (st != kLengthMismatch || buf.size() >= kMost) {
      return Errorf("liste des processus : %w", FromCode(toDos(st)));
    }
    buf.resize(std::min(kMost, std::max<size_t>(buf.size() * 2, need + 64 * 1024)));
  }
}

}  // namespace

Expected<std::vector<RunningProcess>> RunningProcesses(
    const std::function<bool(uint32_t pid, const std::string& image)>& keep,
    const std::function<bool(const ListedProcess&)>& candidate) {
  auto list = ProcessList();
  if (!list) return list.error();
  const DWORD self = GetCurrentProcessId();
  std::vector<RunningProcess> out;
  for (size_t at = 0;;) {
    const auto& e = *reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(list->data() + at);
    const auto pid = static_cast<DWORD>(reinterpret_cast<uintptr_t>(e.UniqueProcessId));
    if (pid != self && pid != 0 && Candidate(e, pid, candidate)) {
      // Opened before its path is read: once open, the id cannot pass to
      // another process while the path is judged and the process waited for.
      win::UniqueHandle h(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
      if (h) {
        std::string image = ImagePath(h.get());
        if (!image.empty() && keep(pid, image))
          out.push_back({pid, std::move(image), std::move(h)});
      }
    }
    if (e.NextEntryOffset == 0) break;
    at += e.NextEntryOffset;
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
