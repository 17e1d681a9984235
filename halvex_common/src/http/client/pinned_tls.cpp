/*
 * Replaces certificate authorities with one stored certificate. curl calls configure_pinned_tls
 * with the new context before the handshake, and that installs verify_pinned, which OpenSSL calls
 * when the host has shown its certificate. Both record the cause of a failure in the shared
 * PinnedTlsState, which must therefore outlive the transfer.
 */
#include "http/client/pinned_tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace halvex {

bool matches_pinned(const std::vector<uint8_t>& presented_der, const std::vector<uint8_t>& pinned_der) {
  // An empty pin matches nothing, not even the empty bytes that stand for a host without a
  // certificate.
  return !pinned_der.empty() && presented_der == pinned_der;
}

namespace {
// Stands in for OpenSSL's chain verification: no authority, no name, no validity period; only
// the pinned bytes count. The handshake still proves that the host holds the key.
int verify_pinned(X509_STORE_CTX* store, void* arg) {
  auto* state = static_cast<PinnedTlsState*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  std::vector<uint8_t> presented;
  if (leaf) {
    // The first call only measures. The second writes and moves its pointer forward, hence the
    // separate p.
    int len = i2d_X509(leaf, nullptr);
    if (len > 0) {
      presented.resize(static_cast<size_t>(len));
      unsigned char* p = presented.data();
      i2d_X509(leaf, &p);
    }
  }
  if (matches_pinned(presented, state->material->pinned_certificate_der)) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  state->failure = TlsFailure::PinMismatch;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}
}  // namespace

CURLcode configure_pinned_tls(CURL*, void* ssl_ctx, void* userptr) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* state = static_cast<PinnedTlsState*>(userptr);
  const PinnedTlsMaterial& m = *state->material;

  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    state->failure = TlsFailure::ProtocolVersions;
    return CURLE_SSL_CONNECT_ERROR;
  }
  // Every connection runs a full handshake, so the certificate is compared every time.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);

  // One of the two is enough to enter: a certificate without a key fails as InvalidClientKey
  // instead of connecting without a client identity.
  if (!m.client_certificate_der.empty() || !m.client_key_der.empty()) {
    const unsigned char* kp = m.client_key_der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &kp, static_cast<long>(m.client_key_der.size()));
    if (!key) {
      // Errors left in OpenSSL's per-thread queue could be blamed on a later TLS call.
      ERR_clear_error();
      state->failure = TlsFailure::InvalidClientKey;
      return CURLE_SSL_CERTPROBLEM;
    }
    const unsigned char* cp = m.client_certificate_der.data();
    X509* cert = d2i_X509(nullptr, &cp, static_cast<long>(m.client_certificate_der.size()));
    bool ok = cert && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
              SSL_CTX_check_private_key(ctx) == 1;
    // The context holds its own references by now, so both are released here on success and on
    // failure alike.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
      ERR_clear_error();
      state->failure = TlsFailure::InvalidClientCertificate;
      return CURLE_SSL_CERTPROBLEM;
    }
  }

  // Peer verification has to be on in the context: with it off, a client handshake would go on
  // even after verify_pinned returned 0.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verify_pinned, state);
  return CURLE_OK;
}

}  // namespace halvex
