/*
 * Lets the operator pick a span of days and a terminal group, runs the engine's shown-report job
 * for them and lists the resulting counts in a table. Show and both export buttons go through
 * read, which checks the span and the group, submits the job with an empty path for showing or a
 * chosen file for an export, and watches it. When the job is done fill puts the counts into the
 * grid, and an export also reports its line count and may open the workbook. refreshGroups
 * rebuilds the group list and first runs at construction.
 */
#include "window/ShownReportDialog.h"

#include "engine/AdvertSchedule.h"
#include "engine/Engine.h"
#include "engine/TerminalGroups.h"
#include "window/JobWatch.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

ShownReportDialog::ShownReportDialog(Engine &engine, QWidget *parent) : QDialog(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("ShownReportDialog"));
    setWindowTitle(QStringLiteral("Report of What Was Shown"));
    chooseFile = [this](const QString &suggested) { return QFileDialog::getSaveFileName(this, QString(), suggested); };
    openFile = [](const QString &file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };

    // The default span is seven days counting today: from six days back up to today.
    const QDate today = QDate::currentDate();
    dtFrom = new QDateEdit(today.addDays(-6), this);
    dtFrom->setObjectName(QStringLiteral("dtFrom"));
    dtTo = new QDateEdit(today, this);
    dtTo->setObjectName(QStringLiteral("dtTo"));
    for (QDateEdit *edit : {dtFrom, dtTo}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    cbGroup = new QComboBox(this);
    cbGroup->setObjectName(QStringLiteral("cbGroup"));
    btShow = new QPushButton(QStringLiteral("Show"), this);
    btShow->setObjectName(QStringLiteral("btShow"));
    btExportCsv = new QPushButton(QStringLiteral("Export to CSV"), this);
    btExportCsv->setObjectName(QStringLiteral("btExportCsv"));
    btExportXlsx = new QPushButton(QStringLiteral("Export to Excel"), this);
    btExportXlsx->setObjectName(QStringLiteral("btExportXlsx"));
    grid = new QTableWidget(0, 8, this);
    grid->setObjectName(QStringLiteral("grid"));
    grid->setHorizontalHeaderLabels({QStringLiteral("Day"), QStringLiteral("Terminal"), QStringLiteral("Name"),
                                     QStringLiteral("Kind"), QStringLiteral("Item"), QStringLiteral("Times"),
                                     QStringLiteral("Hours in force"), QStringLiteral("Estimated plays")});
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    // Rows get a fixed height of one text line plus six pixels.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    grid->horizontalHeader()->setStretchLastSection(true);
    lbStatus = new QLabel(this);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));

    auto *span = new QHBoxLayout;
    span->addWidget(new QLabel(QStringLiteral("From"), this));
    span->addWidget(dtFrom);
    span->addWidget(new QLabel(QStringLiteral("To"), this));
    span->addWidget(dtTo);
    span->addWidget(new QLabel(QStringLiteral("Group"), this));
    span->addWidget(cbGroup, 1);
    span->addWidget(btShow);
    auto *exports = new QHBoxLayout;
    exports->addWidget(lbStatus, 1);
    exports->addWidget(btExportCsv);
    exports->addWidget(btExportXlsx);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(span);
    layout->addWidget(grid, 1);
    layout->addLayout(exports);
    resize(860, 480);

    connect(btShow, &QPushButton::clicked, this, [this] { read(QString(), false); });
    // The suggested name carries both days in ISO form and the chosen format's extension; a
    // cancelled save dialog starts no job.
    const auto exportTo = [this](bool isWorkbook) {
        const QString name = QStringLiteral("Report Shown %1 %2.%3")
                                 .arg(dtFrom->date().toString(Qt::ISODate), dtTo->date().toString(Qt::ISODate),
                                      isWorkbook ? QStringLiteral("xlsx") : QStringLiteral("csv"));
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString path = chooseFile(QDir(folder).filePath(name));
        if (!path.isEmpty())
            read(path, isWorkbook);
    };
    connect(btExportCsv, &QPushButton::clicked, this, [exportTo] { exportTo(false); });
    connect(btExportXlsx, &QPushButton::clicked, this, [exportTo] { exportTo(true); });
    refreshGroups();
}

