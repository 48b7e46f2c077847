/*
 * Streams a report table into CSV, HTML, xlsx or PDF through one interface. A caller gets a writer
 * from ReportWriter::create, calls begin once with the layout, row once per data row and finish at
 * the end. Each step returns false with a message in *error when the file cannot be written. CSV
 * and HTML write text straight to a QFile, xlsx hands cells to libxlsxwriter and opens a new sheet
 * when one fills, and PDF leaves painting to ReportPainter, which lays out A4 pages in millimetres
 * with a frame, column header and foot on each page.
 */
#include "reports/ReportWriters.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>

#include <xlsxwriter.h>

#include <atomic>

namespace {

// An atomic, so a test setting it and a writer reading it on another thread do not race.
std::atomic<int> sheetDataRowsForTest{0};

// Any positive injected value wins; zero or a negative value falls back to kSheetDataRows, which
// is how setSheetDataRowsForTest(0) restores the real limit.
int sheetDataRows()
{
    const int injected = sheetDataRowsForTest.load();
    return injected > 0 ? injected : ReportWriter::kSheetDataRows;
}

// Geometry of the banded page, in millimetres.
constexpr double kPaperWidth = 210;
constexpr double kPaperHeight = 297;
constexpr double kMargin = 10; // the frame runs along it
constexpr double kBandLeft = 12;
constexpr double kTitleBand = 22;
constexpr double kHeaderBand = 7;
constexpr double kDetailBand = 4.5;
constexpr double kFootBand = 8;
// Designer x positions are pixels at 96 per inch: 25.4 / 96 ≈ 0.2646 mm each, so a position of 168
// lands 44.45 mm right of the band's left edge.
constexpr double kMmPerDesignerPixel = 25.4 / 96;
// px() scales millimetres by the device's logical DPI, so at 300 a 10 mm margin is about 118
// device pixels.
constexpr int kPdfResolution = 300;

// Counts whole detail rows between the margins once the given bands are taken off, truncating: the
// first page loses 22 + 7 + 8 = 37 mm, giving (297 − 20 − 37) / 4.5 = 53.3, so 53 rows; later
// pages lose 15 mm and get 262 / 4.5 = 58.
int rowsBetween(double bands) { return static_cast<int>((kPaperHeight - 2 * kMargin - bands) / kDetailBand); }

// ---- CSV ----------------------------------------------------------------------------------------

class CsvWriter : public ReportWriter
{
public:
    explicit CsvWriter(const QString &path) : m_file(path) {}
    // The header line holds the columns' keys, not their captions, and goes out before any row.
    bool begin(const ReportTable &layout, QString *error) override
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(error);
        QStringList keys;
        for (const ReportColumn &column : layout.columns)
            keys << column.key;
        return line(keys, error);
    }
    bool row(const QVariantList &values, QString *error) override
    {
        QStringList texts;
        for (const QVariant &value : values)
            texts << Reports::dataText(value);
        return line(texts, error);
    }
    bool finish(QString *error) override
    {
        // Flushing first lets a write error surface here; close gives no result, so the device
        // error is checked after it.
        if (!m_file.flush())
            return fail(error);
        m_file.close();
        return m_file.error() == QFileDevice::NoError || fail(error);
    }

private:
    // Joins the cells with commas after escaping each through csvCell and ends the line with CRLF;
    // it succeeds only when every byte was written.
    bool line(const QStringList &texts, QString *error)
    {
        QByteArray bytes;
        for (int i = 0; i < texts.size(); ++i) {
            if (i > 0)
                bytes += ',';
            bytes += csvCell(texts[i]);
        }
        bytes += "\r\n";
        return m_file.write(bytes) == bytes.size() || fail(error);
    }
    // Fills *error with the file name and the QFile's last error text and always returns false,
    // which lets callers write `ok || fail(error)`.
    bool fail(QString *error)
    {
        *error = QStringLiteral("writing \"%1\" failed: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    QFile m_file;
};

// ---- HTML ---------------------------------------------------------------------------------------

class HtmlWriter : public ReportWriter
{
public:
    explicit HtmlWriter(const QString &path) : m_file(path) {}
    // Writes the head with the escaped titles and the header row; only columns with a detail
    // position of zero or more get a header cell, and their indexes go into m_printed so each row
    // emits the same columns in the same order.
    bool begin(const ReportTable &layout, QString *error) override
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(error);
        QString head = QStringLiteral(
                           "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>%1</title>\n"
                           "<style>body{font-family:sans-serif}table{border-collapse:collapse}"
                           "th,td{padding:2px 8px;text-align:left}th{border-top:1px solid navy;"
                           "border-bottom:1px solid navy}</style>\n</head>\n<body>\n<h1>%2</h1>\n<table>\n<tr>")
                           .arg(layout.reportTitle.toHtmlEscaped(), layout.title.toHtmlEscaped());
        m_printed.clear();
        for (int i = 0; i < static_cast<int>(layout.columns.size()); ++i) {
            const ReportColumn &column = layout.columns[i];
            if (column.detailX < 0)
                continue;
            m_printed.push_back(i);
            head += QStringLiteral("<th>%1</th>").arg(column.caption.toHtmlEscaped());
        }
        head += QStringLiteral("</tr>\n");
        return write(head, error);
    }
    bool row(const QVariantList &values, QString *error) override
    {
        QString line = QStringLiteral("<tr>");
        for (int i : m_printed)
            line += QStringLiteral("<td>%1</td>").arg(Reports::displayText(values.value(i)).toHtmlEscaped());
        line += QStringLiteral("</tr>\n");
        return write(line, error);
    }
    bool finish(QString *error) override
    {
        // The closing tags go out before the flush, so bytes that fail to reach the disk become an
        // error before the file is closed.
        if (!write(QStringLiteral("</table>\n</body>\n</html>\n"), error) || !m_file.flush())
            return fail(error);
        m_file.close();
        return true;
    }

private:
    bool write(const QString &text, QString *error)
    {
        const QByteArray bytes = text.toUtf8();
        return m_file.write(bytes) == bytes.size() || fail(error);
    }
    bool fail(QString *error)
    {
        *error = QStringLiteral("writing \"%1\" failed: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    QFile m_file;
    // Indexes of the shown columns in the layout, and so in each row's values, in layout order.
    std::vector<int> m_printed;
};

// ---- xlsx ---------------------------------------------------------------------------------------

// libxlsxwriter in constant-memory mode: each row goes to a temporary file as it is written, so a
// million rows take no more memory than ten. Text cells are always strings, never formulas.
class XlsxWriter : public ReportWriter
{
public:
    explicit XlsxWriter(const QString &path) : m_path(path) {}
    ~XlsxWriter() override
    {
        // Only a writer that never reached finish still holds a workbook, since finish clears the
        // pointer before closing.
        if (m_workbook)
            workbook_close(m_workbook); // a failed export: the caller removes the file
    }
    bool begin(const ReportTable &layout, QString *error) override
    {
        // Kept by pointer, so the layout must outlive the writer; row and newSheet read its
        // columns and sheet title.
        m_layout = &layout;
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        // The library gets raw pointers into these members, which live as long as the writer.
        // Temporary row files go into the target's own folder.
        m_pathBytes = QFile::encodeName(m_path);
        m_tmpdir = QFile::encodeName(QFileInfo(m_path).absolutePath());
        options.tmpdir = m_tmpdir.data();
        m_workbook = workbook_new_opt(m_pathBytes.constData(), &options);
        if (!m_workbook) {
            *error = QStringLiteral("creating \"%1\" failed").arg(m_path);
            return false;
        }
        return newSheet(error);
    }
    bool row(const QVariantList &values, QString *error) override
    {
        // When the current sheet holds sheetDataRows() data rows, a new sheet opens before this
        // row: with the real limit, row 1 048 574 becomes the first data row of "Sheet2".
        if (m_rowsOnSheet >= sheetDataRows() && !newSheet(error))
            return false;
        // Zero-based sheet rows: row 0 has the sheet title, row 1 stays empty, row 2 has the
        // column names, so data start at row 3.
        const lxw_row_t rowIndex = static_cast<lxw_row_t>(3 + m_rowsOnSheet);
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &value = values[i];
            // A cell is numeric only when its column is flagged as a number and the value really
            // holds an integer or double; anything else, including text in a numeric column, is
            // written as display text.
            const bool isNumber = i < static_cast<int>(m_layout->columns.size()) && m_layout->columns[i].isNumber
                                  && (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int
                                      || value.typeId() == QMetaType::Double);
            const lxw_error result = isNumber ? worksheet_write_number(m_sheet, rowIndex, static_cast<lxw_col_t>(i),
                                                                       value.toDouble(), nullptr)
                                              : writeText(rowIndex, i, Reports::displayText(value));
            if (result != LXW_NO_ERROR)
                return fail(error, result);
        }
        ++m_rowsOnSheet;
        return true;
    }
    bool finish(QString *error) override
    {
        // The pointer is cleared before closing so the destructor never closes this workbook
        // again, whether or not the close succeeds.
        lxw_workbook *workbook = m_workbook;
        m_workbook = nullptr;
        const lxw_error result = workbook_close(workbook);
        return result == LXW_NO_ERROR || fail(error, result);
    }

private:
    lxw_error writeText(lxw_row_t row, int column, const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        return worksheet_write_string(m_sheet, row, static_cast<lxw_col_t>(column), bytes.constData(), nullptr);
    }
    bool newSheet(QString *error)
    {
        ++m_sheets;
        // The first sheet gets the library's default name, since null is passed; later ones are
        // "Sheet2", "Sheet3" and so on.
        const QByteArray name = m_sheets == 1 ? QByteArray() : "Sheet" + QByteArray::number(m_sheets);
        m_sheet = workbook_add_worksheet(m_workbook, name.isEmpty() ? nullptr : name.constData());
        if (!m_sheet) {
            *error = QStringLiteral("adding sheet %1 to \"%2\" failed").arg(m_sheets).arg(m_path);
            return false;
        }
        // Each new sheet repeats the title and column names; the loop stops at the first failed
        // cell.
        m_rowsOnSheet = 0;
        lxw_error result = writeText(0, 0, m_layout->sheetTitle);
        for (int i = 0; result == LXW_NO_ERROR && i < static_cast<int>(m_layout->columns.size()); ++i)
            result = writeText(2, i, m_layout->columns[i].sheetName);
        return result == LXW_NO_ERROR || fail(error, result);
    }
    bool fail(QString *error, lxw_error result)
    {
        *error = QStringLiteral("writing \"%1\" failed: %2").arg(m_path, QString::fromUtf8(lxw_strerror(result)));
        return false;
    }

    QString m_path;
    QByteArray m_pathBytes;
    QByteArray m_tmpdir;
    const ReportTable *m_layout = nullptr;
    lxw_workbook *m_workbook = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    int m_sheets = 0;
    int m_rowsOnSheet = 0;
};

// ---- PDF ----------------------------------------------------------------------------------------

class PdfWriter : public ReportWriter
{
public:
    PdfWriter(const QString &path, const QString &logo) : m_path(path), m_logo(logo) {}
    bool begin(const ReportTable &layout, QString *error) override
    {
        // Opening and truncating the file first turns an unwritable path into a readable error
        // before any page is painted.
        QFile probe(m_path);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = QStringLiteral("writing \"%1\" failed: %2").arg(m_path, probe.errorString());
            return false;
        }
        probe.close();
        m_writer = std::make_unique<QPdfWriter>(m_path);
        m_writer->setResolution(kPdfResolution);
        m_writer->setTitle(layout.reportTitle);
        m_writer->setCreator(QStringLiteral("Varnel"));
        // The painter keeps references to the writer and the layout, so m_writer must outlive
        // m_painter, and the layout must last until finish.
        m_painter = std::make_unique<ReportPainter>(*m_writer, layout, m_logo);
        return m_painter->begin(error);
    }
    bool row(const QVariantList &values, QString *) override
    {
        // Painting reports no per-row errors, so this always succeeds; an unwritten file shows up
        // in finish.
        m_painter->row(values);
        return true;
    }
    bool finish(QString *error) override
    {
        // Painter and writer are released before the size check; a file still empty afterwards is
        // reported as a failed write.
        m_painter->finish();
        m_painter.reset();
        m_writer.reset();
        if (QFileInfo(m_path).size() == 0) {
            *error = QStringLiteral("writing \"%1\" failed").arg(m_path);
            return false;
        }
        return true;
    }

private:
    QString m_path;
    QString m_logo;
    std::unique_ptr<QPdfWriter> m_writer;
    std::unique_ptr<ReportPainter> m_painter;
};

} // namespace

