/*
 * Shows the media tabs for KV760-Mídia terminals: a media tab passed in, advert and
 * presence-sensor playlist grids, and a list of the terminal's stored files for deletion. Each
 * button checks the selected terminal, submits a job through the engine's media actions and
 * watches it. Callbacks ignore results for any terminal other than the one held in m_terminal.
 * showTerminal clears every list when that terminal changes, and applyMediaList passes the
 * received file list to both grids' drop-downs. Delete, Save and Send move between the two
 * playlist tabs as the tab changes, and refusals and failures leave through the message signal.
 */
#include "window/MediaTabs.h"

#include "core/Ks740Link.h"
#include "core/LanguageTable.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "engine/MediaActions.h"
#include "engine/TerminalList.h"
#include "window/FormImageMusic.h"
#include "window/JobWatch.h"
#include "window/MediaPlaylistGrid.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// The selected terminal's model must equal this text exactly; it is also appended to the refusal
// message.
const QString kMediaModel = QStringLiteral("KV760-Mídia");
constexpr int kDeleteNumberWidth = 20, kDeleteNameWidth = 450;

QPushButton *button(QWidget *parent, const char *name, const char *text)
{
    auto *made = new QPushButton(QString::fromUtf8(text), parent);
    made->setObjectName(QString::fromLatin1(name));
    return made;
}

// A value that is not an array gives an empty list; elements that are not strings become empty
// names.
QStringList namesOf(const QJsonValue &media)
{
    QStringList names;
    for (const QJsonValue &name : media.toArray())
        names.append(name.toString());
    return names;
}

// Missing keys give empty strings in the entry.
QList<MediaEntry> entriesOf(const QJsonValue &list)
{
    QList<MediaEntry> entries;
    for (const QJsonValue &value : list.toArray()) {
        const QJsonObject entry = value.toObject();
        entries.append(MediaEntry{
            entry.value(QStringLiteral("media")).toString(), entry.value(QStringLiteral("time")).toString(),
            entry.value(QStringLiteral("repeat")).toString(), entry.value(QStringLiteral("picture")).toString()});
    }
    return entries;
}
} // namespace

// Fills terminal only on success and message only on failure; it needs a terminal id of 0 or more
// and the media model.
bool selectedMediaTerminal(Engine &engine, JobTerminal *terminal, QString *message)
{
    const TerminalList::Selection selection = engine.terminalList().selection();
    if (selection.SelectedTermId >= 0 && selection.KVSelect == kMediaModel) {
        *terminal = JobTerminal{JobTerminal::Library::Ks740, selection.SelectedTermId};
        return true;
    }
    *message = engine.language().message(LanguageTable::MessageSlot::chooseaterminal) + QLatin1Char(' ') + kMediaModel;
    return false;
}

