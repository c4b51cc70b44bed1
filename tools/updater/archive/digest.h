// The first proof of the update archive: its SHA-256 digest.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/archive_file.h"
#include "base/error.h"

namespace qu {

// SHA-256 from Windows CNG.  bcrypt.dll is loaded from the system directory
// only, never found through the import table or the program's directory.
class Sha256 {
 public:
  static Expected<Sha256> New();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  Status Update(const void* data, size_t n);
  // The digest of everything fed so far; the object is spent afterwards.
  Expected<std::array<uint8_t, 32>> Finish();

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Lower-case hexadecimal, high half of each byte first.
std::string hexLower(const std::array<uint8_t, 32>& digest);

// Opens the archive, reads it whole in fixed chunks through SHA-256 and
// compares the digest with `expected` regardless of letter case.  On success
// the open file is handed back, held against writers, renames and deletes
// for the stages that read it next.  Every error wraps errArchiveInvalid.
// `stop`, when given and set, ends the reading at its next chunk with
// errStopped.  `digestOut`, when given, receives the digest on success.
Expected<ArchiveFile> verifySHA256(std::string_view archive, std::string_view expected,
                                   const std::atomic<bool>* stop = nullptr,
                                   std::array<uint8_t, 32>* digestOut = nullptr);

// "CALL: status 0x........" for a CNG call that returned `status`.
std::string cngStatusText(std::string_view call, int32_t status);

}  // namespace qu
