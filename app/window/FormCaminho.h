#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

// The location chooser of a KV760-M advert row ("Caminho"): the internal memory or a memory card
// and its number. The card number box keeps only what AdvertLists::cardNumberText keeps.
//
// GUI thread.
class FormCaminho : public QDialog
{
    Q_OBJECT

public:
    explicit FormCaminho(QWidget *parent);

    // "INT_MEM", or "SDCARD" and the card number (1 when the box is empty).
    QString location() const;

    QComboBox *ComboBox1;
    QLineEdit *Edit1;
    QPushButton *Button1; // OK
    QPushButton *Button2; // Cancel

private:
    void ckboxChenge();
    void Edit1Change();
};
