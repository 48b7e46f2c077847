#pragma once

#include "engine/Job.h"
#include "engine/MediaActions.h"

#include <QStringList>
#include <QTabWidget>

class Engine;
class FormImageMusic;
class MediaPlaylistGrid;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableWidget;

// The selected terminal when it is a KV760-M; otherwise a message names the model wanted.
bool selectedMediaTerminal(Engine &engine, JobTerminal *terminal, QString *message);

// The KV760-M advert page's tab control PageControl2: "Mídias" (the media upload, built by the
// advert page), "Propaganda" and "Sensor de Presença" (the two playlists) and "Deletar Mídias" (the
// files stored on the terminal). Every action is a job shown in its progress dialog; the page
// names the terminal its grids show and ignores results of any other.
//
// GUI thread.
class MediaTabs : public QTabWidget
{
    Q_OBJECT

public:
    enum Tab { Medias = 0, Adverts = 1, Sensor = 2, Delete = 3 };

    // mediasTab: the content of the "Mídias" tab.
    MediaTabs(Engine &engine, QWidget *mediasTab, QWidget *parent);

    // The KV760-M page was entered: the drop-down gets the terminal's media list.
    void entered();

    void btUpdateClick();
    void btSaveMediaClick();
    void btSendMediaClick();
    void btDeleteMediaClick();
    void btDelAtualizarClick();
    void btDeletarLocalMediaClick();
    void btCleanInternMemClick();
    void btCleanExternMemClick();
    void PageControl2Change(int index);

    // The terminal the grids show; none before the first refresh.
    JobTerminal shownTerminal() const { return m_terminal; }
    // The last job an action started (tests follow it).
    qint64 lastJob() const { return m_lastJob; }
    FormImageMusic *imageMusicForm() const { return m_imageMusic; }

    MediaPlaylistGrid *grConfMedia760M;
    MediaPlaylistGrid *grConfSP760M;
    QTableWidget *grDeleteMedia;
    QPushButton *btUpdate, *Atualizar, *btSaveMedia, *btSendMedia, *btDeleteMedia;
    QPushButton *btDelAtualizar, *btDeletarLocalMedia, *btCleanInternMem, *btCleanExternMem;
    QLabel *lbMediaTerminal;

signals:
    void message(const QString &text);
    // "Mídias" shows the table-editor buttons, the other tabs hide them.
    void tableButtonsRequested(bool isVisible);

private:
    MediaPlaylistGrid *activeGrid() const;
    bool takeTerminal(JobTerminal *terminal);
    void watch(qint64 job, const QString &title, std::function<void(const JobSnapshot &)> finished);
    void showTerminal(const JobTerminal &terminal);
    void applyMediaList(const JobSnapshot &job);
    void fillDeleteGrid(const QStringList &names);
    // Empties the internal memory or the card, then shows the list left.
    void clean(MediaActions::Storage storage, const QString &title);
    void askPicture(MediaPlaylistGrid *grid, int row);
    void setUpdating(bool isUpdating);
    void placeEditButtons(int tab);

    Engine &m_engine;
    JobTerminal m_terminal;
    QStringList m_media;
    qint64 m_lastJob = 0;
    FormImageMusic *m_imageMusic = nullptr;
    QHBoxLayout *m_playlistButtons[2] = {}; // the button rows of "Propaganda" and "Sensor de Presença"
};
