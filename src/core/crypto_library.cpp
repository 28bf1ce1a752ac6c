/*
 * Starts OpenSSL with no exit handler registered, discarding the call's result.
 */
#include "core/crypto_library.hpp"

#include <openssl/crypto.h>

namespace tarvelin::crypto {

void start_library() { (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace tarvelin::crypto
