/*
 * Reads and writes a stored-procedure description kept in an INI file. The PROCEDURE section holds
 * the name and the parameter count, and PARAMETERS lists the names by position as PARAMETER1..n.
 * The VALUE and PARAMETER_TYPE sections map each name to its value and its direction letter.
 * read() checks each item in file order and stops at the first missing one, putting its path into
 * *error. directionOf and textOf convert between direction letters and the enum, so write() stores
 * text that read() parses back.
 */
#include "queries/StoredProcedureDefinition.h"

#include "core/IniFile.h"

namespace {
const QString kPrefix = QStringLiteral("Error-->Stored_Procedure.ini-->");
}

StoredProcedureDefinition::Direction StoredProcedureDefinition::directionOf(const QString &text)
{
    // Matching is trimmed and ignores case, so " io " gives InOut; any other text, empty included,
    // gives Undetermined.
    const QString type = text.trimmed().toUpper();
    if (type == QLatin1String("I"))
        return Direction::In;
    if (type == QLatin1String("O"))
        return Direction::Out;
    if (type == QLatin1String("IO"))
        return Direction::InOut;
    if (type == QLatin1String("R"))
        return Direction::Result;
    return Direction::Undetermined;
}

QString StoredProcedureDefinition::textOf(Direction direction)
{
    switch (direction) {
    case Direction::In: return QStringLiteral("I");
    case Direction::Out: return QStringLiteral("O");
    case Direction::InOut: return QStringLiteral("IO");
    case Direction::Result: return QStringLiteral("R");
    // Undetermined is written as an empty type, which directionOf reads back as Undetermined.
    case Direction::Undetermined: break;
    }
    return QString();
}

std::optional<StoredProcedureDefinition> StoredProcedureDefinition::read(const QString &path, QString *error)
{
    // error may be null; then the lambda only returns nothing.
    auto fail = [error](const QString &text) -> std::optional<StoredProcedureDefinition> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    IniFile ini;
    QString loadError;
    // A load failure passes on IniFile's own message, without kPrefix.
    if (!ini.load(path, &loadError))
        return fail(loadError);
    StoredProcedureDefinition definition;
    definition.name = ini.value(QStringLiteral("PROCEDURE"), QStringLiteral("NAME"), QString()).trimmed();
    if (definition.name.isEmpty())
        return fail(kPrefix + QStringLiteral("PROCEDURE-->NAME"));
    bool isNumber = false;
    const int count =
        ini.value(QStringLiteral("PROCEDURE"), QStringLiteral("PARAMETER_NUMBER"), QString()).toInt(&isNumber);
    // Zero is accepted and gives a procedure with no parameters; text that is not a number, or a
    // negative count, fails.
    if (!isNumber || count < 0)
        return fail(kPrefix + QStringLiteral("PROCEDURE-->PARAMETER_NUMBER"));
    for (int n = 1; n <= count; ++n) {
        Parameter parameter;
        parameter.name =
            ini.value(QStringLiteral("PARAMETERS"), QStringLiteral("PARAMETER%1").arg(n), QString()).trimmed();
        if (parameter.name.isEmpty())
            return fail(kPrefix + QStringLiteral("PARAMETERS-->PARAMETER%1").arg(n));
        // An empty optional fails with the section and the parameter's name, e.g.
        // "Error-->Stored_Procedure.ini-->VALUE-->CODE".
        const std::optional<QString> value = ini.value(QStringLiteral("VALUE"), parameter.name);
        if (!value)
            return fail(kPrefix + QStringLiteral("VALUE-->") + parameter.name);
        const std::optional<QString> type = ini.value(QStringLiteral("PARAMETER_TYPE"), parameter.name);
        if (!type)
            return fail(kPrefix + QStringLiteral("PARAMETER_TYPE-->") + parameter.name);
        parameter.value = *value;
        parameter.direction = directionOf(*type);
        // The role match is trimmed and ignores case; if two parameters carry the same role, the
        // later one wins because each assignment overwrites the earlier one.
        const QString role = value->trimmed().toLower();
        if (role == QLatin1String("barcode"))
            definition.barcodeParameter = parameter.name;
        else if (role == QLatin1String("price"))
            definition.priceParameter = parameter.name;
        else if (role == QLatin1String("product"))
            definition.productParameter = parameter.name;
        definition.parameters << parameter;
    }
    return definition;
}

bool StoredProcedureDefinition::write(const QString &path, QString *error) const
{
    IniFile ini;
    // The file is loaded first, so the save starts from its current content; a file that fails to
    // load is not written.
    if (!ini.load(path, error))
        return false;
    ini.setValue(QStringLiteral("PROCEDURE"), QStringLiteral("NAME"), name);
    ini.setValue(QStringLiteral("PROCEDURE"), QStringLiteral("PARAMETER_NUMBER"), QString::number(parameters.size()));
    for (int n = 0; n < parameters.size(); ++n) {
        const Parameter &parameter = parameters[n];
        ini.setValue(QStringLiteral("PARAMETERS"), QStringLiteral("PARAMETER%1").arg(n + 1), parameter.name);
        ini.setValue(QStringLiteral("VALUE"), parameter.name, parameter.value);
        ini.setValue(QStringLiteral("PARAMETER_TYPE"), parameter.name, textOf(parameter.direction));
    }
    return ini.save(path, error);
}

QString StoredProcedureDefinition::missingRole() const
{
    // Checked in the order barcode, price, product; only the first empty one is reported.
    if (barcodeParameter.isEmpty())
        return QStringLiteral("ParamBarcodeName");
    if (priceParameter.isEmpty())
        return QStringLiteral("ParamPriceName");
    if (productParameter.isEmpty())
        return QStringLiteral("ParamProductName");
    return QString();
}
