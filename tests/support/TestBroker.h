#pragma once

#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

namespace ambrel::testing {

class ChildProcess;

// Certificates made once per test process with openssl: a CA, a broker certificate for
// localhost and 127.0.0.1, one for another name, a client certificate and key, a key that
// matches nothing, and a second CA that signed nothing we use.
struct TestCertificates {
    std::string dir;
    std::string caCert;
    std::string serverCert;
    std::string serverKey;
    std::string otherNameCert;
    std::string otherNameKey;
    std::string clientCert;
    std::string clientKey;    // PKCS#8
    std::string clientRsaKey; // traditional RSA form of the same key
    std::string strayKey;     // matches no certificate
    std::string otherCaCert;
    std::string notACert; // a PEM file without any certificate

    static const TestCertificates& get();
};

struct BrokerOptions {
    bool tls = false;
    bool requireClientCertificate = false;
    bool useOtherNameCertificate = false;
    std::string username; // when set, only this user with this password may connect
    std::string password;
};

// A real mosquitto on a free loopback port, with its log kept for the test to read.
class TestBroker {
public:
    explicit TestBroker(BrokerOptions options = {});
    ~TestBroker();

    int port() const { return m_port; }
    void stop();
    // Starts again on the same port.
    void start();
    // Everything the broker has logged so far.
    std::string log() const;
    int count(const std::string& text) const;

private:
    void writeConfig();

    BrokerOptions m_options;
    QTemporaryDir m_dir;
    int m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

// A listener on 127.0.0.1 whose queue of pending connections is full and which never accepts:
// further SYNs are dropped, so a blocking connect() to it waits for the kernel's time-out, as
// with a host that vanished behind a firewall.
class StuckListener {
public:
    explicit StuckListener(int port);
    ~StuckListener();
    StuckListener(const StuckListener&) = delete;
    StuckListener& operator=(const StuckListener&) = delete;

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
};

// A free TCP port on 127.0.0.1.
int freePort();
// Waits until something listens on the port; false after `limitMs`.
bool waitForListener(int port, int limitMs = 10000);

} // namespace ambrel::testing
