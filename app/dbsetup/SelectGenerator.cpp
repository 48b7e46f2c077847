/*
 * Builds one SELECT from the builder's TABLE\FIELD edits. Fields are grouped by table in
 * first-seen order, and each distinct field gets a unique result column name. The tables are
 * chained with nested INNER JOINs on the first table's identifier. Every name goes through the
 * given driver's identifier quoting, and a non-empty cast type wraps each value in CAST(... AS
 * type). castTypeFor picks that type from the driver name or the ODBC DBMS name, and
 * Result::statement joins the memo lines back into one string.
 */
#include "dbsetup/SelectGenerator.h"

#include <QSqlDriver>

#include <vector>

const std::array<SelectAttribute, SelectGenerator::kAttributeCount> &SelectGenerator::attributes()
{
    // Position in this table is the attribute index used by Attributes' arrays and
    // Result::resultColumn; only the last three entries have no tb key.
    static const std::array<SelectAttribute, kAttributeCount> table = {{
        {"Barcode", "IDBarcode", "tbBarcode", "edBarcode", "edIDBarcode"},
        {"Desc", "IDDesc", "tbDesc", "edDesc", "edIDDesc"},
        {"Preco", "IDPreco", "tbPreco", "edPreco", "edIDPreco"},
        {"PosXProd", "IDPosXProd", "tbPosXProd", "edPosXProd", "edIDPosXProd"},
        {"PosYProd", "IDPosYProd", "tbPosYProd", "edPosYProd", "edIDPosYProd"},
        {"CorProd", "IDCorProd", "tbCorProd", "edCorProd", "edIDCorProd"},
        {"PosXPreco", "IDPosXPreco", "tbPosXPreco", "edPosXPreco", "edIDPosXPreco"},
        {"PosYPreco", "IDPosYPreco", "tbPosYPreco", "edPosYPreco", "edIDPosYPreco"},
        {"CorPreco", "IDCorPreco", "tbCorPreco", "edCorPreco", "edIDCorPreco"},
        {"BG", "IDBG", "tbBG", "edBG", "edIDBG"},
        {"Image1", "IDImage1", "tbImage1", "edImage1", "edIDImage1"},
        {"Image2", "IDImage2", "tbImage2", "edImage2", "edIDImage2"},
        {"PreImg", "IDPreImg", "tbPreImg", "edPreImg", "edIDPreImg"},
        {"Font", "IDFont", nullptr, "edFont", "edIDFont"},
        {"FontSize", "IDFontSize", nullptr, "edFontSize", "edIDFontSize"},
        {"LocalMedia", "IDLocalMedia", nullptr, "edLocalMedia", "edIDLocalMedia"},
    }};
    return table;
}

int SelectGenerator::indexOf(const QString &key)
{
    for (int i = 0; i < kAttributeCount; ++i)
        if (key == QLatin1String(attributes()[i].key))
            return i;
    return -1;
}

QString SelectGenerator::Result::statement() const
{
    QString text;
    // Lines after the first empty one are left out, and each kept line gets a leading blank:
    // {"SELECT a ", "FROM  t "} gives " SELECT a  FROM  t ".
    for (const QString &line : lines) {
        if (line.isEmpty())
            break;
        text += QLatin1Char(' ') + line;
    }
    return text;
}

QString SelectGenerator::castTypeFor(const QString &driverName, const QString &dbmsName)
{
    // The native SQLite and PostgreSQL drivers need no DBMS name; only other drivers fall through
    // to the reported name.
    if (driverName == QLatin1String("QSQLITE") || driverName == QLatin1String("QPSQL"))
        return QStringLiteral("TEXT");
    // The DBMS names ODBC drivers report, and each one's text type.
    static const std::vector<std::pair<QString, QString>> types = {
        {QStringLiteral("PostgreSQL"), QStringLiteral("TEXT")},
        {QStringLiteral("SQLite"), QStringLiteral("TEXT")},
        {QStringLiteral("Microsoft SQL Server"), QStringLiteral("NVARCHAR(4000)")},
        {QStringLiteral("MySQL"), QStringLiteral("CHAR")},
        {QStringLiteral("MariaDB"), QStringLiteral("CHAR")},
        {QStringLiteral("Oracle"), QStringLiteral("VARCHAR2(4000)")},
        {QStringLiteral("Firebird"), QStringLiteral("VARCHAR(4000)")},
    };
    // A reported name matches when it starts with an entry, in any case; the first match in list
    // order wins.
    for (const auto &[dbms, type] : types)
        if (dbmsName.startsWith(dbms, Qt::CaseInsensitive))
            return type;
    return QStringLiteral("VARCHAR(4000)");
}