QByteArray csvCell(const QString &text)
{
    // An optional minus, digits, and optionally a point or comma with more digits: "-5" and "-3,5"
    // match, "+5" and "-5e3" do not.
    static const QRegularExpression plainNumber(QStringLiteral("^-?[0-9]+([.,][0-9]+)?$"));
    QByteArray bytes = text.toUtf8();
    // A spreadsheet takes a cell that begins with one of these for a formula (a scanned "=1+1",
    // "@SUM(...)"): a quote before it keeps it text. Plain numbers stay as they are.
    if (!bytes.isEmpty() && QByteArrayLiteral("=+-@\t\r").contains(bytes[0]) && !plainNumber.match(text).hasMatch())
        bytes.prepend('\'');
    // Trace: "=1+1" becomes '=1+1, which starts with a quote and so is written as "'=1+1"; "-3,5"
    // gets no apostrophe but is quoted for its comma; inner quotes are doubled.
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r')
        || bytes.startsWith('\'')) {
        bytes.replace("\"", "\"\"");
        bytes = '"' + bytes + '"';
    }
    return bytes;
}

QString formatName(ReportFormat format)
{
    switch (format) {
    case ReportFormat::Json: return QStringLiteral("json");
    case ReportFormat::Csv: return QStringLiteral("csv");
    case ReportFormat::Xlsx: return QStringLiteral("xlsx");
    case ReportFormat::Html: return QStringLiteral("html");
    case ReportFormat::Pdf: return QStringLiteral("pdf");
    }
    return QString();
}

