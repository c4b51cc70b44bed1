#include "archive/extract.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "archive/entry.h"
#include "archive/errors.h"
#include "archive/extract_rules.h"
#include "archive/read_ahead.h"
#include "base/format.h"
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"

namespace qu {
namespace {

// One buffer for the whole extraction: memory does not depend on the sizes
// of the entries.
constexpr size_t kCopyBuffer = 256 * 1024;
constexpr int kFreshAttempts = 10000;
// The archive is read through one window of this size: the local headers and
// small entries of a release come in few large reads.
constexpr size_t kReadAhead = 1024 * 1024;

bool IsExist(const Error& err) {
  return err.HasSystemCode(ERROR_ALREADY_EXISTS) || err.HasSystemCode(ERROR_FILE_EXISTS);
}

// bcrypt.dll is not a known DLL: it is loaded from the system directory
// only, never from wherever the relay was started.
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
    r.lib = win::Library(LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!r.lib) {
      r.err = Errorf("load bcrypt.dll: %w", sys::Last());
      return r;
    }
    r.gen = reinterpret_cast<GenRandomFn>(
        reinterpret_cast<void*>(GetProcAddress(r.lib.get(), "BCryptGenRandom")));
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

Expected<std::string> createFreshDir(std::string_view prefix,
                                     const std::function<Expected<uint32_t>()>& random) {
  std::optional<Error> last;
  for (int i = 0; i < kFreshAttempts; ++i) {
    auto n = random();
    if (!n) return n.error();
    std::string path = std::string(prefix) + std::to_string(*n);
    auto made = fs::Mkdir(path);
    if (made) return path;
    if (!IsExist(made.error())) return made.error();
    last = made.error();
  }
  return *last;
}

Written writeEntry(const zip::Archive& archive, const zip::Entry& entry, std::string_view dest,
                   int64_t remaining, std::span<char> buffer) {
  if (buffer.empty()) return writeEntry(archive, entry, dest, remaining);
  auto reader = archive.OpenEntry(entry);
  if (!reader) return {0, Errorf("%w : %s : %v", errArchiveInvalid(), entry.name, reader.error())};

  auto file = fs::File::CreateExclusive(dest, filePerm(entryMode(entry)));
  if (!file) return {0, file.error()};

  // Reading one byte more than what remains shows an entry that goes beyond
  // it.  In unsigned arithmetic the bound fits even for the largest budget.
  uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(remaining, -1)) + 1;
  uint64_t written = 0;
  std::optional<Error> failure;
  while (written < limit) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - written));
    auto got = (*reader)->Read(buffer.data(), want);
    if (!got) {
      failure = got.error();
      break;
    }
    if (*got == 0) break;
    if (auto put = file->Write(buffer.data(), *got); !put) {
      failure = put.error();
      break;
    }
    written += *got;
  }
  if (auto closed = file->Close(); !closed && !failure) failure = closed.error();

  int64_t bytes = static_cast<int64_t>(std::min<uint64_t>(written, INT64_MAX));
  if (remaining < 0 || written > static_cast<uint64_t>(remaining)) {
    return {bytes,
            Errorf("%w : %s deborde la borne d'extraction", errArchiveInvalid(), entry.name)};
  }
  if (!failure) return {bytes, Ok()};
  if (failure->Is(zip::ErrChecksum()) || failure->Is(zip::ErrFormat())) {
    return {bytes, Errorf("%w : %s : %v", errArchiveInvalid(), entry.name, *failure)};
  }
  return {bytes, *failure};
}

Written writeEntry(const zip::Archive& archive, const zip::Entry& entry, std::string_view dest,
                   int64_t remaining) {
  std::vector<char> buffer(kCopyBuffer);
  return writeEntry(archive, entry, dest, remaining, buffer);
}

Extraction extract(ArchiveFile& archive, std::string_view target, int64_t budget) {
  auto fresh = createFreshDir(freshPrefix(target), randomUint32);
  if (!fresh) return {"", fresh.error()};
  Extraction out{*fresh, Ok()};

  if (auto st = fs::Chmod(out.fresh, 0755); !st) {
    out.status = st;
    return out;
  }
  zip::ReadAheadSource source(archive, kReadAhead);
  auto zr = zip::Archive::Open(source);
  if (!zr) {
    out.status = Errorf("%w : %v", errArchiveInvalid(), zr.error());
    return out;
  }

  std::vector<char> buffer(kCopyBuffer);
  // Directories this run made or found: each is asked of the file system
  // once, not once per file in it.
  std::unordered_set<std::string> dirs{out.fresh};
  auto makeDirs = [&](const std::string& dir) -> Status {
    if (dirs.contains(dir)) return Ok();
    if (auto st = fs::MkdirAll(dir); !st) return st;
    dirs.insert(dir);
    return Ok();
  };

  int64_t remaining = budget;
  for (const zip::Entry& e : zr->entries()) {
    auto cleaned = entryPath(e.name);
    if (!cleaned) {
      out.status = cleaned.error();
      return out;
    }
    std::string dest = entryDestination(out.fresh, *cleaned);
    if (entryMode(e).bits & mode::kDir) {
      if (auto st = makeDirs(dest); !st) {
        out.status = st;
        return out;
      }
      continue;
    }
    if (auto st = makeDirs(dest.substr(0, dest.rfind('\\'))); !st) {
      out.status = st;
      return out;
    }
    Written w = writeEntry(*zr, e, dest, remaining, buffer);
    remaining -= w.bytes;
    if (!w.status) {
      out.status = w.status;
      return out;
    }
  }
  return out;
}

}  // namespace qu
