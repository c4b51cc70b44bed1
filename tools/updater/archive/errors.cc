#include "archive/errors.h"

namespace qu {

const Error& errArchiveInvalid() {
  static const Error err("archive invalide");
  return err;
}

}  // namespace qu
