#pragma once

#include "engine/Job.h"
#include "engine/TerminalList.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A named set of terminals: by library and id, by terminal name, or by a name pattern ("PADARIA-*").
struct TerminalGroup
{
    QString name;
    QList<JobTerminal> terminals;
    QStringList names; // a name, or a pattern with * and ?

    // How closely the group names a terminal, 0 when it does not: by id beats by name beats by
    // pattern, and of two patterns the one with more characters besides * and ? ("PADARIA-*" beats "*").
    int specificity(const JobTerminal &terminal, const QString &terminalName) const;

    QJsonObject toJson() const;
    // The group of a body {"terminals":[...],"names":[...]}; false with the field and the reason.
    static bool fromJson(const QString &name, const QJsonObject &body, TerminalGroup *group, QString *field,
                         QString *error);
    static bool isValidName(const QString &name);
};

// The library and id a row of the connected-terminal list stands for.
JobTerminal terminalOfRow(const TerminalList::Row &row);

// The terminal groups of the data folder, kept in one JSON file that is replaced whole on every
// change, so a crash leaves the old file or the new one. The engine's thread.
class TerminalGroups
{
public:
    static constexpr char kFileName[] = "groups.json";
    static constexpr int kMaxGroups = 1000;
    static constexpr int kMaxMembers = 1000; // terminals plus names, per group

    explicit TerminalGroups(QString dataDir);

    // Reads the file; a missing file is no groups. False with the reason (the groups are left as they were).
    bool load(QString *error);
    const std::vector<TerminalGroup> &groups() const { return m_groups; }
    const TerminalGroup *find(const QString &name) const;
    // Adds or replaces; the file is written before the change shows. False with the reason.
    bool put(const TerminalGroup &group, QString *error);
    bool remove(const QString &name, QString *error);
    // The connected terminals the group names.
    std::vector<TerminalList::Row> members(const TerminalGroup &group,
                                           const std::vector<TerminalList::Row> &rows) const;

private:
    bool save(const std::vector<TerminalGroup> &groups, QString *error) const;

    QString m_path;
    std::vector<TerminalGroup> m_groups;
};