// Reverse of formatName by trying every format; an unknown or differently cased name gives
// nullopt.
std::optional<ReportFormat> formatNamed(const QString &name)
{
    for (ReportFormat format :
         {ReportFormat::Json, ReportFormat::Csv, ReportFormat::Xlsx, ReportFormat::Html, ReportFormat::Pdf})
        if (formatName(format) == name)
            return format;
    return std::nullopt;
}

// A stem "Report General" with Csv gives "Report General.csv".
QString reportFileName(const ReportTable &layout, ReportFormat format)
{
    return layout.fileStem + QLatin1Char('.') + formatName(format);
}

void ReportWriter::setSheetDataRowsForTest(int rows) { sheetDataRowsForTest = rows; }

// JSON, like a value outside the enum, falls through to nullptr, so callers must check the result.
std::unique_ptr<ReportWriter> ReportWriter::create(ReportFormat format, const QString &path, const QString &logo)
{
    switch (format) {
    case ReportFormat::Csv: return std::make_unique<CsvWriter>(path);
    case ReportFormat::Html: return std::make_unique<HtmlWriter>(path);
    case ReportFormat::Xlsx: return std::make_unique<XlsxWriter>(path);
    case ReportFormat::Pdf: return std::make_unique<PdfWriter>(path, logo);
    case ReportFormat::Json: break;
    }
    return nullptr;
}

