/*
 * Keeps terminal groups in memory and in a single JSON array file. fromJson validates one group's
 * body, and load() builds every stored group through that same check. put() and remove() build a
 * changed copy, write it through QSaveFile, and only then replace the in-memory list, so memory
 * never shows a change the file lacks. specificity() ranks how closely a group names a terminal:
 * by id, by exact name or by wildcard pattern. members() keeps every row with a rank above zero.
 */
#include "engine/TerminalGroups.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace {
constexpr int kMaxNameLength = 64;

// Turns a shell-style pattern into an anchored, case-sensitive expression: * becomes .*, ? becomes
// ., and every other character is escaped. Example: "PADARIA-*" matches "PADARIA-01" but not
// "XPADARIA-01".
bool wildcardMatches(const QString &pattern, const QString &text)
{
    QString expression;
    for (const QChar c : pattern) {
        if (c == u'*')
            expression += QStringLiteral(".*");
        else if (c == u'?')
            expression += QLatin1Char('.');
        else
            expression += QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(expression)).match(text).hasMatch();
}

bool isPattern(const QString &name) { return name.contains(u'*') || name.contains(u'?'); }
} // namespace

JobTerminal terminalOfRow(const TerminalList::Row &row) { return row.terminal(); }

int TerminalGroup::specificity(const JobTerminal &terminal, const QString &terminalName) const
{
    // fromJson caps every pattern at 64 characters, and a pattern holds at least one * or ?. So a
    // pattern scores at most 1 + 63 = 64, which stays below kByName (65) and kById (130).
    constexpr int kById = 2 * (kMaxNameLength + 1), kByName = kMaxNameLength + 1;
    if (terminals.contains(terminal))
        return kById;
    int best = 0;
    for (const QString &name : names) {
        // An exact name can return at once, because no pattern can reach its score.
        if (!isPattern(name) && name == terminalName)
            return kByName;
        if (isPattern(name) && wildcardMatches(name, terminalName))
            best = std::max(best, 1 + static_cast<int>(name.size() - name.count(u'*') - name.count(u'?')));
    }
    return best;
}

QJsonObject TerminalGroup::toJson() const
{
    QJsonArray ids;
    for (const JobTerminal &terminal : terminals)
        ids.append(terminal.text());
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("terminals"), ids},
                       {QStringLiteral("names"), QJsonArray::fromStringList(names)}};
}

bool TerminalGroup::isValidName(const QString &name)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_.-]{1,%1}$").arg(kMaxNameLength));
    return valid.match(name).hasMatch();
}

bool TerminalGroup::fromJson(const QString &name, const QJsonObject &body, TerminalGroup *group, QString *field,
                             QString *error)
{
    if (!isValidName(name)) {
        *field = QStringLiteral("name");
        *error = QStringLiteral("1 to %1 letters, digits, '_', '.' or '-' are expected").arg(kMaxNameLength);
        return false;
    }
    // Any key besides the three known ones is refused. Its name is cut to 64 characters in the
    // error, so the error cannot carry the whole key.
    for (auto it = body.begin(); it != body.end(); ++it)
        if (it.key() != QLatin1String("terminals") && it.key() != QLatin1String("names")
            && it.key() != QLatin1String("name")) {
            *field = it.key().left(64);
            *error = QStringLiteral("unknown field");
            return false;
        }
    if (body.contains(QStringLiteral("name")) && body.value(QStringLiteral("name")).toString() != name) {
        *field = QStringLiteral("name");
        *error = QStringLiteral("differs from the name in the path");
        return false;
    }
    TerminalGroup result;
    result.name = name;
    const QJsonValue terminals = body.value(QStringLiteral("terminals"));
    const QJsonValue names = body.value(QStringLiteral("names"));
    // A missing list is allowed, since toArray() of an undefined value is empty; any other
    // non-array type is refused.
    if (!terminals.isUndefined() && !terminals.isArray()) {
        *field = QStringLiteral("terminals");
        *error = QStringLiteral("a list of \"library/id\" texts is expected");
        return false;
    }
    if (!names.isUndefined() && !names.isArray()) {
        *field = QStringLiteral("names");
        *error = QStringLiteral("a list of terminal names or patterns is expected");
        return false;
    }
    const QJsonArray ids = terminals.toArray();
    for (int i = 0; i < ids.size(); ++i) {
        const QStringList parts = ids[i].toString().split(QLatin1Char('/'));
        const std::optional<JobTerminal> terminal = parts.size() == 2 ? JobTerminal::fromPath(parts[0], parts[1])
                                                                      : std::nullopt;
        // A non-string entry reads as an empty text, splits into one part and so has no terminal
        // either; both cases give the same error at the same index.
        if (!ids[i].isString() || !terminal) {
            *field = QStringLiteral("terminals[%1]").arg(i);
            *error = QStringLiteral("\"ks740/ID\" or \"ks710mgr/ID\" is expected");
            return false;
        }
        // Duplicate entries are dropped silently, and the first occurrence keeps its place; the
        // names below are handled the same way.
        if (!result.terminals.contains(*terminal))
            result.terminals.append(*terminal);
    }
    const QJsonArray texts = names.toArray();
    for (int i = 0; i < texts.size(); ++i) {
        const QString text = texts[i].toString();
        if (!texts[i].isString() || text.isEmpty() || text.size() > kMaxNameLength) {
            *field = QStringLiteral("names[%1]").arg(i);
            *error = QStringLiteral("a name or pattern of 1 to %1 characters is expected").arg(kMaxNameLength);
            return false;
        }
        if (!result.names.contains(text))
            result.names.append(text);
    }
    // This error is reported under "terminals" even though both lists are empty.
    if (result.terminals.isEmpty() && result.names.isEmpty()) {
        *field = QStringLiteral("terminals");
        *error = QStringLiteral("a group names at least one terminal or name");
        return false;
    }
    // Counted after duplicates are removed: 600 ids plus 400 names pass, 1001 members do not.
    if (result.terminals.size() + result.names.size() > TerminalGroups::kMaxMembers) {
        *field = QStringLiteral("terminals");
        *error = QStringLiteral("at most %1 terminals and names").arg(TerminalGroups::kMaxMembers);
        return false;
    }
    *group = result;
    return true;
}

