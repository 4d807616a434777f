#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class TMeterSet;
class TProgramKeyTarget;
class TRemoteRunControl;
class TRunController;
class TScpiInstrument;
class TScpiServer;

// The SCPI server of either program and the instrument it serves. It listens as the section
// [SCPI] of the settings file says (port 5025 on 127.0.0.1 unless set; Port=0 leaves it off).
// What it has to say goes to report once: where it listens, why it cannot, a client refused or
// turned away. The program runs on without it when it cannot start.
class TScpiAccess : public QObject {
    Q_OBJECT
public:
    // keys: where the run interval lives; control: the remote start and stop. All must outlive
    // this.
    TScpiAccess(TRunController& run, TMeterSet& meters, TProgramKeyTarget& keys,
                TRemoteRunControl& control, std::function<void(const QString&)> report,
                QObject* parent = nullptr);
    ~TScpiAccess() override;

    void Start(const QString& settingsFile);
    const TScpiServer& Server() const { return *FServer; }

private:
    std::function<void(const QString&)> FReport;
    std::unique_ptr<TScpiInstrument> FInstrument;
    std::unique_ptr<TScpiServer> FServer;
};
