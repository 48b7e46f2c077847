#include "core/SettingsKeys.h"

#include "core/ColourCodes.h"
#include "core/Windows1252.h"

namespace SettingsKeys {

namespace {

constexpr int kCoordinateMax = 65535;  // positions are 16-bit fields; 65535 centres a KV760-M text
constexpr int kFontSizeMax = 65535;    // 16-bit field too
constexpr int kFontNameBytes = 31;     // 32-byte field, zero-terminated
constexpr int kPreImageMax = 99;       // a terminal's pre-image list holds 100 names, numbered from 0
constexpr int kQueryTimeMax = 99;      // two digits on the Default page
constexpr int kInstantTimeMax = 65535; // 16-bit display time of the instant text
constexpr int kSourceKindMax = 3;      // alias table, TXT table, custom SELECT, stored procedure

std::vector<Key> buildKeys()
{
    const char *general = "GENERAL";
    const char *message = "MESSAGE";
    const char *confProd = "CONFPROD";
    const char *odbc = "ODBC";
    return {
        {general, "currency", Kind::Text},
        {general, "txtCenter", Kind::Boolean},
        {general, "language", Kind::FileName},

        {message, "line1", Kind::Text},
        {message, "line2", Kind::Text},
        {message, "timeexib", Kind::Integer, 0, kInstantTimeMax},

        {confProd, "DfConfImg", Kind::Boolean},
        {confProd, "Adv750", Kind::Boolean},
        {confProd, "NotDesc", Kind::Boolean},
        {confProd, "NotPrice", Kind::Boolean},
        {confProd, "NotBG", Kind::Boolean},
        {confProd, "NotAdv740", Kind::Boolean},
        {confProd, "DfFormat", Kind::Boolean},
        {confProd, "TrueODBC", Kind::Boolean},
        {confProd, "PosXProd", Kind::Number, 0, kCoordinateMax},
        {confProd, "PosYProd", Kind::Number, 0, kCoordinateMax},
        {confProd, "CorProd", Kind::Colour},
        {confProd, "PosXPreco", Kind::Number, 0, kCoordinateMax},
        {confProd, "PosYPreco", Kind::Number, 0, kCoordinateMax},
        {confProd, "CorPreco", Kind::Colour},
        {confProd, "CorBG", Kind::Colour},
        {confProd, "FontSize", Kind::Number, 1, kFontSizeMax},
        {confProd, "Font", Kind::FileName, 0, kFontNameBytes},
        {confProd, "PreImg", Kind::Number, 0, kPreImageMax},
        {confProd, "DfTpExib", Kind::Number, 0, kQueryTimeMax},
        {confProd, "DfImg740", Kind::FileName},
        {confProd, "DfFail740", Kind::FileName},
        {confProd, "DfAdv740", Kind::FileName},
        {confProd, "DfAdv750", Kind::FileName},
        {confProd, "DfFail750", Kind::FileName},

        {odbc, "Alias", Kind::Text},
        {odbc, "Password", Kind::Secret},
        {odbc, "User", Kind::Text},
        {odbc, "SELECT", Kind::Text},
        {odbc, "TbLog", Kind::Text},
        {odbc, "ckHabLog", Kind::Boolean},
        {odbc, "TbAdv", Kind::Text},
        {odbc, "ckHabAdv", Kind::Boolean},
        {odbc, "ckTxtAdv", Kind::Boolean},
        {odbc, "TbCard", Kind::Text},
        {odbc, "ckHabCard", Kind::Boolean},
        {odbc, "ckTxtCard", Kind::Boolean},
        {odbc, "TbPre", Kind::Text},
        {odbc, "ckHabPre", Kind::Boolean},
        {odbc, "ckTxtPre", Kind::Boolean},
        {odbc, "DataBaseProdType", Kind::Integer, 0, kSourceKindMax},
        {odbc, "AliasProd", Kind::Text},
        {odbc, "TbProd", Kind::Text},
        {odbc, "UserProd", Kind::Text},
        {odbc, "PasswordProd", Kind::Secret},
    };
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            return true;
    return false;
}

std::optional<int> wholeNumber(const QString &value)
{
    bool isNumber = false;
    const int parsed = value.trimmed().toInt(&isNumber, 10);
    return isNumber ? std::optional<int>(parsed) : std::nullopt;
}

QString rangeText(const Key &key)
{
    return QStringLiteral("a whole number from %1 to %2").arg(key.min).arg(key.max);
}

} // namespace

const std::vector<Key> &all()
{
    static const std::vector<Key> keys = buildKeys();
    return keys;
}

const Key *find(const QString &section, const QString &key)
{
    for (const Key &entry : all())
        if (section.compare(QLatin1String(entry.section), Qt::CaseInsensitive) == 0
            && key.compare(QLatin1String(entry.key), Qt::CaseInsensitive) == 0)
            return &entry;
    return nullptr;
}

QString refusal(const Key &key, const QString &value)
{
    switch (key.kind) {
    case Kind::Secret: return QString();
    case Kind::Text:
        return hasControlCharacter(value) ? QStringLiteral("text without control characters") : QString();
    case Kind::Boolean: return wholeNumber(value) ? QString() : QStringLiteral("1 or 0");
    case Kind::Integer: return number(key, value) ? QString() : rangeText(key);
    case Kind::Number:
        return value.trimmed().isEmpty() || number(key, value) ? QString() : QStringLiteral("empty, or ") + rangeText(key);
    case Kind::FileName: {
        if (value.isEmpty())
            return QString();
        const QString expected = key.max > 0 ? QStringLiteral("a file name without a folder, at most %1 bytes")
                                                   .arg(key.max)
                                             : QStringLiteral("a file name without a folder");
        const bool isBare = !value.contains(QLatin1Char('/')) && !value.contains(QLatin1Char('\\'))
                            && value != QLatin1String(".") && value != QLatin1String("..")
                            && !hasControlCharacter(value);
        const bool fits = key.max <= 0 || Windows1252::encode(value).size() <= key.max;
        return isBare && fits ? QString() : expected;
    }
    case Kind::Colour: // empty: the answer's own colour for the part
        return value.trimmed().isEmpty() || ColourCodes::knownCode(value) ? QString()
                                             : QStringLiteral("a colour name (BLACK ... WHITE, TRANSP) or a colour "
                                                              "code from 0 to 65535");
    }
    return QString();
}

std::optional<int> number(const Key &key, const QString &value)
{
    const std::optional<int> parsed = wholeNumber(value);
    if (!parsed || *parsed < key.min || *parsed > key.max)
        return std::nullopt;
    return parsed;
}

std::optional<int> number(const char *section, const char *key, const QString &value)
{
    const Key *entry = find(QLatin1String(section), QLatin1String(key));
    return entry ? number(*entry, value) : std::nullopt;
}

} // namespace SettingsKeys
