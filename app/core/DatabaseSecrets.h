#pragma once

#include "core/Settings.h"

#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

// The two database passwords (general and product side, like BD.ini's Password and PasswordProd),
// kept out of BD.ini: in the desktop secret service when the window has one, else in
// "db-secrets.ini" in the data folder (owner-only, written atomically, values base64 so no
// character breaks a line). The headless service never touches the desktop session: it reads the
// file only.
//
// Any thread; reads and writes are serialised.
class SettingsRepository;

class DatabaseSecrets
{
public:
    enum class Side { General, Product };
    static constexpr char kFileName[] = "db-secrets.ini";

    // A desktop secret service; the window plugs one in, the service has none.
    class Keyring
    {
    public:
        virtual ~Keyring() = default;
        // nullopt when the service does not answer or holds nothing for the side.
        virtual std::optional<QString> read(Side side) = 0;
        virtual bool write(Side side, const QString &password, QString *error) = 0;
    };

    explicit DatabaseSecrets(QString dataDir, Keyring *keyring = nullptr);

    // The window's desktop keyring, given before the engine starts; it outlives this store.
    void setKeyring(Keyring *keyring)
    {
        const std::lock_guard lock(m_mutex);
        m_keyring = keyring;
    }

    // The BD.ini key the side's password used to live in: "Password", "PasswordProd".
    static QString keyName(Side side);
    static QString sideName(Side side); // "general", "product"

    // Keyring first, then the file; nullopt when neither holds one.
    std::optional<QString> read(Side side);
    // The keyring when it takes it (the file then only notes that the keyring holds it), else
    // the file. False with a reason that never holds the password.
    bool write(Side side, const QString &password, QString *error);

    // Start-up: a password still in BD.ini moves to the store and its key is emptied; the
    // settings get each side's password from the store. Returns the log lines to show (never a
    // password): a store that fails keeps the value in BD.ini; a secret only a desktop keyring
    // holds, seen without one, is named by its side.
    QStringList migrateAndLoad(const SettingsRepository &bdIni, Settings &settings);

    // A BD.ini written by hand may hold a password that users other than its owner can read.
    struct Exposure
    {
        bool isExposed = false; // a password is in the file, and group or others may read it
        int mode = 0;           // the file's permission bits, as chmod writes them
    };
    static Exposure exposure(const QString &bdIniPath);
    // The one start-up line for an exposed file, read after migrateAndLoad: what the program did
    // and what is left to the operator.
    static QString exposureWarning(const QString &bdIniPath, const Exposure &before);

private:
    std::optional<QString> readFile(Side side, bool *inKeyring) const;
    bool writeFile(Side side, const std::optional<QString> &password, bool inKeyring, QString *error) const;

    const QString m_path;
    Keyring *m_keyring;
    std::mutex m_mutex;
};
