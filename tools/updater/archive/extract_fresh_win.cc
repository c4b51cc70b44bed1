// What extraction needs of Windows itself: the system's random numbers for
// the fresh directory's name, and extract(), which names it.
#include <optional>

#include "archive/extract.h"
#include "archive/extract_rules.h"
#include "archive/reclaim.h"
#include "base/format.h"
#include "base/journal_lines.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/system_dll.h"
#include "platform/win32.h"

namespace qu {
namespace {

using GenRandomFn = LONG(WINAPI*)(void*, PUCHAR, ULONG, ULONG);
constexpr ULONG kUseSystemPreferredRng = 0x00000002;

struct RandomSource {
  win::Library lib;
  GenRandomFn gen = nullptr;
  std::optional<Error> err;
};

const RandomSource& Rng() {
  static const RandomSource rng = [] {
    RandomSource r;
    auto lib = win::LoadSystemDll("bcrypt.dll");
    if (!lib) {
      r.err = lib.error();
      return r;
    }
    r.lib = std::move(*lib);
    r.gen = win::DllFunction<GenRandomFn>(r.lib, "BCryptGenRandom");
    if (!r.gen) r.err = Errorf("BCryptGenRandom: %w", sys::Last());
    return r;
  }();
  return rng;
}

}  // namespace

Expected<uint32_t> randomUint32() {
  const RandomSource& rng = Rng();
  if (rng.err) return *rng.err;
  uint32_t v = 0;
  LONG status = rng.gen(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v, kUseSystemPreferredRng);
  if (status < 0) return Errorf("BCryptGenRandom: status %d", static_cast<uint32_t>(status));
  return v;
}

Extraction extract(ArchiveFile& archive, std::string_view target, int64_t budget, size_t workers,
                   fs::FileSystem& fs, const std::atomic<bool>* stop, size_t flushers) {
  auto fresh = createFreshDir(freshPrefix(target), randomUint32, fs);
  if (!fresh) return {"", fresh.error()};
  Extraction out{*fresh, Ok()};
  // Marked before anything is written into it, so that a later run can
  // reclaim it if this one dies.  Without a mark it is left alone as the
  // directories of unmarking relays are: never a reason to stop.
  if (auto alive = markAlive(out.fresh, fs)) out.alive = std::move(*alive);
  // From here the caller must learn the fresh directory whatever happens,
  // or it would stay behind: an exception becomes the outcome.
  try {
    out.status = fillFresh(archive, out.fresh, budget, workers, fs, stop, flushers);
  } catch (...) {
    out.status = Errorf(journal_lines::kInternalError, ExceptionText(std::current_exception()));
  }
  return out;
}

}  // namespace qu
