/*
 * Builds the connected-terminal panel and keeps it in step with the engine's terminal list. Each
 * rebuild the engine signals refills the list box from the list's lines and re-applies the
 * selection the list kept, and a click asks the list to select a row. Applying a selection writes
 * the selection labels, then switches the window's model-specific controls between the Ks740 set
 * and the other set; those controls are looked up by object name in the whole top-level window.
 * The refresh button and the name check box only ask the engine to rebuild, so the list box
 * changes only when the rebuild's signal arrives.
 */
#include "window/TerminalListPanel.h"

#include "core/LanguageTable.h"
#include "engine/Engine.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Keeps the list box at most 280 pixels wide, however long a terminal line is.
constexpr int kListMaxWidth = 280;

// Gives a new object its object name and hands the same pointer back, so creating and naming fit
// in one assignment and the object can later be found by name.
template <typename T>
T *named(T *object, const char *name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// Makes a menu entry owned by parent; the text is read as UTF-8 because some entries carry
// accented letters.
QAction *action(QObject *parent, const char *name, const char *text)
{
    return named(new QAction(QString::fromUtf8(text), parent), name);
}

} // namespace

// Builds the widgets in one column with the list box taking all spare height (stretch 1), then the
// pop-up menu, then the connections.
TerminalListPanel::TerminalListPanel(Engine &engine, QWidget *parent) : QWidget(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("TerminalListPanel"));
    lbListConec = named(new QLabel(QStringLiteral("List of conected terminal :"), this), "lbListConec");
    ListBoxConec = named(new QListWidget(this), "ListBoxConec");
    // The custom policy makes the list emit customContextMenuRequested, which the lambda below
    // turns into the pop-up menu.
    ListBoxConec->setContextMenuPolicy(Qt::CustomContextMenu);
    ListBoxConec->setMaximumWidth(kListMaxWidth);
    ckNameList = named(new QCheckBox(QStringLiteral("Listar pelo Nome"), this), "ckNameList");
    btUpDateTerm = named(new QPushButton(QStringLiteral("To bring up to date list"), this), "btUpDateTerm");
    LbSelect = named(new QLabel(this), "LbSelect");
    // Copies the label's palette, changes only the text colour to red and sets it back, so the
    // selection text stands out.
    QPalette palette = LbSelect->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    LbSelect->setPalette(palette);
    KVSelect = named(new QLabel(this), "KVSelect");
    // KVSelect stays hidden; it only carries the selection's KVSelect text, set by applySelection.
    KVSelect->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lbListConec);
    layout->addWidget(ListBoxConec, 1);
    layout->addWidget(ckNameList);
    layout->addWidget(btUpDateTerm);
    layout->addWidget(LbSelect);
    layout->addWidget(KVSelect);

    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    Reiniciar1 = action(PopupMenu1, "Reiniciar1", "Restart");
    ChecarVivo1 = action(PopupMenu1, "ChecarVivo1", "Check live");
    Atualizar1 = action(PopupMenu1, "Atualizar1", "Update");
    StopAdvertisement = action(PopupMenu1, "StopAdvertisement", "Stop Advertisement");
    InitAdv = action(PopupMenu1, "InitAdv", "Start Advertisement");
    ConfiguraodoTerminal1 = action(PopupMenu1, "ConfiguraodoTerminal1", "Configuração do Terminal");
    Configurao1 = action(PopupMenu1, "Configurao1", "Configuração");
    PopupMenu1->addActions({Reiniciar1, ChecarVivo1, Atualizar1, StopAdvertisement, InitAdv});
    PopupMenu1->addSeparator();
    PopupMenu1->addActions({ConfiguraodoTerminal1, Configurao1});
    ConfigSerial1 = action(PopupMenu1, "ConfigSerial1", "ConfigSerial");
    ConfigSerial1->setVisible(false);
    PopupMenu1->addAction(ConfigSerial1);
    // Nothing is selected yet; the poll pass enables these once a terminal is.
    for (QAction *entry : {Atualizar1, Reiniciar1, ChecarVivo1, ConfiguraodoTerminal1})
        entry->setEnabled(false);

    connect(btUpDateTerm, &QPushButton::clicked, this, &TerminalListPanel::btUpDateTermClick);
    connect(ckNameList, &QCheckBox::clicked, this, &TerminalListPanel::ckNameListClick);
    connect(ListBoxConec, &QListWidget::itemClicked, this, &TerminalListPanel::ListBoxConecClick);
    // The request position is in viewport coordinates, so it is mapped to global through the
    // viewport, not through the list widget itself.
    connect(ListBoxConec, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu1->popup(ListBoxConec->viewport()->mapToGlobal(at)); });
    // Every engine rebuild of the terminal list, whatever started it, lands in Timer2Timer.
    connect(&m_engine, &Engine::terminalListRebuilt, this, &TerminalListPanel::Timer2Timer);
    // Nothing in this panel disables these four again, so once enabled they stay enabled.
    connect(&m_engine, &Engine::terminalMenuEnabled, this, [this] {
        for (QAction *entry : {Atualizar1, Reiniciar1, ChecarVivo1, ConfiguraodoTerminal1})
            entry->setEnabled(true);
    });
}

