#pragma once

#include "dbsetup/DatabasePageRules.h"
#include "window/Page.h"

#include <functional>

class Engine;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

// The general database page gbBDGeral: its controls bind to the engine's page model and rules;
// OK and Send run as jobs behind a window-modal progress dialog (Cancel drops the result).
class GeneralDatabasePageView : public Page
{
    Q_OBJECT

public:
    GeneralDatabasePageView(Engine &engine, QWidget *parent);

    TableButtons tableButtonsWhenOpened() const override { return TableButtons::AsTheyAre; }
    void opened() override;

    QComboBox *cbAlias;
    QPushButton *btUpDateAlias;
    QLineEdit *edUser;
    QLineEdit *edPassword;
    QPushButton *btOKDataBankGeral;
    QListWidget *ListBox1;
    QLineEdit *edTbLog, *edTbAdv, *edTbPre, *edTbCard;
    QCheckBox *ckHabLog, *ckHabAdv, *ckHabPre, *ckHabCard;
    QCheckBox *ckTxtAdv, *ckTxtPre, *ckTxtCard;
    QPushButton *btLog, *btAdv, *btPre, *btCard;
    QPushButton *btSendConf;
    QPushButton *BtnReceiveAlias;

    // Asked before a Send that turns a feature off; the window gives its question box.
    std::function<bool(const QString &question)> confirm;

    void btUpDateAliasClick();
    void btOKDataBankGeralClick();
    void btSendConfClick();
    void BtnReceiveAliasClick();

private:
    void show(const QStringList &messages);
    void toWidgets();
    void fromWidgets();
    // Runs `change` on the model with the widgets' signals quiet, then shows the model.
    void apply(const std::function<QStringList()> &change);

    Engine &m_engine;
    // On the language of the moment: the engine replaces its table when the language changes.
    GeneralDatabaseRules rules() const;

    GeneralDatabasePage m_model;
    bool m_isUpdating = false;
};

// The product database page gbBDProd.
class ProductDatabasePageView : public Page
{
    Q_OBJECT

public:
    ProductDatabasePageView(Engine &engine, QWidget *parent);

    TableButtons tableButtonsWhenOpened() const override { return TableButtons::AsTheyAre; }
    void opened() override;

    QComboBox *cbDataBaseType;
    QComboBox *cbAliasProd;
    QPushButton *btUpDateAliasProd;
    QLineEdit *edUserProd;
    QLineEdit *edPasswordProd;
    QPushButton *btOKAliasProduct;
    QListWidget *LbProd;
    QLineEdit *edTbProd;
    QPushButton *btProd;
    QPushButton *btSendConfProd;
    QPushButton *BtnReceiveAliasProd;

    void cbDataBaseTypeChange(int index);
    void btOKAliasProductClick();
    void btSendConfProdClick();
    void BtnReceiveAliasProdClick();
    // The custom SELECT builder (kind change to 2, the hidden frmCadBDOp entry).
    void openBuilder();

private:
    void fillAliases();

    Engine &m_engine;
    QString m_rememberedTable;
};
