#pragma once

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace ambrel {

// SIGINT and SIGTERM as something to ask about rather than a handler that interrupts: both are
// blocked (in every thread started afterwards too) and read from a signal file descriptor.
class SignalWatch {
public:
    SignalWatch() {
        sigset_t wanted;
        sigemptyset(&wanted);
        sigaddset(&wanted, SIGINT);
        sigaddset(&wanted, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
        m_fd = ::signalfd(-1, &wanted, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~SignalWatch() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The descriptor that becomes readable when either signal comes.
    int fd() const { return m_fd; }

    // True once either signal came; never waits.
    bool received() {
        signalfd_siginfo info{};
        while (!m_received && m_fd >= 0 && ::read(m_fd, &info, sizeof info) == sizeof info) {
            m_received = true;
        }
        return m_received;
    }

private:
    int m_fd = -1;
    bool m_received = false;
};

} // namespace ambrel
