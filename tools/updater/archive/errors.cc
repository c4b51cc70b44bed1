/*
 * Defines the two sentinel errors, each built once as a function-local static and returned by
 * reference, so callers can find that very object in an error's chain.
 */
#include "archive/errors.h"

#include <string>

#include "base/journal_lines.h"

namespace qu {

const Error& errArchiveInvalid() {
  static const Error err{std::string(journal_lines::kArchiveInvalid)};
  return err;
}

const Error& errStopped() {
  // This message is the text the extraction tests expect whenever a stop ends a run.
  static const Error err("preparation arretee");
  return err;
}

}  // namespace qu
