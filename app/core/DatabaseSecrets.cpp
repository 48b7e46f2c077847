/*
 * Keeps the two database passwords in a keyring when one is plugged in, else base64-encoded in a
 * file in the data folder, with one mutex serialising the store. read() and write() try the
 * keyring first; when the keyring takes a password, the file keeps only an InKeyring flag for that
 * side. migrateAndLoad() runs at start-up inside the settings repository's change callback. It
 * moves any password still in BD.ini into the store, blanks that BD.ini key and fills the
 * settings. exposure() and exposureWarning() read BD.ini's permission bits to tell the operator
 * whether other users could read a password there.
 */
#include "core/DatabaseSecrets.h"

#include "core/IniFile.h"
#include "core/SettingsRepository.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QString kSection = QStringLiteral("SECRETS");
const QString kInKeyringSuffix = QStringLiteral("InKeyring");

SettingsKeys::Group groupOf(DatabaseSecrets::Side side)
{
    return side == DatabaseSecrets::Side::General ? SettingsKeys::Group::GeneralDatabase
                                                  : SettingsKeys::Group::ProductDatabase;
}

// The BD.ini row of a side's password.
const SettingsKeys::Key &passwordKey(DatabaseSecrets::Side side)
{
    // The settings key table must list a Secret key for each side's group; the first match is
    // used.
    for (const SettingsKeys::Key &key : SettingsKeys::all())
        if (key.kind == SettingsKeys::Kind::Secret && key.group == groupOf(side))
            return key;
    Q_UNREACHABLE();
}

QString passwordIn(const IniFile &bd, DatabaseSecrets::Side side)
{
    const SettingsKeys::Key &key = passwordKey(side);
    return bd.value(QLatin1String(key.section), QLatin1String(key.key), QString());
}
} // namespace

DatabaseSecrets::DatabaseSecrets(QString dataDir, Keyring *keyring)
    : m_path(QDir(dataDir).filePath(QLatin1String(kFileName))), m_keyring(keyring)
{}

QString DatabaseSecrets::keyName(Side side) { return QLatin1String(passwordKey(side).key); }

QString DatabaseSecrets::sideName(Side side)
{
    return side == Side::General ? QStringLiteral("general") : QStringLiteral("product");
}

std::optional<QString> DatabaseSecrets::readFile(Side side, bool *inKeyring) const
{
    IniFile ini;
    if (!ini.load(m_path))
        return std::nullopt;
    // The flag is read before the value, so the caller learns it even when no password value is
    // stored.
    const bool isInKeyring = ini.value(kSection, keyName(side) + kInKeyringSuffix, QString()) == QLatin1String("1");
    if (inKeyring)
        *inKeyring = isInKeyring;
    const std::optional<QString> stored = ini.value(kSection, keyName(side));
    // For a side flagged as kept in the keyring, any value still left in the file is not returned.
    if (!stored || isInKeyring)
        return std::nullopt;
    // Inverse of writeFile: the base64 text is decoded back to UTF-8 bytes, so a stored "YWI="
    // gives "ab".
    return QString::fromUtf8(QByteArray::fromBase64(stored->toLatin1()));
}

bool DatabaseSecrets::writeFile(Side side, const std::optional<QString> &password, bool inKeyring, QString *error) const
{
    IniFile ini;
    QString why;
    // error must not be null. A file that cannot be loaded is left untouched, and the loader's
    // reason is returned.
    if (!ini.load(m_path, &why)) {
        *error = why;
        return false;
    }
    // When the keyring holds the password, the file's value is written empty, so only the flag
    // records where it is.
    ini.setValue(kSection, keyName(side), password ? QString::fromLatin1(password->toUtf8().toBase64()) : QString());
    ini.setValue(kSection, keyName(side) + kInKeyringSuffix, inKeyring ? QStringLiteral("1") : QStringLiteral("0"));
    if (!ini.save(m_path, &why)) {
        *error = QStringLiteral("the %1 database password could not be stored: %2").arg(sideName(side), why);
        return false;
    }
    return true;
}

std::optional<QString> DatabaseSecrets::read(Side side)
{
    const std::lock_guard lock(m_mutex);
    if (m_keyring)
        if (std::optional<QString> secret = m_keyring->read(side))
            return secret;
    return readFile(side, nullptr);
}

bool DatabaseSecrets::write(Side side, const QString &password, QString *error)
{
    const std::lock_guard lock(m_mutex);
    QString ignored;
    // A keyring that refuses falls back to the file. The keyring's own error is dropped, so the
    // caller sees only the file's outcome.
    if (m_keyring && m_keyring->write(side, password, &ignored))
        return writeFile(side, std::nullopt, true, error);
    return writeFile(side, password, false, error);
}

