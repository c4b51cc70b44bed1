// Scoped ownership of Windows handles: each kind closes with its own call.
#pragma once

#include <utility>

#include "platform/win32.h"

namespace qu::win {

template <class Traits>
class Scoped {
 public:
  using Raw = typename Traits::Raw;
  Scoped() = default;
  explicit Scoped(Raw h) : h_(h) {}
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
  Scoped(Scoped&& o) noexcept : h_(std::exchange(o.h_, Traits::Invalid())) {}
  Scoped& operator=(Scoped&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, Traits::Invalid());
    }
    return *this;
  }
  ~Scoped() { Reset(); }

  bool valid() const { return Traits::Valid(h_); }
  explicit operator bool() const { return valid(); }
  Raw get() const { return h_; }
  Raw release() { return std::exchange(h_, Traits::Invalid()); }
  // Closes now; returns what the close call returned (true when there was
  // nothing to close).
  bool Reset() {
    bool ok = true;
    if (valid()) ok = Traits::Close(h_);
    h_ = Traits::Invalid();
    return ok;
  }

 private:
  Raw h_ = Traits::Invalid();
};

// Kernel handles: files, processes, threads.  Both NULL and
// INVALID_HANDLE_VALUE mean "none".
struct KernelHandleTraits {
  using Raw = HANDLE;
  static Raw Invalid() { return nullptr; }
  static bool Valid(Raw h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool Close(Raw h) { return ::CloseHandle(h) != 0; }
};
using UniqueHandle = Scoped<KernelHandleTraits>;

struct FindHandleTraits {
  using Raw = HANDLE;
  static Raw Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Valid(Raw h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool Close(Raw h) { return ::FindClose(h) != 0; }
};
using FindHandle = Scoped<FindHandleTraits>;

struct LibraryTraits {
  using Raw = HMODULE;
  static Raw Invalid() { return nullptr; }
  static bool Valid(Raw h) { return h != nullptr; }
  static bool Close(Raw h) { return ::FreeLibrary(h) != 0; }
};
using Library = Scoped<LibraryTraits>;

}  // namespace qu::win
