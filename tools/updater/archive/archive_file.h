// The update archive, held open from the digest check until extraction has
// finished with it.  The file is opened for reading with a share mode that
// lets others read it but neither write, rename nor delete it, so the bytes
// whose digest was proven are the bytes later inspected and unpacked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/zip_reader.h"
#include "base/error.h"
#include "base/relay_settings.h"
#include "platform/fs.h"

namespace qu {

class ArchiveFile final : public zip::Source {
 public:
  // Opens `path` for reading; the error is the file-system error ("open
  // PATH: message"), a sharing violation when someone has it open for
  // writing.
  static Expected<ArchiveFile> Open(std::string_view path);

  ArchiveFile(ArchiveFile&&) = default;
  ArchiveFile& operator=(ArchiveFile&&) = default;

  const std::string& path() const { return file_.path(); }

  // The size taken at opening; the file cannot change while it is held.
  uint64_t Size() const override { return size_; }
  Expected<size_t> ReadAt(void* buf, size_t n, uint64_t offset) override;

 private:
  ArchiveFile(fs::File file, uint64_t size) : file_(std::move(file)), size_(size) {}
  fs::File file_;
  uint64_t size_;
};

// scanArchive over the held archive.
Status scanArchive(ArchiveFile& archive, int64_t budget, const EntryBound& maxEntries = {});

}  // namespace qu
