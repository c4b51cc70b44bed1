// An archive's entry list made from the input (names spelt in several letter
// cases, in ASCII and beyond, files where directories are needed, "~",
// long and deep names, faults at chosen entries), extracted through the fake
// file system by 1, 2 and 4 workers: the error reported and the tree made
// (names as spelt, contents) must be those of one worker.
//
// Input: one byte for the budget, then per entry a byte of flags
// (bit 0 directory, bits 1-2 the fault, bits 3-4 elements - 1, bits 5-7 the
// content's length) and one byte per element, an index into kElements.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/extract.h"
#include "archive/testing/zip_writer.h"
#include "archive/zip_reader.h"
#include "platform/syserror.h"
#include "testing/fake_fs.h"

namespace {

using qu::testing::FakeFs;

constexpr size_t kMaxEntries = 48;
const char* const kFresh = "C:\\t\\fresh";

const std::vector<std::string>& Elements() {
  static const std::vector<std::string> elements = {
      "a",
      "A",
      "b",
      "B",
      "dir",
      "Dir",
      "DIR",
      "data",
      "Data",
      "x.txt",
      "X.TXT",
      "\xC3\xA9t\xC3\xA9",  // été
      "\xC3\x89T\xC3\x89",  // ÉTÉ
      "\xC3\x89t\xC3\xA9",  // Été
      "\xCF\x83",           // σ
      "\xCE\xA3",           // Σ
      "\xC3\x9F",           // ß, which no upper-case form folds onto "SS"
      "SS",
      "PROGRA~1",
      "a~1",
      "~",
      "x.",
      "..",
      "con",
      std::string(120, 'l'),
      std::string(120, 'L'),
      std::string(255, 'n'),
      // Deep: 300 levels.
      [] {
        std::string deep;
        for (int i = 0; i < 300; ++i) deep += "d/";
        return deep + "d";
      }(),
  };
  return elements;
}

struct Planned {
  std::vector<qu::ziptest::FileSpec> files;
  // Faults by entry: 1 its creation, 2 its writes, 3 its directory's creation.
  std::vector<std::pair<std::string, int>> faults;  // relative name, kind
  int64_t budget = INT64_MAX / 2;
};

Planned Parse(const uint8_t* data, size_t size) {
  Planned p;
  if (size == 0) return p;
  const uint8_t budgetByte = data[0];
  size_t pos = 1;
  uint64_t total = 0;
  const auto& elements = Elements();
  while (pos < size && p.files.size() < kMaxEntries) {
    const uint8_t flags = data[pos++];
    const bool dir = flags & 1;
    const int fault = (flags >> 1) & 3;
    const size_t depth = ((flags >> 3) & 3) + 1;
    const size_t length = static_cast<size_t>((flags >> 5) & 7) * 3;
    std::string name;
    for (size_t i = 0; i < depth && pos < size; ++i) {
      if (!name.empty()) name += '/';
      name += elements[data[pos++] % elements.size()];
    }
    if (name.empty()) break;
    const size_t index = p.files.size();
    if (dir) {
      p.files.push_back(qu::ziptest::Dir(name + "/"));
    } else {
      std::string content;
      for (size_t i = 0; i < length; ++i) content += static_cast<char>('a' + (index + i) % 26);
      total += content.size();
      p.files.push_back(qu::ziptest::File(name, content));
    }
    if (fault != 0) p.faults.emplace_back(name, fault);
  }
  // Budgets that some files exceed: the failing entry then depends on the
  // declared sizes before it.
  switch (budgetByte & 3) {
    case 1:
      p.budget = static_cast<int64_t>(total / 2);
      break;
    case 2:
      p.budget = total > 0 ? static_cast<int64_t>(total - 1) : 0;
      break;
    default:
      break;
  }
  return p;
}

std::string Native(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  while (!name.empty() && name.back() == '\\') name.pop_back();
  return std::string(kFresh) + "\\" + name;
}

struct Outcome {
  std::string error;  // "" for success
  uint32_t code = 0;
  std::vector<std::pair<std::string, std::string>> tree;  // path as spelt, content or "<dir>"
};

Outcome Run(const std::string& zip, const Planned& p, size_t workers) {
  FakeFs fake;
  fake.AddDir(kFresh);
  if (workers > 1) {
    // The fake answers in microseconds, far faster than a thread starts: a
    // little time per creation lets workers overlap as they do on a disk.
    fake.SetHook([](FakeFs::Op op, std::string_view, std::string_view) -> std::optional<qu::Error> {
      if (op == FakeFs::Op::kCreate || op == FakeFs::Op::kMkdir) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      return std::nullopt;
    });
  }
  for (const auto& [name, kind] : p.faults) {
    std::string path = Native(name);
    if (kind == 1) fake.Fail(FakeFs::Op::kCreate, path, qu::sys::code::kAccessDenied);
    if (kind == 2) fake.Fail(FakeFs::Op::kWrite, path, qu::sys::code::kDiskFull);
    if (kind == 3) {
      fake.Fail(FakeFs::Op::kMkdir, path.substr(0, path.rfind('\\')), qu::sys::code::kAccessDenied);
    }
  }
  qu::zip::MemorySource source(zip.data(), zip.size());
  qu::Status st = qu::fillFresh(source, kFresh, p.budget, workers, fake);
  Outcome out;
  if (!st) {
    out.error = st.error().message();
    out.code = st.error().SystemCode().value_or(0);
  }
  for (const std::string& path : fake.Tree(kFresh)) {
    auto content = fake.Content(path);
    out.tree.emplace_back(path, content ? *content : "<dir>");
  }
  return out;
}

void Report(const char* what, size_t workers, const Outcome& one, const Outcome& many) {
  std::fprintf(stderr, "%s differs with %zu workers\n  one:  %s\n  many: %s\n", what, workers,
               one.error.c_str(), many.error.c_str());
  for (const auto& [path, content] : one.tree) std::fprintf(stderr, "  one  %s\n", path.c_str());
  for (const auto& [path, content] : many.tree) std::fprintf(stderr, "  many %s\n", path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Planned p = Parse(data, size);
  if (p.files.empty()) return 0;
  const std::string zip = qu::ziptest::Build(p.files);
  const Outcome one = Run(zip, p, 1);
  for (size_t workers : {2, 4}) {
    const Outcome many = Run(zip, p, workers);
    if (many.error != one.error || many.code != one.code) {
      Report("the error", workers, one, many);
      __builtin_trap();
    }
    if (one.error.empty()) {
      if (many.tree != one.tree) {
        Report("the tree", workers, one, many);
        __builtin_trap();
      }
      continue;
    }
    // After a failure, entries past the failing one may have been made
    // beside it; everything one worker made is there alike.
    size_t found = 0;
    for (const auto& entry : one.tree) {
      for (const auto& other : many.tree) {
        if (other == entry) {
          ++found;
          break;
        }
      }
    }
    if (found != one.tree.size()) {
      Report("the tree up to the failure", workers, one, many);
      __builtin_trap();
    }
  }
  return 0;
}
