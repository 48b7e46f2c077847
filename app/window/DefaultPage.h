#pragma once

#include "window/Page.h"

#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class Engine;
class QPushButton;
struct Settings;

// The Default page: the answers' options and default formatting ([CONFPROD]) with the currency and
// centring of [GENERAL]. load() fills the controls from the settings, store() writes them back;
// "Record" saves them to BD.ini through the engine, "Received" reads them back.
class DefaultPage : public Page
{
    Q_OBJECT

public:
    DefaultPage(Engine &engine, QWidget *parent);

    // The colour names the terminals know, as the combos offer them.
    static QStringList colourNames();

    void load(const Settings &settings);
    void store(Settings &settings) const;
    // The font files sent to the terminals, one per line of Fonts/Fonts_Sent.txt.
    void setFontNames(const QStringList &names);
    // Start-up: the font names of Fonts/Fonts_Sent.txt, then the engine's settings.
    void setUp();

    void btGravarClick();
    void ColorButton1Click();

    QLabel *lbCurrency;
    QLineEdit *edCurrency;
    QCheckBox *ckCenterText;

    QGroupBox *gbDf740;
    QCheckBox *ckNotDesc;
    QCheckBox *ckNotPrice;
    QCheckBox *ckNotBG;
    QCheckBox *ckNotAdv740;
    QCheckBox *ckDfConfImg;
    QCheckBox *ckAdv750;
    QCheckBox *ckDfFormat;

    QGroupBox *gbDfProd;
    QLabel *lbPosXProd;
    QLineEdit *edPosXProd;
    QLabel *lbPosYProd;
    QLineEdit *edPosYProd;
    QLabel *lbCorProd;
    QComboBox *cbCorProd;
    QLabel *lbPosXPreco;
    QLineEdit *edPosXPreco;
    QLabel *lbPosYPreco;
    QLineEdit *edPosYPreco;
    QLabel *lbCorPreco;
    QComboBox *cbCorPreco;
    QLabel *lbCorBG;
    QComboBox *cbCorBG;
    QLabel *lbFontSize;
    QLineEdit *tbDefaultFontSize;
    QLabel *lbDefaultFont;
    QComboBox *CBDefaultFont;
    QLabel *lbPreImg;
    QLineEdit *edPreImg;
    QLabel *lbDfTpExib;
    QLineEdit *edDfTpExib;

    QGroupBox *GroupBox1;
    QLabel *lbDfImg740;
    QLineEdit *edDfImg740;
    QLabel *lbDfFail7401;
    QLabel *lbDf7402;
    QLineEdit *edDfFail740;
    QLabel *lbDfAdv740;
    QLineEdit *edDfAdv740;
    QLabel *lbDfAdv750;
    QLineEdit *edDfAdv750;
    QLabel *lbDfFail7501;
    QLabel *lbDfFail7502;
    QLineEdit *edDfFail750;

    QPushButton *btGravar;
    QPushButton *ColorButton1;

signals:
    // "Received" read BD.ini again: the language file name may have changed with it.
    void settingsReloaded();

private:
    Engine &m_engine;
};
