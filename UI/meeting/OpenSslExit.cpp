/*
 * Turns off OpenSSL's exit-time clean-up by initialising its crypto library with the no-atexit
 * option.
 */
#include "OpenSslExit.h"

#include <openssl/crypto.h>

namespace OpenSslExit {

void LeaveCleanUpOut() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace OpenSslExit
