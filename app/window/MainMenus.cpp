/*
 * Builds the main window's menu bar and sets the captions of the window and its dialogs from the
 * engine's language table. The constructor creates each menu and action with an object name,
 * because ApplyLanguage later finds controls by those names through findChild. Only the three
 * language actions get connections here. ApplyLanguage walks the table's caption keys and turns
 * each control name into a grid column, a dialog's child, a dialog, or a child of the window, then
 * sets the text on whatever kind of control it finds. Picking a language stores the file name,
 * reloads the language, emits languageChosen and then re-ticks the entries.
 */
#include "window/MainMenus.h"

#include "core/LanguageTable.h"
#include "engine/Engine.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>

namespace {

// Creates an action parented to the menu but does not add it; callers add it with addAction(s).
// The text is read as UTF-8, so accented captions such as "Configuração" keep their characters.
QAction *action(QObject *parent, const char *name, const char *text)
{
    auto *entry = new QAction(QString::fromUtf8(text), parent);
    entry->setObjectName(QString::fromLatin1(name));
    return entry;
}

// Names a menu that addMenu has already created and returns the same pointer, so creating and
// naming fit in one assignment.
QMenu *menu(QMenu *menu, const char *name)
{
    menu->setObjectName(QString::fromLatin1(name));
    return menu;
}

// A text set on whatever kind of control carries it.
void setCaption(QObject *control, const QString &text)
{
    // QMenu is tested before the generic QWidget branch so a menu gets its title and not a window
    // title; the last branch only touches top-level widgets, so any other child widget or
    // non-widget object is left unchanged.
    if (auto *box = qobject_cast<QMenu *>(control))
        box->setTitle(text);
    else if (auto *entry = qobject_cast<QAction *>(control))
        entry->setText(text);
    else if (auto *group = qobject_cast<QGroupBox *>(control))
        group->setTitle(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(control))
        button->setText(text);
    else if (auto *label = qobject_cast<QLabel *>(control))
        label->setText(text);
    else if (auto *widget = qobject_cast<QWidget *>(control); widget && widget->isWindow())
        widget->setWindowTitle(text);
}

// Captions that the window completes with a fixed suffix.
QString captionSuffix(const QString &control)
{
    static const QHash<QString, QString> suffixes = {
        {QStringLiteral("sgProd:11"), QStringLiteral("1")},    {QStringLiteral("sgProd:12"), QStringLiteral("2")},
        {QStringLiteral("lbLine1"), QStringLiteral(" 1")},     {QStringLiteral("lbLine2"), QStringLiteral(" 2")},
        {QStringLiteral("btSendLine1"), QStringLiteral(" 1")}, {QStringLiteral("btSendLine2"), QStringLiteral(" 2")},
    };
    return suffixes.value(control);
}

} // namespace