// ---- the banded page ----------------------------------------------------------------------------

int ReportPainter::rowsOnPage(int pageIndex)
{
    // Page 0 also gives up the title band, so it holds 53 rows against 58 on each later page.
    return pageIndex == 0 ? rowsBetween(kTitleBand + kHeaderBand + kFootBand) : rowsBetween(kHeaderBand + kFootBand);
}

// Worked: 100 rows fill page 0 with 53, leaving 47, and 1 + (47 + 57) / 58 = 2 pages; zero rows
// still give 1.
qint64 ReportPainter::pagesFor(qint64 rows)
{
    const qint64 first = rowsOnPage(0);
    if (rows <= first)
        return 1;
    const qint64 other = rowsOnPage(1);
    return 1 + (rows - first + other - 1) / other;
}

ReportPainter::ReportPainter(QPagedPaintDevice &device, const ReportTable &layout, const QString &logo)
    : m_device(device), m_layout(layout), m_logo(logo)
{}

ReportPainter::~ReportPainter() = default;

// Uses the horizontal logical DPI for vertical positions too.
double ReportPainter::px(double mm) const { return mm * m_device.logicalDpiX() / 25.4; }

bool ReportPainter::begin(QString *error)
{
    // A4 portrait with zero margins, so painter coordinates start at the paper's corner and the
    // millimetre constants map onto it directly.
    m_device.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    m_painter = std::make_unique<QPainter>();
    // A false begin leaves m_painter null, which makes finish do nothing.
    if (!m_painter->begin(&m_device)) {
        *error = QStringLiteral("the report's pages cannot be painted");
        m_painter.reset();
        return false;
    }
    // Taken once, so every page foot shows the same moment, in the current locale's short format.
    m_printedAt = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    startPage();
    return true;
}

