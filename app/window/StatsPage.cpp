/*
 * Shows scan statistics for a date range and a terminal: a stacked bar chart of scans per
 * terminal, a table of the busiest products and a table of codes not found. btRefreshClick submits
 * a statistics job for the page's query and starts a timer; poll reads the job's snapshot until it
 * has finished, then fill builds the chart and tables from the shared result and emits refreshed.
 * Export submits a most-searched report for the same query under a job dialog, and categories and
 * series read the chart back.
 */
#include "window/StatsPage.h"

#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "reports/LogTime.h"
#include "window/JobDialog.h"

#include <QAction>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedBarSeries>
#include <QStandardPaths>
#include <QTableWidget>
#include <QValueAxis>

#include <map>

namespace {

// Makes a read-only table with one column per caption and no row header.
QTableWidget *grid(QWidget *parent, const char *name, const QStringList &captions)
{
    auto *table = new QTableWidget(0, static_cast<int>(captions.size()), parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setHorizontalHeaderLabels(captions);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

void fillGrid(QTableWidget *table, const ReportTable &report)
{
    table->setRowCount(static_cast<int>(report.rows.size()));
    // Cells are set only where both the table and the row have that column, so a short row leaves
    // its last cells empty and extra values are dropped.
    for (int row = 0; row < static_cast<int>(report.rows.size()); ++row)
        for (int column = 0; column < table->columnCount() && column < report.rows[row].size(); ++column)
            table->setItem(row, column, new QTableWidgetItem(Reports::displayText(report.rows[row][column])));
}

} // namespace

StatsPage::StatsPage(Engine &engine, QWidget *parent)
    : Page("gbStats", QStringLiteral("Statistics"), parent), m_engine(engine)
{
    dtTo = new QDateEdit(QDate::currentDate(), this);
    dtTo->setObjectName(QStringLiteral("dtTo"));
    // The default range covers kDaysByHour days counting today, one day short of the span at which
    // fill switches from hours to days, so the first chart is by hour.
    dtFrom = new QDateEdit(QDate::currentDate().addDays(-(kDaysByHour - 1)), this);
    dtFrom->setObjectName(QStringLiteral("dtFrom"));
    for (QDateEdit *edit : {dtFrom, dtTo}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    }
    cbTerminal = new QComboBox(this);
    cbTerminal->setObjectName(QStringLiteral("cbTerminal"));
    // The All entry carries empty data, which query passes on as the terminal; fill adds the
    // terminals as they appear.
    cbTerminal->addItem(QStringLiteral("All"), QString());
    chScans = new QChartView(new QChart, this);
    chScans->setObjectName(QStringLiteral("chScans"));
    chScans->setMinimumHeight(200);
    spTop = new QSpinBox(this);
    spTop->setObjectName(QStringLiteral("spTop"));
    // The top count accepts 1 to 1000 products per day.
    spTop->setRange(1, 1000);
    spTop->setValue(kDefaultTop);
    grBusiest = grid(
        this, "grBusiest",
        {QStringLiteral("Date"), QStringLiteral("Product"), QStringLiteral("BarCode"), QStringLiteral("Cont")});
    grNotFound = grid(this, "grNotFound",
                      {QStringLiteral("BarCode"), QStringLiteral("Scans"), QStringLiteral("Terminals"),
                       QStringLiteral("First"), QStringLiteral("Last")});
    btRefresh = new QPushButton(QStringLiteral("Refresh"), this);
    btRefresh->setObjectName(QStringLiteral("btRefresh"));
    btExport = new QPushButton(QStringLiteral("Export"), this);
    btExport->setObjectName(QStringLiteral("btExport"));
    auto *formats = new QMenu(btExport);
    for (ReportFormat format : {ReportFormat::Csv, ReportFormat::Xlsx, ReportFormat::Pdf, ReportFormat::Html})
        connect(formats->addAction(formatName(format).toUpper()), &QAction::triggered, this,
                [this, format] { exportTo(format); });
    btExport->setMenu(formats);

    auto *layout = new QGridLayout(this);
    auto *filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("From"), this));
    filters->addWidget(dtFrom);
    filters->addWidget(new QLabel(QStringLiteral("To"), this));
    filters->addWidget(dtTo);
    filters->addWidget(new QLabel(QStringLiteral("Terminal"), this));
    filters->addWidget(cbTerminal);
    filters->addStretch();
    filters->addWidget(btRefresh);
    filters->addWidget(btExport);
    layout->addLayout(filters, 0, 0, 1, 2);
    layout->addWidget(chScans, 1, 0, 1, 2);
    auto *busiestTop = new QHBoxLayout;
    busiestTop->addWidget(new QLabel(QStringLiteral("Busiest products per day, top"), this));
    busiestTop->addWidget(spTop);
    busiestTop->addStretch();
    layout->addLayout(busiestTop, 2, 0);
    layout->addWidget(new QLabel(QStringLiteral("Not found"), this), 2, 1);
    layout->addWidget(grBusiest, 3, 0);
    layout->addWidget(grNotFound, 3, 1);

