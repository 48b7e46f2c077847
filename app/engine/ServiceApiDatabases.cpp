/*
 * Serves the database settings and the SELECT builder. Each API entry builds a ServiceApiDatabases
 * over the engine, and the routes that take a body first parse the request's JSON object through
 * withBody. Bodies are checked by FieldReader, which copies the known fields into their targets,
 * keeps only the first problem and then names the first unknown key, so a request is refused as a
 * whole before DatabaseActions is asked anything. PUT edits a copy of the current settings, one
 * side per request, and hands that copy to the side's Send action. Stored passwords show only as a
 * passwordSet flag.
 */
#include "engine/ServiceApiDatabases.h"

#include "engine/JobActions.h"

#include "engine/DatabaseActions.h"
#include "engine/Engine.h"
#include "queries/DataSourceRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>

// Passwords are write-only: no answer, job or error ever holds one.
class ServiceApiDatabases
{
public:
    explicit ServiceApiDatabases(Engine &engine) : m_engine(engine) {}

    ApiReply get();
    ApiReply put(const QJsonObject &body);
    ApiReply test(const QJsonObject &body);
    ApiReply preview(const QJsonObject &body);
    ApiReply confirm(const QJsonObject &body);

private:
    // A reference that is not owned. Each API call builds a fresh instance, so nothing is kept
    // between requests.
    Engine &m_engine;
};

namespace {
constexpr int kMaxText = 1024;       // longest alias, user, table or field text taken
constexpr int kMaxStatement = 65536; // longest statement taken

ApiReply badRequest(const QString &text) { return ApiReply::error(HttpStatus::BadRequest, text); }

// OdbcSystem, like any value outside the listed cases, falls through to odbc-system.
QString originName(DataSourceAlias::Origin origin)
{
    switch (origin) {
    case DataSourceAlias::Origin::BuiltIn: return QStringLiteral("builtin");
    case DataSourceAlias::Origin::AliasFile: return QStringLiteral("aliases.ini");
    case DataSourceAlias::Origin::OdbcUser: return QStringLiteral("odbc-user");
    case DataSourceAlias::Origin::OdbcSystem: break;
    }
    return QStringLiteral("odbc-system");
}

// Reads the named fields of an object into their targets; anything else, or a value of the wrong
// type, is a refusal naming the key.
struct FieldReader
{
    // Borrowed, not copied, so the object must outlive the reader.
    const QJsonObject &object;
    // Every key a read named, whether or not it was present, so that finish can report any other
    // key as unknown.
    QStringList known;
    // Holds only the first failure: once it is set, later reads neither check nor assign.
    QString problem;

    // An absent key leaves target untouched, so a candidate keeps its current value. A non-string,
    // or a string longer than maxLength, sets problem and also leaves target as it was.
    void text(const char *key, QString &target, int maxLength = kMaxText)
    {
        known << QLatin1String(key);
        if (!problem.isEmpty() || !object.contains(QLatin1String(key)))
            return;
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString() || value.toString().size() > maxLength)
            problem = QStringLiteral("%1: a text of at most %2 characters is expected")
                          .arg(QLatin1String(key))
                          .arg(maxLength);
        else
            target = value.toString();
    }
    void flag(const char *key, bool &target)
    {
        known << QLatin1String(key);
        if (!problem.isEmpty() || !object.contains(QLatin1String(key)))
            return;
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isBool())
            problem = QStringLiteral("%1: true or false is expected").arg(QLatin1String(key));
        else
            target = value.toBool();
    }
    // A non-number falls back to -1e9 and so fails the range. Comparing n with its int cast
    // rejects fractions, because 2.5 is not 2. For a range of 0 to 3, the value 3 passes while 4
    // and 1.5 fail.
    void number(const char *key, int &target, int low, int high)
    {
        known << QLatin1String(key);
        if (!problem.isEmpty() || !object.contains(QLatin1String(key)))
            return;
        const QJsonValue value = object.value(QLatin1String(key));
        const double n = value.toDouble(-1e9);
        if (!value.isDouble() || n != static_cast<int>(n) || n < low || n > high)
            problem = QStringLiteral("%1: a whole number from %2 to %3 is expected")
                          .arg(QLatin1String(key))
                          .arg(low)
                          .arg(high);
        else
            target = static_cast<int>(n);
    }
    // Marks a key as known without reading it, for a field that another step reads or that GET
    // only echoes back.
    void ignore(const char *key) { known << QLatin1String(key); }
    // The first unknown key, once every field was read.
    QString finish()
    {
        // Unknown keys are only searched for when every read succeeded, so a type error wins over
        // an unknown key. The key is cut to 64 characters.
        if (problem.isEmpty())
            for (auto it = object.begin(); it != object.end(); ++it)
                if (!known.contains(it.key()))
                    return it.key().left(64) + QStringLiteral(": unknown field");
        return problem;
    }
};

