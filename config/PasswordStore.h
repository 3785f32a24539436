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
// find nothing and writes report their failure to whoever asks.
class PasswordStore {
public:
    explicit PasswordStore(std::string service = "Ambrel");

    // Waits for the store's answer, at most `timeout`, running the event loop meanwhile. No
    // entry for the account is an error with code ENOENT.
    Result<std::string> read(const Account& account, std::chrono::milliseconds timeout) const;

    // Stores in the background, replacing an earlier entry; `done`, if given, gets the outcome
    // on the calling thread's event loop.
    void write(const Account& account, const std::string& password,
               std::function<void(Status)> done = {}) const;

    // Removes the account's entry in the background, if there is one.
    void remove(const Account& account, std::function<void(Status)> done = {}) const;

private:
    std::string m_service;
};

} // namespace ambrel
