/*
 * Holds the table of every BD.ini key the settings code knows, built once by all(). Each entry has
 * a section, a name, a kind, a group, the Settings field it maps to and a range. refusal() tells,
 * by the key's kind, what was expected instead of a value, or gives empty when the value is
 * accepted. number() parses a value and checks its range. text() and assign() move a value between
 * a Settings field and its file text, through the member pointer held in the key's field. find()
 * looks a key up by section and name, ignoring case, and named() by its name alone.
 */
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

// min and max default to 0. Only Integer and Number kinds read the range; FileName uses max as a
// byte limit only when it is above 0. A key with an empty field maps to no Settings member: text()
// gives empty for it, and assign() leaves the settings unchanged.
Key row(const char *section, const char *key, Kind kind, Group group, Field field, int min = 0, int max = 0)
{
    Key entry{section, key, kind, min, max};
    entry.group = group;
    entry.field = field;
    return entry;
}

// A feature's box follows the file only when its table name is set; otherwise it keeps its state.
Key boxOf(Key entry, QString Settings::*table)
{
    entry.onlyWith = table;
    return entry;
}

// Used for the two SELECT entries, which the group saves skip; saveCustomSelect() writes the key
// on its own.
Key notSaved(Key entry)
{
    entry.isSaved = false;
    return entry;
}

