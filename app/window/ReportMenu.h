#pragma once

#include "reports/ReportWriters.h"
#include "reports/Reports.h"

#include <QDialog>
#include <QObject>
#include <QString>

#include <functional>

class Engine;
class MainMenus;
class QAction;
class SettingsRepository;
class ShownReportDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The HTML export window: the folder the report goes into and the Export button. Stays open after
// an export, as before.
class TfrmExHtml : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmExHtml(QWidget *parent);
    QLabel *Label1;
    QLineEdit *Edit1;
    QPushButton *btFolder;
    QPushButton *btExportHTML;

signals:
    void exportRequested(const QString &folder);
};

// The Report menu's entries: their conditions and messages, the preview, and the exports as jobs
// under a window-modal progress dialog. Clear Report stays with the password prompt.
//
// GUI thread.
class ReportMenu : public QObject
{
    Q_OBJECT

public:
    // A preview past this many pages is offered as PDF or a date range instead.
    static constexpr int kMaxPreviewPages = 1000;

    ReportMenu(Engine &engine, MainMenus &menus, QWidget *window);

    // What the entries do besides showing a message; tests put their own in.
    std::function<QString(const QString &suggestedPath)> chooseFile; // empty: the operator cancelled
    std::function<void(const ReportTable &table)> preview;
    std::function<bool(const QString &file)> openFile; // the desktop's program

    QAction *ExportCsv1;
    QAction *ExportPdf1;
    QAction *ExportCsv2;
    QAction *ExportPdf2;
    QAction *NotFound1;
    QAction *Shown1; // the proof of what was shown
    TfrmExHtml *frmExHtml;
    ShownReportDialog *shownReport = nullptr; // made when first opened

    qint64 lastJob() const { return m_lastJob; }

    void View1Click();
    void ExporttoExcel1Click();
    void Expor1Click();
    void View2Click();
    void ExporttoExcel3Click();
    void ExporttoExcel2Click();
    void exportTo(ReportKind kind, ReportFormat format);
    void NotFound1Click();
    void Shown1Click();

signals:
    void message(const QString &text);

private:
    bool hasAlias() const;
    bool hasLog() const;
    QString text(int slot) const;
    void view(ReportKind kind);
    void startJob(ReportKind kind, ReportFormat format, const QString &path);
    void exportHtml(const QString &folder);
    void showHtmlWindow();
    SettingsRepository settingsFile() const;

    Engine &m_engine;
    QWidget *m_window;
    ReportKind m_htmlKind = ReportKind::General;
    qint64 m_lastJob = 0;
};
