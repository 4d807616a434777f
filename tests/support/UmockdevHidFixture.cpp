/*
 * Simulates hidraw devices inside a umockdev testbed so that the Linux HID backend can be tested
 * against virtual devices. Plug builds the sysfs entries through AddHidrawDevices, creates the
 * /dev node as a FIFO with an ioctl handler, attaches itself as the device's host and sends an
 * "add" uevent; Unplug reverses this and fails reads still waiting. Reports from a device arrive
 * through InputReport and go either straight into the queue of every open file or into a
 * time-ordered schedule that the timer thread drains. umockdev's thread answers reads, writes and
 * ioctls through static signal handlers that share one mutex and condition variable with the
 * timer, and each request is completed after that mutex is released.
 */
#include "tests/support/UmockdevHidFixture.h"

#include "tests/support/UmockdevSysfs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// GLib uses "signals" as a name; Qt's keyword macros must not reach its headers. No Qt header
// may follow.
#undef signals
#undef slots
#undef emit
#include <umockdev.h>

#ifndef HIDIOCSOUTPUT
// Defined here only when the system headers lack it, so that the output-report ioctl can still be
// matched by its number in Ioctl.
#define HIDIOCSOUTPUT(len) _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x0B, len)
#endif

namespace {

using Clock = std::chrono::steady_clock;

// hidraw's per-file ring holds 64 entries, one always free.
constexpr std::size_t QueueDepth = 63;
// How long a read waits while only other files of its node have reports queued.
constexpr auto ForeignReportPause = std::chrono::milliseconds(2);
// How long the fixture waits at the end for umockdev to drop the clients of closed files.
constexpr auto ClientsGoneTimeout = std::chrono::seconds(5);

// Deleter that drops a GObject reference; through TIoctlData it releases resolved ioctl data on
// every return path of Ioctl.
struct TGObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using TIoctlData = std::unique_ptr<UMockdevIoctlData, TGObjectUnref>;

// Deleter for memory that GLib allocated, here the testbed's root directory string.
struct TGFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

// One request to answer once the fixture's lock is released. Holds a reference on the client.
struct TCompletion {
    // Holds a reference taken by Answer, or handed over from a parked read; Run drops it.
    UMockdevIoctlClient* Client = nullptr;
    // Returned to the caller as the result of its read, write or ioctl; -1 goes with Errno.
    long Result = -1;
    int Errno = 0;
    std::optional<std::vector<std::uint8_t>> Report; // a read answered with this report

    // With a report set, copies as much as the caller's buffer takes and returns that count: a
    // 10-byte report into a 64-byte buffer returns 10, into an 8-byte buffer it copies and returns
    // 8.
    void Run() {
        if (Report) {
            UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(Client);
            const std::size_t length = std::min(std::size_t(buffer->data_len), Report->size());
            std::memcpy(buffer->data, Report->data(), length);
            Result = long(length);
            Errno = 0;
        }
        umockdev_ioctl_client_complete(Client, Result, Errno);
        g_object_unref(Client);
    }
};

// Takes a new reference on the client so that the completion can outlive the signal; Run releases
// it.
TCompletion Answer(UMockdevIoctlClient* client, long result, int error = 0) {
    return {UMOCKDEV_IOCTL_CLIENT(g_object_ref(client)), result, error, std::nullopt};
}

// One open file of a node.
struct TClient {
    // Reports for this file, oldest first; DeliverLocked stops adding at QueueDepth, so further
    // reports are dropped for this file only.
    std::deque<std::vector<std::uint8_t>> Reports;
    // A read parked by HandleRead; it ends with the next delivered report, with EAGAIN from
    // RunTimer, or with EIO on unplug or at the end.
    UMockdevIoctlClient* WaitingRead = nullptr; // with a reference of ours
    // Deadline of the parked read, checked by RunTimer.
    Clock::time_point WaitingUntil;
};

} // namespace

// Owns the testbed, every node ever plugged and the timer thread; its destructor tears them down
// in an order that keeps callbacks from reaching freed state.
struct TUmockdevHidFixture::TImpl {
    // One plugged-in device behind /dev/hidrawN. Stays until the fixture goes, unplugged or
    // not, since umockdev may still ask about files opened before an unplug.
    struct TNode final : TVirtualHidHost {
        TImpl* Owner = nullptr;
        std::shared_ptr<TVirtualHidDevice> Device;
        TUmockdevDeviceOptions Options;
        std::vector<std::uint8_t> Descriptor;
        // Names the USB port in sysfs; Replug hands the same port to the new node.
        int Port = 0;
        // The N of /dev/hidrawN: the lowest number no plugged node holds.
        int Number = 0;
        std::string Devnode;
        std::vector<std::string> Syspaths; // top down: usb_device, interface, hid, hidraw
        // Stays null when read-write opening is not allowed, since such a node gets no handler.
        UMockdevIoctlBase* Handler = nullptr;
        // The fixture's own end of the FIFO behind the node: it holds one byte per report
        // queued for any file, so that poll() on the node works.
        int TokenFd = -1;

