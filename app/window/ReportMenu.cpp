/*
 * Adds the report entries to the main menus, checks each entry's conditions and turns it into a
 * report job run by the engine. Viewing reads rows into a shared table on a job and previews them
 * once the job is done; exports go through startJob, whose watched job opens a finished workbook
 * or reports a failure. HTML exports go through the TfrmExHtml window, which keeps its folder in
 * the settings file, and use m_htmlKind as set by the entry that opened it. chooseFile, preview
 * and openFile hold the desktop dialogs by default and can be replaced.
 */
#include "window/ReportMenu.h"

#include "core/LanguageTable.h"
#include "core/SettingsRepository.h"
#include "engine/Engine.h"
#include "engine/ReportActions.h"
#include "window/JobWatch.h"
#include "window/MainMenus.h"
#include "window/ShownReportDialog.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

// The folder box starts at the user's documents folder; showHtmlWindow puts the kept folder in
// instead when one is stored. Export only emits exportRequested with the box's text and leaves the
// window open.
TfrmExHtml::TfrmExHtml(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfrmExHtml"));
    setWindowTitle(QStringLiteral("Export to HTML"));
    Label1 = new QLabel(QStringLiteral("Save in :"), this);
    Edit1 = new QLineEdit(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    btFolder = new QPushButton(QStringLiteral("..."), this);
    btExportHTML = new QPushButton(QStringLiteral("Export"), this);
    btExportHTML->setObjectName(QStringLiteral("btExportHTML"));
    auto *row = new QHBoxLayout;
    row->addWidget(Edit1, 1);
    row->addWidget(btFolder);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(row);
    layout->addWidget(btExportHTML, 0, Qt::AlignRight);
    connect(btFolder, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, Label1->text(), Edit1->text());
        // A cancelled folder dialog returns an empty string, so the folder shown before stays.
        if (!folder.isEmpty())
            Edit1->setText(folder);
    });
    connect(btExportHTML, &QPushButton::clicked, this, [this] { emit exportRequested(Edit1->text()); });
}

ReportMenu::ReportMenu(Engine &engine, MainMenus &menus, QWidget *window)
    : QObject(window), m_engine(engine), m_window(window)
{
    frmExHtml = new TfrmExHtml(window);
    chooseFile = [this](const QString &suggested) {
        return QFileDialog::getSaveFileName(m_window, QString(), suggested);
    };
    // The preview paints every row through ReportPainter whenever a page is requested; capturing
    // the table by reference holds because exec blocks until the dialog closes, so the table
    // outlives every paint request.
    preview = [this](const ReportTable &table) {
        QPrinter printer(QPrinter::HighResolution);
        QPrintPreviewDialog dialog(&printer, m_window);
        dialog.setWindowTitle(table.reportTitle);
        connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&table](QPrinter *device) {
            ReportPainter painter(*device, table, QString());
            QString error;
            // If the painter cannot begin, the preview stays blank; the error text is not shown.
            if (!painter.begin(&error))
                return;
            for (const QVariantList &row : table.rows)
                painter.row(row);
            painter.finish();
        });
        dialog.exec();
    };
    openFile = [](const QString &file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };

    // Each new action is owned by its menu and appended at its end.
    auto add = [](QMenu *menu, const char *name, const QString &caption) {
        auto *action = new QAction(caption, menu);
        action->setObjectName(QString::fromLatin1(name));
        menu->addAction(action);
        return action;
    };
    ExportCsv1 = add(menus.General1, "ExportCsv1", QStringLiteral("Export to CSV"));
    ExportPdf1 = add(menus.General1, "ExportPdf1", QStringLiteral("Export to PDF"));
    ExportCsv2 = add(menus.SearchedProduct1, "ExportCsv2", QStringLiteral("Export to CSV"));
    ExportPdf2 = add(menus.SearchedProduct1, "ExportPdf2", QStringLiteral("Export to PDF"));
    NotFound1 = new QAction(QStringLiteral("Not Found"), menus.Relatory1);
    NotFound1->setObjectName(QStringLiteral("NotFound1"));
    // insertAction puts both new entries just above Clear Report, Not Found first and What Was
    // Shown after it.
    menus.Relatory1->insertAction(menus.ClearReport1, NotFound1);
    Shown1 = new QAction(QStringLiteral("What Was Shown..."), menus.Relatory1);
    Shown1->setObjectName(QStringLiteral("Shown1"));
    menus.Relatory1->insertAction(menus.ClearReport1, Shown1);

    connect(menus.View1, &QAction::triggered, this, &ReportMenu::View1Click);
    connect(menus.ExporttoExcel1, &QAction::triggered, this, &ReportMenu::ExporttoExcel1Click);
    connect(menus.Expor1, &QAction::triggered, this, &ReportMenu::Expor1Click);
    connect(menus.View2, &QAction::triggered, this, &ReportMenu::View2Click);
    connect(menus.ExporttoExcel3, &QAction::triggered, this, &ReportMenu::ExporttoExcel3Click);
    connect(menus.ExporttoExcel2, &QAction::triggered, this, &ReportMenu::ExporttoExcel2Click);
    connect(ExportCsv1, &QAction::triggered, this, [this] { exportTo(ReportKind::General, ReportFormat::Csv); });
    connect(ExportPdf1, &QAction::triggered, this, [this] { exportTo(ReportKind::General, ReportFormat::Pdf); });
    connect(ExportCsv2, &QAction::triggered, this, [this] { exportTo(ReportKind::MostSearched, ReportFormat::Csv); });
    connect(ExportPdf2, &QAction::triggered, this, [this] { exportTo(ReportKind::MostSearched, ReportFormat::Pdf); });
    connect(NotFound1, &QAction::triggered, this, &ReportMenu::NotFound1Click);
    connect(Shown1, &QAction::triggered, this, &ReportMenu::Shown1Click);
    connect(frmExHtml, &TfrmExHtml::exportRequested, this, &ReportMenu::exportHtml);
}

