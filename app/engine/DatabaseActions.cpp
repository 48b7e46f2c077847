/*
 * Turns the console's database requests into jobs. Each public method first checks its inputs at
 * once and, on a problem, returns a Submission marked BadField with the field name and error.
 * Otherwise it builds JobSteps, or a cancellable work function for previews, and submits them to
 * the engine's job runner. The steps report through a shared JobOutput. They capture a raw pointer
 * to the DatabaseSetup owned by m_setup, so this object must outlive their jobs. Login and
 * settings are captured by copy. A step that saves settings queues applyDatabaseSettings onto the
 * engine object instead of calling it from the step.
 */
#include "engine/DatabaseActions.h"

#include "core/DatabaseSecrets.h"
#include "dbsetup/StatementCheck.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "queries/DataSourceRegistry.h"

#include <QJsonArray>
#include <QMetaObject>

namespace {
// Step functions return one of these two values to report how they ended.
constexpr int kStepDone = 1;
constexpr int kStepFailed = 0;

// Converts a string list into a QVariantList so it can sit inside the QVariantMap results.
QVariantList toList(const QStringList &texts)
{
    QVariantList list;
    for (const QString &text : texts)
        list << text;
    return list;
}
} // namespace

DatabaseActions::DatabaseActions(Engine &engine)
    : m_engine(engine),
      m_setup(std::make_unique<DatabaseSetup>(engine.dataSources(), engine.dataDir(), engine.databaseSecrets()))
{}

DatabaseActions::~DatabaseActions() = default;

void DatabaseActions::reloadAliases()
{
    // Each problem that reload reports reaches the operator as its own message.
    for (const QString &problem : m_engine.dataSources().reload())
        emit m_engine.operatorMessage(problem);
}

// A refusal leaves the job id at its default; only the refusal kind, field and error are set.
DatabaseActions::Submission DatabaseActions::refuse(const QString &field, const QString &error) const
{
    Submission submission;
    submission.refusal = Submission::Refusal::BadField;
    submission.field = field;
    submission.error = error;
    return submission;
}

qint64 DatabaseActions::submit(const QString &action, std::vector<JobStep> steps, std::shared_ptr<JobOutput> output)
{
    JobSpec spec;
    spec.action = action;
    // Only what changes the settings reports the database brought up to date.
    const bool isSend = action == QLatin1String("general database") || action == QLatin1String("product database")
                        || action == QLatin1String("select confirm");
    spec.sentText = isSend ? m_engine.language().message(LanguageTable::MessageSlot::bdatualiza)
                           : action + QStringLiteral(" done");
    spec.steps = std::move(steps);
    spec.report = std::move(output);
    return m_engine.jobs().submit(std::move(spec));
}

DatabaseActions::Submission DatabaseActions::testConnection(const Login &login)
{
    // A blank alias gets its own message. Any other alias must already be registered with the data
    // sources before a job is built.
    if (login.alias.trimmed().isEmpty())
        return refuse(QStringLiteral("alias"), QStringLiteral("no alias is named"));
    if (!m_engine.dataSources().find(login.alias))
        return refuse(QStringLiteral("alias"), QStringLiteral("alias \"%1\" is not registered").arg(login.alias));
    auto output = std::make_shared<JobOutput>();
    DatabaseSetup *setup = m_setup.get();
    std::vector<JobStep> steps;
    // The step captures login and output by value; the shared output lives on in spec.report after
    // the step ends. On failure the error goes to the output. On success the result is {"tables":
    // [...]}.
    steps.push_back(JobStep{QStringLiteral("connect to ") + login.alias, 0, [setup, login, output] {
                                QStringList tables;
                                QString error;
                                if (!setup->listTables(login, &tables, &error)) {
                                    output->fail(error);
                                    return kStepFailed;
                                }
                                output->setResult(QVariantMap{{QStringLiteral("tables"), toList(tables)}});
                                return kStepDone;
                            }});
    Submission submission;
    submission.job = submit(QStringLiteral("database test"), std::move(steps), output);
    return submission;
}

