#pragma once

#include <QByteArray>
#include <QString>

// The operator password of "pwd.txt" in the data folder: one user, a salted PBKDF2-SHA256 hash of
// the password (never the password itself) and the enabled flag. The file holds one line per
// record, every part in base64 or digits, so no user or password character (line ends, "|", "*",
// "@") can break the line apart; the last record of the file counts.
//
// Any thread, one object per thread: the window checks on its own, the API on a job worker.
class PasswordStore
{
public:
    static constexpr char kFileName[] = "pwd.txt";
    // Slow enough to make guessing a stolen file expensive, fast enough for one check per entry.
    static constexpr int kDefaultIterations = 100000;

    explicit PasswordStore(QString path, int iterations = kDefaultIterations);

    // Reads the file. False with a text naming the file and the problem; what was read before
    // the problem stays.
    bool read(QString *error);
    // Writes the one record anew. An empty password keeps the stored one (a password cannot be
    // shown again, so the edit starts empty); with none stored, the empty password is stored.
    bool write(const QString &user, const QString &password, int enabled, QString *error);

    // Exact comparison of the user and the password (letter case counts), taking the same time
    // whichever of them is wrong.
    bool matches(const QString &user, const QString &password) const;

    const QString &path() const { return m_path; }
    const QString &user() const { return m_user; }
    int enabled() const { return m_enabled; }
    void setEnabled(int enabled) { m_enabled = enabled; }
    bool hasPassword() const { return !m_hash.isEmpty(); }

private:
    QByteArray derive(const QString &password, const QByteArray &salt, int iterations) const;

    QString m_path;
    int m_newIterations;
    QString m_user;
    QByteArray m_salt;
    QByteArray m_hash;
    int m_iterations = 0;
    int m_enabled = 0;
};