bool ReportMenu::hasAlias() const { return !m_engine.settings().Alias.isEmpty(); }
bool ReportMenu::hasLog() const { return m_engine.settings().ckHabLog; }
QString ReportMenu::text(int slot) const { return m_engine.language().message(slot); }

// Submits a read of the report into a table shared with the job; a refusal shows the acao message
// rather than the refusal's own text.
void ReportMenu::view(ReportKind kind)
{
    auto table = std::make_shared<ReportTable>();
    qint64 job = 0;
    const ReportActions::Refusal refusal = m_engine.reportActions().submitRead(ReportQuery{kind}, table, &job);
    if (refusal.isRefused()) {
        emit message(text(static_cast<int>(LanguageTable::MessageSlot::acao)));
        return;
    }
    // Read on a worker under its progress dialog; the preview opens once the rows are in.
    watchJob(m_engine.jobs(), job, Reports::layout(kind).reportTitle, m_window, [this, table](const JobSnapshot &read) {
        // A cancelled read ends silently; only a failure shows the job's error.
        if (read.state != JobState::Done) {
            if (read.state == JobState::Failed)
                emit message(read.error);
            return;
        }
        // The row count gives the page count; anything above kMaxPreviewPages (1000) is refused
        // with advice, so 1000 pages still preview and 1001 do not.
        const qint64 pages = ReportPainter::pagesFor(static_cast<qint64>(table->rows.size()));
        if (pages > kMaxPreviewPages) {
            emit message(QStringLiteral("The report has %1 pages, too many to preview: export it to PDF, or choose a "
                                        "date range on the Statistics page or through the service.")
                             .arg(pages));
            return;
        }
        preview(*table);
    });
}

// Every view entry first needs a database alias in the settings; without one the acao message is
// shown and no job starts.
void ReportMenu::View1Click()
{
    if (!hasAlias()) {
        emit message(text(static_cast<int>(LanguageTable::MessageSlot::acao)));
        return;
    }
    view(ReportKind::General);
}

void ReportMenu::View2Click()
{
    if (!hasAlias()) {
        emit message(text(static_cast<int>(LanguageTable::MessageSlot::acao)));
        return;
    }
    view(ReportKind::MostSearched);
}

void ReportMenu::NotFound1Click()
{
    if (!hasAlias()) {
        emit message(text(static_cast<int>(LanguageTable::MessageSlot::acao)));
        return;
    }
    view(ReportKind::NotFound);
}

void ReportMenu::Shown1Click()
{
    if (!hasAlias()) {
        emit message(text(static_cast<int>(LanguageTable::MessageSlot::acao)));
        return;
    }
    // The dialog is made once and reused, so its dates and group stay between openings; its groups
    // are listed again on each opening because they can change meanwhile.
    if (!shownReport) {
        shownReport = new ShownReportDialog(m_engine, m_window);
        connect(shownReport, &ShownReportDialog::message, this, &ReportMenu::message);
    }
    shownReport->refreshGroups();
    shownReport->show();
    shownReport->raise();
}

