#pragma once

#include <QString>
#include <QStringList>

#include <array>

class QSqlDriver;

// The custom SELECT builder's attributes and the statement it generates from them: one SELECT
// with nested inner joins on the first table's identifier. Every table, field and result name
// goes through the driver's identifier quoting; the converter casts each value to text the way
// the database behind the driver spells it.
struct SelectAttribute
{
    const char *key;   // field key of tbSelect.ini and of the API: "Barcode"
    const char *idKey; // "IDBarcode"
    const char *tbKey; // "tbBarcode"; null for attributes 14-16
    const char *field; // the builder's field edit: "edBarcode"
    const char *id;    // the identifier edit: "edIDBarcode"
};

class SelectGenerator
{
public:
    static constexpr int kAttributeCount = 16;
    static constexpr int kRequiredCount = 3;     // barcode, description, price
    static constexpr int kEnterFilledCount = 13; // Enter in the field list fills these
    static constexpr int kMaxGroups = 1024;
    static const std::array<SelectAttribute, kAttributeCount> &attributes();
    // The attribute of a field key ("Desc"), -1 for none.
    static int indexOf(const QString &key);

    // Field edits ("TABLE\FIELD") and identifier edits (bare field names), in attribute order.
    struct Attributes
    {
        std::array<QString, kAttributeCount> field;
        std::array<QString, kAttributeCount> id;
    };

    struct Result
    {
        QStringList lines;   // the memo lines; empty when refused
        QStringList columns; // the result columns, in order
        // Per attribute, the result column that carries it; empty for an unused attribute.
        std::array<QString, kAttributeCount> resultColumn;
        QString problem; // "fieldsql" (a required field is missing) or why a field edit is unusable
        bool ok() const { return problem.isEmpty(); }
        // The product view statement: a blank before each line, up to the first empty line.
        QString statement() const;
    };

    // castType: the text type of the converter (castTypeFor()); empty for no converter.
    static Result generate(const Attributes &attributes, const QSqlDriver &driver, const QString &castType);

    // The converter's text type: QSQLITE and QPSQL "TEXT"; QODBC by the DBMS name the driver
    // reports ("VARCHAR(4000)" for any other).
    static QString castTypeFor(const QString &driverName, const QString &dbmsName);
};
