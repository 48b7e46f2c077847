/*
 * Builds the Default page's controls (a currency row, three group boxes and two buttons) and moves
 * values between them and the engine's Settings. load() pushes every field into the widgets and
 * store() copies them back. "Record" runs store() and then the engine's save, emitting any error
 * and each notice as messages. "Received" reloads through the engine, runs load() and emits
 * settingsReloaded. The font combo is refilled from the engine's font registry at setUp() and
 * whenever the font actions report a recorded font.
 */
#include "window/DefaultPage.h"

#include "core/Settings.h"
#include "engine/Engine.h"
#include "engine/FontActions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Applied to edDfTpExib, so at most two characters, such as "15", can be typed there.
constexpr int kDisplayTimeMaxLength = 2; // seconds, two digits on the terminal

// Returns the same pointer it was given, so each widget is created and named in one expression;
// the object names let findChild-style lookups reach the widgets by name.
template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLineEdit *edit(QWidget *parent, const char *name) { return named(new QLineEdit(parent), name); }

// Captions are read as UTF-8, while object names are read as Latin-1.
QLabel *label(QWidget *parent, const char *name, const char *text)
{
    return named(new QLabel(QString::fromUtf8(text), parent), name);
}

QCheckBox *check(QWidget *parent, const char *name, const char *text)
{
    return named(new QCheckBox(QString::fromUtf8(text), parent), name);
}

// Every colour combo offers the same list from colourNames(); because editing is on, store() gets
// whatever text was typed, not only a listed name.
QComboBox *colourCombo(QWidget *parent, const char *name)
{
    auto *combo = named(new QComboBox(parent), name);
    combo->setEditable(true); // a hand-edited BD.ini may name a colour by number
    combo->addItems(DefaultPage::colourNames());
    return combo;
}

// Selects an item only when its text matches exactly; otherwise the text goes into the edit field,
// so a value that is not in the list is still shown and stored back unchanged.
void setComboText(QComboBox *combo, const QString &text)
{
    // MatchFixedString ignores case, so "red" finds "RED" here; the exact comparison below rejects
    // that match and puts "red" in the edit field, keeping the stored spelling.
    const int index = combo->findText(text, Qt::MatchFixedString);
    if (index >= 0 && combo->itemText(index) == text)
        combo->setCurrentIndex(index);
    else
        combo->setEditText(text);
}

} // namespace

// Sixteen names in a fixed order; a combo's item indexes follow this order.
QStringList DefaultPage::colourNames()
{
    return {QStringLiteral("BLACK"),   QStringLiteral("MAROON"), QStringLiteral("OLIVE"),  QStringLiteral("NAVY"),
            QStringLiteral("PURPLE"),  QStringLiteral("TEAL"),   QStringLiteral("GRAY"),   QStringLiteral("SILVER"),
            QStringLiteral("RED"),     QStringLiteral("GREEN"),  QStringLiteral("YELLOW"), QStringLiteral("BLUE"),
            QStringLiteral("MAGENTA"), QStringLiteral("CYAN"),   QStringLiteral("WHITE"),  QStringLiteral("TRANSP")};
}

