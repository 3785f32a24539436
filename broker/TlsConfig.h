#pragma once

#include "core/Result.h"

#include <memory>
#include <string>

struct ssl_ctx_st;
using SSL_CTX = ssl_ctx_st;

namespace ambrel {

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const;
};
// Shared, because the broker connection holds it as long as it lives.
using SslContext = std::shared_ptr<SSL_CTX>;

inline constexpr std::size_t kMaxPemFileBytes = 4 * 1024 * 1024;

// TLS client settings from PEM files: the CA file's certificates become the only trusted ones,
// and the client certificate chain and key (RSA, EC or PKCS#8), checked to match, are presented
// when the broker asks. Gives no settings (and no error) when all three paths are empty; a
// client certificate needs both of its paths. Each path must name a regular file of at most
// kMaxPemFileBytes.
Result<SslContext> newTLSConfig(const std::string& cafile, const std::string& certFile,
                                const std::string& certKeyFile);

// A context for one connection, with the trust and client certificate of `settings` (the
// system's authorities and none when it is empty); each connection changes its own context.
Result<SslContext> newConnectionContext(const SslContext& settings);

} // namespace ambrel
