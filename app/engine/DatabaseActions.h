#pragma once

#include "core/Settings.h"
#include "dbsetup/DatabaseSetup.h"
#include "dbsetup/SelectGenerator.h"
#include "engine/JobActions.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

class Engine;

// The database pages' and the SELECT builder's operator actions: the checks that need no
// database are made at once (a refusal names the BD.ini key and writes nothing); everything that
// connects runs as a job on its own connection. A Send's job validates on the database, writes
// the files once and then hands the settings to the engine, which publishes them and reopens the
// data sources.
//
// The engine's thread.
class DatabaseActions
{
public:
    using Submission = JobActions::Submission;
    using Login = DatabaseSetup::Login;

    explicit DatabaseActions(Engine &engine);
    ~DatabaseActions();

    DatabaseSetup &setup() { return *m_setup; }

    // Reads aliases.ini and the ODBC data sources afresh; open connections stay as they are.
    void reloadAliases();

    // Connect and list: result {"tables":[...]}.
    Submission testConnection(const Login &login);
    // The builder's table double-click: result {"fields":[...]}.
    Submission listFields(const Login &login, const QString &table);
    // The general Send with the page's values over the settings' general database keys.
    Submission sendGeneral(const Settings &candidate);
    // The product Send (kinds 0-3).
    Submission sendProduct(const Settings &candidate);
    // The builder's Run: a statement as given, or the one generated from the attributes;
    // result {"sql","columns","rows"}.
    Submission preview(const Login &login, const QString &sql, int rows);
    Submission previewGenerated(const Login &login, const SelectGenerator::Attributes &attributes, bool convert,
                                int rows);
    // The builder's Confirm: generated and checked again, tbSelect.ini and SELECT written, then
    // the product Send of kind 2 with the builder's login; result {"sql"}.
    Submission confirm(const Login &login, const SelectGenerator::Attributes &attributes, bool convert);

private:
    // One side's Send: its tables checked, then BD.ini saved and the engine told.
    Submission sendSide(const Settings &candidate, bool isGeneral, const Login &login,
                        const QStringList &tables);
    Submission refuse(const QString &field, const QString &error) const;
    qint64 submit(const QString &action, std::vector<JobStep> steps, std::shared_ptr<JobOutput> output);
    // A preview as a job that a Cancel stops: `run` fills the result or says why it could not.
    using PreviewRun = std::function<bool(const std::function<bool()> &isCancelled, QJsonObject *result, QString *error)>;
    Submission submitPreview(PreviewRun run);

    Engine &m_engine;
    std::unique_ptr<DatabaseSetup> m_setup;
};