DatabaseActions::Submission DatabaseActions::listFields(const Login &login, const QString &table)
{
    if (!m_engine.dataSources().find(login.alias))
        return refuse(QStringLiteral("alias"), QStringLiteral("alias \"%1\" is not registered").arg(login.alias));
    auto output = std::make_shared<JobOutput>();
    DatabaseSetup *setup = m_setup.get();
    std::vector<JobStep> steps;
    // Same shape as testConnection, with a {"fields": [...]} result; the table name is passed to
    // listFields as given.
    steps.push_back(JobStep{QStringLiteral("read the fields of ") + table, 0, [setup, login, table, output] {
                                QStringList fields;
                                QString error;
                                if (!setup->listFields(login, table, &fields, &error)) {
                                    output->fail(error);
                                    return kStepFailed;
                                }
                                output->setResult(QVariantMap{{QStringLiteral("fields"), toList(fields)}});
                                return kStepDone;
                            }});
    Submission submission;
    submission.job = submit(QStringLiteral("table fields"), std::move(steps), output);
    return submission;
}

DatabaseActions::Submission DatabaseActions::sendGeneral(const Settings &candidate)
{
    // checkGeneral's refusal names the offending setting in its key, which becomes the
    // Submission's field.
    const DatabaseSetup::Refusal refusal = m_setup->checkGeneral(candidate);
    if (refusal.isRefused())
        return refuse(refusal.key, refusal.error);
    return sendSide(candidate, true,
                    Login{candidate.Alias, candidate.User, candidate.Password}, DatabaseSetup::generalTables(candidate));
}

DatabaseActions::Submission DatabaseActions::sendProduct(const Settings &candidate)
{
    const DatabaseSetup::Refusal refusal = m_setup->checkProduct(candidate);
    if (refusal.isRefused())
        return refuse(refusal.key, refusal.error);
    QStringList tables;
    // Only the AliasTable product kind names a table to check; every other kind passes an empty
    // list.
    if (candidate.DataBaseProdType == static_cast<int>(ProductSourceKind::AliasTable))
        tables << candidate.TbProd;
    return sendSide(candidate, false,
                    Login{candidate.AliasProd, candidate.UserProd, candidate.PasswordProd}, tables);
}

DatabaseActions::Submission DatabaseActions::sendSide(const Settings &candidate, bool isGeneral, const Login &login,
                                                      const QStringList &tables)
{
    const Engine::DatabaseSide side = isGeneral ? Engine::DatabaseSide::General : Engine::DatabaseSide::Product;
    auto output = std::make_shared<JobOutput>();
    DatabaseSetup *setup = m_setup.get();
    Engine *engine = &m_engine;
    std::vector<JobStep> steps;
    // Both sides run the table check as the first step and the BD.ini save as the second.
    steps.push_back(JobStep{isGeneral ? QStringLiteral("check the general tables")
                                      : QStringLiteral("check the product table"),
                            0, [setup, login, tables, output] {
                                QString error;
                                if (!setup->checkTables(login, tables, &error)) {
                                    output->fail(error);
                                    return kStepFailed;
                                }
                                return kStepDone;
                            }});
    // The step holds its own copy of candidate, plus isGeneral and side, so later changes to the
    // engine's settings don't affect what gets saved.
    steps.push_back(JobStep{QStringLiteral("save BD.ini"), 0, [setup, candidate, engine, output, isGeneral, side] {
                                QString error;
                                const bool isSaved = isGeneral ? setup->saveGeneral(candidate, &error)
                                                               : setup->saveProduct(candidate, &error);
                                if (!isSaved) {
                                    output->fail(error);
                                    return kStepFailed;
                                }
                                // Queued to the engine object so applyDatabaseSettings runs in its
                                // event loop rather than inside the step. It runs only after the
                                // save succeeded.
                                QMetaObject::invokeMethod(
                                    engine, [engine, candidate, side] { engine->applyDatabaseSettings(candidate, side); },
                                    Qt::QueuedConnection);
                                return kStepDone;
                            }});
    Submission submission;
    submission.job = submit(isGeneral ? QStringLiteral("general database") : QStringLiteral("product database"),
                            std::move(steps), output);
    return submission;
}

