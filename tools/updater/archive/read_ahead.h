// A source that reads ahead in one fixed window.  Extraction visits the
// local headers and data of the entries mostly in file order, in many small
// reads; this turns them into few large reads of the underlying file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/zip_reader.h"

namespace qu::zip {

class ReadAheadSource final : public Source {
 public:
  // The window is left uninitialised: only bytes read into it are used.
  ReadAheadSource(Source& inner, size_t window)
      : inner_(inner), buf_(std::make_unique_for_overwrite<uint8_t[]>(window)), size_(window) {}

  uint64_t Size() const override { return inner_.Size(); }
  Expected<size_t> ReadAt(void* buf, size_t n, uint64_t offset) override;

 private:
  Source& inner_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t size_;         // bytes in buf_
  uint64_t start_ = 0;  // file offset of buf_[0]
  size_t len_ = 0;      // valid bytes in buf_
};

}  // namespace qu::zip