// Parented to the window, so the menus object is destroyed with it and the references it keeps
// stay valid for its whole life.
MainMenus::MainMenus(Engine &engine, QMainWindow &window) : QObject(&window), m_engine(engine), m_window(window)
{
    QMenuBar *bar = window.menuBar();
    Language1 = menu(bar->addMenu(QStringLiteral("Language")), "Language1");
    Portuguese1 = action(Language1, "Portuguese1", "Portuguese");
    English1 = action(Language1, "English1", "English");
    Spanish1 = action(Language1, "Spanish1", "Spanish");
    Portuguese1->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    English1->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    // Ctrl+S stays with Spanish; Close keeps no shortcut, so one key never means two things.
    Spanish1->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    // The language entries are checkable but not in an exclusive group, so markLanguageMenu sets
    // all three marks itself.
    for (QAction *entry : {Portuguese1, English1, Spanish1}) {
        entry->setCheckable(true);
        Language1->addAction(entry);
    }

    Relatory1 = menu(bar->addMenu(QStringLiteral("Report")), "Relatory1");
    General1 = menu(Relatory1->addMenu(QStringLiteral("General")), "General1");
    View1 = action(General1, "View1", "View");
    ExporttoExcel1 = action(General1, "ExporttoExcel1", "Export to Excel");
    Expor1 = action(General1, "Expor1", "Export to HTML");
    Print1 = action(General1, "Print1", "Print");
    // The Print entries are added to their menus but kept hidden.
    Print1->setVisible(false);
    General1->addActions({View1, ExporttoExcel1, Expor1, Print1});
    SearchedProduct1 = menu(Relatory1->addMenu(QStringLiteral("Searched Product")), "SearchedProduct1");
    View2 = action(SearchedProduct1, "View2", "View");
    ExporttoExcel3 = action(SearchedProduct1, "ExporttoExcel3", "Export to Excel");
    ExporttoExcel2 = action(SearchedProduct1, "ExporttoExcel2", "Export to HTML");
    Print2 = action(SearchedProduct1, "Print2", "Print");
    Print2->setVisible(false);
    SearchedProduct1->addActions({View2, ExporttoExcel3, ExporttoExcel2, Print2});
    ClearReport1 = action(Relatory1, "ClearReport1", "Clear Report");
    Relatory1->addAction(ClearReport1);

    Utilitarios1 = menu(bar->addMenu(QStringLiteral("Configuration")), "Utilitarios1");
    ConfiguraoparaODBC1 = action(Utilitarios1, "ConfiguraoparaODBC1", "ODBC Configuration");
    ConfigurationVarnel1 = action(Utilitarios1, "ConfigurationVarnel1", "Configuration Varnel");
    frmCadBDOp = action(Utilitarios1, "frmCadBDOp", "Personalizar Configuração");
    frmCadBDOp->setVisible(false);
    Utilitarios1->addActions({ConfiguraoparaODBC1, ConfigurationVarnel1, frmCadBDOp});
    Utilitarios1->addSeparator();
    Configurationofterminal2 = menu(Utilitarios1->addMenu(QStringLiteral("Configuration of terminal")),
                                    "Configurationofterminal2");
    ConfiguraoGeral1 = action(Configurationofterminal2, "ConfiguraoGeral1", "Configuração Geral");
    btmTerm760mida = action(Configurationofterminal2, "btmTerm760mida", "Terminal 760 Mídia");
    Configurationofterminal2->addActions({ConfiguraoGeral1, btmTerm760mida});
    btmTerm760mida->setEnabled(false); // until a KV760-M terminal is selected

    Menu1 = menu(bar->addMenu(QStringLiteral("Modulos")), "Menu1");
    Log1 = action(Menu1, "Log1", "Log");
    Product1 = action(Menu1, "Product1", "Product");
    Menu1->addActions({Log1, Product1});
    Advertisement1 = menu(Menu1->addMenu(QStringLiteral("Advertisement")), "Advertisement1");
    KV7501 = action(Advertisement1, "KV7501", "KV740");
    KV7502 = action(Advertisement1, "KV7502", "KV750");
    Advertisement1->addActions({KV7501, KV7502});
    PreImage1 = action(Menu1, "PreImage1", "Pre-Image");
    Card1 = action(Menu1, "Card1", "Card");
    Mesenger1 = action(Menu1, "Mesenger1", "Messenger");
    Image3 = action(Menu1, "Image3", "Image");
    Default1 = action(Menu1, "Default1", "Default");
    General2 = action(Menu1, "General2", "KV740 Extra");
    Menu1->addActions({PreImage1, Card1, Mesenger1, Image3, Default1, General2});

    Password1 = menu(bar->addMenu(QStringLiteral("Password")), "Password1");
    Toconfig2 = action(Password1, "Toconfig2", "To config");
    Password1->addAction(Toconfig2);

    // Close is an action placed directly on the bar, not inside a menu; "&s" makes S its mnemonic.
    Close1 = action(bar, "Close1", "Clo&se");
    bar->addAction(Close1);

    // The triggered signal of a checkable action fires after its check has toggled;
    // markLanguageMenu at the end of chooseLanguage puts the marks right again.
    connect(Portuguese1, &QAction::triggered, this, &MainMenus::Portuguese1Click);
    connect(English1, &QAction::triggered, this, &MainMenus::English1Click);
    connect(Spanish1, &QAction::triggered, this, &MainMenus::Spanish1Click);
}

