#pragma once

#include "core/Result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace ambrel {

// Which broker account a password belongs to.
struct Account {
    std::string host;
    std::int64_t port = 0;
    std::string username;
};

// The broker password in the desktop's credential store (Secret Service over D-Bus), one
// entry per host, port and user name. Without a store the password is simply not kept: reads
// find nothing and writes report their failure to whoever asks. Every call returns at once;
// the answers come later on the calling thread's event loop (the store may take seconds to
// start on a fresh desktop).
class PasswordStore {
public:
    using Answer = std::function<void(Result<std::string>)>;
    using Done = std::function<void(Status)>;
    static constexpr std::chrono::milliseconds kReadLimit{5000};

    explicit PasswordStore(std::string service = "Ambrel");
    virtual ~PasswordStore() = default;

    // `answer` gets the password, an error of kind NotFound when the account has no entry, or
    // a failure when the store does not answer within `limit`. It is called exactly once.
    virtual void read(const Account& account, Answer answer,
                      std::chrono::milliseconds limit = kReadLimit) const;
    // Stores, replacing an earlier entry; `done`, if given, gets the outcome.
    virtual void write(const Account& account, const std::string& password, Done done = {}) const;
    // Removes the account's entry, if there is one.
    virtual void remove(const Account& account, Done done = {}) const;

private:
    std::string m_service;
};

} // namespace ambrel
