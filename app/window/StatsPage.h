#pragma once

#include "engine/ReportActions.h"
#include "window/Page.h"

#include <QTimer>

#include <memory>

class Engine;
class QAction;
class QChartView;
class QComboBox;
class QDateEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QStackedBarSeries;
class QTableWidget;

// The Statistics page: scans per hour (per day past a week) as stacked bars, one set per terminal,
// each day's busiest products and the barcodes not found, for a range of days and one terminal or
// all. A job reads them; the page fills itself once it is done, so the window never waits.
//
// GUI thread.
class StatsPage : public Page
{
    Q_OBJECT

public:
    static constexpr int kDefaultTop = 5;
    static constexpr int kDaysByHour = 7; // longer ranges are charted per day

    StatsPage(Engine &engine, QWidget *parent);

    // The Report menu's "Statistics" entry, added to the menu.
    static QAction *menuEntry(QMenu *reportMenu);

    void opened() override;
    void btRefreshClick();
    void exportTo(ReportFormat format);
    qint64 refreshJob() const { return m_job; }

    // What the chart shows: its categories and, per terminal, one value per category.
    QStringList categories() const;
    QMap<QString, QList<double>> series() const;

    QDateEdit *dtFrom;
    QDateEdit *dtTo;
    QComboBox *cbTerminal;
    QChartView *chScans;
    QTableWidget *grBusiest;
    QSpinBox *spTop;
    QTableWidget *grNotFound;
    QPushButton *btRefresh;
    QPushButton *btExport;

    // Where an export goes; tests put their own in. Empty: cancelled.
    std::function<QString(const QString &suggestedPath)> chooseFile;

signals:
    void refreshed();

private:
    ReportQuery query() const;
    void poll();
    void fill();

    Engine &m_engine;
    qint64 m_job = 0;
    std::shared_ptr<ReportActions::Statistics> m_result;
    QTimer m_poll;
};
