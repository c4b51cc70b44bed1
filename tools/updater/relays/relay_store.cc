/*
 * One shared Error instance, so callers can match it with Is.
 */
#include "relays/relay_store.h"

namespace qu::relays {

const Error& errStoreBusy() {
  static const Error e("fichier des relais occupe");
  return e;
}

}  // namespace qu::relays
