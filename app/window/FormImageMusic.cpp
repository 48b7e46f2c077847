/*
 * Offers the given picture names in a drop-down and returns the one chosen; the first name is
 * preset, and with no names OK stays disabled, so the dialog can then only be closed, which
 * rejects it.
 */
#include "window/FormImageMusic.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FormImageMusic::FormImageMusic(const QStringList &pictures, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormImageMusic"));
    setWindowTitle(QStringLiteral("Selecione Imagem"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Selecione uma imagem pra ser exibida durante a execução do Audio."), this));
    cbSelectAudio = new QComboBox(this);
    cbSelectAudio->setObjectName(QStringLiteral("cbSelectAudio"));
    cbSelectAudio->addItems(pictures);
    layout->addWidget(cbSelectAudio);
    btOk = new QPushButton(QStringLiteral("OK"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setEnabled(!pictures.isEmpty());
    layout->addWidget(btOk, 0, Qt::AlignRight);
    connect(btOk, &QPushButton::clicked, this, &QDialog::accept);
}

// Empty when the list was empty.
QString FormImageMusic::picture() const { return cbSelectAudio->currentText(); }
