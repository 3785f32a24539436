/*
 * Builds OpenSSL client contexts in two stages. newTLSConfig reads the PEM files into a settings
 * context, and newConnectionContext later derives a fresh context from it without reading those
 * files again. A null settings context is a valid value that stands for the system's trust store
 * and no client certificate. Failures are worded from OpenSSL's per-thread error queue, so the
 * helpers also empty that queue once an expected error has ended a read loop.
 */
#include "broker/TlsConfig.h"

#include "core/Files.h"

#include <cerrno>
#include <cstring>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace ambrel {
namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct OpenSslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};

// The last error of OpenSSL's queue, which it then empties.
std::string openSslError() {
    // The newest entry gives the text; clearing drops the older ones too, so that a later failure
    // is not reported with a stale cause.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown TLS error";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

Result<std::string> readFile(const std::string& path) {
    return readRegularFile(path, kMaxPemFileBytes);
}

// The BIO reads the string's bytes in place, so `bytes` must outlive it. Callers declare the
// string before the BIO, which is therefore destroyed first.
std::unique_ptr<BIO, BioDeleter> memoryBio(const std::string& bytes) {
    return std::unique_ptr<BIO, BioDeleter>(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

SslContext newContext() {
    SslContext ctx(SSL_CTX_new(TLS_client_method()), SslCtxDeleter{});
    if (ctx) {
        // With SSL_VERIFY_PEER a client handshake fails when the broker's certificate chain does
        // not verify against the context's store.
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    }
    return ctx;
}

// Every CERTIFICATE block that parses joins the store; other blocks and broken ones are
// skipped. A file without any leaves the store empty, so no broker is trusted.
void addCertificates(X509_STORE* store, const std::string& pem) {
    const std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    while (true) {
        char* rawName = nullptr;
        char* rawHeader = nullptr;
        unsigned char* rawData = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length) != 1) {
            break;
        }
        // PEM_read_bio allocates all three buffers; owning them at once frees them on the
        // `continue` below as well.
        const std::unique_ptr<char, OpenSslFree> name(rawName);
        const std::unique_ptr<char, OpenSslFree> header(rawHeader);
        const std::unique_ptr<unsigned char, OpenSslFree> data(rawData);
        if (std::strcmp(name.get(), PEM_STRING_X509) != 0) {
            continue;
        }
        // d2i_X509 advances the pointer it is given, so it gets a copy and `data` keeps the start
        // of the buffer for freeing.
        const unsigned char* cursor = data.get();
        const std::unique_ptr<X509, X509Deleter> cert(d2i_X509(nullptr, &cursor, length));
        if (cert) {
            // The store takes its own reference, so `cert` still releases the one held here.
            X509_STORE_add_cert(store, cert.get());
        }
    }
    // The loop ends on a failed read, which leaves an entry in the queue that a later TLS call on
    // this thread could mistake for its own.
    ERR_clear_error();
}

// The first certificate of the file is the client's, the others its chain.
Status useCertificateChain(SSL_CTX* ctx, const std::string& certFile) {
    const auto pem = readFile(certFile);
    if (!pem) {
        return pem.error();
    }
    const auto bio = memoryBio(*pem);
    const std::unique_ptr<X509, X509Deleter> leaf(
        PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr));
    // The context takes its own reference to the leaf, unlike the chain call below, which takes
    // over the caller's.
    if (!leaf || SSL_CTX_use_certificate(ctx, leaf.get()) != 1) {
        return Error{"load client certificate " + certFile + ": " + openSslError()};
    }
    while (X509* next = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (SSL_CTX_add0_chain_cert(ctx, next) != 1) { // takes `next` on success
            X509_free(next);
            return Error{"load client certificate " + certFile + ": " + openSslError()};
        }
    }
    ERR_clear_error(); // the end of the file reads as an error
    return success();
}

Status useClientCertificate(SSL_CTX* ctx, const std::string& certFile, const std::string& keyFile) {
    // The certificate goes in before the key because the match check compares the key with the
    // certificate already in the context.
    if (Status chain = useCertificateChain(ctx, certFile); !chain) {
        return chain;
    }
    const auto pem = readFile(keyFile);
    if (!pem) {
        return pem.error();
    }
    const auto bio = memoryBio(*pem);
    const std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
        return Error{"load client key " + keyFile + ": " + openSslError()};
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        return Error{"client key does not match its certificate: " + openSslError()};
    }
    return success();
}

} // namespace

void SslCtxDeleter::operator()(SSL_CTX* ctx) const {
    SSL_CTX_free(ctx);
}

Result<SslContext> newTLSConfig(const std::string& cafile, const std::string& certFile,
                                const std::string& certKeyFile) {
    // Nothing configured gives a null context, which newConnectionContext turns into the system's
    // defaults.
    if (cafile.empty() && certFile.empty() && certKeyFile.empty()) {
        return SslContext{};
    }
    SslContext ctx = newContext();
    if (!ctx) {
        return Error{openSslError()};
    }
    if (cafile.empty()) {
        SSL_CTX_set_default_verify_paths(ctx.get());
    } else {
        const auto pem = readFile(cafile);
        if (!pem) {
            return pem.error();
        }
        X509_STORE* store = X509_STORE_new();
        addCertificates(store, *pem);
        // This replaces the context's store, so with a CA file only that file's certificates are
        // trusted, not the system's as well.
        SSL_CTX_set_cert_store(ctx.get(), store); // the context owns the store from here
    }
    if (!certFile.empty() && !certKeyFile.empty()) {
        if (auto used = useClientCertificate(ctx.get(), certFile, certKeyFile); !used) {
            return used.error();
        }
    }
    return ctx;
}

Result<SslContext> newConnectionContext(const SslContext& settings) {
    SslContext ctx = newContext();
    if (!ctx) {
        return Error{openSslError()};
    }
    if (!settings) {
        SSL_CTX_set_default_verify_paths(ctx.get());
        return ctx;
    }
    // set1 adds a reference instead of copying: the settings and the contexts made from them share
    // one store, which lives until the last of them is freed.
    SSL_CTX_set1_cert_store(ctx.get(), SSL_CTX_get_cert_store(settings.get()));
    // The get0 calls lend pointers that `settings` still owns; nothing here may free them.
    X509* cert = SSL_CTX_get0_certificate(settings.get());
    if (cert == nullptr) {
        return ctx;
    }
    STACK_OF(X509)* chain = nullptr;
    SSL_CTX_get0_chain_certs(settings.get(), &chain);
    // The call takes its own references to certificate, key and chain, and fails if key and
    // certificate do not match. The final 1 lets it replace any already set.
    if (SSL_CTX_use_cert_and_key(ctx.get(), cert, SSL_CTX_get0_privatekey(settings.get()), chain,
                                 1) != 1) {
        return Error{"load client certificate: " + openSslError()};
    }
    return ctx;
}

} // namespace ambrel