// This entry needs only the log setting here and does nothing, with no message, when it is off;
// the alias check follows in exportTo.
void ReportMenu::ExporttoExcel1Click()
{
    if (!hasLog())
        return;
    exportTo(ReportKind::General, ReportFormat::Xlsx);
}

void ReportMenu::ExporttoExcel3Click()
{
    if (!hasAlias()) {
        emit message(text(static_cast<int>(LanguageTable::MessageSlot::acao)));
        return;
    }
    if (!hasLog())
        return;
    exportTo(ReportKind::MostSearched, ReportFormat::Xlsx);
}

void ReportMenu::Expor1Click()
{
    if (!hasAlias()) {
        emit message(text(static_cast<int>(LanguageTable::MessageSlot::acao)));
        return;
    }
    // Both HTML entries only record which report to write and show the window; the export starts
    // when that window's Export button is pressed.
    m_htmlKind = ReportKind::General;
    showHtmlWindow();
}

void ReportMenu::ExporttoExcel2Click()
{
    if (!hasAlias()) {
        emit message(text(static_cast<int>(LanguageTable::MessageSlot::acao)));
        return;
    }
    m_htmlKind = ReportKind::MostSearched;
    showHtmlWindow();
}

SettingsRepository ReportMenu::settingsFile() const { return SettingsRepository(m_engine.dataDir()); }

void ReportMenu::showHtmlWindow()
{
    const QString kept = settingsFile().reportFolder();
    if (!kept.isEmpty())
        frmExHtml->Edit1->setText(kept);
    frmExHtml->show();
}

void ReportMenu::exportHtml(const QString &folder)
{
    // The next HTML export starts in the same folder, also after a restart.
    const SettingsOutcome kept = settingsFile().saveReportFolder(folder);
    // A folder that cannot be kept is reported, but the export still goes ahead into it.
    if (!kept.ok())
        emit message(kept.error);
    // The file name comes from the report's layout and the HTML format, joined to the chosen
    // folder.
    const QString path = QDir(folder).filePath(reportFileName(Reports::layout(m_htmlKind), ReportFormat::Html));
    startJob(m_htmlKind, ReportFormat::Html, path);
}

void ReportMenu::exportTo(ReportKind kind, ReportFormat format)
{
    if (!hasAlias()) {
        emit message(text(static_cast<int>(LanguageTable::MessageSlot::acao)));
        return;
    }
    // The Excel notice is shown before the save dialog, so it also appears when that dialog is
    // then cancelled.
    if (format == ReportFormat::Xlsx)
        emit message(text(static_cast<int>(LanguageTable::MessageSlot::exportexcel)));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The suggested file sits in the documents folder; an empty answer means the operator
    // cancelled and no job starts.
    const QString path = chooseFile(QDir(folder).filePath(reportFileName(Reports::layout(kind), format)));
    if (path.isEmpty())
        return;
    startJob(kind, format, path);
}

void ReportMenu::startJob(ReportKind kind, ReportFormat format, const QString &path)
{
    qint64 job = 0;
    const ReportActions::Refusal refusal = m_engine.reportActions().submitExport(ReportQuery{kind}, format, path, &job);
    if (refusal.isRefused()) {
        emit message(refusal.error);
        return;
    }
    // Only an accepted job becomes lastJob; a refused one leaves the earlier number in place.
    m_lastJob = job;
    watchJob(m_engine.jobs(), job, QStringLiteral("Export to %1").arg(formatName(format).toUpper()), m_window,
             [this, format, path](const JobSnapshot &done) {
                 // Only a finished workbook is opened; CSV, PDF and HTML files are left where they
                 // were written, and a cancelled export shows nothing.
                 if (done.state == JobState::Done) {
                     // The sheet opens in the desktop's spreadsheet program, as it did in Excel.
                     if (format == ReportFormat::Xlsx && !openFile(path))
                         emit message(text(static_cast<int>(LanguageTable::MessageSlot::initexcel)));
                 } else if (done.state == JobState::Failed) {
                     // A failure shows the transferror message with the job's own error on the
                     // next line.
                     emit message(text(static_cast<int>(LanguageTable::MessageSlot::transferror)) + QLatin1Char('\n')
                                  + done.error);
                 }
             });
}
