/*
 * Runs a real mosquitto on a loopback port for the tests, with a configuration written from
 * BrokerOptions, and makes the certificates for TLS with the openssl program. The constructor
 * picks a port, writes the configuration and starts the broker; start() returns only once the port
 * accepts connections. The broker's log file is what log() and count() read. StuckListener is the
 * opposite: a port that listens but never accepts. Failures of the programs or files are thrown as
 * std::runtime_error.
 */
#include "support/TestBroker.h"

#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ambrel::testing {
namespace {

// Runs a program in `dir` and throws with its output unless it exits with 0 within 60 s; a timeout
// gives -1 and so throws too.
void run(const QString& program, const QStringList& arguments, const QString& dir) {
    std::vector<std::string> argv{program.toStdString()};
    for (const QString& argument : arguments) {
        argv.push_back(argument.toStdString());
    }
    const QString log = dir + "/run.log";
    // ChildProcess appends to its log, so the old one goes first, or the error text would include
    // earlier commands.
    QFile::remove(log);
    ChildProcess process(argv, log.toStdString(), dir.toStdString());
    if (!process.started() || process.wait(std::chrono::seconds(60)) != 0) {
        QFile output(log);
        (void)output.open(QIODevice::ReadOnly);
        throw std::runtime_error(
            (program + " " + arguments.join(' ') + ": " + QString::fromLocal8Bit(output.readAll()))
                .toStdString());
    }
}

// Splits at spaces, so no single argument may contain one. File names in the arguments are
// relative to `dir`.
void openssl(const QString& dir, const QString& arguments) {
    run("openssl", arguments.split(' ', Qt::SkipEmptyParts), dir);
}

void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// Signs a certificate for `name` with the test CA; `san` lists its names and addresses.
void issue(const QString& dir, const QString& name, const QString& san) {
    openssl(dir, "req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                     ".csr -subj /CN=" + name);
    writeFile(dir + "/" + name + ".ext", ("subjectAltName=" + san + "\n").toUtf8());
    openssl(dir, "x509 -req -in " + name + ".csr -CA ca.crt -CAkey ca.key -CAcreateserial -out " +
                     name + ".crt -days 30 -sha256 -extfile " + name + ".ext");
}

TestCertificates makeCertificates() {
    // Static, because the paths handed out must stay valid until the process ends; the directory
    // is removed with it.
    static QTemporaryDir storage;
    const QString dir = storage.path();
    // The CA comes first: issue() signs with ca.crt and ca.key.
    openssl(dir, "req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 "
                 "-subj /CN=Ambrel-Test-CA");
    openssl(dir, "req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.crt "
                 "-days 30 -subj /CN=Other-CA");
    issue(dir, "server", "DNS:localhost,IP:127.0.0.1,IP:::1");
    // Signed by the same CA as the server's, so a client that trusts the CA finds only the name
    // wrong.
    issue(dir, "othername", "DNS:other.example");
    issue(dir, "client", "DNS:client");
    // The client's one key in two encodings, PKCS#8 and traditional RSA, so both match client.crt.
    openssl(dir, "pkcs8 -topk8 -nocrypt -in client.key -out client-pkcs8.key");
    openssl(dir, "rsa -in client.key -traditional -out client-rsa.key");
    // A valid key that belongs to none of the certificates.
    openssl(dir, "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out stray.key");
    writeFile(dir + "/not-a-cert.pem", "-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\n");

    const auto path = [&](const char* file) { return (dir + "/" + file).toStdString(); };
    TestCertificates c;
    c.dir = dir.toStdString();
    c.caCert = path("ca.crt");
    c.serverCert = path("server.crt");
    c.serverKey = path("server.key");
    c.otherNameCert = path("othername.crt");
    c.otherNameKey = path("othername.key");
    c.clientCert = path("client.crt");
    c.clientKey = path("client-pkcs8.key");
    c.clientRsaKey = path("client-rsa.key");
    c.strayKey = path("stray.key");
    c.otherCaCert = path("other-ca.crt");
    c.notACert = path("not-a-cert.pem");
    return c;
}

} // namespace

const TestCertificates& TestCertificates::get() {
    // Made at the first call and shared from then on, since generating keys is slow. If that
    // throws, the next call tries again.
    static const TestCertificates certificates = makeCertificates();
    return certificates;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname() then reads back. The
// socket is closed before the return so that the broker can bind the port itself.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool waitForListener(int port, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt needs a new socket, as one whose connect failed can't portably be used
        // again. The attempt that succeeds is a real connection to the listener, closed at once.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool listening =
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (listening) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The port is chosen once, so a broker stopped and started again keeps its address. The
// configuration must exist before start() passes it to mosquitto.
TestBroker::TestBroker(BrokerOptions options) : m_options(std::move(options)), m_port(freePort()) {
    writeConfig();
    start();
}

TestBroker::~TestBroker() {
    stop();
}

void TestBroker::writeConfig() {
    // Started as root, mosquitto would otherwise switch to an account of its own, which can't read
    // the private temporary directory.
    QByteArray config = "listener " + QByteArray::number(m_port) +
                        " 127.0.0.1\n"
                        "user root\npersistence false\nlog_dest stderr\nlog_type all\n"
                        "connection_messages true\n";
    if (m_options.username.empty()) {
        config += "allow_anonymous true\n";
    } else {
        const QString passwords = m_dir.filePath("passwords");
        // Without its -c option mosquitto_passwd only updates a file that exists, hence the empty
        // one.
        writeFile(passwords, "");
        run("mosquitto_passwd",
            {"-b", passwords, QString::fromStdString(m_options.username),
             QString::fromStdString(m_options.password)},
            m_dir.path());
        config += "allow_anonymous false\npassword_file " + passwords.toUtf8() + "\n";
    }
    if (m_options.tls) {
        const TestCertificates& c = TestCertificates::get();
        const std::string& cert =
            m_options.useOtherNameCertificate ? c.otherNameCert : c.serverCert;
        // Chosen by the same option as the certificate: the two must be a pair, or the broker
        // refuses to start.
        const std::string& key = m_options.useOtherNameCertificate ? c.otherNameKey : c.serverKey;
        config += "cafile " + QByteArray::fromStdString(c.caCert) + "\ncertfile " +
                  QByteArray::fromStdString(cert) + "\nkeyfile " + QByteArray::fromStdString(key) +
                  "\n";
        // The client's certificate is then checked against the test CA in cafile.
        if (m_options.requireClientCertificate) {
            config += "require_certificate true\n";
        }
    }
    writeFile(m_dir.filePath("mosquitto.conf"), config);
}

void TestBroker::start() {
    // To restart, call stop() first: the new process is created before the assignment destroys the
    // old one, which would still hold the port. The log is appended to, so it covers the earlier
    // runs as well.
    m_process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"mosquitto", "-c", m_dir.filePath("mosquitto.conf").toStdString()},
        m_dir.filePath("broker.log").toStdString());
    if (!m_process->started() || !waitForListener(m_port)) {
        throw std::runtime_error("mosquitto did not start: " + log());
    }
}

void TestBroker::stop() {
    m_process.reset(); // SIGTERM, then SIGKILL if it does not end
}

std::string TestBroker::log() const {
    QFile file(m_dir.filePath("broker.log"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll().toStdString();
}

int TestBroker::count(const std::string& text) const {
    const std::string all = log();
    int found = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
        ++found;
    }
    return found;
}

// Takes a port and fills its queue of pending connections without ever accepting one. On Linux a
// further client is then neither accepted nor refused, and its connect waits until it times out.
StuckListener::StuckListener(int port) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 0) != 0) {
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
    // A backlog of 0 holds one connection; a few more make sure the queue is full.
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, since a blocking connect would hang the constructor once the queue is
        // full. The sockets stay open until the destructor so that their places remain taken.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        m_fillers.push_back(filler);
    }
}

StuckListener::~StuckListener() {
    for (const int filler : m_fillers) {
        ::close(filler);
    }
    ::close(m_listener);
}

} // namespace ambrel::testing
