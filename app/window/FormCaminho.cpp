/*
 * Lets the operator pick the internal memory or a memory card with its number. The number box is
 * enabled only while the second entry, "SDCARD", is chosen; each edit by the operator passes
 * through AdvertLists::cardNumberText, and location() builds the answer with
 * AdvertLists::mediaLocation from the index and the box.
 */
#include "window/FormCaminho.h"

#include "content/AdvertLists.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FormCaminho::FormCaminho(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormCaminho"));
    setWindowTitle(QStringLiteral("Caminho"));
    auto *label = new QLabel(QStringLiteral("Selecione o caminho de destino da imagem"), this);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({QStringLiteral("INT_MEM"), QStringLiteral("SDCARD")});
    Edit1 = new QLineEdit(QStringLiteral("1"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    auto *choice = new QHBoxLayout;
    choice->addWidget(ComboBox1);
    choice->addWidget(Edit1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(choice);
    layout->addLayout(buttons);
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &FormCaminho::ckboxChenge);
    // textEdited fires only for the operator's typing, so the setText in Edit1Change does not
    // trigger it again.
    connect(Edit1, &QLineEdit::textEdited, this, &FormCaminho::Edit1Change);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    // Called once directly so the box starts disabled for "INT_MEM": the items were added before
    // the connection, so no index change has reached it.
    ckboxChenge();
}

void FormCaminho::ckboxChenge() { Edit1->setEnabled(ComboBox1->currentIndex() == 1); }

void FormCaminho::Edit1Change()
{
    const QString kept = AdvertLists::cardNumberText(Edit1->text());
    // Resetting only on a change leaves the cursor where it is while the text is already
    // acceptable.
    if (kept != Edit1->text())
        Edit1->setText(kept);
}

QString FormCaminho::location() const
{
    return AdvertLists::mediaLocation(ComboBox1->currentIndex() == 1, Edit1->text());
}