    chooseFile = [this](const QString &suggested) { return QFileDialog::getSaveFileName(this, QString(), suggested); };
    // The job is polled at the job dialog's refresh interval.
    m_poll.setInterval(JobDialog::kRefreshIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &StatsPage::poll);
    connect(btRefresh, &QPushButton::clicked, this, &StatsPage::btRefreshClick);
}

QAction *StatsPage::menuEntry(QMenu *reportMenu)
{
    auto *entry = new QAction(QStringLiteral("Statistics"), reportMenu);
    entry->setObjectName(QStringLiteral("Statistics1"));
    reportMenu->addAction(entry);
    return entry;
}

// Opening the page reads the statistics afresh.
void StatsPage::opened() { btRefreshClick(); }

ReportQuery StatsPage::query() const
{
    ReportQuery query;
    // The query covers whole days: from midnight of the first day to the last millisecond of the
    // last.
    query.from = LogTime::at(dtFrom->date(), QTime(0, 0));
    query.to = LogTime::at(dtTo->date(), QTime(23, 59, 59, 999));
    query.top = spTop->value();
    query.ip = cbTerminal->currentData().toString();
    return query;
}

void StatsPage::btRefreshClick()
{
    // A reversed range is refused before any job; equal days read a single day.
    if (dtFrom->date() > dtTo->date()) {
        emit message(QStringLiteral("The first day comes after the last."));
        return;
    }
    auto result = std::make_shared<ReportActions::Statistics>();
    qint64 job = 0;
    const ReportActions::Refusal refusal = m_engine.reportActions().submitStatistics(query(), result, &job);
    if (refusal.isRefused()) {
        emit message(refusal.error);
        return;
    }
    // The job and its result are kept for poll; Refresh stays disabled until the job ends, so a
    // second click cannot replace them while the job runs.
    m_job = job;
    m_result = result;
    btRefresh->setEnabled(false);
    m_poll.start();
}

void StatsPage::poll()
{
    // A missing snapshot ends polling as a failure with a fixed message; an unfinished job waits
    // for the next tick.
    const std::optional<JobSnapshot> job = m_engine.jobs().snapshot(m_job);
    if (job && !job->isFinished())
        return;
    m_poll.stop();
    btRefresh->setEnabled(true);
    if (!job || job->state != JobState::Done) {
        emit message(job ? job->error : QStringLiteral("The statistics could not be read."));
        return;
    }
    fill();
    emit refreshed();
}

QStringList StatsPage::categories() const
{
    // Empty until a result exists and the chart has a series with a category axis along the
    // bottom.
    auto *series = m_result ? chScans->chart()->series().value(0) : nullptr;
    auto *axis = series ? qobject_cast<QBarCategoryAxis *>(chScans->chart()->axes(Qt::Horizontal).value(0)) : nullptr;
    return axis ? axis->categories() : QStringList();
}

