/*
 * Starts a program as a detached process with no console, in its own process group, with a chosen
 * environment, and returns once the process exists without waiting for it. spawnDetached resolves
 * the program against the PATHEXT extensions, refuses embedded NULs, builds a Unicode environment
 * block and gives the null device as standard input, output and error. Handle inheritance is off
 * and the attribute list is empty. The two-argument form passes on the caller's own environment
 * through currentSpawnEnvironment.
 */
#include "proc_windows/spawn.h"

#include <memory>

#include "base/format.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"
#include "proc_windows/command_line.h"
#include "proc_windows/pathext.h"

namespace qu {
namespace {

// The probe resolveProgram runs on each candidate path; a failed stat is handed back as its error,
// not turned into false.
Expected<bool> StatIsDir(std::string_view path) {
  Expected<fs::FileInfo> info = fs::Stat(path);
  if (!info) return info.error();
  return info->is_dir;
}

// Opened non-inheritable, in keeping with spawnDetached passing no handle on.
win::UniqueHandle OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  return win::UniqueHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// An attribute list with no attribute: the extended start-up information
// then adds nothing to inherit.
class AttributeList {
 public:
  // The first call only reports the size a zero-attribute list needs; the buffer gets at least one
  // byte. If the second call fails, list_ stays null and spawnDetached falls back to a plain
  // STARTUPINFOW.
  AttributeList() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 0, 0, &size);
    buf_ = std::make_unique<unsigned char[]>(size == 0 ? 1 : size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.get());
    if (InitializeProcThreadAttributeList(list, 0, 0, &size)) list_ = list;
  }
  ~AttributeList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<unsigned char[]> buf_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// For a file C:\d\app.exe this gives "fork/exec C:\d\app.exe: " followed by the system's text for
// the code.
Error StartError(std::string_view file, uint32_t code) {
  return Errorf("fork/exec %s: %w", file, sys::FromCode(code));
}

}  // namespace

SpawnEnvironment currentSpawnEnvironment() {
  return SpawnEnvironment{env::All(), env::Get("PATHEXT"), env::Get("SYSTEMROOT").value_or("")};
}

Status spawnDetached(std::string_view program, std::string_view dir) {
  return spawnDetached(program, dir, currentSpawnEnvironment());
}

Status spawnDetached(std::string_view program, std::string_view dir, const SpawnEnvironment& env) {
  Expected<std::string> file =
      resolveProgram(program, executableExtensions(env.pathext), StatIsDir);
  if (!file) return file.error();

  // A NUL inside would silently cut a path short and start another program.
  constexpr std::string_view kNul("\0", 1);
  if (file->find(kNul) != std::string::npos || program.find(kNul) != std::string_view::npos ||
      dir.find(kNul) != std::string_view::npos) {
    return Errorf("fork/exec %s: %w", *file, sys::InvalidArgument());
  }

  std::wstring wfile = win::Wide(*file);
  // The command line is the program as passed, not the file found: a path with a space arrives
  // quoted.
  std::wstring cmdline = win::Wide(quoteArgument(program));  // CreateProcessW may write to it
  std::wstring wdir = win::Wide(dir);
  // A name given twice, in any case, appears once, with its last value at its last place.
  std::u16string block = environmentBlock(childEnvironment(env.vars, env.systemRoot));

  // The null device stands in for the standard handles; nothing is
  // inherited, so the new process cannot use any handle of ours.
  win::UniqueHandle in = OpenNul(GENERIC_READ);
  win::UniqueHandle out = OpenNul(GENERIC_WRITE);
  win::UniqueHandle err = OpenNul(GENERIC_WRITE);

  AttributeList attrs;
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = out.get();
  si.StartupInfo.hStdError = err.get();
  si.lpAttributeList = attrs.get();
  DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  // Without a list the extended flag is left off and cb shrinks to the plain structure's size.
  if (attrs.get())
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  else
    si.StartupInfo.cb = sizeof si.StartupInfo;

  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wfile.c_str(), cmdline.data(), nullptr, nullptr, FALSE, flags, block.data(),
                      wdir.c_str(), &si.StartupInfo, &pi)) {
    return StartError(*file, GetLastError());
  }
  // Both handles are closed on return; the process runs on.
  win::UniqueHandle thread(pi.hThread);
  win::UniqueHandle process(pi.hProcess);
  return Ok();
}

}  // namespace qu
