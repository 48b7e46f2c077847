#pragma once

#include <QString>

#include <optional>
#include <vector>

// Every BD.ini key the program reads, with the values it accepts: the one place a key's range is
// kept. Loading refuses a value outside it (the setting keeps what it had, and one line names the
// file, the section, the key and the value); the answers read the Default page's boxes, which the
// operator may type anything into, through the same rules.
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

struct Key
{
    const char *section;
    const char *key;
    Kind kind;
    int min = 0;
    int max = 0;
};

const std::vector<Key> &all();
// The rule of a key (section and key without regard to case); null for a key the table lacks.
const Key *find(const QString &section, const QString &key);

// Empty when the value is in the key's range; else what the key expects ("a whole number from 0
// to 3"), for the line that names the refused value.
QString refusal(const Key &key, const QString &value);

// A Number or Integer key's value as a number: nullopt when it is empty or out of range.
std::optional<int> number(const Key &key, const QString &value);
std::optional<int> number(const char *section, const char *key, const QString &value);

} // namespace SettingsKeys
