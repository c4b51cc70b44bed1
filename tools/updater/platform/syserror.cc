// System errors as values, on any platform: only the message texts come from
// the system (syserror_win.cc) or, off Windows, from the table of
// syserror_texts.cc.
#include "platform/syserror.h"

#include "base/format.h"

namespace qu::sys {

Error FromCode(uint32_t code) { return Error::System(code, MessageText(code)); }

Error PathError(std::string_view op, std::string_view path, const Error& cause) {
  return Errorf("%s %s: %w", op, path, cause);
}

Error PathError(std::string_view op, std::string_view path, uint32_t code) {
  return PathError(op, path, FromCode(code));
}

Error LinkError(std::string_view op, std::string_view from, std::string_view to, uint32_t code) {
  return Errorf("%s %s %s: %w", op, from, to, FromCode(code));
}

const Error& InvalidArgument() {
  static const Error err("invalid argument");
  return err;
}

}  // namespace qu::sys
