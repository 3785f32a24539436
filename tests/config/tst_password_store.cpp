/*
 * Runs PasswordStore against the session's credential store and turns its callback answers into
 * return values. Each helper starts a call, then waitFor runs the Qt event loop until the callback
 * has filled an optional or the time limit passes. The environment variable AMBREL_EXPECT_NO_STORE
 * decides which of the two tests runs, so covering both takes one run with it and one without.
 */
#include "config/PasswordStore.h"
#include "support/Waiting.h"

#include <QTest>
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

namespace ambrel {
namespace {

using namespace std::chrono_literals;

// T must be constructible from Error, as Status and Result are here, so that a timeout comes back
// as an ordinary failure.
template <class T> T waitFor(std::optional<T>& outcome) {
    if (!QTest::qWaitFor([&] { return outcome.has_value(); },
                         static_cast<int>(testing::kWaitLimit.count()))) {
        return Error{"no answer from the credential store"};
    }
    return outcome.value_or(Error{"no answer from the credential store"});
}

Status writeAndWait(const PasswordStore& store, const Account& account, const std::string& pw) {
    std::optional<Status> outcome;
    store.write(account, pw, [&](Status s) { outcome = std::move(s); });
    return waitFor(outcome);
}

Result<std::string> readAndWait(const PasswordStore& store, const Account& account) {
    std::optional<Result<std::string>> outcome;
    store.read(
        account, [&](Result<std::string> r) { outcome = std::move(r); }, testing::kWaitLimit);
    return waitFor(outcome);
}

// Runs inside a private D-Bus session with an unlocked gnome-keyring (see CMakeLists.txt).
TEST(PasswordStore, KeepsOnePasswordPerHostPortAndUser) {
    if (std::getenv("AMBREL_EXPECT_NO_STORE") != nullptr) {
        GTEST_SKIP() << "run without a credential store";
    }
    const PasswordStore store("Ambrel-test");
    const Account account{"127.0.0.1", 1883, "tester"};
    ASSERT_TRUE(writeAndWait(store, account, "first 密码"));
    // Same account as before, so this replaces the first password.
    ASSERT_TRUE(writeAndWait(store, account, "second 密码"));
    // Only the port differs, which must be enough to make a separate entry.
    ASSERT_TRUE(writeAndWait(store, {"127.0.0.1", 1884, "tester"}, "other port"));
    EXPECT_EQ(readAndWait(store, account).value(), "second 密码");
    EXPECT_EQ(readAndWait(store, {"127.0.0.1", 1884, "tester"}).value(), "other port");
    // Host and port are known but the user is not, so neither stored password may be returned.
    const auto missing = readAndWait(store, {"127.0.0.1", 1883, "someone"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

TEST(PasswordStore, WithoutAStoreNothingIsKeptAndNothingBreaks) {
    if (std::getenv("AMBREL_EXPECT_NO_STORE") == nullptr) {
        GTEST_SKIP() << "run with a credential store";
    }
    const PasswordStore store("Ambrel-test");
    EXPECT_FALSE(writeAndWait(store, {"h", 1, "u"}, "pw"));
    EXPECT_FALSE(readAndWait(store, {"h", 1, "u"}));
}

} // namespace
} // namespace ambrel