// Tabs are added in this order: the passed media tab, "Propaganda", "Sensor de Presença", "Deletar
// Mídias"; the tab checks below compare currentIndex with Adverts, Sensor and Delete.
MediaTabs::MediaTabs(Engine &engine, QWidget *mediasTab, QWidget *parent) : QTabWidget(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("PageControl2"));
    addTab(mediasTab, QStringLiteral("Mídias"));

    lbMediaTerminal = new QLabel(this);
    lbMediaTerminal->setObjectName(QStringLiteral("lbMediaTerminal"));
    grConfMedia760M = new MediaPlaylistGrid("grConfMedia760M", this);
    grConfSP760M = new MediaPlaylistGrid("grConfSP760M", this);
    btUpdate = button(this, "btUpdate", "Atualizar");
    // Each playlist tab has its own update button, and both run btUpdateClick.
    Atualizar = button(this, "Atualizar", "Atualizar");
    btSaveMedia = button(this, "btSaveMedia", "Salvar");
    btSendMedia = button(this, "btSendMedia", "Enviar");
    btDeleteMedia = button(this, "btDeleteMedia", "Delete");
    // Builds a grid above a row of buttons and keeps that row's layout in m_playlistButtons, which
    // is where placeEditButtons moves the edit buttons to.
    auto playlistTab = [this](MediaPlaylistGrid *grid, QPushButton *update, QHBoxLayout **buttons) {
        auto *tab = new QWidget(this);
        auto *layout = new QVBoxLayout(tab);
        layout->addWidget(grid);
        *buttons = new QHBoxLayout;
        (*buttons)->addWidget(update);
        (*buttons)->addStretch();
        layout->addLayout(*buttons);
        return tab;
    };
    addTab(playlistTab(grConfMedia760M, btUpdate, &m_playlistButtons[0]), QStringLiteral("Propaganda"));
    addTab(playlistTab(grConfSP760M, Atualizar, &m_playlistButtons[1]), QStringLiteral("Sensor de Presença"));
    // The edit buttons start on the advert tab.
    placeEditButtons(Adverts);

    auto *deleteTab = new QWidget(this);
    grDeleteMedia = new QTableWidget(0, 2, deleteTab);
    grDeleteMedia->setObjectName(QStringLiteral("grDeleteMedia"));
    grDeleteMedia->setHorizontalHeaderLabels({QString(), QStringLiteral("MÍDIAS ARMAZENADAS NO TERMINAL")});
    grDeleteMedia->verticalHeader()->hide();
    grDeleteMedia->setColumnWidth(0, kDeleteNumberWidth);
    grDeleteMedia->setColumnWidth(1, kDeleteNameWidth);
    grDeleteMedia->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grDeleteMedia->setSelectionBehavior(QAbstractItemView::SelectRows);
    btDelAtualizar = button(deleteTab, "btDelAtualizar", "Atualizar");
    btDeletarLocalMedia = button(deleteTab, "btDeletarLocalMedia", "Deletar");
    btCleanInternMem = button(deleteTab, "btCleanInternMem", "Limpar Mem. interna");
    btCleanExternMem = button(deleteTab, "btCleanExternMem", "Limpar Mem. Externa");
    auto *deleteLayout = new QVBoxLayout(deleteTab);
    deleteLayout->addWidget(grDeleteMedia);
    auto *deleteButtons = new QHBoxLayout;
    for (QPushButton *action : {btDelAtualizar, btDeletarLocalMedia, btCleanInternMem, btCleanExternMem})
        deleteButtons->addWidget(action);
    deleteButtons->addStretch();
    deleteLayout->addLayout(deleteButtons);
    addTab(deleteTab, QStringLiteral("Deletar Mídias"));
    setCornerWidget(lbMediaTerminal, Qt::TopRightCorner);

    connect(btUpdate, &QPushButton::clicked, this, &MediaTabs::btUpdateClick);
    connect(Atualizar, &QPushButton::clicked, this, &MediaTabs::btUpdateClick);
    connect(btSaveMedia, &QPushButton::clicked, this, &MediaTabs::btSaveMediaClick);
    connect(btSendMedia, &QPushButton::clicked, this, &MediaTabs::btSendMediaClick);
    connect(btDeleteMedia, &QPushButton::clicked, this, &MediaTabs::btDeleteMediaClick);
    connect(btDelAtualizar, &QPushButton::clicked, this, &MediaTabs::btDelAtualizarClick);
    connect(btDeletarLocalMedia, &QPushButton::clicked, this, &MediaTabs::btDeletarLocalMediaClick);
    connect(btCleanInternMem, &QPushButton::clicked, this, &MediaTabs::btCleanInternMemClick);
    connect(btCleanExternMem, &QPushButton::clicked, this, &MediaTabs::btCleanExternMemClick);
    connect(this, &QTabWidget::currentChanged, this, &MediaTabs::PageControl2Change);
    // The grid is captured, so the picture dialog knows which grid's row to change.
    for (MediaPlaylistGrid *grid : {grConfMedia760M, grConfSP760M})
        connect(grid, &MediaPlaylistGrid::audioChosen, this, [this, grid](int row) { askPicture(grid, row); });
}

// Any tab other than the sensor tab yields the advert grid.
MediaPlaylistGrid *MediaTabs::activeGrid() const { return currentIndex() == Sensor ? grConfSP760M : grConfMedia760M; }

bool MediaTabs::takeTerminal(JobTerminal *terminal)
{
    QString refusal;
    if (!selectedMediaTerminal(m_engine, terminal, &refusal)) {
        emit message(refusal);
        return false;
    }
    return true;
}

