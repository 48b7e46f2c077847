/*
 * Builds the advertisement page: an outer tab widget with one group per terminal family. The first
 * two groups hold a string grid and a data grid each; the third holds the KV760 media grid inside
 * MediaTabs. Outer tab indices 0, 1 and 2 follow the addTab order at the end of the constructor,
 * and the tab-change handler, addMediaRow, chooseMediaFile, tableGrid and send all rely on them.
 * Each Send button calls send with its tab index; send checks that the selected terminal fits the
 * tab, submits the advert job through the engine and shows its progress dialog. Messages from the
 * media grid and MediaTabs are re-emitted as the page's own message signal.
 */
#include "window/AdvertPage.h"

#include "engine/AdvertActions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "window/AdvertMediaGrid.h"
#include "window/JobDialog.h"
#include "window/MediaTabs.h"

#include <QGroupBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Both helpers build a widget and set its object name in one expression.
QGroupBox *group(QWidget *parent, const char *name, const char *title)
{
    auto *box = new QGroupBox(QString::fromLatin1(title), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QPushButton *sendButton(QWidget *parent, const char *name)
{
    auto *button = new QPushButton(QStringLiteral("Send"), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

AdvertPage::AdvertPage(Engine &engine, QWidget *parent)
    : Page("gbAdv", QStringLiteral("Advertisement"), parent), m_engine(engine)
{
    // The groups are filled first and added as tabs at the end, which fixes their indices at 0, 1
    // and 2.
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    gbAdv740 = group(PageControl1, "gbAdv740", "KV740");
    sgAdv740 = gridView(gbAdv740, "sgAdv740");
    grAdv740 = gridView(gbAdv740, "grAdv740");
    auto *advert740Layout = new QVBoxLayout(gbAdv740);
    advert740Layout->addWidget(sgAdv740);
    advert740Layout->addWidget(grAdv740);
    btSend740 = sendButton(gbAdv740, "btSend740");
    advert740Layout->addWidget(btSend740, 0, Qt::AlignRight);
    gbAdv750 = group(PageControl1, "gbAdv750", "KV750");
    sgAdv750 = gridView(gbAdv750, "sgAdv750");
    grAdv750 = gridView(gbAdv750, "grAdv750");
    auto *advert750Layout = new QVBoxLayout(gbAdv750);
    advert750Layout->addWidget(sgAdv750);
    advert750Layout->addWidget(grAdv750);
    btSend750 = sendButton(gbAdv750, "btSend750");
    advert750Layout->addWidget(btSend750, 0, Qt::AlignRight);
    gbAdv760 = group(PageControl1, "gbAdv760", "KV760-M");
    btSend760M = sendButton(gbAdv760, "btSend760M");
    // mediasTab holds the grid and the KV760-M Send button. It is handed to MediaTabs, so both
    // appear inside that inner tab widget rather than directly in gbAdv760.
    auto *mediasTab = new QWidget(gbAdv760);
    dbgAdv760 = new AdvertMediaGrid(engine, mediasTab);
    auto *mediasLayout = new QVBoxLayout(mediasTab);
    mediasLayout->addWidget(dbgAdv760, 1);
    mediasLayout->addWidget(btSend760M, 0, Qt::AlignRight | Qt::AlignBottom);
    connect(dbgAdv760, &AdvertMediaGrid::message, this, &Page::message);
    PageControl2 = new MediaTabs(engine, mediasTab, gbAdv760);
    (new QVBoxLayout(gbAdv760))->addWidget(PageControl2);
    connect(PageControl2, &MediaTabs::message, this, &Page::message);
    connect(PageControl2, &MediaTabs::tableButtonsRequested, this, &Page::tableButtonsRequested);
    // Only index 2 (KV760-M) reacts. Each time that tab is shown, the grid reopens from the
    // current settings and MediaTabs is told. The first addTab on the empty widget reports index
    // 0, which this handler ignores.
    connect(PageControl1, &QTabWidget::currentChanged, PageControl2, [this](int index) {
        if (index == 2) {
            enteredMediaPage();
            PageControl2->entered();
        }
    });
    // Each button passes its tab index, and send uses it to pick the model name and the terminal
    // library.
    connect(btSend740, &QPushButton::clicked, this, [this] { send(0); });
    connect(btSend750, &QPushButton::clicked, this, [this] { send(1); });
    connect(btSend760M, &QPushButton::clicked, this, [this] { send(2); });
    PageControl1->addTab(gbAdv740, QStringLiteral("KV740"));
    PageControl1->addTab(gbAdv750, QStringLiteral("KV750 / KV760"));
    PageControl1->addTab(gbAdv760, QStringLiteral("KV760-M"));
    (new QVBoxLayout(this))->addWidget(PageControl1);
}

// The KV740 group is made visible whenever the page opens.
void AdvertPage::opened() { gbAdv740->show(); }

void AdvertPage::enteredMediaPage()
{
    QString error;
    if (!dbgAdv760->open(&error))
        emit message(error);
}

bool AdvertPage::addMediaRow()
{
    // Acts only when the KV760-M outer tab and the Medias inner tab are both current. False tells
    // the caller the action was not taken here.
    if (PageControl1->currentIndex() != 2 || PageControl2->currentIndex() != MediaTabs::Medias)
        return false;
    dbgAdv760->AddRowTable760();
    return true;
}

bool AdvertPage::chooseMediaFile()
{
    if (PageControl1->currentIndex() != 2 || PageControl2->currentIndex() != MediaTabs::Medias)
        return false;
    dbgAdv760->chooseFile();
    return true;
}

std::optional<TablePages::Page> AdvertPage::tableGrid() const
{
    // Index 2 has no string and data grid pair, so it has no table page.
    switch (PageControl1->currentIndex()) {
    case 0: return TablePages::Page::Advert740;
    case 1: return TablePages::Page::Advert750;
    default: return std::nullopt;
    }
}

void AdvertPage::send(int tab)
{
    // The selection must match the tab. For example, KVSelect "KV760" on tab 1 sends through the
    // driver library with SelectedDriverTerm, while the same selection on tab 0 or 2 leaves the
    // terminal unset.
    const TerminalList::Selection selection = m_engine.terminalList().selection();
    JobTerminal terminal;
    QString model;
    switch (tab) {
    case 0:
        model = QStringLiteral("KV740");
        // Here an id of 0 counts as selected (>= 0), unlike the composer's send, which needs > 0.
        if (selection.SelectedTermId >= 0 && selection.KVSelect == model)
            terminal = {JobTerminal::Library::Ks740, selection.SelectedTermId};
        break;
    case 1:
        model = QStringLiteral("KV750");
        if (selection.SelectedDriverTerm >= 0
            && (selection.KVSelect == model || selection.KVSelect == QLatin1String("KV760")))
            terminal = {JobTerminal::Library::Driver, selection.SelectedDriverTerm};
        break;
    default:
        model = QStringLiteral("KV760-Mídia");
        if (selection.SelectedTermId >= 0 && selection.KVSelect == model)
            terminal = {JobTerminal::Library::Ks740, selection.SelectedTermId};
        break;
    }
    // With no matching terminal, the operator is asked to choose one, and the tab's model is
    // appended, for example " KV740".
    if (terminal.library == JobTerminal::Library::None) {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::chooseaterminal) + QLatin1Char(' ')
                     + model);
        return;
    }
    const AdvertActions::Submission submission = m_engine.adverts().sendAdverts(terminal, std::nullopt);
    // A refused submission shows its error, and no dialog opens.
    if (!submission.isAccepted()) {
        emit message(submission.error);
        return;
    }
    // The dialog is parented to the top-level window, and the media tab gets its own wait text.
    auto *dialog = new JobDialog(m_engine.jobs(), submission.job,
                                 tab == 2 ? QStringLiteral("Arguarde enquanto os arquivos são enviados")
                                          : QStringLiteral("Advertisement"),
                                 window());
    // For the media tab, mediaUploadRunning brackets the upload: true now, false once the dialog
    // reports the job finished.
    if (tab == 2) {
        dialog->showFileProgress(); // FormStatusBar: the whole upload and the file on its way
        emit mediaUploadRunning(true);
        connect(dialog, &JobDialog::jobFinished, this, [this] { emit mediaUploadRunning(false); });
    }
    // open() shows the dialog window-modal and returns at once, so the job runs while send ends.
    dialog->open();
}
