#pragma once

#include <QByteArray>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

// A client on a plain socket, as scripts have: it may half-close or reset, which QTcpSocket
// cannot.
class TPlainClient {
public:
    // receiveBuffer: bytes the system keeps for it unread; 0, its default.
    explicit TPlainClient(quint16 port, int receiveBuffer = 0)
        : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receiveBuffer > 0)
            ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~TPlainClient() { Close(); }
    TPlainClient(const TPlainClient&) = delete;
    TPlainClient& operator=(const TPlainClient&) = delete;

    void Send(const QByteArray& bytes) {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n =
                ::send(FFd, bytes.data() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << std::strerror(errno);
            sent += n;
        }
    }
    void HalfClose() { ::shutdown(FFd, SHUT_WR); }
    // Sends bytes again and again, on a thread of its own, until Close; never reads.
    void Flood(const QByteArray& bytes) {
        FFlood = std::thread([this, bytes] {
            while (!FStopFlood &&
                   ::send(FFd, bytes.data(), std::size_t(bytes.size()), MSG_NOSIGNAL) > 0) {
            }
        });
    }
    void Close() {
        if (FFlood.joinable()) {
            FStopFlood = true;
            ::shutdown(FFd, SHUT_RDWR); // a send that blocks returns
            FFlood.join();
        }
        if (FFd >= 0)
            ::close(std::exchange(FFd, -1));
    }
    // Closes with a reset, as a crashed client or a pulled cable.
    void Reset() {
        const linger reset{1, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        Close();
    }
    // Reads while the server's event loop runs, until the server closes; true when it closed
    // in order (end of input, not a reset).
    bool ReadToEnd(QByteArray& received) {
        bool inOrder = false;
        (void)QTest::qWaitFor(
            [&] {
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n > 0) {
                        received.append(buffer, n);
                        continue;
                    }
                    inOrder = n == 0;
                    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                }
            },
            5000);
        return inOrder;
    }

private:
    int FFd;
    std::thread FFlood;
    std::atomic<bool> FStopFlood{false};
};
