/*
 * Tests for the config record's JSON text and for the file that holds it. The text tests work in
 * memory: encodeConfig's output is compared as a whole, and decodeConfig fills a record owned by
 * the caller, so both its Status and what a failure leaves in the record are checked. The file
 * tests work in a temporary directory and drive writeConfigFile and readConfigFile against real
 * modes, links, FIFOs and size limits. Two of them change process-wide state, the umask in one and
 * the file size limit with its signal in the other.
 */
#include "config/ConfigFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel {
namespace {

// The last three texts exercise the escaping: backslashes, then a leading space and non-ASCII
// letters, then a quote, HTML characters and a control byte. The password is set so that its
// absence from the encoded text can be seen.
Config sample() {
    Config c;
    c.Host = "broker.example";
    c.Port = 8883;
    c.Username = "tester";
    c.Password = "secret";
    c.SSL = true;
    c.CACert = "C:\\certs\\ca.crt";
    c.TLSCert = " /home/u/证书.crt";
    c.TLSKey = "a\"<&>\x01";
    return c;
}

TEST(ConfigFile, NameIsTheWorkingDirectoryPlusAmbrelJson) {
    EXPECT_EQ(confFileName("/home/u/work"), "/home/u/work/Ambrel.json");
    // The slash is added to an empty directory too, which gives a path in the root.
    EXPECT_EQ(confFileName(""), "/Ambrel.json");
}

TEST(ConfigFile, WritesTheExactFormatWithAnEmptyPassword) {
    EXPECT_EQ(encodeConfig(sample()), "{\n"
                                      "\t\"host\": \"broker.example\",\n"
                                      "\t\"port\": 8883,\n"
                                      "\t\"username\": \"tester\",\n"
                                      "\t\"password\": \"\",\n"
                                      "\t\"ssl\": true,\n"
                                      "\t\"ca_cert\": \"C:\\\\certs\\\\ca.crt\",\n"
                                      "\t\"tls_cert\": \" /home/u/证书.crt\",\n"
                                      "\t\"tls_key\": \"a\\\"\\u003c\\u0026\\u003e\\u0001\"\n"
                                      "}");
    Config negative;
    negative.Port = -5;
    EXPECT_NE(encodeConfig(negative).find("\t\"port\": -5,\n"), std::string::npos);
}

TEST(ConfigFile, DecodesWithTheAcceptanceRules) {
    Config written = sample();
    Config read;
    ASSERT_TRUE(decodeConfig(encodeConfig(written), read));
    // Encoding dropped the password, so the round trip matches only once it is cleared here as
    // well.
    written.Password.clear();
    EXPECT_EQ(read, written);

    // Member names match in any letter case, an unknown member is skipped together with its nested
    // port 9, and the later of two equal names wins, so host is "b". A null port leaves 0 in a
    // fresh record. A password found in the text is still read, although encoding writes none.
    const struct {
        std::string_view text;
        Config expected;
    } cases[] = {
        {"{}", Config{}},
        {"null", Config{}},
        {R"({"HOST":"h","Port":1,"SSL":true})", Config{"h", 1, "", "", true, "", "", ""}},
        {R"({"host":"h","extra":{"port":9},"port":2})", Config{"h", 2, "", "", false, "", "", ""}},
        {R"({"host":"a","host":"b","port":null})", Config{"b", 0, "", "", false, "", "", ""}},
        {R"({"password":"old"})", Config{"", 0, "", "old", false, "", "", ""}},
    };
    for (const auto& c : cases) {
        Config conf;
        EXPECT_TRUE(decodeConfig(c.text, conf)) << c.text;
        EXPECT_EQ(conf, c.expected) << c.text;
    }
}

TEST(ConfigFile, KindFaultKeepsTheFieldAndTheOtherMembers) {
    Config conf;
    // Set to something other than the default 0, so that a kept value can be told from a reset
    // one.
    conf.Port = 1883;
    const Status decoded =
        decodeConfig(R"({"host":"h","port":"1883","ssl":1,"ca_cert":"ca"})", conf);
    ASSERT_FALSE(decoded);
    // Both port and ssl have the wrong kind; the message names port, the first in the text.
    // Decoding goes on past them, which is why ca_cert is still filled.
    EXPECT_EQ(decoded.error().message, "cannot decode string into Config.port of type int64");
    EXPECT_EQ(conf.Host, "h");
    EXPECT_EQ(conf.Port, 1883);
    EXPECT_EQ(conf.CACert, "ca");
}

TEST(ConfigFile, SyntaxFaultLeavesTheRecordUntouched) {
    // In the second and third texts a good host comes before the fault, so an unchanged record
    // shows that nothing is stored until the whole text has parsed.
    for (const std::string_view text : {"", R"({"host":"h")", R"({"host":"h"} x)", "[1,]"}) {
        Config conf = sample();
        ASSERT_FALSE(decodeConfig(text, conf)) << text;
        EXPECT_EQ(conf, sample()) << text;
    }
    // Unlike "[1,]" above, "[]" is valid JSON, so the failure is about its kind and not its
    // syntax.
    Config conf;
    EXPECT_EQ(decodeConfig("[]", conf).error().message,
              "cannot decode array into value of type Config");
}

TEST(ConfigFile, ReplacesTheFileKeepingItsModeAndCreatesItWith0644) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("Ambrel.json").toStdString();
    const auto missing = readConfigFile(path);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
    const mode_t oldMask = ::umask(0077); // the mode must not depend on the caller's umask
    ASSERT_TRUE(writeConfigFile(path, "first"));
    ::umask(oldMask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Creating with 0644 under umask 0077 would leave 0600, so this holds only if the mode is set
    // regardless of the umask.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(readConfigFile(path).value(), "first");

    // 0600 differs from the mode of a new file, so finding it again after the write shows it came
    // from the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(writeConfigFile(path, "second"));
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readConfigFile(path).value(), "second");

