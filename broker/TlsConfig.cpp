#include "broker/TlsConfig.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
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
struct OpenSslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};

// The last error of OpenSSL's queue, which it then empties.
std::string openSslError() {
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
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Error{"open " + path + ": " + std::strerror(errno)};
    }
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    if (file.bad()) {
        return Error{"read " + path + ": " + std::strerror(errno)};
    }
    return bytes;
}

SslContext newContext() {
    SslContext ctx(SSL_CTX_new(TLS_client_method()), SslCtxDeleter{});
    if (ctx) {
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
        const std::unique_ptr<char, OpenSslFree> name(rawName);
        const std::unique_ptr<char, OpenSslFree> header(rawHeader);
        const std::unique_ptr<unsigned char, OpenSslFree> data(rawData);
        if (std::strcmp(name.get(), PEM_STRING_X509) != 0) {
            continue;
        }
        const unsigned char* cursor = data.get();
        const std::unique_ptr<X509, X509Deleter> cert(d2i_X509(nullptr, &cursor, length));
        if (cert) {
            X509_STORE_add_cert(store, cert.get());
        }
    }
    ERR_clear_error();
}

Status useClientCertificate(SSL_CTX* ctx, const std::string& certFile, const std::string& keyFile) {
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
        return Error{"load client certificate " + certFile + ": " + openSslError()};
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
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
    SSL_CTX_set1_cert_store(ctx.get(), SSL_CTX_get_cert_store(settings.get()));
    X509* cert = SSL_CTX_get0_certificate(settings.get());
    if (cert == nullptr) {
        return ctx;
    }
    STACK_OF(X509)* chain = nullptr;
    SSL_CTX_get0_chain_certs(settings.get(), &chain);
    if (SSL_CTX_use_cert_and_key(ctx.get(), cert, SSL_CTX_get0_privatekey(settings.get()), chain,
                                 1) != 1) {
        return Error{"load client certificate: " + openSslError()};
    }
    return ctx;
}

} // namespace ambrel
