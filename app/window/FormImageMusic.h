#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QPushButton;

// "Selecione Imagem": the picture shown while an audio entry of a playlist plays. Offers the
// pictures of the terminal's media list, the first one preset; OK gives the choice.
//
// GUI thread.
class FormImageMusic : public QDialog
{
    Q_OBJECT

public:
    FormImageMusic(const QStringList &pictures, QWidget *parent);

    QString picture() const;

    QComboBox *cbSelectAudio;
    QPushButton *btOk;
};
