#include "archive/archive_file.h"

#include "archive/scan.h"

namespace qu {

Expected<ArchiveFile> ArchiveFile::Open(std::string_view path) {
  // OpenRead shares reading only: writers, renames and deletes by anyone
  // else fail while this handle lives, and a file already open for writing
  // elsewhere cannot be opened here.
  auto file = fs::File::OpenRead(path);
  if (!file) return file.error();
  auto size = file->Size();
  if (!size) return size.error();
  return ArchiveFile(std::move(*file), *size);
}

Expected<size_t> ArchiveFile::ReadAt(void* buf, size_t n, uint64_t offset) {
  if (offset >= size_) return size_t{0};
  if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
  return file_.ReadAt(buf, n, offset);
}

Status scanArchive(ArchiveFile& archive, int64_t budget, const EntryBound& maxEntries) {
  return scanArchive(static_cast<zip::Source&>(archive), budget, maxEntries);
}

}  // namespace qu
