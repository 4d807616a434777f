#pragma once

#include <QByteArrayView>
#include <QSocketNotifier>
#include <QTcpServer>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The sockets that the servers share: the listener that hands over the accepted descriptors,
// the non-blocking connection over such a descriptor, and the list of a server's connections.

enum class EIo { Done, WouldBlock, EndOfInput, Failed };

// A non-blocking TCP connection over an accepted descriptor. It goes on writing after the
// peer's end of input, so a client that half-closes still gets its answers (QTcpSocket closes
// entirely at the peer's end of input).
class TClientSocket {
public:
    // readable and writable run, in context, when the socket is and is watched for it.
    TClientSocket(int descriptor, QObject* context, const std::function<void()>& readable,
                  const std::function<void()>& writable);
    ~TClientSocket() { Close(); }
    TClientSocket(const TClientSocket&) = delete;
    TClientSocket& operator=(const TClientSocket&) = delete;

    void WatchReadable(bool on);
    void WatchWritable(bool on);
    EIo Receive(char* data, qsizetype size, qsizetype& got);
    EIo Send(QByteArrayView bytes, qsizetype& sent);
    // The peer has reset the connection, which a socket that is not read shows only here.
    bool Failed() const;
    // May run inside a notifier's own signal: the notifiers are switched off, not freed.
    void Close();

private:
    int FDescriptor;
    QSocketNotifier FRead;
    QSocketNotifier FWrite;
};

// Accepts on a server's behalf and hands it the descriptor, which the server keeps to itself.
class TListener final : public QTcpServer {
public:
    TListener(std::function<void(qintptr)> accept, QObject* parent)
        : QTcpServer(parent)
        , FAccept(std::move(accept)) {}

protected:
    void incomingConnection(qintptr descriptor) override { FAccept(descriptor); }

private:
    std::function<void(qintptr)> FAccept;
};

// A server's connections, each found by an id of its own: a socket's signal, a timer or a late
// answer holds the id rather than the connection, which may have gone by then. T has an Id, a
// Socket and whether it has Ended.
template <typename T>
class TConnectionList {
public:
    TConnectionList() = default;
    TConnectionList(const TConnectionList&) = delete;
    TConnectionList& operator=(const TConnectionList&) = delete;

    // A connection over an accepted descriptor; its socket calls readable and writable, in
    // context, with the connection while the list holds it.
    T& Add(int descriptor, QObject* context, std::function<void(T&)> readable,
           std::function<void(T&)> writable) {
        auto connection = std::make_unique<T>();
        const quint64 id = connection->Id = ++FLastId;
        connection->Socket = std::make_unique<TClientSocket>(
            descriptor, context,
            [this, id, readable = std::move(readable)] {
                if (T* found = Find(id))
                    readable(*found);
            },
            [this, id, writable = std::move(writable)] {
                if (T* found = Find(id))
                    writable(*found);
            });
        FItems.push_back(std::move(connection));
        return *FItems.back();
    }
    T* Find(quint64 id) const {
        for (const auto& connection : FItems)
            if (connection->Id == id)
                return connection.get();
        return nullptr;
    }
    // By index, where a loop may add connections: an added one never moves another.
    std::size_t Size() const { return FItems.size(); }
    T& operator[](std::size_t index) const { return *FItems[index]; }
    // The connections that have not ended.
    int OpenCount() const {
        return int(std::count_if(FItems.begin(), FItems.end(),
                                 [](const auto& connection) { return !connection->Ended; }));
    }
    template <typename TPredicate>
    void EraseIf(TPredicate predicate) {
        std::erase_if(FItems, [&](const std::unique_ptr<T>& connection) {
            return predicate(std::as_const(*connection));
        });
    }
    void Clear() { FItems.clear(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::vector<std::unique_ptr<T>> FItems;
    quint64 FLastId = 0;
};
