#pragma once

#include <QString>

// The result columns a product query reads ("tbSelect.ini", section TBSELECT), written by the
// SELECT builder and by saving a plain product table.
struct FieldNameMap
{
    static constexpr char kFileName[] = "tbSelect.ini";
    static constexpr char kSection[] = "TBSELECT";

    QString IDBarcode = QStringLiteral("BarCode");
    QString IDDesc = QStringLiteral("Product");
    QString IDPreco = QStringLiteral("Price");
    QString IDPosXProd = QStringLiteral("XProd");
    QString IDPosYProd = QStringLiteral("YProd");
    QString IDCorProd = QStringLiteral("ColorProd");
    QString IDPosXPreco = QStringLiteral("XPrice");
    QString IDPosYPreco = QStringLiteral("YPrice");
    QString IDCorPreco = QStringLiteral("ColorPrice");
    QString IDBG = QStringLiteral("Background");
    QString IDImage1 = QStringLiteral("Image1");
    QString IDImage2 = QStringLiteral("Image2");
    QString IDPreImg = QStringLiteral("PreImg");
    QString IDFont = QStringLiteral("Font");
    QString IDFontSize = QStringLiteral("FontSize");
    QString IDLocalMedia = QStringLiteral("LocalMidia");

    // Missing keys (or a missing file) keep their defaults.
    static FieldNameMap read(const QString &path, QString *error = nullptr);
    // Writes every key in the order above, keeping the file's other lines.
    bool write(const QString &path, QString *error = nullptr) const;
    static bool writeDefaults(const QString &path, QString *error = nullptr)
    {
        return FieldNameMap().write(path, error);
    }
};