// Widgets are parented to the page or to their group box, and the layouts built below take them
// over, so Qt's parent-child ownership deletes them with the page.
DefaultPage::DefaultPage(Engine &engine, QWidget *parent)
    : Page("gbDefault", QStringLiteral("Default"), parent), m_engine(engine)
{
    lbCurrency = label(this, "lbCurrency", "Currency");
    edCurrency = edit(this, "edCurrency");
    ckCenterText = check(this, "ckCenterText", "Central Text");

    gbDf740 = named(new QGroupBox(QStringLiteral("Configuration"), this), "gbDf740");
    ckNotDesc = check(gbDf740, "ckNotDesc", " Not to show Description");
    ckNotPrice = check(gbDf740, "ckNotPrice", "Not to show Price");
    ckNotBG = check(gbDf740, "ckNotBG", "Deep Transparent");
    ckNotAdv740 = check(gbDf740, "ckNotAdv740", "Not to show Image Advertisement");
    ckDfConfImg = check(gbDf740, "ckDfConfImg", "To use Image 1 for Consultation");
    ckAdv750 = check(gbDf740, "ckAdv750", "To show Image Advertisement");
    ckDfFormat = check(gbDf740, "ckDfFormat", "To activate Default Formatting ");
    // Two columns under the KV740 and KV750 headers; ckDfFormat spans both columns on the last
    // row.
    auto *options = new QGridLayout(gbDf740);
    options->addWidget(new QLabel(QStringLiteral("KV740"), gbDf740), 0, 0);
    options->addWidget(new QLabel(QStringLiteral("KV750"), gbDf740), 0, 1);
    options->addWidget(ckNotDesc, 1, 0);
    options->addWidget(ckDfConfImg, 1, 1);
    options->addWidget(ckNotPrice, 2, 0);
    options->addWidget(ckAdv750, 2, 1);
    options->addWidget(ckNotBG, 3, 0);
    options->addWidget(ckNotAdv740, 4, 0);
    options->addWidget(ckDfFormat, 5, 0, 1, 2);

    gbDfProd = named(new QGroupBox(QStringLiteral("Cadastre of Products"), this), "gbDfProd");
    lbPosXProd = label(gbDfProd, "lbPosXProd", "Position X of the Product");
    edPosXProd = edit(gbDfProd, "edPosXProd");
    lbPosYProd = label(gbDfProd, "lbPosYProd", "Position Y of the Product");
    edPosYProd = edit(gbDfProd, "edPosYProd");
    lbCorProd = label(gbDfProd, "lbCorProd", "Color of the Product");
    cbCorProd = colourCombo(gbDfProd, "cbCorProd");
    lbPosXPreco = label(gbDfProd, "lbPosXPreco", "Position X of the Price");
    edPosXPreco = edit(gbDfProd, "edPosXPreco");
    lbPosYPreco = label(gbDfProd, "lbPosYPreco", "Position Y of the Price");
    edPosYPreco = edit(gbDfProd, "edPosYPreco");
    lbCorPreco = label(gbDfProd, "lbCorPreco", " Color of the Price");
    cbCorPreco = colourCombo(gbDfProd, "cbCorPreco");
    lbCorBG = label(gbDfProd, "lbCorBG", "Color of Deep");
    cbCorBG = colourCombo(gbDfProd, "cbCorBG");
    lbFontSize = label(gbDfProd, "lbFontSize", "Font size");
    tbDefaultFontSize = edit(gbDfProd, "tbDefaultFontSize");
    lbDefaultFont = label(gbDfProd, "lbDefaultFont", "Font (KV760-M)");
    // Left empty here; its items come from setFontNames(), and it stays editable so a font name
    // that is not in the list can still be shown.
    CBDefaultFont = named(new QComboBox(gbDfProd), "CBDefaultFont");
    CBDefaultFont->setEditable(true);
    lbPreImg = label(gbDfProd, "lbPreImg", "pre-Image");
    edPreImg = edit(gbDfProd, "edPreImg");
    lbDfTpExib = label(gbDfProd, "lbDfTpExib", "Time of Exhibition");
    edDfTpExib = edit(gbDfProd, "edDfTpExib");
    edDfTpExib->setMaxLength(kDisplayTimeMaxLength);
    // Each label is paired with its editor, and the rows follow the order in which the widgets
    // were created above.
    auto *formatting = new QFormLayout(gbDfProd);
    formatting->addRow(lbPosXProd, edPosXProd);
    formatting->addRow(lbPosYProd, edPosYProd);
    formatting->addRow(lbCorProd, cbCorProd);
    formatting->addRow(lbPosXPreco, edPosXPreco);
    formatting->addRow(lbPosYPreco, edPosYPreco);
    formatting->addRow(lbCorPreco, cbCorPreco);
    formatting->addRow(lbCorBG, cbCorBG);
    formatting->addRow(lbFontSize, tbDefaultFontSize);
    formatting->addRow(lbDefaultFont, CBDefaultFont);
    formatting->addRow(lbPreImg, edPreImg);
    formatting->addRow(lbDfTpExib, edDfTpExib);

    GroupBox1 = named(new QGroupBox(QStringLiteral("Default Image "), this), "GroupBox1");
    lbDfImg740 = label(GroupBox1, "lbDfImg740", "Consultation");
    edDfImg740 = edit(GroupBox1, "edDfImg740");
    lbDfFail7401 = label(GroupBox1, "lbDfFail7401", "Product not");
    lbDf7402 = label(GroupBox1, "lbDf7402", "Found");
    edDfFail740 = edit(GroupBox1, "edDfFail740");
    lbDfAdv740 = label(GroupBox1, "lbDfAdv740", "Advertisement");
    edDfAdv740 = edit(GroupBox1, "edDfAdv740");
    lbDfAdv750 = label(GroupBox1, "lbDfAdv750", "Advertisement");
    edDfAdv750 = edit(GroupBox1, "edDfAdv750");
    lbDfFail7501 = label(GroupBox1, "lbDfFail7501", "Product not");
    lbDfFail7502 = label(GroupBox1, "lbDfFail7502", "Found");
    edDfFail750 = edit(GroupBox1, "edDfFail750");
    // The two-label captions ("Product not" "Found") name their boxes.
    lbDfFail7401->setBuddy(edDfFail740);
    lbDfFail7501->setBuddy(edDfFail750);
    auto *images = new QGridLayout(GroupBox1);
    // Packs two labels into a zero-margin row, so a caption split over two labels fills one grid
    // cell; the stretch keeps the labels on the left.
    auto pair = [](QWidget *parent, QLabel *first, QLabel *second) {
        auto *box = new QWidget(parent);
        auto *layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(first);
        layout->addWidget(second);
        layout->addStretch();
        return box;
    };
    // Rows 0 and 4 are headers spanning both columns; captions sit in column 0 and the edits in
    // column 1.
    images->addWidget(new QLabel(QStringLiteral("KV740"), GroupBox1), 0, 0, 1, 2);
    images->addWidget(lbDfImg740, 1, 0);
    images->addWidget(edDfImg740, 1, 1);
    images->addWidget(pair(GroupBox1, lbDfFail7401, lbDf7402), 2, 0);
    images->addWidget(edDfFail740, 2, 1);
    images->addWidget(lbDfAdv740, 3, 0);
    images->addWidget(edDfAdv740, 3, 1);
    images->addWidget(new QLabel(QStringLiteral("KV750"), GroupBox1), 4, 0, 1, 2);
    images->addWidget(lbDfAdv750, 5, 0);
    images->addWidget(edDfAdv750, 5, 1);
    images->addWidget(pair(GroupBox1, lbDfFail7501, lbDfFail7502), 6, 0);
    images->addWidget(edDfFail750, 6, 1);

    btGravar = named(new QPushButton(QStringLiteral("Record"), this), "btGravar");
    ColorButton1 = named(new QPushButton(QStringLiteral("Received"), this), "ColorButton1");

    // These sub-layouts have no parent until they are added to the page's top-level layout, which
    // then owns them.
    auto *general = new QHBoxLayout;
    general->addWidget(lbCurrency);
    general->addWidget(edCurrency);
    general->addWidget(ckCenterText);
    general->addStretch();
    auto *columns = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->addWidget(gbDf740);
    left->addWidget(GroupBox1);
    columns->addLayout(left);
    columns->addWidget(gbDfProd);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ColorButton1);
    buttons->addWidget(btGravar);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(general);
    layout->addLayout(columns);
    // The stretch pushes the button row to the bottom of the page.
    layout->addStretch();
    layout->addLayout(buttons);

    connect(btGravar, &QPushButton::clicked, this, &DefaultPage::btGravarClick);
    connect(ColorButton1, &QPushButton::clicked, this, &DefaultPage::ColorButton1Click);
    // Re-reads the registry's sent list on every fontRecorded, so a newly recorded font appears
    // without reopening the page; the connection uses this page as context, so it ends when the
    // page is destroyed.
    connect(&m_engine.fonts(), &FontActions::fontRecorded, this,
            [this] { setFontNames(m_engine.fonts().registry().sent()); });
}

