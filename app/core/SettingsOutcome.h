#pragma once

#include <QString>
#include <QStringList>

// What one load or save of BD.ini did: an error when the file could not be
// read or written (nothing changed), and notices about single values that
// were kept back while the rest went through.
struct SettingsOutcome
{
    QString error;
    QStringList notices;

    bool ok() const { return error.isEmpty(); }
};