    // A missing parent directory makes the write fail.
    EXPECT_FALSE(writeConfigFile(dir.filePath("missing/Ambrel.json").toStdString(), "x"));
    // A FIFO or a device in its place is refused, never replaced.
    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Status refused = writeConfigFile(fifo, "x");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::NotRegularFile));
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_FALSE(readConfigFile(dir.path().toStdString())); // a directory is not a file
}

TEST(ConfigFile, ReadsOnlyARegularFileOfSaneSize) {
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(name).toStdString(); };
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);         // would block start-up for ever
    ASSERT_EQ(::symlink("/dev/zero", path("zero").c_str()), 0); // would never end
    {
        std::ofstream big(path("big"), std::ios::binary);
        // One byte over the limit, the smallest size that has to be refused.
        big << std::string(kMaxConfigFileBytes + 1, ' ');
    }
    const struct {
        std::string path;
        ErrorKind kind;
    } cases[] = {{path("fifo"), ErrorKind::NotRegularFile},
                 {path("zero"), ErrorKind::NotRegularFile},
                 {dir.path().toStdString(), ErrorKind::NotRegularFile},
                 {path("big"), ErrorKind::TooLarge},
                 {path("missing"), ErrorKind::NotFound}};
    for (const auto& c : cases) {
        const auto text = readConfigFile(c.path);
        ASSERT_FALSE(text) << c.path;
        EXPECT_TRUE(text.error().is(c.kind)) << c.path << ": " << text.error().message;
    }
}

TEST(ConfigFile, RefusesTextsLongerThanAnyBrokerUserOrPathHas) {
    Config conf;
    conf.Host = "old";
    // With the limit of 255 the host here has 256 bytes. It is refused and the old value stays,
    // while the port and username after it are still taken.
    const Status decoded = decodeConfig(R"({"host":")" + std::string(kMaxHostBytes + 1, 'h') +
                                            R"(","port":1884,"username":"u"})",
                                        conf);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message, "Config.host is longer than 255 bytes");
    EXPECT_EQ(conf.Host, "old");
    EXPECT_EQ(conf.Port, 1884);
    EXPECT_EQ(conf.Username, "u");
    EXPECT_FALSE(
        decodeConfig(R"({"ca_cert":")" + std::string(kMaxTextBytes + 1, 'p') + R"("})", conf));
}

// Saving through a link would overwrite whatever file it points to.
TEST(ConfigFile, ReplacesALinkInsteadOfItsTarget) {
    QTemporaryDir dir;
    const std::string target = dir.filePath("passwd").toStdString();
    const std::string path = dir.filePath("Ambrel.json").toStdString();
    std::ofstream(target) << "root:x:0:0";
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ASSERT_TRUE(writeConfigFile(path, "{}"));
    struct stat info {};
    // lstat looks at the entry itself; stat would follow a link left in place and report its
    // regular target.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(readConfigFile(path).value(), "{}");
    EXPECT_EQ(readConfigFile(target).value(), "root:x:0:0");
}

// As on a full disk: a write that fails must leave the old file whole and report it.
TEST(ConfigFile, AFailedWriteKeepsTheOldFile) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("Ambrel.json").toStdString();
    ASSERT_TRUE(writeConfigFile(path, "old"));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
    // EFBIG instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The first 16
    // of the 4096 bytes still fit, which makes the failure come in the middle of the content.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status written = writeConfigFile(path, std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler go back before the result is checked, because a failing ASSERT returns at
    // once and would leave later tests with a 16 byte limit.
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is(ErrorKind::TooLarge)) << written.error().message;
    EXPECT_EQ(readConfigFile(path).value(), "old");
    // The listing also shows that no partly written file stays visible beside the old one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"Ambrel.json"});
}

} // namespace
} // namespace ambrel
