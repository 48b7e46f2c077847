#pragma once

#include <QString>

// Kinds of product source: the item index of the source combo, kept in DataBaseProdType. Any
// other value is refused when BD.ini is read, and a lookup answers it with the failure screen.
enum class ProductSourceKind { AliasTable = 0, TxtFile = 1, CustomSelect = 2, StoredProcedure = 3 };

// The operator's settings: one field per BD.ini key, named after the key (or
// after its control where the control holds text the key cannot), with the
// value a fresh installation starts with. The window edits one instance on
// the GUI thread; other threads read published copies (SettingsStore).
struct Settings
{
    // [GENERAL]
    QString currency = QStringLiteral("R$"); // edCurrency
    bool txtCenter = false;                  // ckCenterText
    QString language = QStringLiteral("lg_eng.ini");

    // [MESSAGE] defaults of the instant text screen
    QString line1 = QStringLiteral("Promoção");   // edLine1
    QString line2 = QStringLiteral("Não Perca!"); // edLine2
    // Key timeexib. Held as the control's text because the operator may type
    // anything; only a whole number is written back.
    QString edMsgTimeExib = QStringLiteral("4");

    // [CONFPROD] the Default page
    bool DfConfImg = false;
    bool Adv750 = false;
    bool NotDesc = false;
    bool NotPrice = false;
    bool NotBG = false;
    bool NotAdv740 = false;
    bool DfFormat = false;
    bool TrueODBC = false; // a general-database configuration has been applied
    QString PosXProd = QStringLiteral("10");
    QString PosYProd = QStringLiteral("10");
    QString CorProd = QStringLiteral("RED");
    QString PosXPreco = QStringLiteral("100");
    QString PosYPreco = QStringLiteral("150");
    QString CorPreco = QStringLiteral("BLACK");
    QString CorBG = QStringLiteral("WHITE");
    QString FontSize = QStringLiteral("30");
    QString Font = QStringLiteral("DejaVuSans-");
    QString PreImg;
    QString DfTpExib;
    QString DfImg740;
    QString DfFail740;
    QString DfAdv740;
    QString DfAdv750;
    QString DfFail750;

    // [ODBC] general database
    QString Alias;
    QString Password; // never logged, never part of an error text
    QString User;
    QString SELECT; // custom product statement used by the custom product source
    QString TbLog;
    bool ckHabLog = false;
    QString TbAdv;
    bool ckHabAdv = false;
    bool ckTxtAdv = false;
    QString TbCard;
    bool ckHabCard = false;
    bool ckTxtCard = false;
    QString TbPre;
    bool ckHabPre = false;
    bool ckTxtPre = false;

    // [ODBC] product data source
    int DataBaseProdType = 0; // a ProductSourceKind
    QString AliasProd;
    QString TbProd;
    QString UserProd;
    QString PasswordProd; // never logged, never part of an error text

    // State the product settings load sets beside the keys.
    QString productViewSelect;    // SELECT as the product view uses it
    bool btOpProdEnabled = false; // a product alias was loaded
    QString currentProductTable;  // TbProd as last loaded
};
