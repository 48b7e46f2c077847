#pragma once

#include <QList>
#include <QString>

#include <optional>

// The stored procedure a product source calls ("BD/Stored_Procedure.ini"): its name and its string
// parameters in call order, each with a type and an initial value. The values "barcode", "price"
// and "product" mark the parameters that take the barcode and return the price and the description.
struct StoredProcedureDefinition
{
    static constexpr char kFileName[] = "BD/Stored_Procedure.ini";

    enum class Direction { Undetermined, In, Out, InOut, Result };

    struct Parameter
    {
        QString name;
        QString value;
        Direction direction = Direction::Undetermined;
    };

    QString name;
    QList<Parameter> parameters;
    QString barcodeParameter;
    QString priceParameter;
    QString productParameter;

    // Nothing when an item is missing; *error then says which (e.g.
    // "Error-->Stored_Procedure.ini-->PARAMETERS-->PARAMETER2").
    static std::optional<StoredProcedureDefinition> read(const QString &path, QString *error = nullptr);
    bool write(const QString &path, QString *error = nullptr) const;

    // The first of the three role parameters that is missing, as the log names it
    // ("ParamBarcodeName", "ParamPriceName", "ParamProductName"); empty when all are there.
    QString missingRole() const;

    static Direction directionOf(const QString &text);
    static QString textOf(Direction direction);
};