void MediaTabs::watch(qint64 job, const QString &title, std::function<void(const JobSnapshot &)> finished)
{
    // The id of the last watched job is kept in m_lastJob.
    m_lastJob = job;
    watchJob(m_engine.jobs(), job, title, window(), std::move(finished));
}

void MediaTabs::showTerminal(const JobTerminal &terminal)
{
    // The same terminal again clears nothing, so its rows survive a repeated update.
    if (terminal == m_terminal)
        return;
    // Another terminal's lists: nothing of the last one stays on show.
    m_terminal = terminal;
    m_media.clear();
    for (MediaPlaylistGrid *grid : {grConfMedia760M, grConfSP760M}) {
        grid->setMediaList({});
        grid->setEntries({});
    }
    fillDeleteGrid({});
    lbMediaTerminal->setText(
        QStringLiteral("Terminal %1 (%2)").arg(m_engine.ks740().ipText(terminal.id), terminal.text()));
}

void MediaTabs::applyMediaList(const JobSnapshot &job)
{
    // A result with a media list replaces it; a failed job without one empties it; any other
    // result keeps the old list, which is pushed to both grids in every case.
    if (job.result.contains(QStringLiteral("media"))) {
        m_media = namesOf(job.result.value(QStringLiteral("media")));
    } else if (job.state == JobState::Failed) {
        m_media.clear(); // no list: the drop-down offers nothing
    }
    for (MediaPlaylistGrid *grid : {grConfMedia760M, grConfSP760M})
        grid->setMediaList(m_media);
}

void MediaTabs::setUpdating(bool isUpdating)
{
    // Both update buttons are disabled during a refresh; PageControl2Change checks them, so
    // changing tabs does not start a second one.
    btUpdate->setEnabled(!isUpdating);
    Atualizar->setEnabled(!isUpdating);
}

void MediaTabs::entered()
{
    JobTerminal terminal;
    QString refusal;
    if (!selectedMediaTerminal(m_engine, &terminal, &refusal))
        return; // entering the page is no request: nothing to tell
    const MediaActions::Submission submission = m_engine.media().mediaList(terminal);
    // A refused request is dropped without a message, as with the terminal check above.
    if (!submission.isAccepted())
        return;
    // The lists are cleared only once the engine has accepted the request.
    showTerminal(terminal);
    watch(submission.job, QStringLiteral("Mídias"), [this](const JobSnapshot &job) {
        if (job.terminal == m_terminal)
            applyMediaList(job);
    });
}

void MediaTabs::btUpdateClick()
{
    JobTerminal terminal;
    if (!takeTerminal(&terminal))
        return;
    const MediaActions::Submission submission = m_engine.media().refresh(terminal);
    if (!submission.isAccepted()) {
        emit message(submission.error);
        return;
    }
    showTerminal(terminal);
    setUpdating(true);
    watch(submission.job, QStringLiteral("Atualizar"), [this](const JobSnapshot &job) {
        // The buttons come back before the terminal check, so a result for a terminal no longer
        // shown still re-enables them.
        setUpdating(false);
        if (job.terminal != m_terminal)
            return;
        applyMediaList(job);
        // A list that arrived replaces the rows, an empty one too; one that did not leaves them.
        if (job.result.contains(QStringLiteral("adverts")))
            grConfMedia760M->setEntries(entriesOf(job.result.value(QStringLiteral("adverts"))));
        if (job.result.contains(QStringLiteral("sensor")))
            grConfSP760M->setEntries(entriesOf(job.result.value(QStringLiteral("sensor"))));
        // A failed job still applies whatever lists it delivered before the error is shown.
        if (job.state == JobState::Failed)
            emit message(job.error);
    });
}

namespace {
QString playlistRefusal(const QList<MediaEntry> &entries, const QString &engineRefusal)
{
    // When the check locates a row, the message names it from 1: index 2, field "time" gives
    // "Linha 3 (time): " and the error; otherwise the engine's text is used.
    if (const auto problem = MediaPlaylist::check(entries); problem && problem->index >= 0)
        return QStringLiteral("Linha %1 (%2): %3").arg(problem->index + 1).arg(problem->field, problem->error);
    return engineRefusal;
}
} // namespace

