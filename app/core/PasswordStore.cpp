/*
 * Keeps one operator credential as a line of six '$'-separated parts: tag, iteration count, base64
 * salt, base64 PBKDF2-SHA256 hash, base64 user and enabled flag. read() parses every non-empty
 * line into the members, so the last line wins. write() builds one fresh line and replaces the
 * whole file. matches() derives a hash from the given password and the stored salt, then compares
 * user and hash with no early exit.
 */
#include "core/PasswordStore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSaveFile>

namespace {

constexpr char kRecordTag[] = "pbkdf2-sha256";
constexpr char kSeparator = '$';
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr int kRecordParts = 6; // tag, iterations, salt, hash, user, flag

// After the length check every byte is visited, and differences are ORed together, so the loop
// never stops at the first mismatch.
bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

PasswordStore::PasswordStore(QString path, int iterations) : m_path(std::move(path)), m_newIterations(iterations) {}

QByteArray PasswordStore::derive(const QString &password, const QByteArray &salt, int iterations) const
{
    // Output is fixed at 32 bytes, the length of the stored hash.
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                              kHashBytes);
}

bool PasswordStore::read(QString *error)
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot open file \"%1\". %2").arg(m_path, file.errorString());
        return false;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty())
            continue;
        const QList<QByteArray> parts = line.split(kSeparator);
        bool isIterationsNumber = false;
        bool isFlagNumber = false;
        // Parts are converted only when there are six, so a short line cannot index past the list.
        const int iterations = parts.size() == kRecordParts ? parts[1].toInt(&isIterationsNumber) : 0;
        const int flag = parts.size() == kRecordParts ? parts[5].toInt(&isFlagNumber) : 0;
        if (parts.size() != kRecordParts || parts[0] != kRecordTag || !isIterationsNumber || iterations < 1
            || !isFlagNumber) {
            *error = QStringLiteral("\"%1\" line %2 is not a password record").arg(m_path).arg(lineNumber);
            return false;
        }
        m_iterations = iterations;
        m_salt = QByteArray::fromBase64(parts[2]);
        m_hash = QByteArray::fromBase64(parts[3]);
        m_user = QString::fromUtf8(QByteArray::fromBase64(parts[4]));
        m_enabled = flag;
    }
    return true;
}

bool PasswordStore::write(const QString &user, const QString &password, int enabled, QString *error)
{
    QByteArray salt = m_salt;
    QByteArray hash = m_hash;
    int iterations = m_iterations;
    // A new salt and hash are made when a password is given or none is stored yet; otherwise the
    // stored salt, hash and iteration count are kept, so changing only the user or flag leaves the
    // password as it was.
    if (!password.isEmpty() || m_hash.isEmpty()) {
        salt.resize(kSaltBytes);
        // Four 32-bit words fill the 16 salt bytes.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), kSaltBytes / 4);
        iterations = m_newIterations;
        hash = derive(password, salt, iterations);
    }
    const QByteArray record = QByteArray(kRecordTag) + kSeparator + QByteArray::number(iterations) + kSeparator
                              + salt.toBase64() + kSeparator + hash.toBase64() + kSeparator + user.toUtf8().toBase64()
                              + kSeparator + QByteArray::number(enabled) + "\r\n";
    QSaveFile file(m_path);
    // Owner-only before the first byte, so the hash is never readable by others, not even for the
    // moment between the rename and a later chmod.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(record) != record.size() || !file.commit()) {
        *error = QStringLiteral("Cannot write file \"%1\". %2").arg(m_path, file.errorString());
        return false;
    }
    // Members change only after commit succeeds, so a failed write leaves the object as it was
    // read.
    m_user = user;
    m_salt = salt;
    m_hash = hash;
    m_iterations = iterations;
    m_enabled = enabled;
    return true;
}

bool PasswordStore::matches(const QString &user, const QString &password) const
{
    // The hash is worked out whatever the user and however the file stands, and the user is
    // compared as a digest of fixed length: the time taken tells nothing about either.
    const QByteArray derived = derive(password, m_salt, m_iterations > 0 ? m_iterations : m_newIterations);
    const bool isUser = equalInConstantTime(QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Sha256),
                                            QCryptographicHash::hash(m_user.toUtf8(), QCryptographicHash::Sha256));
    const bool isPassword = equalInConstantTime(derived, m_hash);
    // With nothing read, m_iterations is 0 and the count for new records is used above, so the
    // derivation still takes its time; bitwise & evaluates all three terms, and an empty hash
    // never matches, even for an empty password.
    return isUser & isPassword & !m_hash.isEmpty();
}
