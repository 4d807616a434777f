// The opposite of the race canary: a hand-over that is correct must not be reported. A worker
// posts events through PostCrossThreadEvent while the main thread posts events of its own and
// delivers them all, so that Qt grows, shifts and reallocates its queue of posted events from
// both threads under its own lock. Under ThreadSanitizer with the suite's suppressions in force
// this program must end without a report.
#include "link/CrossThreadEvent.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <thread>

namespace {

constexpr QEvent::Type WorkerEvent = QEvent::User;
constexpr QEvent::Type OwnEvent = QEvent::Type(QEvent::User + 1);

class TReceiver : public QObject {
public:
    int WorkerEvents = 0;

    bool event(QEvent* event) override {
        TakeCrossThreadEvent(event);
        if (event->type() == WorkerEvent) {
            ++WorkerEvents;
            return true;
        }
        return event->type() == OwnEvent || QObject::event(event);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TReceiver receiver;
    constexpr int WorkerPosts = 50000;
    std::thread worker([&receiver] {
        for (int i = 0; i < WorkerPosts; ++i)
            PostCrossThreadEvent(&receiver, new QEvent(WorkerEvent));
    });
    // Posts of mixed priority are inserted inside the queue, not only appended to it.
    for (int round = 0; receiver.WorkerEvents < WorkerPosts; ++round) {
        for (int priority = -1; priority <= 1; ++priority)
            QCoreApplication::postEvent(&receiver, new QEvent(OwnEvent), priority);
        QCoreApplication::processEvents();
        if (round == 1000000) {
            std::fprintf(stderr, "only %d of %d posted events arrived\n", receiver.WorkerEvents,
                         WorkerPosts);
            worker.join();
            return 1;
        }
    }
    worker.join();
    std::printf("%d events posted from each thread\n", WorkerPosts);
    return 0;
}