void ShownReportDialog::refreshGroups()
{
    // The choice is remembered by its data, the group name, because clearing the box loses it.
    const QString chosen = cbGroup->currentData().toString();
    cbGroup->clear();
    cbGroup->addItem(QStringLiteral("All terminals"), QString());
    for (const TerminalGroup &group : m_engine.terminalGroups().groups())
        cbGroup->addItem(group.name, group.name);
    // A group that no longer exists gives -1 from findData, which std::max turns into index 0, the
    // All terminals entry.
    cbGroup->setCurrentIndex(std::max(0, cbGroup->findData(chosen)));
}

void ShownReportDialog::read(const QString &path, bool isWorkbook)
{
    // A span running backwards is refused before any job; equal days make a one-day report.
    if (dtTo->date() < dtFrom->date()) {
        emit message(QStringLiteral("The report's last day comes before its first."));
        return;
    }
    AdvertSchedule::ReportRequest request{dtFrom->date(), dtTo->date(), std::nullopt, path, isWorkbook};
    // Empty item data stands for every terminal and leaves request.group unset; otherwise the
    // group is looked up again, since it may have gone after the list was filled, and the list is
    // rebuilt when it has.
    if (const QString name = cbGroup->currentData().toString(); !name.isEmpty()) {
        const TerminalGroup *group = m_engine.terminalGroups().find(name);
        if (!group) {
            emit message(QStringLiteral("There is no group %1 any more.").arg(name));
            refreshGroups();
            return;
        }
        request.group = *group;
    }
    // The job fills this shared vector; the callback holds its own reference, so the counts live
    // until they are shown.
    auto counts = std::make_shared<std::vector<ShownLog::Count>>();
    m_lastJob = m_engine.advertSchedule().submitReport(request, counts);
    // A job number of 0 means the engine took no report, which the message reports as the shown
    // log not being recorded.
    if (m_lastJob == 0) {
        emit message(QStringLiteral("The proof of what was shown is not recorded."));
        return;
    }
    lbStatus->setText(QStringLiteral("Reading..."));
    watchJob(m_engine.jobs(), m_lastJob, windowTitle(), this, [this, counts, path, isWorkbook](const JobSnapshot &job) {
        // Cancelled leaves Cancelled in the status, any other unfinished end clears it, and a
        // failure also shows the job's error.
        if (job.state != JobState::Done) {
            lbStatus->setText(job.state == JobState::Cancelled ? QStringLiteral("Cancelled") : QString());
            if (job.state == JobState::Failed)
                emit message(job.error);
            return;
        }
        // An export fills the grid as well, from the same counts, up to the line cap.
        fill(*counts);
        if (path.isEmpty())
            return;
        lbStatus->setText(QStringLiteral("%1 lines exported to %2").arg(counts->size()).arg(path));
        // Only a workbook is opened after an export; a CSV is just reported in the status.
        if (isWorkbook && !openFile(path))
            emit message(QStringLiteral("The workbook could not be opened: %1").arg(path));
    });
}

void ShownReportDialog::fill(const std::vector<ShownLog::Count> &counts)
{
    // Repaints are held off while the items are set and turned back on once the whole table is
    // filled.
    grid->setUpdatesEnabled(false);
    // A year of a big shop is more than a table shows well: the exports hold every line.
    grid->setRowCount(static_cast<int>(std::min(counts.size(), kMaxShownLines)));
    // With 25000 counts the grid gets 10000 rows and the status reads "The first 10000 of 25000
    // lines; export them for all".
    for (int row = 0; row < grid->rowCount(); ++row) {
        const ShownLog::Count &count = counts[static_cast<std::size_t>(row)];
        // Hours in force keep two decimals; estimated plays are rounded to whole numbers and left
        // blank when the count has none.
        const QStringList cells{count.day,
                                count.terminal,
                                count.name,
                                count.kind,
                                count.item,
                                QString::number(count.times),
                                QString::number(count.hoursInForce, 'f', 2),
                                count.estimatedPlays ? QString::number(*count.estimatedPlays, 'f', 0) : QString()};
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            // Columns 5 to 7 hold the numbers and are right-aligned.
            if (column >= 5)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->setItem(row, column, item);
        }
    }
    grid->setUpdatesEnabled(true);
    lbStatus->setText(
        counts.size() > kMaxShownLines
            ? QStringLiteral("The first %1 of %2 lines; export them for all").arg(kMaxShownLines).arg(counts.size())
            : QStringLiteral("%1 lines").arg(counts.size()));
}