void TerminalListPanel::showNoSelection()
{
    LbSelect->setText(m_engine.language().message(LanguageTable::MessageSlot::NSelect));
}

// An empty lbSelectKey means no selection, so the fallback text is shown; otherwise applySelection
// looks the key up again in the new language.
void TerminalListPanel::languageChanged()
{
    const TerminalList::Selection selection = m_engine.terminalList().selection();
    if (selection.lbSelectKey.isEmpty())
        showNoSelection();
    else
        applySelection(selection);
}

void TerminalListPanel::Timer2Timer()
{
    TerminalList &list = m_engine.terminalList();
    // The check box picks the list's display mode. The list box is cleared and refilled in full on
    // every rebuild, which drops the current row, so the row is set again below.
    const QStringList lines = list.lines(ckNameList->isChecked());
    ListBoxConec->clear();
    ListBoxConec->addItems(lines);
    const TerminalList::Selection selection = list.selection();
    // The row of the selected terminal, wherever the rebuild put it; none once it left.
    ListBoxConec->setCurrentRow(selection.controlSet == TerminalList::ControlSet::None ? -1 : selection.row);
    applySelection(selection);
}

// Both handlers only ask the engine to rebuild; the list box updates when terminalListRebuilt
// arrives.
void TerminalListPanel::btUpDateTermClick() { m_engine.refreshTerminalList(); }

void TerminalListPanel::ckNameListClick() { m_engine.refreshTerminalList(); }

void TerminalListPanel::ListBoxConecClick()
{
    // Guards against -1, when there is no current row.
    const int row = ListBoxConec->currentRow();
    if (row < 0)
        return;
    // The list's select returns the new selection, which is applied at once rather than waiting
    // for a rebuild.
    applySelection(m_engine.terminalList().select(row));
}

void TerminalListPanel::applySelection(const TerminalList::Selection &selection)
{
    if (selection.controlSet == TerminalList::ControlSet::None) {
        // Nothing selected (yet, or the terminal left): the commands ask the operator to choose.
        showNoSelection();
        KVSelect->clear();
        // With None, applyControlSet switches off only the model-specific buttons and the menu
        // entry.
        applyControlSet(selection);
        return;
    }
    // The label text is the MOUSE-section message whose key equals the selection's key. With no
    // match the label keeps its previous text; with several, the last match wins.
    for (const LanguageTable::MessageKey &key : LanguageTable::messageKeys())
        if (key.section == QLatin1String("MOUSE") && key.key == selection.lbSelectKey)
            LbSelect->setText(m_engine.language().message(key.slot));
    KVSelect->setText(selection.KVSelect);
    applyControlSet(selection);
}