        // Guarded by TImpl::Lock.
        bool Plugged = true;
        // Count of bytes in the FIFO: PutToken adds only what it wrote, TakeTokens subtracts only
        // what it read.
        std::size_t Tokens = 0;
        // One entry per open file, keyed by the client object umockdev makes for it.
        std::map<UMockdevIoctlClient*, TClient> Clients;

        // The device calls this as its host; the report goes to the fixture together with this
        // node.
        void InputReport(const std::vector<std::uint8_t>& report,
                         Clock::time_point deliverAt) override {
            Owner->InputReport(this, report, deliverAt);
        }
    };

    UMockdevTestbed* Testbed = nullptr;
    // Prefix of each node's path and the folder searched for uevent listeners.
    std::string Root;
    int NextPort = 1;
    int NextHidInstance = 1;
    // Each uevent gets the next number, so monitors see them in order.
    unsigned long long NextSeqnum = 1;
    // Never shrinks: unplugged nodes stay so late callbacks for their files still find them.
    std::vector<std::unique_ptr<TNode>> Nodes;

    // Guards Plugged, Tokens, Clients, Scheduled, Stopping and additions to Nodes.
    std::mutex Lock;
    // Wakes the timer for a new scheduled report or parked read, and WaitForClientsGone when a
    // client goes.
    std::condition_variable Changed;
    bool Stopping = false;
    // Future reports ordered by due time; equal times keep the order they were scheduled in.
    std::multimap<Clock::time_point, std::pair<TNode*, std::vector<std::uint8_t>>> Scheduled;
    std::thread Timer;

    TImpl() {
        Testbed = umockdev_testbed_new();
        std::unique_ptr<gchar, TGFree> root(umockdev_testbed_get_root_dir(Testbed));
        Root = root.get();
        // Started last, after Testbed and Root are set.
        Timer = std::thread([this] { RunTimer(); });
    }

    // Stops the timer first so it runs no more completions, detaches the devices so no report
    // arrives, waits for the files to close, then disconnects each handler before dropping it so
    // no signal reaches a node; the FIFO ends are closed last.
    ~TImpl() {
        {
            std::lock_guard lock(Lock);
            Stopping = true;
        }
        Changed.notify_all();
        Timer.join();
        for (const auto& node : Nodes)
            if (node->Plugged)
                node->Device->AttachHost(nullptr);
        WaitForClientsGone();
        for (const auto& node : Nodes) {
            if (!node->Handler)
                continue;
            g_signal_handlers_disconnect_by_data(node->Handler, node.get());
            if (node->Plugged)
                umockdev_testbed_detach_ioctl(Testbed, node->Devnode.c_str(), nullptr);
            g_object_unref(node->Handler);
        }
        g_object_unref(Testbed);
        for (const auto& node : Nodes)
            if (node->TokenFd >= 0)
                ::close(node->TokenFd);
    }

    // umockdev drops the client of a closed file on its own thread, a little after the close.
    void WaitForClientsGone() {
        std::unique_lock lock(Lock);
        const auto allGone = [this] {
            return std::all_of(Nodes.begin(), Nodes.end(),
                               [](const auto& node) { return node->Clients.empty(); });
        };
        // Waits up to five seconds; on timeout the weak references are dropped so ClientFinalized
        // never runs on a freed node, and reads still parked end with EIO.
        if (Changed.wait_for(lock, ClientsGoneTimeout, allGone))
            return;
        std::fprintf(stderr, "TUmockdevHidFixture: a device node is still open at the end\n");
        std::vector<TCompletion> done;
        for (const auto& node : Nodes) {
            for (auto& [client, state] : node->Clients) {
                g_object_weak_unref(G_OBJECT(client), &TImpl::ClientFinalized, node.get());
                if (state.WaitingRead)
                    done.push_back({state.WaitingRead, -1, EIO, std::nullopt});
            }
            node->Clients.clear();
        }
        lock.unlock();
        for (TCompletion& completion : done)
            completion.Run();
    }

