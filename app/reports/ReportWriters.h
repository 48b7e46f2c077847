#pragma once

#include "reports/Reports.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QPagedPaintDevice;
class QPainter;

enum class ReportFormat { Json, Csv, Xlsx, Html, Pdf };

QString formatName(ReportFormat format); // "json", "csv", ...
std::optional<ReportFormat> formatNamed(const QString &name);
// The export's file name: "Report General.csv"; HTML as the menu's "Report General.html".
QString reportFileName(const ReportTable &layout, ReportFormat format);

// One CSV cell: quoted when it holds a comma, a quote or a line break; one that a spreadsheet would
// take for a formula (it begins with =, +, -, @, a tab or a carriage return, and is no plain number)
// is kept text by a quote before it.
QByteArray csvCell(const QString &text);

// Writes one report into a file, row by row, so a long log never sits in memory whole.
// The file is the caller's to remove when a step fails.
class ReportWriter
{
public:
    virtual ~ReportWriter() = default;
    // `rows`: how many rows will come, when known (-1 otherwise).
    virtual bool begin(const ReportTable &layout, QString *error) = 0;
    virtual bool row(const QVariantList &values, QString *error) = 0;
    virtual bool finish(QString *error) = 0;

    // Not for JSON. `logo`: the title band's picture (PDF), empty for none.
    static std::unique_ptr<ReportWriter> create(ReportFormat format, const QString &path, const QString &logo = {});

    // Data rows on one sheet below the title and header rows: the sheet's 1 048 576 rows less 3.
    static constexpr int kSheetDataRows = 1048573;
    // Tests make sheets split early; 0 restores the real limit.
    static void setSheetDataRowsForTest(int rows);
};

// The banded page of a report on paper: a navy frame; the title band (logo, title) on the
// first page; the column header on every page; the detail rows; the page foot (date and time,
// "Page" and the number). Paints on a printer, a PDF writer or a preview alike. Positions are
// millimetres; the designer's x positions are pixels at 96 per inch from the band's left.
class ReportPainter
{
public:
    static int rowsOnPage(int pageIndex); // detail rows that fit on page 0, 1, ...
    static qint64 pagesFor(qint64 rows);  // a report with no rows still has its one page

    ReportPainter(QPagedPaintDevice &device, const ReportTable &layout, const QString &logo);
    ~ReportPainter();
    bool begin(QString *error);
    void row(const QVariantList &values);
    void finish();

private:
    void startPage();
    void endPage();
    double px(double mm) const;

    QPagedPaintDevice &m_device;
    const ReportTable &m_layout;
    QString m_logo;
    std::unique_ptr<QPainter> m_painter;
    int m_page = 0;
    int m_rowOnPage = 0;
    double m_y = 0; // mm from the top of the paper
    QString m_printedAt;
};