// Any of alias, user and password may be missing, and the login then keeps its default value. The
// callers here ignore the result and leave finish to report any problem.
bool readLogin(FieldReader &reader, DatabaseActions::Login &login)
{
    reader.text("alias", login.alias);
    reader.text("user", login.user);
    reader.text("password", login.password);
    return reader.problem.isEmpty();
}

// "attributes": {"Barcode": {"field": "TABLE\\FIELD", "id": "FIELD"}, ...}
QString readAttributes(const QJsonObject &body, SelectGenerator::Attributes &attributes)
{
    // A missing attributes key also fails here, because an absent value is not an object.
    const QJsonValue value = body.value(QStringLiteral("attributes"));
    if (!value.isObject())
        return QStringLiteral("attributes: an object keyed by Barcode ... LocalMedia is expected");
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The index picks the slot in both the field and id arrays; a negative index means the
        // name is not an attribute.
        const int index = SelectGenerator::indexOf(it.key());
        if (index < 0)
            return QStringLiteral("attributes.%1: unknown attribute").arg(it.key().left(64));
        if (!it.value().isObject())
            return QStringLiteral("attributes.%1: {\"field\", \"id\"} is expected").arg(it.key());
        const QJsonObject pair = it.value().toObject();
        FieldReader reader{pair, {}, {}};
        reader.text("field", attributes.field[index]);
        reader.text("id", attributes.id[index]);
        const QString problem = reader.finish();
        if (!problem.isEmpty())
            return QStringLiteral("attributes.%1.%2").arg(it.key(), problem);
        const QString &field = attributes.field[index];
        if (!field.isEmpty()
            && (!field.contains(QLatin1Char('\\')) || field.endsWith(QLatin1Char('\\'))
                || field.startsWith(QLatin1Char('\\'))))
            return QStringLiteral("attributes.%1.field: TABLE\\FIELD is expected").arg(it.key());
        // A set field needs its id, but an id with an empty field is let through.
        if (!field.isEmpty() && attributes.id[index].isEmpty())
            return QStringLiteral("attributes.%1.id: the identifier field of its table is expected").arg(it.key());
    }
    return {};
}
} // namespace

