/*
 * Carries remote Start, Stop and status requests over to the run controller, and asks an optional
 * callback whether a modal dialog shows.
 */
#include "services/RemoteRunControl.h"

#include "core/LogFile.h"
#include "core/RunController.h"

#include <QLocale>

TRemoteRunControl::TRemoteRunControl(TRunController& run, std::function<bool()> showsModalDialog)
    : FRun(run)
    , FShowsModalDialog(std::move(showsModalDialog)) {}

void TRemoteRunControl::RemoteStart() {
    // Started as unattended, so the run asks nobody.
    FRun.Start(TRunController::EStartedBy::Unattended);
}

void TRemoteRunControl::RemoteStop() {
    try {
        FRun.Stop();
    } catch (const std::exception& error) {
        // The callback is optional; without one the failure only propagates.
        if (FStopFailed)
            FStopFailed(QString::fromUtf8(error.what()));
        // Rethrown so the server that asked still sees the Stop fail.
        throw;
    }
}

QStringList TRemoteRunControl::RemoteStatus() {
    return StatusReportLines(FRun.LogSettings(), QLocale());
}

bool TRemoteRunControl::ShowsModalDialog() {
    // Without a callback there is never a dialog to wait for.
    return FShowsModalDialog && FShowsModalDialog();
}
