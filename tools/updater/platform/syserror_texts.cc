// The texts Wine's FormatMessageW gives for the codes the file-system layer
// and its fake produce.  Off Windows they are the system's texts, so that a
// test of code over the fake expects the same message natively and under
// Wine; under Wine a test checks every one against the system.
#include <string>

#include "platform/syserror.h"

namespace qu::sys {

std::string_view WineMessageText(uint32_t code) {
  switch (code) {
    case code::kFileNotFound:
      return "File not found.";
    case code::kPathNotFound:
      return "Path not found.";
    case code::kAccessDenied:
      return "Access denied.";
    case code::kSharingViolation:
      return "Sharing violation.";
    case code::kBadNetPath:
      return "Bad network path.";
    case code::kFileExists:
      return "File exists.";
    case code::kInvalidParameter:
      return "Invalid parameter.";
    case code::kDiskFull:
      return "Disk full.";
    case code::kInvalidName:
      return "Invalid name.";
    case code::kDirNotEmpty:
      return "Directory is not empty.";
    case code::kAlreadyExists:
      return "File already exists.";
    case code::kDirectoryInvalid:
      return "Directory name invalid.";
    default:
      return {};
  }
}

#ifndef _WIN32
std::string MessageText(uint32_t code) {
  std::string_view text = WineMessageText(code);
  if (text.empty()) return "winapi error #" + std::to_string(code);
  return std::string(text);
}
#endif

}  // namespace qu::sys