namespace {
// Built as JSON straight away: going through QVariant costs more than the statement itself.
QJsonObject previewResult(const DatabaseSetup::Preview &preview)
{
    // Null values become JSON null and everything else becomes text, so numbers and dates reach
    // the browser as strings.
    QJsonArray rows;
    for (const QVariantList &row : preview.rows) {
        QJsonArray values;
        for (const QVariant &value : row)
            values.append(value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toString()));
        rows.append(values);
    }
    return {{QStringLiteral("sql"), preview.sql},
            {QStringLiteral("columns"), QJsonArray::fromStringList(preview.columns)},
            {QStringLiteral("rows"), rows}};
}

// A generated statement also comes as the builder's memo lines (SELECT, FROM, one per join).
QJsonObject previewResult(const DatabaseSetup::Preview &preview, const SelectGenerator::Result &generated)
{
    QJsonObject result = previewResult(preview);
    // On top of the plain preview fields, the result gets "lines", the builder's memo lines for
    // the generated statement.
    result.insert(QStringLiteral("lines"), QJsonArray::fromStringList(generated.lines));
    return result;
}
} // namespace

DatabaseActions::Submission DatabaseActions::preview(const Login &login, const QString &sql, int rows)
{
    // The statement check runs before the alias and row checks, so a bad statement is refused
    // under "sql" even when other fields are wrong.
    const QString problem = StatementCheck::check(sql, nullptr);
    if (!problem.isEmpty())
        return refuse(QStringLiteral("sql"), problem);
    if (!m_engine.dataSources().find(login.alias))
        return refuse(QStringLiteral("alias"), QStringLiteral("alias \"%1\" is not registered").arg(login.alias));
    // Rows must lie between 1 and kMaxPreviewRows inclusive; 0 and values above the limit are
    // refused under "rows".
    if (rows < 1 || rows > DatabaseSetup::kMaxPreviewRows)
        return refuse(QStringLiteral("rows"), QStringLiteral("from 1 to %1 rows").arg(DatabaseSetup::kMaxPreviewRows));
    DatabaseSetup *setup = m_setup.get();
    // The run receives the job's cancel test so DatabaseSetup::preview can stop the statement
    // while it runs.
    return submitPreview([setup, login, sql, rows](const std::function<bool()> &isCancelled, QJsonObject *result,
                                                   QString *error) {
        DatabaseSetup::Preview preview;
        if (!setup->preview(login, sql, rows, &preview, error, isCancelled))
            return false;
        *result = previewResult(preview);
        return true;
    });
}

DatabaseActions::Submission DatabaseActions::submitPreview(PreviewRun run)
{
    auto output = std::make_shared<JobOutput>();
    JobSpec spec;
    spec.action = QStringLiteral("select preview");
    spec.sentText = spec.action + QStringLiteral(" done");
    spec.report = output;
    spec.workHearsCancel = true; // the statement is stopped
    spec.work = [run = std::move(run), output](JobContext &context) {
        QJsonObject result;
        QString error;
        if (!run(context.isCancelled, &result, &error)) {
            output->fail(error);
            // The end state depends on whether cancellation was asked for: a failed run after a
            // cancel counts as Cancelled, anything else as Failed. The error text goes into both
            // the output and the outcome.
            return JobOutcome{context.isCancelled() ? JobState::Cancelled : JobState::Failed, error, {}};
        }
        output->setResult(result);
        // Success returns a default JobOutcome; the result travels through the output.
        return JobOutcome{};
    };
    Submission submission;
    submission.job = m_engine.jobs().submit(std::move(spec));
    return submission;
}