void TerminalListPanel::applyControlSet(const TerminalList::Selection &selection)
{
    // Every control set other than None and Ks740 counts as the non-740 set.
    const bool isKs740 = selection.controlSet == TerminalList::ControlSet::Ks740;
    if (selection.controlSet == TerminalList::ControlSet::None) {
        // Only what belongs to one model is switched off; the rest stays as the last selection left it.
        QWidget *root = window();
        for (const char *name :
             {"BtnOtherCardHa", "BtnOtherCardDe", "BtnOtherTecHab", "BtnOtherTecDes", "BtnOtherTimeSend"})
            if (auto *widget = root->findChild<QWidget *>(QString::fromLatin1(name)))
                widget->setEnabled(false);
        // btmTerm760mida is a QAction, not a widget, so it needs its own findChild.
        if (auto *entry = root->findChild<QAction *>(QStringLiteral("btmTerm760mida")))
            entry->setEnabled(false);
        return;
    }
    // The controls live on the terminal pages, the page strip and the menus: found in the whole
    // window by their names, so a page that does not exist yet is simply skipped.
    QWidget *root = window();
    // Runs apply on each named widget found in the window and silently skips missing names; for a
    // name shared by several children, findChild returns only one.
    auto each = [root](std::initializer_list<const char *> names, auto apply) {
        for (const char *name : names)
            if (auto *widget = root->findChild<QWidget *>(QString::fromLatin1(name)))
                apply(widget);
    };
    // This group is enabled only for Ks740 and the next group only for the others, so exactly one
    // of the two is usable.
    each({"lbFTP", "lbFtpLogin", "lbFtpSenha", "tbFTPLogin", "tbFTPSenha", "cbModo", "EdtOther", "lbTempExib",
          "lbTempExib2", "tbTempEx", "btOpGen"},
         [isKs740](QWidget *w) { w->setEnabled(isKs740); });
    each({"lbDisplay", "tbText1", "tbText2", "tbText3", "tbText4", "lbTexto1", "lbTexto2", "lbTexto3", "lbTexto4",
          "tbTempExProp", "lbTempExProp", "lbTempExProp2"},
         [isKs740](QWidget *w) { w->setEnabled(!isKs740); });
    // These two button sets swap by visibility rather than by enabled state.
    each({"btMsgSend740", "btMsgRestart740", "btMsgUpDate740"}, [isKs740](QWidget *w) { w->setVisible(isKs740); });
    each({"btMsgSend", "btMsgUpDate", "btCheckLive", "btMsgRestart", "spMsgCheckLive", "spMsgRestart", "spMsgUpDate"},
         [isKs740](QWidget *w) { w->setVisible(!isKs740); });
    // For the non-740 set, tbCanal is disabled and btMsgImgSend shown; for Ks740 neither is
    // touched, so both keep what an earlier selection left.
    if (!isKs740) {
        each({"tbCanal"}, [](QWidget *w) { w->setEnabled(false); });
        each({"btMsgImgSend"}, [](QWidget *w) { w->show(); });
    }
    // These buttons need both the Ks740 set and the selection's isExtraEnabled; for example, a
    // Ks740 terminal with isExtraEnabled false leaves them disabled.
    each({"BtnOtherCardHa", "BtnOtherCardDe", "BtnOtherTecHab", "BtnOtherTecDes", "BtnOtherTimeSend"},
         [&](QWidget *w) { w->setEnabled(isKs740 && selection.isExtraEnabled); });
    if (auto *entry = root->findChild<QAction *>(QStringLiteral("btmTerm760mida")))
        entry->setEnabled(isKs740 && selection.isTerm760Enabled);
    // These three entries change visibility, not enabled state, and are offered only for Ks740.
    for (QAction *entry : {StopAdvertisement, InitAdv, Configurao1})
        entry->setVisible(isKs740);
}
