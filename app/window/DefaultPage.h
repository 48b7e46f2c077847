#pragma once

#include <QGroupBox>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct Settings;

// The Default page: the answers' options and default formatting ([CONFPROD]) with the currency and
// centring of [GENERAL]. load() fills the controls from the settings, store() writes them back.
class DefaultPage : public QGroupBox
{
    Q_OBJECT

public:
    explicit DefaultPage(QWidget *parent = nullptr);

    // The colour names the terminals know, as the combos offer them.
    static QStringList colourNames();

    void load(const Settings &settings);
    void store(Settings &settings) const;
    // The font files sent to the terminals, one per line of Fonts/Fonts_Sent.txt.
    void setFontNames(const QStringList &names);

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
};