void ReportPainter::startPage()
{
    QPainter &p = *m_painter;
    // The page's frame: navy, width 2.
    p.setPen(QPen(QColor(0, 0, 128), px(0.5)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(px(kMargin), px(kMargin), px(kPaperWidth - 2 * kMargin), px(kPaperHeight - 2 * kMargin)));
    // Content starts 1 mm inside the frame, 11 mm from the top.
    m_y = kMargin + 1;
    // Only page 0 has the title band: a logo in a 40 × 18 mm box scaled to keep its proportions,
    // and the title starting 45 mm right of the band's left edge; a logo that fails to load is
    // skipped.
    if (m_page == 0) {
        QImage logo;
        if (!m_logo.isEmpty() && logo.load(m_logo)) {
            const QRectF box(px(kBandLeft), px(m_y + 1), px(40), px(kTitleBand - 4));
            const QSizeF fitted = QSizeF(logo.size()).scaled(box.size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(box.topLeft(), fitted), logo);
        }
        QFont title(QStringLiteral("sans-serif"));
        title.setPointSizeF(23);
        p.setFont(title);
        p.setPen(Qt::blue);
        p.drawText(QRectF(px(kBandLeft + 45), px(m_y), px(kPaperWidth - kBandLeft - 60), px(kTitleBand)),
                   Qt::AlignVCenter | Qt::AlignLeft, m_layout.title);
        m_y += kTitleBand;
    }
    QFont header(QStringLiteral("sans-serif"));
    header.setPointSizeF(8);
    header.setBold(true);
    p.setFont(header);
    p.setPen(QPen(QColor(0, 0, 128), px(0.3)));
    // The header band is ruled above and below: on page 0 it spans 33 to 40 mm, on later pages 11
    // to 18 mm. Columns with a negative header position get no caption.
    p.drawLine(QPointF(px(kBandLeft), px(m_y)), QPointF(px(kPaperWidth - kBandLeft), px(m_y)));
    p.drawLine(QPointF(px(kBandLeft), px(m_y + kHeaderBand)),
               QPointF(px(kPaperWidth - kBandLeft), px(m_y + kHeaderBand)));
    p.setPen(Qt::black);
    for (const ReportColumn &column : m_layout.columns)
        if (column.headerX >= 0)
            p.drawText(QRectF(px(kBandLeft + column.headerX * kMmPerDesignerPixel), px(m_y), px(60), px(kHeaderBand)),
                       Qt::AlignVCenter | Qt::AlignLeft, column.caption);
    m_y += kHeaderBand;
    m_rowOnPage = 0;
}

void ReportPainter::endPage()
{
    QPainter &p = *m_painter;
    QFont foot(QStringLiteral("sans-serif"));
    foot.setPointSizeF(7);
    p.setFont(foot);
    p.setPen(Qt::black);
    // The foot band is the 8 mm above the bottom margin, 279 to 287 mm; print time on the left,
    // page number on the right, counted from 1.
    const QRectF band(px(kBandLeft), px(kPaperHeight - kMargin - kFootBand), px(kPaperWidth - 2 * kBandLeft),
                      px(kFootBand));
    p.drawText(band, Qt::AlignVCenter | Qt::AlignLeft, m_printedAt);
    p.drawText(band, Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("Page %1").arg(m_page + 1));
}

void ReportPainter::row(const QVariantList &values)
{
    // A full page is closed with its foot, a new device page started and its frame and header
    // painted before this row. Page 0's rows start at 40 mm and 53 end at 278.5; later pages start
    // at 18 mm and 58 end at 279, where the foot begins.
    if (m_rowOnPage >= rowsOnPage(m_page)) {
        endPage();
        m_device.newPage();
        ++m_page;
        startPage();
    }
    QPainter &p = *m_painter;
    p.setPen(Qt::black);
    // Values past the layout's columns, and columns past a short row, are skipped; each column
    // uses its own point size, on one line up to the right band edge.
    for (int i = 0; i < static_cast<int>(m_layout.columns.size()) && i < values.size(); ++i) {
        const ReportColumn &column = m_layout.columns[i];
        if (column.detailX < 0)
            continue;
        QFont font(QStringLiteral("sans-serif"));
        font.setPointSizeF(column.pointSize);
        p.setFont(font);
        const double left = kBandLeft + column.detailX * kMmPerDesignerPixel;
        p.drawText(QRectF(px(left), px(m_y), px(kPaperWidth - kBandLeft - left), px(kDetailBand)),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, Reports::displayText(values[i]));
    }
    m_y += kDetailBand;
    ++m_rowOnPage;
}

// The last page's foot is painted here, since otherwise only a page break paints one; returns
// early when begin failed or finish already ran.
void ReportPainter::finish()
{
    if (!m_painter)
        return;
    endPage();
    m_painter->end();
    m_painter.reset();
}
