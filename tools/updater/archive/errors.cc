#include "archive/errors.h"

namespace qu {

const Error& errArchiveInvalid() {
  static const Error err("archive invalide");
  return err;
}

const Error& errStopped() {
  static const Error err("preparation arretee");
  return err;
}

}  // namespace qu
