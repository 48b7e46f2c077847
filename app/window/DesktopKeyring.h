#pragma once

#include "core/DatabaseSecrets.h"

#include <QObject>

#include <chrono>
#include <functional>

namespace QKeychain {
class Job;
}

// The database passwords in the desktop's secret service (through QtKeychain, with its insecure
// plain-file fallback off). Callable from any thread: the keychain jobs run on this object's thread
// (the GUI thread) and the caller waits at most kTimeout for the answer; a service that is absent,
// locked or refuses counts as no keyring, and the store falls back to its file.
class DesktopKeyring final : public QObject, public DatabaseSecrets::Keyring
{
    Q_OBJECT

public:
    static constexpr char kService[] = "Varnel";
    // Long enough for the operator to answer an unlock prompt.
    static constexpr std::chrono::seconds kTimeout{30};

    explicit DesktopKeyring(QObject *parent = nullptr);

    std::optional<QString> read(DatabaseSecrets::Side side) override;
    bool write(DatabaseSecrets::Side side, const QString &password, QString *error) override;

private:
    struct Outcome
    {
        bool isDone = false; // the service answered without an error
        QString text;        // what a read found
        QString error;
    };
    Outcome run(const std::function<QKeychain::Job *()> &makeJob);
    static QString keyOf(DatabaseSecrets::Side side);
};