void MainMenus::ApplyLanguage(const QHash<QString, QWidget *> &dialogs)
{
    const LanguageTable &language = m_engine.language();
    const Settings &settings = m_engine.settings();
    // Grid titles only for the TXT tables in use; the data grids keep their columns' names.
    const QHash<QString, bool> gridInUse = {
        {QStringLiteral("sgProd"), settings.DataBaseProdType == 1},
        {QStringLiteral("sgCard"), settings.ckTxtCard},
        {QStringLiteral("sgPre"), settings.ckTxtPre},
        {QStringLiteral("sgAdv740"), settings.ckTxtAdv},
        {QStringLiteral("sgAdv750"), settings.ckTxtAdv},
        {QStringLiteral("grDeleteMedia"), true},
        {QStringLiteral("cbDataBaseType"), true},
    };

    // Each caption key carries a section, a key, an English default and the list of controls it
    // applies to; the text is looked up once and shared by all of those controls.
    for (const LanguageTable::CaptionKey &entry : LanguageTable::captionKeys()) {
        const QString text = language.caption(entry.section, entry.key, entry.englishDefault);
        for (const QString &control : entry.controls) {
            const QString captionText = text + captionSuffix(control);
            // A colon after the first character marks a grid column: "sgProd:11" gives grid
            // "sgProd", column 11; a text that does not parse as a number gives column 0.
            if (const int colon = control.indexOf(QLatin1Char(':')); colon > 0) {
                const QString name = control.left(colon);
                const int column = control.mid(colon + 1).toInt();
                // Grids not listed in gridInUse get the default false and are skipped, as are TXT
                // grids whose setting is off; sgProd is captioned only when DataBaseProdType is 1.
                if (!gridInUse.value(name))
                    continue;
                QObject *target = m_window.findChild<QObject *>(name);
                // For a combo box the column is an item index, and indexes at or past the item
                // count are skipped; for a table view the column is a header section on its model.
                if (auto *combo = qobject_cast<QComboBox *>(target); combo && column < combo->count())
                    combo->setItemText(column, captionText);
                else if (auto *view = qobject_cast<QTableView *>(target); view && view->model())
                    view->model()->setHeaderData(column, Qt::Horizontal, captionText);
                // Grid entries always stop here, so they never fall through to the plain name
                // lookup below.
                continue;
            }
            QObject *target = nullptr;
            // "dialog.child" looks up the dialog in the given hash and then the named child inside
            // it; when the dialog is not in the hash the target stays null and the window is not
            // searched.
            if (const int dot = control.indexOf(QLatin1Char('.')); dot > 0) {
                if (QWidget *dialog = dialogs.value(control.left(dot)))
                    target = dialog->findChild<QObject *>(control.mid(dot + 1));
            } else if (QWidget *dialog = dialogs.value(control)) {
                target = dialog;
            } else {
                // Otherwise the first descendant of the window with that object name is used.
                target = m_window.findChild<QObject *>(control);
            }
            if (target)
                setCaption(target, captionText);
        }
    }
}

void MainMenus::markLanguageMenu()
{
    const auto entry = LanguageTable::menuEntryFor(m_engine.settings().language);
    if (!entry)
        return; // another file name: the marks stay as they are
    // All three marks are written, so clicking the already-ticked entry, which unticks it, leaves
    // it ticked again afterwards.
    Portuguese1->setChecked(*entry == LanguageTable::MenuEntry::Portuguese1);
    English1->setChecked(*entry == LanguageTable::MenuEntry::English1);
    Spanish1->setChecked(*entry == LanguageTable::MenuEntry::Spanish1);
}

void MainMenus::chooseLanguage(const QString &fileName)
{
    // The new file name is stored and published before loadLanguage runs; languageChosen is
    // emitted only after the load, so handlers see the new language.
    m_engine.settings().language = fileName;
    m_engine.publishSettings();
    m_engine.loadLanguage();
    emit languageChosen();
    markLanguageMenu();
}

void MainMenus::Portuguese1Click() { chooseLanguage(QStringLiteral("lg_port.ini")); }

void MainMenus::English1Click() { chooseLanguage(QStringLiteral("lg_eng.ini")); }

void MainMenus::Spanish1Click() { chooseLanguage(QStringLiteral("lg_esp.ini")); }