SelectGenerator::Result SelectGenerator::generate(const Attributes &attributes, const QSqlDriver &driver,
                                                  const QString &castType)
{
    Result result;
    // An empty edit among the first three refuses the whole statement with "fieldsql" and no
    // lines.
    for (int i = 0; i < kRequiredCount; ++i)
        if (attributes.field[i].isEmpty()) {
            result.problem = QStringLiteral("fieldsql");
            return result;
        }

    struct Group
    {
        QString table;
        QString id;
        QStringList fields;
        QStringList columns; // the result name of each field
    };
    std::vector<Group> groups;
    auto table = [&](const QString &name) { return driver.escapeIdentifier(name, QSqlDriver::TableName); };
    auto field = [&](const QString &name) { return driver.escapeIdentifier(name, QSqlDriver::FieldName); };

    QStringList used; // result names taken so far, without regard to case
    auto isUsed = [&](const QString &name) { return used.contains(name, Qt::CaseInsensitive); };
    for (int i = 0; i < kAttributeCount; ++i) {
        const QString &edit = attributes.field[i];
        if (i >= kRequiredCount && edit.isEmpty())
            continue;
        // The field is the text after the last backslash, and the table is the segment just before
        // it. "DB\Prod\Code" gives last 7, table "Prod", field "Code". "Code" alone gives an empty
        // table, and "Prod\" an empty field; both are refused.
        const int last = edit.lastIndexOf(QLatin1Char('\\'));
        const QString tableName = edit.left(qMax(last, 0)).section(QLatin1Char('\\'), -1);
        const QString fieldName = last < 0 ? QString() : edit.mid(last + 1);
        if (tableName.isEmpty() || fieldName.isEmpty()) {
            result.problem = QStringLiteral("%1: \"%2\" is not TABLE\\FIELD")
                                 .arg(QLatin1String(SelectGenerator::attributes()[i].key), edit);
            return result;
        }
        // A table's identifier comes from the first attribute that names that table; later
        // identifier edits for the same table are not read.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.table == tableName; });
        if (group == groups.end()) {
            if (groups.size() >= static_cast<std::size_t>(kMaxGroups)) {
                result.problem = QStringLiteral("more than %1 tables").arg(kMaxGroups);
                return result;
            }
            groups.push_back(Group{tableName, attributes.id[i], {}, {}});
            group = std::prev(groups.end());
        }
        // The same table field is selected once; a name another table already gave a result
        // column becomes table_field, so the product query's sub-select names each column once.
        const qsizetype known = group->fields.indexOf(fieldName);
        if (known >= 0) {
            // A repeated field shares the column already made for it, so two attributes can map to
            // one result column.
            result.resultColumn[i] = group->columns.at(known);
            continue;
        }
        QString column = fieldName;
        // The comparison ignores case. With "Prod\Code" already giving "Code", "Cat\Code" becomes
        // "Cat_Code"; if that is taken too, it becomes "Cat_Code_2", then "_3", and so on.
        if (isUsed(column))
            column = tableName + QLatin1Char('_') + fieldName;
        for (int n = 2; isUsed(column); ++n)
            column = tableName + QLatin1Char('_') + fieldName + QLatin1Char('_') + QString::number(n);
        used << column;
        group->fields << fieldName;
        group->columns << column;
        result.resultColumn[i] = column;
    }

    QString select = QStringLiteral("SELECT ");
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group &group = groups[g];
        for (qsizetype f = 0; f < group.fields.size(); ++f) {
            const QString value = table(group.table) + QLatin1Char('.') + field(group.fields[f]);
            select += castType.isEmpty() ? value : QStringLiteral("CAST(%1 AS %2)").arg(value, castType);
            select += QStringLiteral(" as ") + field(group.columns[f]);
            // Items are separated by ", ", and the last one ends in a single blank before the FROM
            // line.
            const bool isLast = g + 1 == groups.size() && f + 1 == group.fields.size();
            select += isLast ? QStringLiteral(" ") : QStringLiteral(", ");
            result.columns << group.columns[f];
        }
    }
    result.lines << select;
    // groups is not empty here, because the three required fields passed both checks above.
    const Group &first = groups.front();
    // The FROM line opens one parenthesis per joined table, and each INNER JOIN line closes one.
    // For tables A, B, C this gives "FROM (( A ", "INNER JOIN B ON A.idA = B.idB) ", "INNER JOIN C
    // ON A.idA = C.idC) ". Every join compares against the first table's identifier.
    result.lines << QStringLiteral("FROM ") + QString(static_cast<qsizetype>(groups.size() - 1), QLatin1Char('('))
                        + QLatin1Char(' ') + table(first.table) + QLatin1Char(' ');
    for (std::size_t g = 1; g < groups.size(); ++g)
        result.lines << QStringLiteral("INNER JOIN %1 ON %2.%3 = %1.%4) ")
                            .arg(table(groups[g].table), table(first.table), field(first.id), field(groups[g].id));
    return result;
}
