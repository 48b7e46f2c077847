#pragma once

#include "engine/ShownLog.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class Engine;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;

// The Report menu's proof of what was shown: a span of days and a group (or every terminal), read
// by the engine's report job under its progress dialog, shown as a table (per day, terminal and
// item: times, hours in force, estimated plays) and exported to CSV or a workbook by the same job.
//
// GUI thread.
class ShownReportDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr std::size_t kMaxShownLines = 10000;

    ShownReportDialog(Engine &engine, QWidget *parent);

    // The file an export goes to; empty when the operator cancelled. Tests put their own in.
    std::function<QString(const QString &suggestedPath)> chooseFile;
    std::function<bool(const QString &file)> openFile; // the workbook, in the desktop's program

    QDateEdit *dtFrom;
    QDateEdit *dtTo;
    QComboBox *cbGroup; // "All terminals" first, then the groups
    QPushButton *btShow;
    QPushButton *btExportCsv;
    QPushButton *btExportXlsx;
    QTableWidget *grid;
    QLabel *lbStatus;

    // Lists the groups again (they change through the API); keeps the one chosen when it is still there.
    void refreshGroups();
    qint64 lastJob() const { return m_lastJob; }

signals:
    void message(const QString &text);

private:
    void read(const QString &path, bool isWorkbook);
    void fill(const std::vector<ShownLog::Count> &counts);

    Engine &m_engine;
    qint64 m_lastJob = 0;
};