TerminalGroups::TerminalGroups(QString dataDir) : m_path(QDir(dataDir).filePath(QLatin1String(kFileName))) {}

bool TerminalGroups::load(QString *error)
{
    QFile file(m_path);
    // A missing file gives an empty group list and is not an error.
    if (!file.exists()) {
        m_groups.clear();
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(kFileName);
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Every failure path below returns before m_groups is assigned, so a bad file leaves the
    // loaded groups untouched.
    if (!document.isArray()) {
        *error = QStringLiteral("%1 is not a list of groups").arg(kFileName);
        return false;
    }
    std::vector<TerminalGroup> groups;
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        TerminalGroup group;
        QString field, why;
        // Each stored object is checked against its own "name" field. One invalid or unnamed group
        // fails the whole load.
        if (!TerminalGroup::fromJson(object.value(QStringLiteral("name")).toString(), object, &group, &field, &why)) {
            *error = QStringLiteral("%1: a group: %2: %3").arg(kFileName, field, why);
            return false;
        }
        groups.push_back(group);
    }
    m_groups = std::move(groups);
    return true;
}

const TerminalGroup *TerminalGroups::find(const QString &name) const
{
    for (const TerminalGroup &group : m_groups)
        if (group.name == name)
            return &group;
    return nullptr;
}

bool TerminalGroups::put(const TerminalGroup &group, QString *error)
{
    // Works on a copy, so m_groups stays unchanged if the limit or the write fails.
    std::vector<TerminalGroup> groups = m_groups;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const TerminalGroup &g) { return g.name == group.name; });
    if (it != groups.end()) {
        *it = group;
    } else {
        // The group limit applies only to additions; replacing a group is still allowed at 1000
        // groups.
        if (static_cast<int>(groups.size()) >= kMaxGroups) {
            *error = QStringLiteral("at most %1 groups").arg(kMaxGroups);
            return false;
        }
        groups.push_back(group);
    }
    if (!save(groups, error))
        return false;
    m_groups = std::move(groups);
    return true;
}

bool TerminalGroups::remove(const QString &name, QString *error)
{
    std::vector<TerminalGroup> groups = m_groups;
    // Removing an absent name still rewrites the file and returns true.
    std::erase_if(groups, [&](const TerminalGroup &g) { return g.name == name; });
    if (!save(groups, error))
        return false;
    m_groups = std::move(groups);
    return true;
}

std::vector<TerminalList::Row> TerminalGroups::members(const TerminalGroup &group,
                                                       const std::vector<TerminalList::Row> &rows) const
{
    std::vector<TerminalList::Row> found;
    for (const TerminalList::Row &row : rows)
        if (group.specificity(terminalOfRow(row), row.name) > 0)
            found.push_back(row);
    return found;
}

bool TerminalGroups::save(const std::vector<TerminalGroup> &groups, QString *error) const
{
    QJsonArray list;
    for (const TerminalGroup &group : groups)
        list.append(group.toJson());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(list).toJson()) < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1").arg(kFileName);
        return false;
    }
    return true;
}