void MediaTabs::btSaveMediaClick()
{
    // Save needs no terminal: the engine gets only the playlist kind and the rows.
    if (currentIndex() != Adverts && currentIndex() != Sensor)
        return;
    const MediaPlaylist::Kind kind = currentIndex() == Sensor ? MediaPlaylist::Kind::Sensor
                                                              : MediaPlaylist::Kind::Adverts;
    const QList<MediaEntry> entries = activeGrid()->entries();
    const MediaActions::Submission submission = m_engine.media().save(kind, entries);
    if (!submission.isAccepted()) {
        emit message(playlistRefusal(entries, submission.field + QStringLiteral(": ") + submission.error));
        return;
    }
    watch(submission.job, QStringLiteral("Salvar"), [this](const JobSnapshot &job) {
        if (job.state == JobState::Failed)
            emit message(job.error);
    });
}

void MediaTabs::btSendMediaClick()
{
    if (currentIndex() != Adverts && currentIndex() != Sensor)
        return;
    const MediaPlaylist::Kind kind = currentIndex() == Sensor ? MediaPlaylist::Kind::Sensor
                                                              : MediaPlaylist::Kind::Adverts;
    const QList<MediaEntry> entries = activeGrid()->entries();
    // The rows are checked before the terminal, so a bad row is reported even with no terminal
    // selected.
    if (const auto problem = MediaPlaylist::check(entries)) {
        emit message(playlistRefusal(entries, problem->field + QStringLiteral(": ") + problem->error));
        return;
    }
    JobTerminal terminal;
    if (!takeTerminal(&terminal))
        return;
    const MediaActions::Submission submission = m_engine.media().send(terminal, kind, entries);
    if (!submission.isAccepted()) {
        emit message(playlistRefusal(entries, submission.error));
        return;
    }
    watch(submission.job, QStringLiteral("Enviar"), [this](const JobSnapshot &job) {
        if (job.state == JobState::Failed)
            emit message(job.error);
    });
}

void MediaTabs::btDeleteMediaClick() { activeGrid()->deleteCurrentRow(); }

void MediaTabs::fillDeleteGrid(const QStringList &names)
{
    // An empty list leaves no rows; each row is numbered from 1 in column 0.
    grDeleteMedia->setRowCount(static_cast<int>(names.size()));
    for (int row = 0; row < names.size(); ++row) {
        grDeleteMedia->setItem(row, 0, new QTableWidgetItem(QString::number(row + 1)));
        grDeleteMedia->setItem(row, 1, new QTableWidgetItem(names[row]));
    }
}

void MediaTabs::btDelAtualizarClick()
{
    JobTerminal terminal;
    if (!takeTerminal(&terminal))
        return;
    const MediaActions::Submission submission = m_engine.media().mediaList(terminal);
    if (!submission.isAccepted()) {
        emit message(submission.error);
        return;
    }
    showTerminal(terminal);
    // The button stays disabled and the list empty until the job ends.
    btDelAtualizar->setEnabled(false);
    fillDeleteGrid({});
    watch(submission.job, QStringLiteral("Atualizar"), [this](const JobSnapshot &job) {
        btDelAtualizar->setEnabled(true);
        if (job.terminal != m_terminal)
            return;
        applyMediaList(job);
        // The file list is refilled only when the job delivered one.
        if (job.result.contains(QStringLiteral("media")))
            fillDeleteGrid(m_media);
        if (job.state == JobState::Failed)
            emit message(job.error);
    });
}