// Order matters: find() and named() answer the first match. SELECT appears twice, and lookups
// answer the general database entry. Both entries are Text, so either gives the same refusal.
std::vector<Key> buildKeys()
{
    const char *general = "GENERAL";
    const char *message = "MESSAGE";
    const char *confProd = "CONFPROD";
    const char *odbc = "ODBC";
    const char *api = "API";
    const Group g = Group::General;
    const Group db = Group::GeneralDatabase;
    const Group prod = Group::ProductDatabase;
    using S = Settings;

    // An Integer key over a QString field. assign() stores plain digits in it, and `what` gives
    // the name used in messages.
    Key timeExib = row(message, "timeexib", Kind::Integer, g, &S::edMsgTimeExib, 0, kInstantTimeMax);
    timeExib.what = "Instant text display time";
    return {
        row(general, "currency", Kind::Text, g, &S::currency),
        row(general, "txtCenter", Kind::Boolean, g, &S::txtCenter),
        row(general, "language", Kind::FileName, g, &S::language),
        row(general, "configM", Kind::Text, g, {}), // written empty, never read
        row(general, "ReportFolder", Kind::Text, Group::Alone, {}),
        // The console's alerts: how long a terminal may be gone, and where alerts are posted.
        row(api, "AlertTerminalGoneSeconds", Kind::Integer, Group::Alone, {}, 1, 7 * 24 * 3600),
        row(api, "AlertWebhook", Kind::Text, Group::Alone, {}),
        // The console's sessions: how long one lasts unused, and at most.
        row(api, "SessionIdleSeconds", Kind::Integer, Group::Alone, {}, 1, 7 * 24 * 3600),
        row(api, "SessionMaxSeconds", Kind::Integer, Group::Alone, {}, 1, 30 * 24 * 3600),

        row(message, "line1", Kind::Text, g, &S::line1),
        row(message, "line2", Kind::Text, g, &S::line2),
        timeExib,

        row(confProd, "DfConfImg", Kind::Boolean, g, &S::DfConfImg),
        row(confProd, "Adv750", Kind::Boolean, g, &S::Adv750),
        row(confProd, "NotDesc", Kind::Boolean, g, &S::NotDesc),
        row(confProd, "NotPrice", Kind::Boolean, g, &S::NotPrice),
        row(confProd, "NotBG", Kind::Boolean, g, &S::NotBG),
        row(confProd, "NotAdv740", Kind::Boolean, g, &S::NotAdv740),
        row(confProd, "DfFormat", Kind::Boolean, g, &S::DfFormat),
        row(confProd, "TrueODBC", Kind::Boolean, g, &S::TrueODBC),
        row(confProd, "PosXProd", Kind::Number, g, &S::PosXProd, 0, kCoordinateMax),
        row(confProd, "PosYProd", Kind::Number, g, &S::PosYProd, 0, kCoordinateMax),
        row(confProd, "CorProd", Kind::Colour, g, &S::CorProd),
        row(confProd, "PosXPreco", Kind::Number, g, &S::PosXPreco, 0, kCoordinateMax),
        row(confProd, "PosYPreco", Kind::Number, g, &S::PosYPreco, 0, kCoordinateMax),
        row(confProd, "CorPreco", Kind::Colour, g, &S::CorPreco),
        row(confProd, "Font", Kind::FileName, g, &S::Font, 0, kFontNameBytes),
        row(confProd, "FontSize", Kind::Number, g, &S::FontSize, 1, kFontSizeMax),
        row(confProd, "CorBG", Kind::Colour, g, &S::CorBG),
        row(confProd, "PreImg", Kind::Number, g, &S::PreImg, 0, kPreImageMax),
        row(confProd, "DfTpExib", Kind::Number, g, &S::DfTpExib, 0, kQueryTimeMax),
        row(confProd, "DfImg740", Kind::FileName, g, &S::DfImg740),
        row(confProd, "DfFail740", Kind::FileName, g, &S::DfFail740),
        row(confProd, "DfAdv740", Kind::FileName, g, &S::DfAdv740),
        row(confProd, "DfAdv750", Kind::FileName, g, &S::DfAdv750),
        row(confProd, "DfFail750", Kind::FileName, g, &S::DfFail750),

        row(odbc, "Alias", Kind::Text, db, &S::Alias),
        row(odbc, "Password", Kind::Secret, db, &S::Password),
        row(odbc, "User", Kind::Text, db, &S::User),
        // The custom SELECT builder saves it alone; both database loads read it.
        notSaved(row(odbc, "SELECT", Kind::Text, db, &S::SELECT)),
        row(odbc, "TbLog", Kind::Text, db, &S::TbLog),
        row(odbc, "ckHabLog", Kind::Boolean, db, &S::ckHabLog),
        row(odbc, "TbAdv", Kind::Text, db, &S::TbAdv),
        boxOf(row(odbc, "ckHabAdv", Kind::Boolean, db, &S::ckHabAdv), &S::TbAdv),
        row(odbc, "ckTxtAdv", Kind::Boolean, db, &S::ckTxtAdv),
        row(odbc, "TbCard", Kind::Text, db, &S::TbCard),
        boxOf(row(odbc, "ckHabCard", Kind::Boolean, db, &S::ckHabCard), &S::TbCard),
        row(odbc, "ckTxtCard", Kind::Boolean, db, &S::ckTxtCard),
        row(odbc, "TbPre", Kind::Text, db, &S::TbPre),
        boxOf(row(odbc, "ckHabPre", Kind::Boolean, db, &S::ckHabPre), &S::TbPre),
        row(odbc, "ckTxtPre", Kind::Boolean, db, &S::ckTxtPre),

        row(odbc, "DataBaseProdType", Kind::Integer, prod, &S::DataBaseProdType, 0, kSourceKindMax),
        row(odbc, "AliasProd", Kind::Text, prod, &S::AliasProd),
        row(odbc, "TbProd", Kind::Text, prod, &S::TbProd),
        row(odbc, "UserProd", Kind::Text, prod, &S::UserProd),
        row(odbc, "PasswordProd", Kind::Secret, prod, &S::PasswordProd),
        notSaved(row(odbc, "SELECT", Kind::Text, prod, &S::productViewSelect)),
    };
}

// Control characters are C0 below 0x20, including tab and newline, DEL at 0x7F, and C1 from 0x80
// to 0x9F. So "a\tb" counts as having one.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            return true;
    return false;
}

// Trimmed and parsed in base 10. Empty text, trailing letters such as "12abc", or a number beyond
// int's range give nullopt.
std::optional<int> wholeNumber(const QString &value)
{
    bool isNumber = false;
    const int parsed = value.trimmed().toInt(&isNumber, 10);
    return isNumber ? std::optional<int>(parsed) : std::nullopt;
}

// Example: DataBaseProdType reads "a whole number from 0 to 3".
QString rangeText(const Key &key)
{
    return QStringLiteral("a whole number from %1 to %2").arg(key.min).arg(key.max);
}

} // namespace