    // ---- plugging

    TNode& FindNode(const std::string& devnode, bool plugged) {
        for (auto it = Nodes.rbegin(); it != Nodes.rend(); ++it)
            if ((*it)->Devnode == devnode && (*it)->Plugged == plugged)
                return **it;
        throw std::invalid_argument("no " + std::string(plugged ? "plugged" : "unplugged") +
                                    " device at " + devnode);
    }

    // Called with the lock held. With plugged nodes 0 and 2 it returns 1; numbers of unplugged
    // nodes are free again.
    int LowestFreeNumber() {
        int number = 0;
        while (std::any_of(Nodes.begin(), Nodes.end(), [&](const auto& node) {
            return node->Plugged && node->Number == number;
        }))
            ++number;
        return number;
    }

    // The number is picked under the lock, then sysfs and the node file are made; the node joins
    // Nodes before its device is attached, and the "add" uevent comes last so a monitor reacting
    // to it finds everything in place.
    std::string Plug(std::shared_ptr<TVirtualHidDevice> device, TUmockdevDeviceOptions options,
                     int port) {
        auto owned = std::make_unique<TNode>();
        TNode& node = *owned;
        node.Owner = this;
        node.Device = std::move(device);
        node.Options = options;
        node.Descriptor = node.Device->ReportDescriptor();
        node.Port = port;
        {
            std::lock_guard lock(Lock);
            node.Number = LowestFreeNumber();
        }
        node.Devnode = "/dev/hidraw" + std::to_string(node.Number);

        node.Syspaths = AddHidrawDevices(Testbed,
                                         {node.Device->Product().toStdString(),
                                          node.Device->Serial().toStdString(), node.Descriptor,
                                          port, node.Number, unsigned(NextHidInstance++)},
                                         options);

        MakeNode(node);
        {
            std::lock_guard lock(Lock);
            Nodes.push_back(std::move(owned));
        }
        // From here the device may call InputReport, which needs Owner and the node's entry set
        // above.
        node.Device->AttachHost(&node);
        SendHidrawUevent(Root, node.Syspaths.back(), node.Devnode, "add", NextSeqnum++);
        return node.Devnode;
    }

    // The node under the testbed root: a FIFO whose reads, writes and ioctls the handler
    // answers, while poll() sees the bytes in the FIFO.
    void MakeNode(TNode& node) {
        const std::string path = Root + node.Devnode;
        ::mkdir((Root + "/dev").c_str(), 0755);
        ::unlink(path.c_str());
        if (!node.Options.ReadWriteAllowed) {
            // Nobody opens a directory read-write, root included (a mode would not stop root),
            // and what opens read-only answers no hidraw ioctl. No handler: an open that fails
            // would still leave umockdev a client that never goes.
            if (::mkdir(path.c_str(), 0555) != 0)
                throw std::runtime_error("cannot create " + path);
            return;
        }
        if (::mkfifo(path.c_str(), 0666) != 0)
            throw std::runtime_error("cannot create " + path);
        // This end also keeps the FIFO from reporting a hang-up to read-only openers.
        node.TokenFd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (node.TokenFd < 0)
            throw std::runtime_error("cannot open " + path);

        // Each signal carries the node as its data; the static handlers cast it back.
        node.Handler = umockdev_ioctl_base_new();
        g_signal_connect(node.Handler, "client-connected", G_CALLBACK(&TImpl::ClientConnected),
                         &node);
        g_signal_connect(node.Handler, "handle-read", G_CALLBACK(&TImpl::HandleRead), &node);
        g_signal_connect(node.Handler, "handle-write", G_CALLBACK(&TImpl::HandleWrite), &node);
        g_signal_connect(node.Handler, "handle-ioctl", G_CALLBACK(&TImpl::HandleIoctl), &node);
        GError* error = nullptr;
        // On failure the GError's message is copied before the error is freed, then thrown.
        if (!umockdev_testbed_attach_ioctl(Testbed, node.Devnode.c_str(), node.Handler, &error)) {
            const std::string message = error ? error->message : "unknown error";
            g_clear_error(&error);
            throw std::runtime_error("cannot attach to " + node.Devnode + ": " + message);
        }
    }

