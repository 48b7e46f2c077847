#pragma once

#include "window/Page.h"

class AdvertMediaGrid;
class Engine;
class MediaTabs;
class QGroupBox;
class QPushButton;
class QTabWidget;
class QTableView;

// The advert lists: one tab per terminal family (KV740, KV750 / KV760, KV760-M), each with its
// string grid and data grid. TablePages binds the grids. Each tab's Send sends the stored list to the
// selected terminal as a job (window-modal progress with Cancel); a refusal shows its reason.
class AdvertPage : public Page
{
    Q_OBJECT

public:
    AdvertPage(Engine &engine, QWidget *parent);

    TableButtons tableButtonsWhenOpened() const override { return TableButtons::Shown; }
    void opened() override;
    // The KV740 and KV750 tabs' grids; the media tab has none.
    std::optional<TablePages::Page> tableGrid() const override;
    // The KV760-M page was shown: its grid opens on the advert table, or the operator is told why not.
    void enteredMediaPage();
    // Add and Choose Image on the "Mídias" tab act on dbgAdv760; false on any other tab.
    bool addMediaRow();
    bool chooseMediaFile();

    QTabWidget *PageControl1;
    QGroupBox *gbAdv740;
    QGroupBox *gbAdv750;
    QGroupBox *gbAdv760;
    QTableView *sgAdv740;
    QTableView *grAdv740;
    QTableView *sgAdv750;
    QTableView *grAdv750;
    QPushButton *btSend740;
    QPushButton *btSend750;
    QPushButton *btSend760M;
    // The KV760-M rows ('KV760' view of the advert table) on the "Mídias" tab.
    AdvertMediaGrid *dbgAdv760;
    // The KV760-M tab's own tabs: "Mídias", "Propaganda", "Sensor de Presença", "Deletar Mídias".
    MediaTabs *PageControl2;

signals:
    // A KV760-M media upload started (true) or ended (false).
    void mediaUploadRunning(bool isRunning);

private:
    void send(int tab);

    Engine &m_engine;
};