// The aliases are reloaded before they are listed. passwordSet is true exactly when the stored
// password is not empty.
ApiReply ServiceApiDatabases::get()
{
    m_engine.databaseActions().reloadAliases();
    const Settings &s = m_engine.settings();
    const QJsonObject general{
        {QStringLiteral("Alias"), s.Alias},         {QStringLiteral("User"), s.User},
        {QStringLiteral("TbLog"), s.TbLog},         {QStringLiteral("ckHabLog"), s.ckHabLog},
        {QStringLiteral("TbAdv"), s.TbAdv},         {QStringLiteral("ckHabAdv"), s.ckHabAdv},
        {QStringLiteral("ckTxtAdv"), s.ckTxtAdv},   {QStringLiteral("TbCard"), s.TbCard},
        {QStringLiteral("ckHabCard"), s.ckHabCard}, {QStringLiteral("ckTxtCard"), s.ckTxtCard},
        {QStringLiteral("TbPre"), s.TbPre},         {QStringLiteral("ckHabPre"), s.ckHabPre},
        {QStringLiteral("ckTxtPre"), s.ckTxtPre},   {QStringLiteral("passwordSet"), !s.Password.isEmpty()}};
    const QJsonObject product{{QStringLiteral("DataBaseProdType"), s.DataBaseProdType},
                              {QStringLiteral("AliasProd"), s.AliasProd},
                              {QStringLiteral("TbProd"), s.TbProd},
                              {QStringLiteral("UserProd"), s.UserProd},
                              {QStringLiteral("passwordSet"), !s.PasswordProd.isEmpty()}};
    QJsonArray aliases;
    for (const DataSourceAlias &alias : m_engine.dataSources().aliases())
        aliases.append(QJsonObject{{QStringLiteral("name"), alias.name},
                                   {QStringLiteral("driver"), alias.driver},
                                   {QStringLiteral("origin"), originName(alias.origin)}});
    return ApiReply::json(HttpStatus::Ok, QJsonObject{{QStringLiteral("general"), general},
                                                      {QStringLiteral("product"), product},
                                                      {QStringLiteral("aliases"), aliases}});
}

// Exactly one of general and product must be present: a body with both or neither is refused, as
// is any other top-level key.
ApiReply ServiceApiDatabases::put(const QJsonObject &body)
{
    const bool hasGeneral = body.contains(QStringLiteral("general"));
    const bool hasProduct = body.contains(QStringLiteral("product"));
    for (auto it = body.begin(); it != body.end(); ++it)
        if (it.key() != QLatin1String("general") && it.key() != QLatin1String("product"))
            return badRequest(it.key().left(64) + QStringLiteral(": unknown field"));
    if (hasGeneral == hasProduct)
        return badRequest(QStringLiteral("general, product: one side per request"));
    const QJsonValue side = body.value(hasGeneral ? QStringLiteral("general") : QStringLiteral("product"));
    if (!side.isObject())
        return badRequest(QStringLiteral("%1: an object is expected").arg(hasGeneral ? "general" : "product"));
    const QJsonObject fields = side.toObject();
    // Edits a copy, so a refused body leaves the live settings as they were, and absent keys keep
    // their current values. The side's Send action receives the whole candidate.
    Settings candidate = m_engine.settings();
    FieldReader reader{fields, {}, {}};
    // passwordSet appears in GET's answer, so a side copied from GET is accepted without that flag
    // being read as a setting.
    reader.ignore("passwordSet");
    if (hasGeneral) {
        reader.text("Alias", candidate.Alias);
        reader.text("User", candidate.User);
        reader.text("Password", candidate.Password);
        reader.text("TbLog", candidate.TbLog);
        reader.flag("ckHabLog", candidate.ckHabLog);
        reader.text("TbAdv", candidate.TbAdv);
        reader.flag("ckHabAdv", candidate.ckHabAdv);
        reader.flag("ckTxtAdv", candidate.ckTxtAdv);
        reader.text("TbCard", candidate.TbCard);
        reader.flag("ckHabCard", candidate.ckHabCard);
        reader.flag("ckTxtCard", candidate.ckTxtCard);
        reader.text("TbPre", candidate.TbPre);
        reader.flag("ckHabPre", candidate.ckHabPre);
        reader.flag("ckTxtPre", candidate.ckTxtPre);
    } else {
        reader.number("DataBaseProdType", candidate.DataBaseProdType, 0, 3);
        reader.text("AliasProd", candidate.AliasProd);
        reader.text("TbProd", candidate.TbProd);
        reader.text("UserProd", candidate.UserProd);
        reader.text("PasswordProd", candidate.PasswordProd);
    }
    const QString problem = reader.finish();
    if (!problem.isEmpty())
        return badRequest(problem);
    DatabaseActions &actions = m_engine.databaseActions();
    return ApiReply::of(hasGeneral ? actions.sendGeneral(candidate) : actions.sendProduct(candidate));
}