    // Under the lock it marks the node unplugged, ends parked reads with EIO, drops queued and
    // scheduled reports and leaves one token in the FIFO; then it detaches the device, announces
    // "remove", takes the sysfs entries away and removes the node file.
    void Unplug(TNode& node) {
        std::vector<TCompletion> done;
        {
            std::lock_guard lock(Lock);
            node.Plugged = false;
            for (auto& [client, state] : node.Clients) {
                if (state.WaitingRead)
                    done.push_back({state.WaitingRead, -1, EIO, std::nullopt});
                state.WaitingRead = nullptr;
                state.Reports.clear();
            }
            std::erase_if(Scheduled,
                          [&](const auto& entry) { return entry.second.first == &node; });
            // From now on the node stays readable: a waiting poll() wakes, and the read that
            // follows fails.
            if (node.TokenFd >= 0) {
                TakeTokens(node, node.Tokens);
                PutToken(node);
            }
        }
        for (TCompletion& completion : done)
            completion.Run();
        node.Device->AttachHost(nullptr);

        SendHidrawUevent(Root, node.Syspaths.back(), node.Devnode, "remove", NextSeqnum++);
        // Reverse order: the hidraw entry goes before the devices above it.
        for (auto it = node.Syspaths.rbegin(); it != node.Syspaths.rend(); ++it)
            umockdev_testbed_remove_device(Testbed, it->c_str());
        if (node.Handler)
            umockdev_testbed_detach_ioctl(Testbed, node.Devnode.c_str(), nullptr);
        const std::string path = Root + node.Devnode;
        // unlink fails on the directory made when read-write opening is not allowed, so rmdir
        // takes that case.
        if (::unlink(path.c_str()) != 0)
            ::rmdir(path.c_str());
    }

    // ---- input reports

    void PutToken(TNode& node) {
        const char token = 'r';
        if (::write(node.TokenFd, &token, 1) == 1)
            ++node.Tokens;
    }

    // Reads in chunks of at most 256 bytes: a count of 300 reads 256 then 44. Stops early when the
    // nonblocking FIFO is empty.
    void TakeTokens(TNode& node, std::size_t count) {
        char buffer[256];
        while (count > 0) {
            const ssize_t n = ::read(node.TokenFd, buffer, std::min(count, sizeof buffer));
            if (n <= 0)
                break;
            count -= std::size_t(n);
            node.Tokens -= std::size_t(n);
        }
    }

    // Hands a report to every open file of the node. Called with the lock held.
    void DeliverLocked(TNode& node, const std::vector<std::uint8_t>& report,
                       std::vector<TCompletion>& done) {
        if (!node.Plugged)
            return;
        for (auto& [client, state] : node.Clients) {
            if (state.WaitingRead) {
                done.push_back({state.WaitingRead, -1, 0, report});
                state.WaitingRead = nullptr;
            } else if (state.Reports.size() < QueueDepth) {
                state.Reports.push_back(report);
                PutToken(node);
            }
        }
    }

    // Delivers due reports oldest first, erasing each after delivery.
    void DeliverDueLocked(Clock::time_point now, std::vector<TCompletion>& done) {
        while (!Scheduled.empty() && Scheduled.begin()->first <= now) {
            auto& [node, report] = Scheduled.begin()->second;
            DeliverLocked(*node, report, done);
            Scheduled.erase(Scheduled.begin());
        }
    }

    // Reports for an unplugged node are dropped. A future report only joins the schedule, and the
    // timer is woken so it can wake sooner.
    void InputReport(TNode* node, const std::vector<std::uint8_t>& report,
                     Clock::time_point deliverAt) {
        std::vector<TCompletion> done;
        {
            std::lock_guard lock(Lock);
            if (!node->Plugged)
                return;
            const Clock::time_point now = Clock::now();
            if (deliverAt <= now) {
                // Reports that fell due before this one go first.
                DeliverDueLocked(now, done);
                DeliverLocked(*node, report, done);
            } else {
                Scheduled.emplace(deliverAt, std::make_pair(node, report));
                Changed.notify_all();
            }
        }
        for (TCompletion& completion : done)
            completion.Run();
    }