DatabaseActions::Submission DatabaseActions::previewGenerated(const Login &login,
                                                              const SelectGenerator::Attributes &attributes,
                                                              bool convert, int rows)
{
    // Each of the first kRequiredCount attribute fields must be filled. Any empty one is refused
    // with the language table's fieldsql message.
    for (int i = 0; i < SelectGenerator::kRequiredCount; ++i)
        if (attributes.field[i].isEmpty())
            return refuse(QStringLiteral("attributes"),
                          m_engine.language().message(LanguageTable::MessageSlot::fieldsql));
    if (!m_engine.dataSources().find(login.alias))
        return refuse(QStringLiteral("alias"), QStringLiteral("alias \"%1\" is not registered").arg(login.alias));
    if (rows < 1 || rows > DatabaseSetup::kMaxPreviewRows)
        return refuse(QStringLiteral("rows"), QStringLiteral("from 1 to %1 rows").arg(DatabaseSetup::kMaxPreviewRows));
    DatabaseSetup *setup = m_setup.get();
    return submitPreview([setup, login, attributes, convert, rows](const std::function<bool()> &isCancelled,
                                                                   QJsonObject *result, QString *error) {
        SelectGenerator::Result generated;
        DatabaseSetup::Preview preview;
        // Generation comes first, and the preview runs only if it succeeded; error holds whichever
        // call's message failed.
        if (!setup->generate(login, attributes, convert, &generated, error)
            || !setup->preview(login, generated.statement(), rows, &preview, error, isCancelled))
            return false;
        *result = previewResult(preview, generated);
        return true;
    });
}

DatabaseActions::Submission DatabaseActions::confirm(const Login &login, const SelectGenerator::Attributes &attributes,
                                                     bool convert)
{
    for (int i = 0; i < SelectGenerator::kRequiredCount; ++i)
        if (attributes.field[i].isEmpty())
            return refuse(QStringLiteral("attributes"),
                          m_engine.language().message(LanguageTable::MessageSlot::fieldsql));
    if (!m_engine.dataSources().find(login.alias))
        return refuse(QStringLiteral("alias"), QStringLiteral("alias \"%1\" is not registered").arg(login.alias));
    auto output = std::make_shared<JobOutput>();
    DatabaseSetup *setup = m_setup.get();
    Engine *engine = &m_engine;
    // The candidate starts as a copy of the current settings, with the product side switched to
    // CustomSelect on this login. Its SELECT is filled in by the second step from the generated
    // statement.
    Settings candidate = m_engine.settings();
    candidate.DataBaseProdType = static_cast<int>(ProductSourceKind::CustomSelect);
    candidate.AliasProd = login.alias;
    candidate.UserProd = login.user;
    candidate.PasswordProd = login.password;
    // Shared between the two steps: the check step writes the generated statement and the save
    // step reads it.
    auto generated = std::make_shared<SelectGenerator::Result>();
    std::vector<JobStep> steps;
    steps.push_back(
        JobStep{QStringLiteral("check the statement"), 0, [setup, login, attributes, convert, generated, output] {
                    DatabaseSetup::Preview preview;
                    QString error;
                    // Previewing a single row, without a cancel test, shows that the generated
                    // statement runs before anything is saved.
                    if (!setup->generate(login, attributes, convert, generated.get(), &error)
                        || !setup->preview(login, generated->statement(), 1, &preview, &error)) {
                        output->fail(error);
                        return kStepFailed;
                    }
                    return kStepDone;
                }});
    steps.push_back(JobStep{
        QStringLiteral("save tbSelect.ini and BD.ini"), 0,
        [setup, attributes, generated, candidate, engine, output]() mutable {
            QString error;
            candidate.SELECT = generated->statement();
            candidate.productViewSelect = candidate.SELECT;
            // The builder's file is saved before BD.ini; if it fails, saveProduct is not called.
            if (!setup->saveBuilder(attributes, *generated, &error) || !setup->saveProduct(candidate, &error)) {
                output->fail(error);
                return kStepFailed;
            }
            // The result reports the statement that was saved.
            output->setResult(QVariantMap{{QStringLiteral("sql"), candidate.SELECT}});
            QMetaObject::invokeMethod(
                engine,
                [engine, candidate] { engine->applyDatabaseSettings(candidate, Engine::DatabaseSide::Product); },
                Qt::QueuedConnection);
            return kStepDone;
        }});
    Submission submission;
    // "select confirm" is one of the actions that get the bdatualiza sent text in submit.
    submission.job = submit(QStringLiteral("select confirm"), std::move(steps), output);
    return submission;
}
