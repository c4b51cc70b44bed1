// Starting the relay: CreateProcessW, or ShellExecuteExW for elevation.
#include "archive/signature.h"
#include "base/format.h"
#include "base/relay_settings.h"
#include "base/winpath.h"
#include "launch/launch_rules.h"
#include "launch/launch_start.h"
#include "platform/env.h"
#include "platform/fs.h"

#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"
#include "proc_windows/command_line.h"

// After <windows.h>, which platform/win32.h brings in.
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <algorithm>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qu::launch {
namespace {

using quarnel_updater::LaunchResult;
using quarnel_updater::LaunchStatus;
using quarnel_updater::RelayLaunch;

std::string Utf8(const std::filesystem::path& p) { return win::Narrow(p.native()); }

class SystemStarter : public ProcessStarter {
 public:
  Started Create(const std::wstring& file, std::wstring commandLine, const std::wstring& dir,
                 uint32_t flags, const std::u16string& environment) override {
    // No STARTF_USESTDHANDLES: a detached process then gets no standard
    // handles at all, rather than handle values that mean nothing (or
    // something else) in it.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    void* block = environment.empty() ? nullptr : const_cast<char16_t*>(environment.data());
    if (!CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, block,
                        dir.c_str(), &si, &pi)) {
      return {GetLastError(), 0};
    }
    win::UniqueHandle thread(pi.hThread);
    win::UniqueHandle process(pi.hProcess);
    return {0, pi.dwProcessId};
  }

  Started RunAs(const std::wstring& file, const std::wstring& parameters,
                const std::wstring& dir) override {
    // The shell may hand the verb to extensions that expect COM.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    sei.lpVerb = L"runas";
    sei.lpFile = file.c_str();
    sei.lpParameters = parameters.c_str();
    sei.lpDirectory = dir.c_str();
    sei.nShow = SW_HIDE;
    Started r;
    if (!ShellExecuteExW(&sei)) {
      r.error = GetLastError();
      if (r.error == 0) r.error = ERROR_GEN_FAILURE;
    } else {
      win::UniqueHandle process(sei.hProcess);
      r.pid = process ? GetProcessId(process.get()) : 0;
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return r;
  }
};

class SystemFacts : public PathFacts {
 public:
  Expected<std::string> FinalPath(std::string_view path) override {
    return fs::System().FinalPath(path);
  }

  std::vector<std::string> UserFolders() override {
    std::vector<std::string> out;
    // The environment this application runs with, and the folders the
    // system knows for its user: either may have been redirected.
    for (std::string_view name : {"USERPROFILE", "LOCALAPPDATA", "TEMP", "TMP"}) {
      if (auto v = env::Get(name); v && winpath::IsAbs(*v)) out.push_back(*v);
    }
    for (const KNOWNFOLDERID* id : {&FOLDERID_Profile, &FOLDERID_LocalAppData}) {
      PWSTR path = nullptr;
      if (SUCCEEDED(SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &path))) {
        out.push_back(win::Narrow(path));
      }
      CoTaskMemFree(path);
    }
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n > 0 && n <= MAX_PATH) out.push_back(win::Narrow(std::wstring_view(temp, n)));
    return out;
  }

  std::vector<std::string> ComputerNames() override {
    std::vector<std::string> out;
    for (COMPUTER_NAME_FORMAT f :
         {ComputerNameNetBIOS, ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
      wchar_t name[256];
      DWORD n = static_cast<DWORD>(std::size(name));
      if (GetComputerNameExW(f, name, &n)) out.push_back(win::Narrow(std::wstring_view(name, n)));
    }
    return out;
  }
};

// Sets the relay's settings in this process's environment for as long as
// it lives, then puts back what was there: the elevated relay can only get
// its environment from this process.
class ScopedVariables {
 public:
  explicit ScopedVariables(const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const auto& [name, value] : vars) {
      Saved saved{win::Wide(name), std::nullopt};
      DWORD n = GetEnvironmentVariableW(saved.name.c_str(), nullptr, 0);
      if (n > 0) {
        std::wstring old(n, L'\0');
        n = GetEnvironmentVariableW(saved.name.c_str(), old.data(), n);
        old.resize(n);
        saved.old = std::move(old);
      }
      SetEnvironmentVariableW(saved.name.c_str(), win::Wide(value).c_str());
      saved_.push_back(std::move(saved));
    }
  }
  ~ScopedVariables() {
    for (const Saved& s : saved_) {
      SetEnvironmentVariableW(s.name.c_str(), s.old ? s.old->c_str() : nullptr);
    }
  }
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

 private:
  struct Saved {
    std::wstring name;
    std::optional<std::wstring> old;
  };
  std::vector<Saved> saved_;
};

// The whole of a file of at most `limit` bytes.
Expected<std::vector<uint8_t>> ReadAtMost(std::string_view path, uint64_t limit) {
  auto file = fs::File::OpenRead(path);
  if (!file) return file.error();
  auto size = file->Size();
  if (!size) return size.error();
  if (*size > limit) return Errorf("%s : %d octets, au plus %d", path, *size, limit);
  return fs::ReadFirst(*file, static_cast<size_t>(*size));
}