// Built on first call, with thread-safe initialisation. The pointers find() and named() return
// stay valid for the rest of the program.
const std::vector<Key> &all()
{
    static const std::vector<Key> keys = buildKeys();
    return keys;
}

// A linear scan that compares both section and key without regard to case, so [odbc] alias matches
// ODBC Alias. The first match wins.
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
    // Secret values are never refused, so a notice can never show one.
    case Kind::Secret: return QString();
    case Kind::Text:
        return hasControlCharacter(value) ? QStringLiteral("text without control characters") : QString();
    // Any whole number is a valid boolean, so "2" passes and "yes" does not.
    case Kind::Boolean: return wholeNumber(value) ? QString() : QStringLiteral("1 or 0");
    // Must parse and fall within min to max inclusive. Empty text is refused.
    case Kind::Integer: return number(key, value) ? QString() : rangeText(key);
    case Kind::Number:
        // Blank text is accepted, since these fields may be empty. For PosXProd, "" passes and
        // "70000" is refused.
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
        // The limit counts bytes of the Windows-1252 encoding. For Font that is 31, so a name of
        // 31 bytes passes and one of 32 is refused.
        const bool fits = key.max <= 0 || Windows1252::encode(value).size() <= key.max;
        return isBare && fits ? QString() : expected;
    }
    case Kind::Colour: // empty: the answer's own colour for the part
        return value.trimmed().isEmpty() || ColourCodes::knownCode(value) ? QString()
                                             : QStringLiteral("a colour name (BLACK ... WHITE, TRANSP) or a colour "
                                                              "code from 0 to 65535");
    }
    // Reached only for a kind value outside the enumerators, which is accepted.
    return QString();
}

// Inclusive range: with 0 to 3, "3" gives 3 and "4" gives nullopt.
std::optional<int> number(const Key &key, const QString &value)
{
    const std::optional<int> parsed = wholeNumber(value);
    if (!parsed || *parsed < key.min || *parsed > key.max)
        return std::nullopt;
    return parsed;
}

// A section and key not in the table give nullopt.
std::optional<int> number(const char *section, const char *key, const QString &value)
{
    const Key *entry = find(QLatin1String(section), QLatin1String(key));
    return entry ? number(*entry, value) : std::nullopt;
}

// Matches the key name exactly, case included, and ignores the section. A name not in the table
// stops debug builds at the assertion, while release builds answer the first entry, currency.
const Key &named(const char *key)
{
    for (const Key &entry : all())
        if (qstrcmp(entry.key, key) == 0)
            return entry;
    Q_ASSERT_X(false, "SettingsKeys::named", key);
    return all().front();
}

// The field's type decides the text. Booleans give "1" or "0", the form writeBool uses, and
// integers give decimal. A key without a field gives an empty string.
QString text(const Key &key, const Settings &settings)
{
    if (const auto *field = std::get_if<QString Settings::*>(&key.field))
        return settings.**field;
    if (const auto *field = std::get_if<bool Settings::*>(&key.field))
        return settings.**field ? QStringLiteral("1") : QStringLiteral("0");
    if (const auto *field = std::get_if<int Settings::*>(&key.field))
        return QString::number(settings.**field);
    return QString();
}

// Does no checking. Text that does not parse becomes 0, or "0" in a text field, and for timeexib "
// 07 " is stored as "7". A Boolean key over a bool field is true for any non-zero number.
void assign(const Key &key, Settings &settings, const QString &value)
{
    // An Integer held as text keeps the number alone, as the file's reader sees it.
    const bool isNumeric = key.kind == Kind::Integer || key.kind == Kind::Boolean;
    if (const auto *field = std::get_if<QString Settings::*>(&key.field))
        settings.**field = isNumeric ? QString::number(value.trimmed().toInt(nullptr, 10)) : value;
    else if (const auto *field = std::get_if<bool Settings::*>(&key.field))
        settings.**field = value.trimmed().toInt(nullptr, 10) != 0;
    else if (const auto *field = std::get_if<int Settings::*>(&key.field))
        settings.**field = value.trimmed().toInt(nullptr, 10);
}

} // namespace SettingsKeys