    // Moves reports into the queues when they fall due, and ends reads that waited long
    // enough.
    void RunTimer() {
        std::unique_lock lock(Lock);
        while (!Stopping) {
            const Clock::time_point now = Clock::now();
            std::vector<TCompletion> done;
            DeliverDueLocked(now, done);
            Clock::time_point next =
                Scheduled.empty() ? Clock::time_point::max() : Scheduled.begin()->first;
            for (const auto& node : Nodes) {
                for (auto& [client, state] : node->Clients) {
                    if (!state.WaitingRead)
                        continue;
                    if (state.WaitingUntil <= now) {
                        // A read parked for ForeignReportPause with no report of its own ends with
                        // EAGAIN.
                        done.push_back({state.WaitingRead, -1, EAGAIN, std::nullopt});
                        state.WaitingRead = nullptr;
                    } else {
                        next = std::min(next, state.WaitingUntil);
                    }
                }
            }
            if (!done.empty()) {
                // The lock is released while completing, as in every other path.
                lock.unlock();
                for (TCompletion& completion : done)
                    completion.Run();
                lock.lock();
                continue;
            }
            if (next == Clock::time_point::max())
                Changed.wait(lock);
            else
                Changed.wait_until(lock, next);
        }
    }

    // ---- the handler's signals; they come on umockdev's thread

    static void ClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        auto* node = static_cast<TNode*>(data);
        {
            std::lock_guard lock(node->Owner->Lock);
            node->Clients.emplace(client, TClient{});
        }
        // umockdev does not say when a file is closed; its client object goes then.
        g_object_weak_ref(G_OBJECT(client), &TImpl::ClientFinalized, node);
    }

    // While the node is plugged, the tokens of this file's queued reports are taken from the FIFO
    // so poll() on other files does not see them; an unplugged node keeps its single token.
    static void ClientFinalized(gpointer data, GObject* gone) {
        auto* node = static_cast<TNode*>(data);
        TImpl* self = node->Owner;
        std::lock_guard lock(self->Lock);
        const auto it = node->Clients.find(reinterpret_cast<UMockdevIoctlClient*>(gone));
        if (it == node->Clients.end())
            return;
        if (node->Plugged && node->TokenFd >= 0)
            self->TakeTokens(*node, it->second.Reports.size());
        node->Clients.erase(it);
        // Under the lock: the fixture may be waiting for this to go away.
        self->Changed.notify_all();
    }

    // Unplugged gives EIO; a queued report is returned and its token taken; with no report of its
    // own while other files have tokens, the read parks briefly, since poll() may have woken for
    // their reports; otherwise it ends with EAGAIN. Returns TRUE in every case.
    static gboolean HandleRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        auto* node = static_cast<TNode*>(data);
        TImpl* self = node->Owner;
        TCompletion completion = Answer(client, -1, EAGAIN);
        {
            std::lock_guard lock(self->Lock);
            const auto it = node->Clients.find(client);
            if (!node->Plugged) {
                completion.Errno = EIO;
            } else if (it != node->Clients.end() && !it->second.Reports.empty()) {
                completion.Report = std::move(it->second.Reports.front());
                it->second.Reports.pop_front();
                self->TakeTokens(*node, 1);
            } else if (it != node->Clients.end() && node->Tokens > 0) {
                // The completion's client reference moves to the parked read; whoever ends that
                // read runs a completion that drops it.
                it->second.WaitingRead = completion.Client;
                it->second.WaitingUntil = Clock::now() + ForeignReportPause;
                self->Changed.notify_all();
                return TRUE;
            }
        }
        completion.Run();
        return TRUE;
    }

    static bool IsPlugged(TNode* node) {
        std::lock_guard lock(node->Owner->Lock);
        return node->Plugged;
    }

    // hidraw takes reports of 2 bytes and more (an ID and at least one byte) for every kind of
    // sending.
    static TCompletion Send(UMockdevIoctlClient* client, TNode* node, const std::uint8_t* report,
                            std::size_t length, bool feature, TVirtualHidDevice::EPipe pipe) {
        if (length < 2 || length > 4096)
            return Answer(client, -1, EINVAL);
        const bool accepted = feature ? node->Device->FeatureReport(report, length)
                                      : node->Device->OutputReport(report, length, pipe);
        return accepted ? Answer(client, long(length)) : Answer(client, -1, EPIPE);
    }

    // A write on an unplugged node gives ENODEV; otherwise it is an output report on the interrupt
    // pipe.
    static gboolean HandleWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        auto* node = static_cast<TNode*>(data);
        UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
        TCompletion completion =
            IsPlugged(node) ? Send(client, node, buffer->data, std::size_t(buffer->data_len), false,
                                   TVirtualHidDevice::EPipe::Interrupt)
                            : Answer(client, -1, ENODEV);
        completion.Run();
        return TRUE;
    }

    static gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        auto* node = static_cast<TNode*>(data);
        TCompletion completion = IsPlugged(node) ? Ioctl(client, node) : Answer(client, -1, ENODEV);
        completion.Run();
        return TRUE;
    }

    // Accepts only type 'H'. Cases match by request number alone, so length-carrying requests such
    // as HIDIOCSFEATURE(len) match whatever their length.
    static TCompletion Ioctl(UMockdevIoctlClient* client, TNode* node) {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
        if (_IOC_TYPE(request) != 'H')
            return Answer(client, -1, ENOTTY);
        const std::size_t size = _IOC_SIZE(request);
        // The argument points to a buffer of the client's; resolving copies it here, and
        // completing copies it back.
        TIoctlData data(umockdev_ioctl_data_resolve(argument, 0, size, nullptr));
        // A sized request whose data cannot be resolved gives EFAULT; one with no size gives
        // EINVAL.
        if (!data)
            return Answer(client, -1, size > 0 ? EFAULT : EINVAL);

        switch (_IOC_NR(request)) {
        case _IOC_NR(HIDIOCGRDESCSIZE): {
            const int descriptorSize = int(node->Descriptor.size());
            std::memcpy(data->data, &descriptorSize, sizeof descriptorSize);
            return Answer(client, 0);
        }
        case _IOC_NR(HIDIOCGRDESC): {
            auto* descriptor = reinterpret_cast<hidraw_report_descriptor*>(data->data);
            // Copies the smaller of the requested and the actual size: asking 4096 bytes of a
            // 50-byte descriptor copies 50.
            if (descriptor->size > HID_MAX_DESCRIPTOR_SIZE - 1)
                return Answer(client, -1, EINVAL);
            const std::size_t length =
                std::min<std::size_t>(descriptor->size, node->Descriptor.size());
            std::memcpy(descriptor->value, node->Descriptor.data(), length);
            return Answer(client, 0);
        }
        case _IOC_NR(HIDIOCGRAWINFO): {
            hidraw_devinfo info{};
            // The bus follows UsbParent, as does the bus the sysfs entries give.
            info.bustype = node->Options.UsbParent ? BUS_USB : BUS_BLUETOOTH;
            info.vendor = std::int16_t(node->Options.VendorId);
            info.product = std::int16_t(node->Options.ProductId);
            std::memcpy(data->data, &info, sizeof info);
            return Answer(client, 0);
        }
        // Feature reports travel over the control pipe.
        case _IOC_NR(HIDIOCSFEATURE(0)):
            return Send(client, node, data->data, size, true, TVirtualHidDevice::EPipe::Control);
        case _IOC_NR(HIDIOCSOUTPUT(0)):
            // Without SetOutputIoctl the output ioctl fails with EINVAL, as if unsupported.
            if (!node->Options.SetOutputIoctl)
                return Answer(client, -1, EINVAL);
            return Send(client, node, data->data, size, false, TVirtualHidDevice::EPipe::Control);
        default:
            return Answer(client, -1, ENOTTY);
        }
    }
};