QStringList DatabaseSecrets::migrateAndLoad(const SettingsRepository &bdIni, Settings &settings)
{
    QStringList lines;
    bool isMoved = false;
    // BD.ini is read, changed and written back under the repository's lock.
    const SettingsOutcome outcome = bdIni.change([&](IniFile &bd) {
        for (const Side side : {Side::General, Side::Product}) {
            const SettingsKeys::Key &key = passwordKey(side);
            // key.field holds a member pointer into Settings, which selects the general or product
            // password string to fill.
            QString &password = settings.*std::get<QString Settings::*>(key.field);
            const QString inFile = passwordIn(bd, side);
            if (!inFile.isEmpty()) {
                QString error;
                // write() takes m_mutex itself, so it must stay outside the locked block below; a
                // second lock on the non-recursive std::mutex would deadlock.
                if (write(side, inFile, &error)) {
                    bd.setValue(QLatin1String(key.section), QLatin1String(key.key), QString());
                    isMoved = true;
                } else {
                    // On failure the password stays in BD.ini, and only the side and the reason
                    // are logged.
                    lines << QStringLiteral("BD.ini keeps the %1 database password: %2").arg(sideName(side), error);
                }
                // The settings get the BD.ini value whether or not it moved, so the database can
                // still be reached this run.
                password = inFile;
                continue;
            }
            bool inKeyring = false;
            std::optional<QString> stored;
            {
                // The lock is taken here instead of calling read(), because readFile must also
                // report the InKeyring flag.
                const std::lock_guard lock(m_mutex);
                if (m_keyring)
                    stored = m_keyring->read(side);
                if (!stored)
                    stored = readFile(side, &inKeyring);
            }
            // The warning appears only when the file says the keyring holds the password but no
            // keyring is attached, as in the headless service.
            if (stored)
                password = *stored;
            else if (inKeyring && !m_keyring)
                lines << QStringLiteral("The %1 database password is kept in a desktop keyring this service cannot "
                                        "read: set it again through the database settings")
                             .arg(sideName(side));
        }
        return isMoved;
    });
    // A failed save is reported only when a password was moved, because otherwise BD.ini had
    // nothing to lose.
    if (isMoved && !outcome.ok())
        lines << QStringLiteral("BD.ini could not be rewritten without its passwords: %1").arg(outcome.error);
    return lines;
}

namespace {

// Maps Qt permission flags to chmod's octal bits; for example ReadOwner, WriteOwner and ReadGroup
// give 0640.
int modeBits(QFileDevice::Permissions permissions)
{
    const std::pair<QFileDevice::Permission, int> bits[] = {
        {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200}, {QFileDevice::ExeOwner, 0100},
        {QFileDevice::ReadGroup, 040},  {QFileDevice::WriteGroup, 020},  {QFileDevice::ExeGroup, 010},
        {QFileDevice::ReadOther, 04},   {QFileDevice::WriteOther, 02},   {QFileDevice::ExeOther, 01}};
    int mode = 0;
    for (const auto &[permission, bit] : bits)
        if (permissions.testFlag(permission))
            mode |= bit;
    return mode;
}

} // namespace

DatabaseSecrets::Exposure DatabaseSecrets::exposure(const QString &bdIniPath)
{
    Exposure result;
    IniFile bd;
    // A missing or unloadable BD.ini counts as not exposed, with mode 0.
    if (!bd.load(bdIniPath) || !bd.existed())
        return result;
    result.mode = modeBits(QFileInfo(bdIniPath).permissions());
    const bool holdsPassword = !passwordIn(bd, Side::General).isEmpty() || !passwordIn(bd, Side::Product).isEmpty();
    // 044 selects group-read and other-read: a password under mode 0644 is exposed, under 0600 it
    // is not.
    result.isExposed = holdsPassword && (result.mode & 044) != 0;
    return result;
}

QString DatabaseSecrets::exposureWarning(const QString &bdIniPath, const Exposure &before)
{
    // The file is checked again after migration. If it is still exposed, the operator is asked to
    // chmod. Otherwise the message says the passwords moved.
    const Exposure now = exposure(bdIniPath);
    if (now.isExposed)
        return QStringLiteral("%1 holds database passwords that other users can read (mode %2): make it readable by "
                              "its owner only (chmod 600 %1), and change the passwords if someone else may have read "
                              "them")
            .arg(bdIniPath)
            .arg(before.mode, 4, 8, QLatin1Char('0'));
    return QStringLiteral("%1 held database passwords that other users could read (mode %2); they are now kept "
                          "owner-only in %3: change them if someone else may have read them")
        .arg(bdIniPath)
        .arg(before.mode, 4, 8, QLatin1Char('0'))
        .arg(QLatin1String(kFileName));
}