void MediaTabs::btDeletarLocalMediaClick()
{
    // Without a current row, or with an empty name, nothing is sent.
    const int row = grDeleteMedia->currentRow();
    const QTableWidgetItem *name = row >= 0 ? grDeleteMedia->item(row, 1) : nullptr;
    if (!name || name->text().isEmpty())
        return;
    JobTerminal terminal;
    if (!takeTerminal(&terminal))
        return;
    if (terminal != m_terminal) {
        // The grid shows another terminal's files: a name from it means nothing here.
        emit message(QStringLiteral("Atualizar: the list shows %1").arg(m_terminal.text()));
        return;
    }
    const MediaActions::Submission submission = m_engine.media().deleteMedia(terminal, name->text());
    if (!submission.isAccepted()) {
        emit message(submission.error);
        return;
    }
    watch(submission.job, QStringLiteral("Deletar"), [this](const JobSnapshot &job) {
        if (job.terminal != m_terminal)
            return;
        // The confirmed file leaves by its name, wherever the current row is now.
        const QString deleted = job.result.value(QStringLiteral("deleted")).toString();
        if (!deleted.isEmpty()) {
            QStringList names;
            // Every row with the deleted name is dropped and the rest are renumbered: a, b, c with
            // b deleted gives 1 a, 2 c.
            for (int row = 0; row < grDeleteMedia->rowCount(); ++row)
                if (const QTableWidgetItem *item = grDeleteMedia->item(row, 1); item && item->text() != deleted)
                    names.append(item->text());
            fillDeleteGrid(names);
        }
        applyMediaList(job);
        if (job.state == JobState::Failed)
            emit message(job.error);
    });
}

// The job title is the button's current caption, which may come from the language file.
void MediaTabs::btCleanInternMemClick() { clean(MediaActions::Storage::Internal, btCleanInternMem->text()); }

void MediaTabs::btCleanExternMemClick() { clean(MediaActions::Storage::Card, btCleanExternMem->text()); }

void MediaTabs::clean(MediaActions::Storage storage, const QString &title)
{
    JobTerminal terminal;
    if (!takeTerminal(&terminal))
        return;
    const MediaActions::Submission submission = m_engine.media().clean(terminal, storage);
    if (!submission.isAccepted()) {
        emit message(submission.error);
        return;
    }
    showTerminal(terminal);
    watch(submission.job, title, [this](const JobSnapshot &job) {
        if (job.terminal != m_terminal)
            return;
        applyMediaList(job);
        if (job.result.contains(QStringLiteral("media")))
            fillDeleteGrid(m_media);
        if (job.state == JobState::Failed)
            emit message(job.error);
    });
}

void MediaTabs::placeEditButtons(int tab)
{
    // Delete, Save and Send act on the active playlist: they sit on whichever of the two shows.
    QHBoxLayout *target = m_playlistButtons[tab == Sensor ? 1 : 0];
    QHBoxLayout *other = m_playlistButtons[tab == Sensor ? 0 : 1];
    // Position 1 puts the buttons right after the update button and before the stretch; removing
    // each from both layouts keeps it in only one.
    int position = 1;
    for (QPushButton *edit : {btDeleteMedia, btSaveMedia, btSendMedia}) {
        other->removeWidget(edit);
        target->removeWidget(edit);
        target->insertWidget(position++, edit);
    }
}

void MediaTabs::PageControl2Change(int index)
{
    if (index == Adverts || index == Sensor)
        placeEditButtons(index);
    // The table buttons are requested only for the media tab.
    emit tableButtonsRequested(index == Medias);
    // Entering a playlist tab refreshes both playlists unless its update button is disabled; the
    // delete tab refreshes the stored file list.
    if ((index == Adverts && btUpdate->isEnabled()) || (index == Sensor && Atualizar->isEnabled()))
        btUpdateClick();
    else if (index == Delete && btDelAtualizar->isEnabled())
        btDelAtualizarClick();
}

void MediaTabs::askPicture(MediaPlaylistGrid *grid, int row)
{
    // Deleting the previous dialog also drops the connection to its accepted signal.
    delete m_imageMusic;
    m_imageMusic = new FormImageMusic(MediaPlaylist::pictures(grid->mediaList()), window());
    connect(m_imageMusic, &QDialog::accepted, this, [this, grid, row] {
        // The row may have been deleted while the dialog was open. A picture is appended to the
        // media cell: "song.mp3" becomes "song.mp3 + pic.jpg". The edit is on the media column,
        // which cellChanged ignores.
        if (!m_imageMusic || row >= grid->rowCount() || m_imageMusic->picture().isEmpty())
            return;
        QTableWidgetItem *media = grid->item(row, MediaPlaylistGrid::Media);
        if (media)
            media->setText(media->text() + QStringLiteral(" + ") + m_imageMusic->picture());
    });
    // open() shows the dialog window-modal and returns at once; the result arrives through
    // accepted.
    m_imageMusic->open();
}