TUmockdevHidFixture::TUmockdevHidFixture()
    : FImpl(std::make_unique<TImpl>()) {}

TUmockdevHidFixture::~TUmockdevHidFixture() = default;

bool TUmockdevHidFixture::Available() {
    // umockdev_in_mock_environment() of this umockdev version only answers right once a testbed
    // exists, and keeps its first answer.
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

std::string TUmockdevHidFixture::AddDevice(std::shared_ptr<TVirtualHidDevice> device,
                                           TUmockdevDeviceOptions options) {
    // Every added device gets a new port.
    return FImpl->Plug(std::move(device), options, FImpl->NextPort++);
}

void TUmockdevHidFixture::Unplug(const std::string& devnode) {
    // Throws std::invalid_argument when no plugged device is at devnode.
    FImpl->Unplug(FImpl->FindNode(devnode, true));
}

// Plugs a new node with the unplugged node's device, options and port; its number is the lowest
// free one, so the returned path may differ from the old one.
std::string TUmockdevHidFixture::Replug(const std::string& devnode) {
    const TImpl::TNode& node = FImpl->FindNode(devnode, false);
    return FImpl->Plug(node.Device, node.Options, node.Port);
}

std::unique_ptr<TLinuxHidBackend> TUmockdevHidFixture::CreateBackend() const {
    return std::make_unique<TLinuxHidBackend>();
}

// Counts nodes, plugged or not, whose FIFO end the fixture holds open: those made with read-write
// opening allowed.
int TUmockdevHidFixture::OwnNodeFiles() const {
    return int(std::count_if(FImpl->Nodes.begin(), FImpl->Nodes.end(),
                             [](const auto& node) { return node->TokenFd >= 0; }));
}
