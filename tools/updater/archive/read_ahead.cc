#include "archive/read_ahead.h"

#include <cstring>

namespace qu::zip {

Expected<size_t> ReadAheadSource::ReadAt(void* buf, size_t n, uint64_t offset) {
  auto out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    const uint64_t at = offset + done;
    if (at >= start_ && at - start_ < len_) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(n - done, len_ - (at - start_)));
      std::memcpy(out + done, buf_.get() + (at - start_), k);
      done += k;
      continue;
    }
    // Large requests go straight to the file: copying them through the
    // window would gain nothing.
    if (n - done >= size_ / 2) {
      auto got = inner_.ReadAt(out + done, n - done, at);
      if (!got) return got.error();
      return done + *got;
    }
    len_ = 0;
    auto got = inner_.ReadAt(buf_.get(), size_, at);
    if (!got) return got.error();
    start_ = at;
    len_ = *got;
    if (len_ == 0) break;  // end of the source
  }
  return done;
}

}  // namespace qu::zip
