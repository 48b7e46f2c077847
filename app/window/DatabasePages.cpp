/*
 * Builds two database configuration pages, one for the general database and one for the product
 * database, each as a grid of Qt widgets with its signals wired. The general page mirrors its
 * widgets in m_model. Each change goes through apply: it reads the widgets into the model, runs a
 * GeneralDatabaseRules step, writes the model back to the widgets and then emits the step's
 * messages. The m_isUpdating flag makes the handlers ignore signals raised while the code itself
 * sets widgets. The product page has no model and reads and writes its widgets directly. Both
 * pages run connection tests and sends as jobs through runJob, and each loads its saved settings
 * through its Received handler while it is being constructed.
 */
#include "window/DatabasePages.h"

#include "core/SettingsRepository.h"
#include "engine/DatabaseActions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "queries/DataSourceRegistry.h"
#include "window/JobDialog.h"
#include "window/TfrmCadBD.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

namespace {
// Creates a push button that is parented to the page and sets its objectName to the given name.
QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// Creates a line edit. isReadOnly is set for the table boxes, which only their "<===" buttons
// fill. isMasked switches the edit to Password echo mode for the password fields.
QLineEdit *edit(QWidget *parent, const char *name, bool isReadOnly = false, bool isMasked = false)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(isReadOnly);
    if (isMasked)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

QCheckBox *box(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QCheckBox(caption, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// Runs a job behind the window-modal progress dialog; `done` gets the finished job unless the
// operator cancelled.
void runJob(Engine &engine, QWidget *page, const JobActions::Submission &submission, const QString &title,
            const std::function<void(const JobSnapshot &)> &done)
{
    // A refused submission makes no dialog and leaves the page enabled. `done` gets a Failed
    // snapshot whose error reads "field: error", so callers report a refusal the same way they
    // report a failed job.
    if (!submission.isAccepted()) {
        JobSnapshot refused;
        refused.state = JobState::Failed;
        refused.error = submission.field + QStringLiteral(": ") + submission.error;
        done(refused);
        return;
    }
    // The dialog is parented to the page's top-level window rather than to the page, which gets
    // disabled below.
    auto *dialog = new JobDialog(engine.jobs(), submission.job, title, page->window());
    const qint64 id = submission.job;
    // A quick job may already be over: the dialog then closed itself while being made.
    if (const std::optional<JobSnapshot> job = engine.jobs().snapshot(id); job && job->isFinished()) {
        // On this path the page was never disabled, so nothing needs restoring. A cancelled job
        // just skips `done`.
        if (job->state != JobState::Cancelled)
            done(*job);
        return;
    }
    // The page stays disabled until jobFinished arrives. The handler re-enables it first, so
    // cancelling also gives the controls back.
    page->setEnabled(false);
    QObject::connect(dialog, &JobDialog::jobFinished, page,
                     [&engine, page, id, done](const QString &state, const QString &) {
                         page->setEnabled(true);
                         // The state arrives as a string. For any state other than "cancelled",
                         // the snapshot is fetched again by id. If the runner no longer has that
                         // id, `done` is not called.
                         if (state == QLatin1String("cancelled"))
                             return;
                         if (const std::optional<JobSnapshot> job = engine.jobs().snapshot(id))
                             done(*job);
                     });
    // open() shows the dialog window-modally and returns at once, so the result only comes back
    // through the connection above.
    dialog->open();
}
} // namespace

// The widgets are built and laid out first, then the signals are connected. The last step calls
// BtnReceiveAliasClick, which loads the saved general settings into m_model and the widgets.
GeneralDatabasePageView::GeneralDatabasePageView(Engine &engine, QWidget *parent)
    : Page("gbBDGeral", QStringLiteral("DataBase Configuration"), parent), m_engine(engine)
{
    cbAlias = new QComboBox(this);
    cbAlias->setObjectName(QStringLiteral("cbAlias"));
    cbAlias->setEditable(true);
    btUpDateAlias = button(this, "btUpDateAlias", QStringLiteral("Update"));
    edUser = edit(this, "edUser");
    edPassword = edit(this, "edPassword", false, true);
    btOKDataBankGeral = button(this, "btOKDataBankGeral", QStringLiteral("OK"));
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    edTbLog = edit(this, "edTbLog", true);
    edTbAdv = edit(this, "edTbAdv", true);
    edTbPre = edit(this, "edTbPre", true);
    edTbCard = edit(this, "edTbCard", true);
    ckHabLog = box(this, "ckHabLog", QStringLiteral("Log"));
    ckHabAdv = box(this, "ckHabAdv", QStringLiteral("Advertisement"));
    ckHabPre = box(this, "ckHabPre", QStringLiteral("Pre-Image"));
    ckHabCard = box(this, "ckHabCard", QStringLiteral("Card"));
    ckTxtAdv = box(this, "ckTxtAdv", QStringLiteral("TXT"));
    ckTxtPre = box(this, "ckTxtPre", QStringLiteral("TXT"));
    ckTxtCard = box(this, "ckTxtCard", QStringLiteral("TXT"));
    btLog = button(this, "btLog", QStringLiteral("<==="));
    btAdv = button(this, "btAdv", QStringLiteral("<==="));
    btPre = button(this, "btPre", QStringLiteral("<==="));
    btCard = button(this, "btCard", QStringLiteral("<==="));
    btSendConf = button(this, "btSendConf", QStringLiteral("Send"));
    BtnReceiveAlias = button(this, "BtnReceiveAlias", QStringLiteral("Received"));

    // The table edits are filled by their "<===" buttons; the placeholder says which table goes there.
    edTbLog->setPlaceholderText(QStringLiteral("log table"));
    edTbAdv->setPlaceholderText(QStringLiteral("advert table"));
    edTbPre->setPlaceholderText(QStringLiteral("pre-image table"));
    edTbCard->setPlaceholderText(QStringLiteral("card table"));
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Alias"), this), 0, 0);
    grid->addWidget(cbAlias, 0, 1);
    grid->addWidget(btUpDateAlias, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("User"), this), 1, 0);
    grid->addWidget(edUser, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Password"), this), 2, 0);
    grid->addWidget(edPassword, 2, 1);
    grid->addWidget(btOKDataBankGeral, 2, 2);
    grid->addWidget(ListBox1, 3, 0, 5, 2);
    // Each row holds a feature's enable box, its table edit, its fill button and its TXT box. Log
    // has no TXT box, so its nullptr leaves column 5 empty. The rows fill grid rows 3 to 6, which
    // puts the Send and Received buttons on row 7.
    const std::tuple<QCheckBox *, QLineEdit *, QPushButton *, QCheckBox *> rows[] = {
        {ckHabLog, edTbLog, btLog, nullptr},
        {ckHabAdv, edTbAdv, btAdv, ckTxtAdv},
        {ckHabPre, edTbPre, btPre, ckTxtPre},
        {ckHabCard, edTbCard, btCard, ckTxtCard}};
    int row = 3;
    for (const auto &[feature, table, fill, txt] : rows) {
        grid->addWidget(fill, row, 2);
        grid->addWidget(table, row, 3);
        grid->addWidget(feature, row, 4);
        if (txt)
            grid->addWidget(txt, row, 5);
        ++row;
    }
    grid->addWidget(btSendConf, row, 3);
    grid->addWidget(BtnReceiveAlias, row, 4);

    connect(btUpDateAlias, &QPushButton::clicked, this, &GeneralDatabasePageView::btUpDateAliasClick);
    // Text set by toWidgets or btUpDateAliasClick is ignored. An alias typed or chosen by the
    // operator runs clear(m_model, true) through apply, and that step has no messages to show.
    connect(cbAlias, &QComboBox::currentTextChanged, this, [this] {
        if (m_isUpdating)
            return;
        fromWidgets();
        apply([this] {
            GeneralDatabaseRules::clear(m_model, true);
            return QStringList();
        });
    });
    connect(btOKDataBankGeral, &QPushButton::clicked, this, &GeneralDatabasePageView::btOKDataBankGeralClick);
    // The clicked row's index is passed to clickTable, and its returned messages are shown after
    // the widgets are refreshed.
    connect(ListBox1, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        apply([this, item] { return rules().clickTable(m_model, ListBox1->row(item)); });
    });
    const std::pair<QPushButton *, GeneralFeature> fills[] = {{btLog, GeneralFeature::Log},
                                                              {btAdv, GeneralFeature::Advert},
                                                              {btPre, GeneralFeature::PreImage},
                                                              {btCard, GeneralFeature::Card}};
    // Each "<===" button fills its own feature's table edit through rules().fill.
    for (const auto &[fill, feature] : fills)
        connect(fill, &QPushButton::clicked, this,
                [this, feature] { apply([this, feature] { return rules().fill(m_model, feature); }); });
    const std::pair<QCheckBox *, GeneralFeature> features[] = {{ckHabLog, GeneralFeature::Log},
                                                               {ckHabAdv, GeneralFeature::Advert},
                                                               {ckHabPre, GeneralFeature::PreImage},
                                                               {ckHabCard, GeneralFeature::Card}};
    // The m_isUpdating test matters here: toWidgets calls setChecked, which emits toggled, and
    // without the test that would run setFeatureBox again in the middle of a refresh.
    for (const auto &[check, feature] : features)
        connect(check, &QCheckBox::toggled, this, [this, feature](bool on) {
            if (!m_isUpdating)
                apply([this, feature, on] { return rules().setFeatureBox(m_model, feature, on); });
        });
    const std::pair<QCheckBox *, GeneralFeature> txts[] = {
        {ckTxtAdv, GeneralFeature::Advert}, {ckTxtPre, GeneralFeature::PreImage}, {ckTxtCard, GeneralFeature::Card}};
    for (const auto &[check, feature] : txts)
        connect(check, &QCheckBox::toggled, this, [this, feature](bool on) {
            if (!m_isUpdating)
                apply([this, feature, on] { return rules().setTxtBox(m_model, feature, on); });
        });
    connect(btSendConf, &QPushButton::clicked, this, &GeneralDatabasePageView::btSendConfClick);
    connect(BtnReceiveAlias, &QPushButton::clicked, this, &GeneralDatabasePageView::BtnReceiveAliasClick);
    BtnReceiveAliasClick();
}

// A new GeneralDatabaseRules is built on each call from the engine's current language table.
GeneralDatabaseRules GeneralDatabasePageView::rules() const { return GeneralDatabaseRules(m_engine.language()); }

// Each opening of the page reloads the alias list while keeping the alias the model holds.
void GeneralDatabasePageView::opened() { btUpDateAliasClick(); }

void GeneralDatabasePageView::show(const QStringList &messages)
{
    for (const QString &text : messages)
        emit message(text);
}

// Only the alias, user and password are read back from the widgets. The table edits are read-only,
// and the check boxes and list reach the model only through rule steps.
void GeneralDatabasePageView::fromWidgets()
{
    m_model.cbAlias = cbAlias->currentText();
    m_model.edUser = edUser->text();
    m_model.edPassword = edPassword->text();
}

// The list is rebuilt only when its count differs from the model's; otherwise only the current row
// is set. A selectedRow of -1 leaves no current row.
void GeneralDatabasePageView::toWidgets()
{
    m_isUpdating = true;
    if (cbAlias->currentText() != m_model.cbAlias)
        cbAlias->setCurrentText(m_model.cbAlias);
    edUser->setText(m_model.edUser);
    edPassword->setText(m_model.edPassword);
    // Both sides are compared as int counts, so the list's stored items and the model's string
    // list must stay in step.
    if (ListBox1->count() != m_model.ListBox1.size()) {
        ListBox1->clear();
        ListBox1->addItems(m_model.ListBox1);
    }
    ListBox1->setCurrentRow(m_model.selectedRow);
    edTbLog->setText(m_model.edTbLog);
    edTbAdv->setText(m_model.edTbAdv);
    edTbPre->setText(m_model.edTbPre);
    edTbCard->setText(m_model.edTbCard);
    ckHabLog->setChecked(m_model.ckHabLog);
    ckHabAdv->setChecked(m_model.ckHabAdv);
    ckHabPre->setChecked(m_model.ckHabPre);
    ckHabCard->setChecked(m_model.ckHabCard);
    ckTxtAdv->setChecked(m_model.ckTxtAdv);
    ckTxtPre->setChecked(m_model.ckTxtPre);
    ckTxtCard->setChecked(m_model.ckTxtCard);
    btAdv->setEnabled(m_model.btAdvEnabled);
    btPre->setEnabled(m_model.btPreEnabled);
    btCard->setEnabled(m_model.btCardEnabled);
    m_isUpdating = false;
}

// The order matters. The widgets go into the model before the change, so the rules see the latest
// typing. The messages come last, so they appear once the widgets already show the new state.
void GeneralDatabasePageView::apply(const std::function<QStringList()> &change)
{
    fromWidgets();
    const QStringList messages = change();
    toWidgets();
    show(messages);
}

// Setting m_isUpdating stops clear() and addItems from firing currentTextChanged, which would
// otherwise run clear(m_model, true) and wipe the page. The alias is restored from the model, not
// from the combo.
void GeneralDatabasePageView::btUpDateAliasClick()
{
    m_engine.databaseActions().reloadAliases();
    m_isUpdating = true;
    const QString kept = m_model.cbAlias;
    cbAlias->clear();
    cbAlias->addItems(m_engine.dataSources().aliasNames());
    cbAlias->setCurrentText(kept);
    m_isUpdating = false;
}

// The table list is cleared before the test, so a failed test cannot leave an older alias's tables
// showing.
void GeneralDatabasePageView::btOKDataBankGeralClick()
{
    apply([this] {
        GeneralDatabaseRules::clearTableList(m_model, false);
        return QStringList();
    });
    // An empty password box counts as "use the stored password" only for the saved alias. For
    // example, if settings().Alias is the alias in the combo and the box is empty,
    // settings().Password is sent; if the alias differs, an empty password is sent.
    const DatabaseActions::Login login{m_model.cbAlias, m_model.edUser,
                                       m_model.edPassword.isEmpty() && m_model.cbAlias == m_engine.settings().Alias
                                           ? m_engine.settings().Password
                                           : m_model.edPassword};
    runJob(m_engine, this, m_engine.databaseActions().testConnection(login), btOKDataBankGeral->text(),
           [this](const JobSnapshot &job) {
               if (job.state == JobState::Done) {
                   // toWidgets is used here instead of apply, so the widgets are not read back
                   // over the model while the job's result is being shown.
                   m_model.ListBox1 = job.result.value(QStringLiteral("tables")).toVariant().toStringList();
                   toWidgets();
                   return;
               }
               // This branch also covers a refused submission. The list is cleared with
               // clearTableList(m_model, true), then FAILBD is shown followed by the job's error.
               apply([this] {
                   GeneralDatabaseRules::clearTableList(m_model, true);
                   return QStringList();
               });
               show({m_engine.language().message(LanguageTable::MessageSlot::FAILBD) + QLatin1Char('\n') + job.error});
           });
}

void GeneralDatabasePageView::btSendConfClick()
{
    fromWidgets();
    // This blocks a send that turns Log on with no table row chosen when the log table edit
    // differs from the saved TbLog. It shows FAILBD and sends nothing.
    if (m_model.ckHabLog && m_model.selectedRow < 0 && m_model.edTbLog != m_engine.settings().TbLog) {
        show({m_engine.language().message(LanguageTable::MessageSlot::FAILBD)});
        return;
    }
    Settings candidate = m_engine.settings();
    GeneralDatabaseRules::store(m_model, candidate);
    // Changing the alias empties the page: a Send after it would quietly stop what the shop uses.
    const QStringList turnedOff = GeneralDatabaseRules::featuresTurnedOff(m_engine.settings(), candidate);
    // confirm is an optional callback; when it is unset, Send goes ahead without asking. The
    // question lists the turned-off features, for example "This Send turns off: Log, Card."
    if (!turnedOff.isEmpty() && confirm
        && !confirm(QStringLiteral("This Send turns off: %1.\nSend anyway?").arg(turnedOff.join(QStringLiteral(", ")))))
        return;
    // A successful send is silent; only a failure or refusal shows FAILBD with the error.
    runJob(
        m_engine, this, m_engine.databaseActions().sendGeneral(candidate), btSendConf->text(),
        [this](const JobSnapshot &job) {
            if (job.state != JobState::Done)
                show({m_engine.language().message(LanguageTable::MessageSlot::FAILBD) + QLatin1Char('\n') + job.error});
        });
}

// A copy of the engine's settings is overlaid with the general database values stored in the data
// folder, then loaded into the model. The engine's own settings are not changed here.
void GeneralDatabasePageView::BtnReceiveAliasClick()
{
    Settings loaded = m_engine.settings();
    SettingsRepository(m_engine.dataDir()).LoadGeneralDatabaseSettings(loaded);
    GeneralDatabaseRules::load(m_model, loaded);
    toWidgets();
}

// Builds the widgets and grid, wires the handlers, then loads the saved product settings through
// BtnReceiveAliasProdClick.
ProductDatabasePageView::ProductDatabasePageView(Engine &engine, QWidget *parent)
    : Page("gbBDProd", QStringLiteral("DataBase Product"), parent), m_engine(engine)
{
    cbDataBaseType = new QComboBox(this);
    cbDataBaseType->setObjectName(QStringLiteral("cbDataBaseType"));
    // The item order defines DataBaseProdType: 0 to 3, in the order listed.
    cbDataBaseType->addItems({QStringLiteral("Alias table"), QStringLiteral("TXT table"),
                              QStringLiteral("Custom SELECT"), QStringLiteral("Stored procedure")});
    cbAliasProd = new QComboBox(this);
    cbAliasProd->setObjectName(QStringLiteral("cbAliasProd"));
    cbAliasProd->setEditable(true);
    btUpDateAliasProd = button(this, "btUpDateAliasProd", QStringLiteral("Update"));
    edUserProd = edit(this, "edUserProd");
    edPasswordProd = edit(this, "edPasswordProd", false, true);
    btOKAliasProduct = button(this, "btOKAliasProduct", QStringLiteral("OK"));
    LbProd = new QListWidget(this);
    LbProd->setObjectName(QStringLiteral("LbProd"));
    edTbProd = edit(this, "edTbProd", true);
    btProd = button(this, "btProd", QStringLiteral("<==="));
    btSendConfProd = button(this, "btSendConfProd", QStringLiteral("Send"));
    BtnReceiveAliasProd = button(this, "BtnReceiveAliasProd", QStringLiteral("Received"));

    edTbProd->setPlaceholderText(QStringLiteral("product table"));
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Source"), this), 0, 0);
    grid->addWidget(cbDataBaseType, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Alias"), this), 1, 0);
    grid->addWidget(cbAliasProd, 1, 1);
    grid->addWidget(btUpDateAliasProd, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("User"), this), 2, 0);
    grid->addWidget(edUserProd, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Password"), this), 3, 0);
    grid->addWidget(edPasswordProd, 3, 1);
    grid->addWidget(btOKAliasProduct, 3, 2);
    grid->addWidget(LbProd, 4, 1, 3, 1);
    grid->addWidget(btProd, 4, 2);
    grid->addWidget(edTbProd, 4, 3);
    grid->addWidget(btSendConfProd, 5, 3);
    grid->addWidget(BtnReceiveAliasProd, 6, 3);

    // Update refills the aliases and then empties the alias text and the credentials, so an older
    // login is not reused against another alias.
    connect(btUpDateAliasProd, &QPushButton::clicked, this, [this] {
        fillAliases();
        cbAliasProd->setCurrentText(QString());
        edUserProd->clear();
        edPasswordProd->clear();
    });
    // textActivated fires only on the operator's choice. The table, list and credentials of the
    // previous alias are dropped.
    connect(cbAliasProd, &QComboBox::textActivated, this, [this] {
        edTbProd->clear();
        LbProd->clear();
        edUserProd->clear();
        edPasswordProd->clear();
    });
    connect(cbDataBaseType, &QComboBox::activated, this, &ProductDatabasePageView::cbDataBaseTypeChange);
    connect(btOKAliasProduct, &QPushButton::clicked, this, &ProductDatabasePageView::btOKAliasProductClick);
    // Choosing a table takes two clicks on the same name. For example, clicking A and then B only
    // remembers B; clicking B again puts B into edTbProd.
    connect(LbProd, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (item->text() != m_rememberedTable)
            m_rememberedTable = item->text();
        else
            edTbProd->setText(m_rememberedTable);
    });
    // Copies whatever name the list last remembered, even if the list has since been cleared.
    connect(btProd, &QPushButton::clicked, this, [this] { edTbProd->setText(m_rememberedTable); });
    connect(btSendConfProd, &QPushButton::clicked, this, &ProductDatabasePageView::btSendConfProdClick);
    connect(BtnReceiveAliasProd, &QPushButton::clicked, this, &ProductDatabasePageView::BtnReceiveAliasProdClick);
    BtnReceiveAliasProdClick();
}

void ProductDatabasePageView::opened() { fillAliases(); }

void ProductDatabasePageView::fillAliases()
{
    m_engine.databaseActions().reloadAliases();
    const QString kept = cbAliasProd->currentText();
    cbAliasProd->clear();
    cbAliasProd->addItems(m_engine.dataSources().aliasNames());
    cbAliasProd->setCurrentText(kept);
}

// Connected to activated, so the setCurrentIndex call in BtnReceiveAliasProdClick does not clear
// the page. The login controls follow controls.login. btProd changes only when forKind gives it a
// value.
void ProductDatabasePageView::cbDataBaseTypeChange(int index)
{
    edTbProd->clear();
    LbProd->clear();
    edUserProd->clear();
    edPasswordProd->clear();
    cbAliasProd->setCurrentText(QString());
    const ProductKindControls controls = ProductKindControls::forKind(index);
    for (QWidget *w : {static_cast<QWidget *>(cbAliasProd), static_cast<QWidget *>(btUpDateAliasProd),
                       static_cast<QWidget *>(edUserProd), static_cast<QWidget *>(edPasswordProd),
                       static_cast<QWidget *>(btOKAliasProduct)})
        w->setEnabled(controls.login);
    if (controls.btProd)
        btProd->setEnabled(*controls.btProd);
    // The builder dialog opens only while this page's window is the active window.
    if (controls.opensBuilder && window()->isActiveWindow())
        openBuilder();
}

void ProductDatabasePageView::openBuilder()
{
    // When the builder is destroyed, the product settings are reloaded, so the page reflects
    // whatever the builder saved. Builder messages are passed on as this page's messages.
    auto *builder = new TfrmCadBD(m_engine, window());
    connect(builder, &TfrmCadBD::message, this, &Page::message);
    // Whatever the builder confirmed, the page shows what BD.ini now holds.
    connect(builder, &QObject::destroyed, this, &ProductDatabasePageView::BtnReceiveAliasProdClick);
    builder->open();
}

void ProductDatabasePageView::btOKAliasProductClick()
{
    edTbProd->clear();
    // Same rule as the general page: an empty password box with the saved product alias sends
    // PasswordProd.
    const bool isStored = edPasswordProd->text().isEmpty()
                          && cbAliasProd->currentText() == m_engine.settings().AliasProd;
    const DatabaseActions::Login login{cbAliasProd->currentText(), edUserProd->text(),
                                       isStored ? m_engine.settings().PasswordProd : edPasswordProd->text()};
    runJob(m_engine, this, m_engine.databaseActions().testConnection(login), btOKAliasProduct->text(),
           [this](const JobSnapshot &job) {
               if (job.state == JobState::Done) {
                   LbProd->clear();
                   // Success fills the list and enables btProd. edTbProd was cleared before the
                   // test and stays empty until a table is chosen.
                   LbProd->addItems(job.result.value(QStringLiteral("tables")).toVariant().toStringList());
                   btProd->setEnabled(true);
                   return;
               }
               edTbProd->clear();
               LbProd->clear();
               edUserProd->clear();
               edPasswordProd->clear();
               emit message(m_engine.language().message(LanguageTable::MessageSlot::FAILBD) + QLatin1Char('\n')
                            + job.error);
           });
}

void ProductDatabasePageView::btSendConfProdClick()
{
    Settings candidate = m_engine.settings();
    candidate.DataBaseProdType = cbDataBaseType->currentIndex();
    candidate.AliasProd = cbAliasProd->currentText();
    candidate.UserProd = edUserProd->text();
    // An empty password box keeps the stored PasswordProd. Every other field is sent as shown,
    // even when empty.
    if (!edPasswordProd->text().isEmpty())
        candidate.PasswordProd = edPasswordProd->text();
    candidate.TbProd = edTbProd->text();
    runJob(m_engine, this, m_engine.databaseActions().sendProduct(candidate), btSendConfProd->text(),
           [this](const JobSnapshot &job) {
               if (job.state != JobState::Done)
                   emit message(m_engine.language().message(LanguageTable::MessageSlot::FAILBD) + QLatin1Char('\n')
                                + job.error);
           });
}

void ProductDatabasePageView::BtnReceiveAliasProdClick()
{
    Settings loaded = m_engine.settings();
    SettingsRepository(m_engine.dataDir()).LoadProductDatabaseSettings(loaded);
    // qBound clamps the saved type into the combo's range; a stored 7, for example, selects index
    // 3.
    cbDataBaseType->setCurrentIndex(qBound(0, loaded.DataBaseProdType, 3));
    // Only the login controls are set for the loaded kind. Unlike cbDataBaseTypeChange, btProd is
    // left alone and the builder is never opened.
    const ProductKindControls controls = ProductKindControls::forKind(cbDataBaseType->currentIndex());
    for (QWidget *w : {static_cast<QWidget *>(cbAliasProd), static_cast<QWidget *>(btUpDateAliasProd),
                       static_cast<QWidget *>(edUserProd), static_cast<QWidget *>(edPasswordProd),
                       static_cast<QWidget *>(btOKAliasProduct)})
        w->setEnabled(controls.login);
    cbAliasProd->setCurrentText(loaded.AliasProd);
    edUserProd->setText(loaded.UserProd);
    // The password box is always left empty. Test and Send fall back to the stored PasswordProd
    // when it is empty.
    edPasswordProd->clear();
    edTbProd->setText(loaded.TbProd);
}