// Fonts come first so that load()'s setComboText for settings.Font can select a matching item
// instead of only setting the edit text.
void DefaultPage::setUp()
{
    setFontNames(m_engine.fonts().registry().sent());
    load(m_engine.settings());
}

// store() writes into the engine's own settings object before the save, so the save sees the edits
// on screen.
void DefaultPage::btGravarClick()
{
    store(m_engine.settings());
    const SettingsOutcome outcome = m_engine.saveGeneralSettings();
    // The error is emitted first, and then every notice, even when the save failed.
    if (!outcome.ok())
        emit message(outcome.error);
    for (const QString &notice : outcome.notices)
        emit message(notice);
}

// load() runs even if the reload failed, so the widgets show whatever the engine holds at that
// point; settingsReloaded is emitted in either case.
void DefaultPage::ColorButton1Click()
{
    const SettingsOutcome outcome = m_engine.reloadGeneralSettings();
    if (!outcome.ok())
        emit message(outcome.error);
    load(m_engine.settings());
    emit settingsReloaded();
}

void DefaultPage::setFontNames(const QStringList &names)
{
    // clear() empties the edit text, so the current text is saved first; if that name is no longer
    // in the new list, it is restored as edit text.
    const QString current = CBDefaultFont->currentText();
    CBDefaultFont->clear();
    CBDefaultFont->addItems(names);
    setComboText(CBDefaultFont, current);
}