// With every field absent, the login stays empty and still goes to testConnection.
ApiReply ServiceApiDatabases::test(const QJsonObject &body)
{
    FieldReader reader{body, {}, {}};
    DatabaseActions::Login login;
    readLogin(reader, login);
    const QString problem = reader.finish();
    if (!problem.isEmpty())
        return badRequest(problem);
    return ApiReply::of(m_engine.databaseActions().testConnection(login));
}

// rows defaults to kDefaultPreviewRows and convert to false. attributes is let past finish unread,
// and convert only matters for the generated statement.
ApiReply ServiceApiDatabases::preview(const QJsonObject &body)
{
    FieldReader reader{body, {}, {}};
    DatabaseActions::Login login;
    readLogin(reader, login);
    QString sql;
    reader.text("sql", sql, kMaxStatement);
    bool convert = false;
    reader.flag("convert", convert);
    int rows = DatabaseSetup::kDefaultPreviewRows;
    reader.number("rows", rows, 1, DatabaseSetup::kMaxPreviewRows);
    reader.ignore("attributes");
    QString problem = reader.finish();
    if (!problem.isEmpty())
        return badRequest(problem);
    // Presence decides, not content: "sql": "" counts as a statement, and a body with both keys or
    // with neither is refused.
    const bool hasSql = body.contains(QStringLiteral("sql"));
    if (hasSql == body.contains(QStringLiteral("attributes")))
        return badRequest(QStringLiteral("sql, attributes: either a statement or the attributes"));
    DatabaseActions &actions = m_engine.databaseActions();
    if (hasSql)
        return ApiReply::of(actions.preview(login, sql, rows));
    SelectGenerator::Attributes attributes;
    problem = readAttributes(body, attributes);
    if (!problem.isEmpty())
        return badRequest(problem);
    return ApiReply::of(actions.previewGenerated(login, attributes, convert, rows));
}

// Unlike preview, attributes are required here, because readAttributes refuses a body without
// them.
ApiReply ServiceApiDatabases::confirm(const QJsonObject &body)
{
    FieldReader reader{body, {}, {}};
    DatabaseActions::Login login;
    readLogin(reader, login);
    bool convert = false;
    reader.flag("convert", convert);
    reader.ignore("attributes");
    QString problem = reader.finish();
    if (!problem.isEmpty())
        return badRequest(problem);
    SelectGenerator::Attributes attributes;
    problem = readAttributes(body, attributes);
    if (!problem.isEmpty())
        return badRequest(problem);
    return ApiReply::of(m_engine.databaseActions().confirm(login, attributes, convert));
}

ApiReply DatabasesApi::get(ApiContext &context, const ApiRequest &)
{
    return ServiceApiDatabases(context.engine).get();
}

namespace {
// Returns the request's own refusal when the body is not a JSON object. Otherwise it calls the
// given member on a fresh instance, which lets the four body routes share this one path.
ApiReply withBody(ApiContext &context, const ApiRequest &request,
                  ApiReply (ServiceApiDatabases::*handler)(const QJsonObject &body))
{
    ApiReply refusal;
    const std::optional<QJsonObject> body = request.object(&refusal);
    if (!body)
        return refusal;
    ServiceApiDatabases databases(context.engine);
    return (databases.*handler)(*body);
}
} // namespace

ApiReply DatabasesApi::put(ApiContext &context, const ApiRequest &request)
{
    return withBody(context, request, &ServiceApiDatabases::put);
}

ApiReply DatabasesApi::test(ApiContext &context, const ApiRequest &request)
{
    return withBody(context, request, &ServiceApiDatabases::test);
}

ApiReply DatabasesApi::preview(ApiContext &context, const ApiRequest &request)
{
    return withBody(context, request, &ServiceApiDatabases::preview);
}

ApiReply DatabasesApi::confirm(ApiContext &context, const ApiRequest &request)
{
    return withBody(context, request, &ServiceApiDatabases::confirm);
}
