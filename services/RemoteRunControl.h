#pragma once

#include "remote/RemoteRunHost.h"

#include <functional>

class TRunController;

// What remote clients ask of the program: the run's Start, Stop and status. A remote start asks
// nobody: it writes the next free log file name, or one named by the date and time.
class TRemoteRunControl final : public TRemoteRunHost {
public:
    // showsModalDialog: whether the window shows a question now, which Start and Stop wait for;
    // none without a window.
    explicit TRemoteRunControl(TRunController& run, std::function<bool()> showsModalDialog = {});

    void RemoteStart() override;
    void RemoteStop() override;
    QStringList RemoteStatus() override;
    bool ShowsModalDialog() override;

    // Told of a Stop that failed (its log lost rows) before the client that asked is dropped.
    void SetStopFailed(std::function<void(const QString&)> stopFailed) {
        FStopFailed = std::move(stopFailed);
    }

private:
    TRunController& FRun;
    std::function<bool()> FShowsModalDialog;
    std::function<void(const QString&)> FStopFailed;
};
