// A process starter that records each call and answers from a list, for
// tests of StartRelay and of what is built on it: Wine cannot decline an
// elevation, and no test should start a relay it did not mean to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launch/launch_start.h"
#include "platform/win32.h"

namespace qu::launch {

struct Call {
  std::wstring file, line, dir;
  uint32_t flags = 0;
  bool runas = false;
  std::u16string environment;  // the block given, or for runas the wait variable then
  bool operator==(const Call&) const = default;
};

inline std::u16string WaitVariableNow() {
  wchar_t buf[64];
  DWORD n = GetEnvironmentVariableW(L"QUARNEL_UPDATER_WAIT_SECONDS", buf, 64);
  return n == 0 || n >= 64 ? u"" : std::u16string(buf, buf + n);
}

class RecordingStarter : public ProcessStarter {
 public:
  Started Create(const std::wstring& file, std::wstring line, const std::wstring& dir,
                 uint32_t flags, const std::u16string& environment) override {
    calls.push_back({file, line, dir, flags, false, environment});
    return Next();
  }
  Started RunAs(const std::wstring& file, const std::wstring& params,
                const std::wstring& dir) override {
    calls.push_back({file, params, dir, 0, true, WaitVariableNow()});
    return Next();
  }
  Started Next() {
    Started s = results.empty() ? Started{0, 77} : results.front();
    if (!results.empty()) results.erase(results.begin());
    return s;
  }
  std::vector<Started> results;
  std::vector<Call> calls;
};

}  // namespace qu::launch
