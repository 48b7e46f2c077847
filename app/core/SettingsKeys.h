#pragma once

#include "core/Settings.h"

#include <QString>

#include <optional>
#include <variant>
#include <vector>

// Every BD.ini key the program reads or writes, in the order a new file holds them: its section,
// the values it accepts, the Settings field it fills and which load and save own it. The
// repository's loads and saves, the range checks, the database page and the secrets move-out all
// walk this one table, so a new key is one row here plus its field in Settings (whose initial
// value is the key's default).
//
// Loading refuses a value outside a key's range (the setting keeps what it had, and one line names
// the file, the section, the key and the value); the answers read the Default page's boxes, which
// the operator may type anything into, through the same rules.
//
// Any thread: the table is built once and never changes.
namespace SettingsKeys {

enum class Kind {
    Text,     // one line without control characters
    Secret,   // a password: taken as it is, and never shown
    Boolean,  // a whole number, non-zero is true
    Integer,  // a whole number from min to max
    Number,   // kept as text: empty, or a whole number from min to max
    FileName, // kept as text: empty, or a bare file name of at most max bytes (0: any length)
    Colour,   // empty, a colour name the answers know, or a colour code from 0 to 65535
};

// Which load and save own a key; a key of `Alone` has a save of its own.
enum class Group { General, GeneralDatabase, ProductDatabase, Alone };

// The Settings field a key fills; none for a key that is only written.
using Field = std::variant<std::monostate, QString Settings::*, bool Settings::*, int Settings::*>;

struct Key
{
    const char *section;
    const char *key;
    Kind kind;
    int min = 0;
    int max = 0;
    Group group = Group::Alone;
    Field field;
    bool isSaved = true;                   // the group's save writes it
    QString Settings::*onlyWith = nullptr; // read only when this field holds text once loaded
    const char *what = nullptr;            // an Integer held as text: its name in a save's notice
};

const std::vector<Key> &all();
// The rule of a key (section and key without regard to case); null for a key the table lacks.
const Key *find(const QString &section, const QString &key);
// The first row of a key by its name alone.
const Key &named(const char *key);

// Empty when the value is in the key's range; else what the key expects ("a whole number from 0
// to 3"), for the line that names the refused value.
QString refusal(const Key &key, const QString &value);

// A Number or Integer key's value as a number: nullopt when it is empty or out of range.
std::optional<int> number(const Key &key, const QString &value);
std::optional<int> number(const char *section, const char *key, const QString &value);

// The field's value as the file holds it ("1"/"0" for a flag); empty for a key without a field.
QString text(const Key &key, const Settings &settings);
// A value the key's rule took, into its field.
void assign(const Key &key, Settings &settings, const QString &value);

} // namespace SettingsKeys