// What a relay that carries keys would refuse at once: no signature file,
// one that is not a file, too large, or not a signature at all.  Whether
// the signature is by the relay's key and of this archive, the relay
// decides.  A relay that cannot be read is left to the start, which fails
// with the system's reason.
Status CheckSignature(const Request& req) {
  // The relay is about 2 MB; this bounds what a wrong path makes us read.
  constexpr uint64_t kMaxRelayBytes = 64u << 20;
  auto image = ReadAtMost(req.relay, kMaxRelayBytes);
  if (!image) return Ok();
  auto path = signatureToCheck(*image, req.archive, req.signature);
  if (!path) return path.error();
  if (path->empty()) return Ok();
  auto bytes = ReadAtMost(*path, signature::kMaxSignatureFileBytes);
  if (!bytes) {
    if (fs::IsNotExist(bytes.error())) {
      return Errorf("signature absente pour un relais qui porte des cles : %v", bytes.error());
    }
    return Errorf("signature illisible : %v", bytes.error());
  }
  auto raw = signature::rawFromDer(*bytes);
  if (!raw) return Errorf("signature mal formee : %s : %v", *path, raw.error());
  return Ok();
}

LaunchResult Failure(LaunchStatus status, std::string message) {
  LaunchResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

}  // namespace

ProcessStarter& systemStarter() {
  static SystemStarter starter;
  return starter;
}

PathFacts& systemFacts() {
  static SystemFacts facts;
  return facts;
}

LaunchResult startRelay(const RelayLaunch& launch, unsigned long ownPid, ProcessStarter& starter) {
  Request req{
      Utf8(launch.relay),    Utf8(launch.archive), launch.sha256,  Utf8(launch.installation),
      Utf8(launch.relaunch), Utf8(launch.journal), launch.elevate, Utf8(launch.signature)};
  Expected<std::vector<std::string>> args = relayArguments(req, ownPid, systemFacts());
  if (!args) return Failure(LaunchStatus::invalid, args.error().message());
  if (Status st = CheckSignature(req); !st) {
    return Failure(LaunchStatus::invalid, st.error().message());
  }

  // The settings the relay reads from its environment.
  std::vector<std::pair<std::string, std::string>> settings;
  if (launch.wait) {
    if (launch.wait->count() < 0) {
      return Failure(LaunchStatus::invalid, "wait doit etre positif ou nul");
    }
    settings.emplace_back(
        relay_settings::kWaitSeconds,
        std::to_string(std::min<int64_t>(launch.wait->count(), relay_settings::kMaxWaitSeconds)));
  }
  if (!req.signature.empty()) settings.emplace_back(relay_settings::kSignature, req.signature);
  if (launch.relaunchOnFailure) {
    settings.emplace_back(relay_settings::kRelaunchOnFailure, relay_settings::kRelaunchOnFailureOn);
  }
  if (launch.maxEntries) {
    if (*launch.maxEntries < 1 || *launch.maxEntries > relay_settings::kMaxEntriesCeiling) {
      return Failure(LaunchStatus::invalid, Sprintf("maxEntries doit etre entre 1 et %d",
                                                    relay_settings::kMaxEntriesCeiling));
    }
    settings.emplace_back(relay_settings::kMaxEntries, std::to_string(*launch.maxEntries));
  }

  std::wstring relay = win::Wide(req.relay);
  std::wstring dir = win::Wide(workingDirectory(req.installation));
  Started s;
  if (launch.elevate) {
    // The elevated process is made by the system on the user's consent;
    // it inherits nothing from this process but its environment, and
    // belongs to no job of it.
    ScopedVariables variables(settings);
    s = starter.RunAs(relay, win::Wide(argumentLine(*args)), dir);
    if (s.error == ERROR_CANCELLED) {
      return Failure(LaunchStatus::declined, "elevation refusee par l'utilisateur");
    }
  } else {
    std::wstring line = win::Wide(commandLine(req.relay, *args));
    // Out of the application's job, so that closing the job does not end
    // the relay; a job that forbids it refuses with access denied.
    uint32_t flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    // This process's environment, with the settings given.
    std::u16string environment;
    if (!settings.empty()) {
      std::vector<std::string> vars = env::All();
      for (const auto& [name, value] : settings) vars.push_back(name + "=" + value);
      environment =
          environmentBlock(childEnvironment(vars, env::Get("SYSTEMROOT").value_or("C:\\Windows")));
      flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    s = starter.Create(relay, line, dir, flags | CREATE_BREAKAWAY_FROM_JOB, environment);
    if (s.error == ERROR_ACCESS_DENIED) s = starter.Create(relay, line, dir, flags, environment);
  }
  if (s.error != 0) {
    return Failure(LaunchStatus::failed,
                   "demarrage de " + req.relay + " : " + sys::MessageText(s.error));
  }
  LaunchResult r;
  r.status = LaunchStatus::started;
  r.relayProcessId = s.pid;
  return r;
}

}  // namespace qu::launch

namespace quarnel_updater {

LaunchResult StartRelay(const RelayLaunch& launch) {
  return qu::launch::startRelay(launch, GetCurrentProcessId(), qu::launch::systemStarter());
}

}  // namespace quarnel_updater
