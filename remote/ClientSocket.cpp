/*
 * Wraps an accepted descriptor as a non-blocking TCP socket whose two notifiers run the given
 * callbacks in context. Receive and Send retry on EINTR and turn errno into EIo, with WouldBlock
 * telling the caller to wait for a notifier. Close switches the notifiers off and sets the
 * descriptor to -1, after which the Watch methods do nothing.
 */
#include "remote/ClientSocket.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TClientSocket::TClientSocket(int descriptor, QObject* context,
                             const std::function<void()>& readable,
                             const std::function<void()>& writable)
    : FDescriptor(descriptor)
    , FRead(descriptor, QSocketNotifier::Read)
    , FWrite(descriptor, QSocketNotifier::Write) {
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    // Lines go out as they are queued; there is no later write to merge them with.
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    QObject::connect(&FRead, &QSocketNotifier::activated, context, readable);
    QObject::connect(&FWrite, &QSocketNotifier::activated, context, writable);
    // Off at first: a connected socket is almost always writable, so the notifier would fire on
    // every pass of the event loop.
    FWrite.setEnabled(false);
}

void TClientSocket::WatchReadable(bool on) {
    if (FDescriptor >= 0 && FRead.isEnabled() != on)
        FRead.setEnabled(on);
}

void TClientSocket::WatchWritable(bool on) {
    if (FDescriptor >= 0 && FWrite.isEnabled() != on)
        FWrite.setEnabled(on);
}

EIo TClientSocket::Receive(char* data, qsizetype size, qsizetype& got) {
    for (;;) {
        const ssize_t n = ::recv(FDescriptor, data, std::size_t(size), 0);
        // got is 0 except on Done.
        got = n > 0 ? qsizetype(n) : 0;
        if (n > 0)
            return EIo::Done;
        if (n == 0)
            return EIo::EndOfInput;
        if (errno != EINTR)
            return errno == EAGAIN || errno == EWOULDBLOCK ? EIo::WouldBlock : EIo::Failed;
    }
}

EIo TClientSocket::Send(QByteArrayView bytes, qsizetype& sent) {
    for (;;) {
        const ssize_t n =
            ::send(FDescriptor, bytes.data(), std::size_t(bytes.size()), MSG_NOSIGNAL);
        sent = n > 0 ? qsizetype(n) : 0;
        if (n >= 0)
            return EIo::Done;
        if (errno != EINTR)
            return errno == EAGAIN || errno == EWOULDBLOCK ? EIo::WouldBlock : EIo::Failed;
    }
}

bool TClientSocket::Failed() const {
    pollfd state{FDescriptor, 0, 0};
    // poll reports POLLERR even with no events asked, and a timeout of 0 only checks without
    // waiting.
    return FDescriptor >= 0 && ::poll(&state, 1, 0) > 0 && (state.revents & POLLERR);
}

void TClientSocket::Close() {
    if (FDescriptor < 0)
        return;
    FRead.setEnabled(false);
    FWrite.setEnabled(false);
    ::close(FDescriptor);
    // With -1, a second Close, such as the destructor's, returns at once.
    FDescriptor = -1;
}