// Strings are copied as they are; positions, sizes and the display time are not parsed or checked
// here.
void DefaultPage::load(const Settings &settings)
{
    edCurrency->setText(settings.currency);
    ckCenterText->setChecked(settings.txtCenter);
    ckDfConfImg->setChecked(settings.DfConfImg);
    ckAdv750->setChecked(settings.Adv750);
    ckNotDesc->setChecked(settings.NotDesc);
    ckNotPrice->setChecked(settings.NotPrice);
    ckNotBG->setChecked(settings.NotBG);
    ckNotAdv740->setChecked(settings.NotAdv740);
    ckDfFormat->setChecked(settings.DfFormat);
    edPosXProd->setText(settings.PosXProd);
    edPosYProd->setText(settings.PosYProd);
    setComboText(cbCorProd, settings.CorProd);
    edPosXPreco->setText(settings.PosXPreco);
    edPosYPreco->setText(settings.PosYPreco);
    setComboText(cbCorPreco, settings.CorPreco);
    setComboText(cbCorBG, settings.CorBG);
    tbDefaultFontSize->setText(settings.FontSize);
    setComboText(CBDefaultFont, settings.Font);
    edPreImg->setText(settings.PreImg);
    edDfTpExib->setText(settings.DfTpExib);
    edDfImg740->setText(settings.DfImg740);
    edDfFail740->setText(settings.DfFail740);
    edDfAdv740->setText(settings.DfAdv740);
    edDfAdv750->setText(settings.DfAdv750);
    edDfFail750->setText(settings.DfFail750);
}

// Mirrors load() field for field, so anything added to one must be added to the other, or it will
// be lost on Record or on Received.
void DefaultPage::store(Settings &settings) const
{
    settings.currency = edCurrency->text();
    settings.txtCenter = ckCenterText->isChecked();
    settings.DfConfImg = ckDfConfImg->isChecked();
    settings.Adv750 = ckAdv750->isChecked();
    settings.NotDesc = ckNotDesc->isChecked();
    settings.NotPrice = ckNotPrice->isChecked();
    settings.NotBG = ckNotBG->isChecked();
    settings.NotAdv740 = ckNotAdv740->isChecked();
    settings.DfFormat = ckDfFormat->isChecked();
    settings.PosXProd = edPosXProd->text();
    settings.PosYProd = edPosYProd->text();
    settings.CorProd = cbCorProd->currentText();
    settings.PosXPreco = edPosXPreco->text();
    settings.PosYPreco = edPosYPreco->text();
    settings.CorPreco = cbCorPreco->currentText();
    settings.CorBG = cbCorBG->currentText();
    settings.FontSize = tbDefaultFontSize->text();
    settings.Font = CBDefaultFont->currentText();
    settings.PreImg = edPreImg->text();
    settings.DfTpExib = edDfTpExib->text();
    settings.DfImg740 = edDfImg740->text();
    settings.DfFail740 = edDfFail740->text();
    settings.DfAdv740 = edDfAdv740->text();
    settings.DfAdv750 = edDfAdv750->text();
    settings.DfFail750 = edDfFail750->text();
}
