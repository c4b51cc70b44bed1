#include "platform/clock.h"

#include "platform/win32.h"

namespace qu {
namespace {

class WindowsClock final : public Clock {
 public:
  WindowsClock() { QueryPerformanceFrequency(&freq_); }

  int64_t Now() override {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    // Split to keep the multiplication in range.
    int64_t secs = t.QuadPart / freq_.QuadPart;
    int64_t rest = t.QuadPart % freq_.QuadPart;
    return secs * kSecond + rest * kSecond / freq_.QuadPart;
  }

  void Sleep(Duration d) override {
    if (d.ns <= 0) return;
    // Round up so that a sleep never ends before the time asked for.
    int64_t ms = (d.ns + kMillisecond - 1) / kMillisecond;
    while (ms > 0) {
      DWORD chunk = static_cast<DWORD>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
      ::Sleep(chunk);
      ms -= chunk;
    }
  }

 private:
  LARGE_INTEGER freq_;
};

}  // namespace

Clock& SystemClock() {
  static WindowsClock clock;
  return clock;
}

}  // namespace qu
