#pragma once

#include <QString>

#include <stdexcept>

class TIniFile;

// The keys of the section [MQTT] of the program settings file, as the window and the program
// without a window both read them (ReadMqttSettings). Without a Host nothing is published and
// nothing of MQTT is started.
struct TMqttSettings {
    // The broker's host name or address; empty: publishing is off.
    QString Host;
    // The broker's port: 1883, or 8883 with TLS, unless Port names one.
    int Port = 1883;
    // The topic prefix: "dielometer/<host name>" unless Topic names one.
    QString Topic;
    // The client id, stable across restarts: "dielometer-<host name>" unless ClientId names one.
    QString ClientId;
    // User name, and the password read from PasswordFile (never written in the settings file).
    QString User;
    QString PasswordFile;
    QString Password;
    // TLS when CAFile is set: the broker's certificate is verified against it. CertFile and
    // KeyFile: a client certificate and its key.
    QString CAFile;
    QString CertFile;
    QString KeyFile;
    // 0 or 1.
    int QoS = 1;
    // How much waits while the broker cannot be reached, MB; past that the oldest go.
    int BufferMB = 64;
    // The settings file, as messages name it.
    QString SettingsFile;

    bool Enabled() const { return !Host.isEmpty(); }
    bool Tls() const { return !CAFile.isEmpty(); }
};

// A malformed entry of [MQTT]: the message names the key, the value and the file. Publishing
// stays off; the program goes on.
class EMqttSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads [MQTT] of ini and checks it: numbers in range, files that exist and can be read, and a
// password file that only its owner may read (as ssh does with keys). Raises EMqttSettingsError.
TMqttSettings ReadMqttSettings(const TIniFile& ini);