QMap<QString, QList<double>> StatsPage::series() const
{
    QMap<QString, QList<double>> sets;
    // Each bar set is keyed by its label, the terminal, with one value per category.
    for (QAbstractSeries *series : chScans->chart()->series())
        if (auto *bars = qobject_cast<QStackedBarSeries *>(series))
            for (QBarSet *set : bars->barSets()) {
                QList<double> values;
                for (int i = 0; i < set->count(); ++i)
                    values << set->at(i);
                sets.insert(set->label(), values);
            }
    return sets;
}

void StatsPage::fill()
{
    // When the days lie kDaysByHour or more apart the chart groups by day, taking the first ten
    // characters of each hour's text.
    const bool byDay = dtFrom->date().daysTo(dtTo->date()) >= kDaysByHour;
    // Hours (or days) in order, and per terminal its scans in each.
    std::map<QString, std::map<QString, double>> byTerminal;
    std::map<QString, int> categoryIndex;
    // Rows are read as hour, terminal and scan count; the std::maps keep categories and terminals
    // sorted by text, and in the day view the hours of one day add up.
    for (const QVariantList &row : m_result->scansPerHour.rows) {
        const QString hour = row.value(0).toString();
        const QString category = byDay ? hour.left(10) : hour;
        categoryIndex.emplace(category, 0);
        byTerminal[row.value(1).toString()][category] += row.value(2).toDouble();
    }
    QStringList categories;
    // Indexes are given after every row is read, in sorted order: rows (h2, A, 1), (h1, A, 3) and
    // (h1, B, 2) give categories h1 and h2, with A at 3 and 1 and B at 2 and 0.
    for (auto &[category, index] : categoryIndex) {
        index = static_cast<int>(categories.size());
        categories << category;
    }
    QChart *chart = chScans->chart();
    // The old series and axes are removed first, so a refresh does not stack a second chart over
    // the last.
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis);
    auto *bars = new QStackedBarSeries;
    for (const auto &[ip, counts] : byTerminal) {
        auto *set = new QBarSet(ip);
        // A category in which a terminal has no scans stays 0, so every set has one value per
        // category.
        QList<double> values(categories.size(), 0);
        for (const auto &[category, scans] : counts)
            values[categoryIndex[category]] = scans;
        set->append(values);
        bars->append(set);
    }
    chart->addSeries(bars);
    auto *x = new QBarCategoryAxis;
    x->append(categories);
    chart->addAxis(x, Qt::AlignBottom);
    bars->attachAxis(x);
    auto *y = new QValueAxis;
    // The count axis labels whole numbers.
    y->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(y, Qt::AlignLeft);
    bars->attachAxis(y);

    // The terminal choice keeps what it was; terminals seen in the range join it.
    const QString chosen = cbTerminal->currentData().toString();
    for (const auto &[ip, counts] : byTerminal)
        if (cbTerminal->findData(ip) < 0)
            cbTerminal->addItem(ip, ip);
    // A choice that is no longer found gives -1 and falls back to All; fill only adds terminals
    // and removes none.
    cbTerminal->setCurrentIndex(qMax(0, cbTerminal->findData(chosen)));

    fillGrid(grBusiest, m_result->busiest);
    fillGrid(grNotFound, m_result->notFound);
}

void StatsPage::exportTo(ReportFormat format)
{
    // The busiest products of the range shown, as the page lists them.
    ReportQuery busiest = query();
    // The page's range, top count and terminal carry over; only the kind changes.
    busiest.kind = ReportKind::MostSearched;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = chooseFile(QDir(folder).filePath(reportFileName(Reports::layout(busiest.kind), format)));
    if (path.isEmpty())
        return;
    qint64 job = 0;
    const ReportActions::Refusal refusal = m_engine.reportActions().submitExport(busiest, format, path, &job);
    if (refusal.isRefused()) {
        emit message(refusal.error);
        return;
    }
    auto *dialog = new JobDialog(m_engine.jobs(), job, QStringLiteral("Export to %1").arg(formatName(format).toUpper()),
                                 this);
    // The dialog deletes itself when closed; the page keeps no job number for exports.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
