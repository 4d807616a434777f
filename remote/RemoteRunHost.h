#pragma once

#include <QStringList>

// What remote clients ask of the program, whatever their protocol: the run's Start, Stop and
// status, and whether a modal question is open. Every call comes on the program's main thread.
class TRemoteRunHost {
public:
    // The Start and Stop actions, as the buttons run them, but raising their errors.
    virtual void RemoteStart() = 0;
    virtual void RemoteStop() = 0;
    // The status report, a line each, without line ends.
    virtual QStringList RemoteStatus() = 0;
    // True while the window shows a modal dialog or question. Start and Stop then wait, in
    // the order they came, until it has closed; status requests are answered at once.
    virtual bool ShowsModalDialog() = 0;

protected:
    ~TRemoteRunHost() = default;
};
