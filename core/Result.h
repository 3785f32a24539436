#pragma once

#include <string>
#include <utility>
#include <variant>

namespace ambrel {

// What kind of failure an error is, for the code that acts on it; everything else is Failed.
enum class ErrorKind {
    Failed,
    NotFound,       // nothing at the path
    TooLarge,       // over the size we accept
    NotRegularFile, // a directory, device, FIFO or socket where a file was wanted
    Cancelled,      // the user stopped the work
};

// A failure that the code meeting it shows or passes on; `message` is one line.
struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Failed;

    bool is(ErrorKind k) const { return kind == k; }
};

// The value of an operation, or the error that stopped it.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Error error) : m_state(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<T>(m_state); }
    T& value() & { return std::get<T>(m_state); }
    T&& value() && { return std::get<T>(std::move(m_state)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<Error>(m_state); }

private:
    std::variant<T, Error> m_state;
};

// An operation that gives nothing but may fail.
struct Done {};
using Status = Result<Done>;
inline Status success() {
    return Done{};
}

} // namespace ambrel
