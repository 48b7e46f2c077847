/*
 * Shows the advert-table rows that the KV760 filter selects in a read-only grid, and writes each
 * change straight back to the database. open() replaces the grid's model with a fresh
 * manual-submit table model on the advert data source. The double-click handler, chooseFile and
 * chooseLocation get a value through the replaceable chooser functions and hand it to post. post
 * writes one cell, submits it, and reverts the model when the database refuses. AddRowTable760
 * appends a default row the same way, so every action needs a successful open() first and returns
 * early while no model is set.
 */
#include "window/AdvertMediaGrid.h"

#include "content/ImageFileCopier.h"
#include "engine/Engine.h"
#include "queries/DataSourceRegistry.h"
#include "window/FormCaminho.h"
#include "window/TablePages.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QSqlError>
#include <QSqlRecord>

namespace {
constexpr char kGeneralPurpose[] = "general";
constexpr char kNoAdvertDatabase[] =
    "Para usar essa funcionalidade sera necessário configurar o banco de dados de propaganda pra OBDC!";
// Model field indexes. The open() loop hides columns 1 to 4, so only the file (0) and the location
// (5) stay visible.
constexpr int kPauseColumn = 1, kLoopColumn = 2, kModelColumn = 3;
} // namespace

AdvertMediaGrid::AdvertMediaGrid(Engine &engine, QWidget *parent) : QTableView(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("dbgAdv760"));
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers); // cells change through the two choosers
    // An empty result means the dialog was cancelled. A chosen file goes through the image copier,
    // and the name the copier returns is what gets posted.
    chooseMediaFile = [this] {
        const QString chosen = QFileDialog::getOpenFileName(
            this, QString(), QDir(m_engine.dataDir()).filePath(QStringLiteral("Images")));
        return chosen.isEmpty() ? QString() : m_engine.imageCopier().copyIntoImages(chosen);
    };
    chooseLocationText = [this] {
        FormCaminho chooser(this);
        return chooser.exec() == QDialog::Accepted ? chooser.location() : QString();
    };
    connect(this, &QTableView::doubleClicked, this, &AdvertMediaGrid::dbgAdv760DblClick);
}

bool AdvertMediaGrid::open(QString *error)
{
    const Settings &settings = m_engine.settings();
    // Both the enable flag and a table name are required. If either is missing, the operator
    // message is returned without touching the database.
    if (!settings.ckHabAdv || settings.TbAdv.isEmpty()) {
        *error = QString::fromUtf8(kNoAdvertDatabase);
        return false;
    }
    QString why;
    QSqlDatabase db = m_engine.dataSources().open(settings.Alias, settings.User, settings.Password,
                                                  QString::fromLatin1(kGeneralPurpose), &why);
    if (!db.isOpen()) {
        *error = why;
        return false;
    }
    // After this delete, the QPointer m_model is null, so any failure below leaves the grid with
    // no model and every action returns early.
    delete m_model.data();
    auto *model = new FetchedTableModel(this, db);
    model->setTable(settings.TbAdv);
    model->setEditStrategy(QSqlTableModel::OnManualSubmit);
    // setTable has already loaded the table's fields, so this check runs before any rows are
    // fetched. A table with four or fewer fields fails here.
    if (model->columnCount() <= kModelColumn) {
        *error = QStringLiteral("table \"%1\" has no model field (a fourth field)").arg(settings.TbAdv);
        delete model;
        return false;
    }
    model->setFilter(TablePages::advertModelFilter(*model, QStringLiteral("KV760")));
    if (!model->select()) {
        *error = QStringLiteral("table \"%1\": %2").arg(settings.TbAdv, model->lastError().text());
        delete model;
        return false;
    }
    m_model = model;
    setModel(model);
    setColumnWidth(kFileColumn, kFileWidth);
    if (model->columnCount() > kLocationColumn)
        setColumnWidth(kLocationColumn, kLocationWidth);
    // Hides columns 1 to 4 where they exist. For example, a five-field table hides 1 to 4, shows
    // only the file, and skips the location width above.
    for (int column = kPauseColumn; column < kLocationColumn; ++column)
        setColumnHidden(column, column < model->columnCount());
    return true;
}

int AdvertMediaGrid::currentRow() const
{
    const int row = currentIndex().row();
    // With no current cell (row -1), row 0 is used, so actions on an unselected grid act on the
    // first row.
    return row >= 0 ? row : 0;
}

void AdvertMediaGrid::post(int row, int column, const QVariant &value)
{
    // Cells out of range are ignored, which also covers an empty table after a failed insert.
    if (!m_model || column >= m_model->columnCount() || row >= m_model->rowCount())
        return;
    m_model->setData(m_model->index(row, column), value);
    // submitAll re-selects the table. On refusal the model is reverted to what the database holds,
    // and the reason goes out as a message.
    if (!m_model->submitAll()) {
        emit message(m_model->lastError().text());
        m_model->revertAll();
    }
    // Re-selecting may shrink the table, so the cursor is clamped to the last row on the file
    // column. On an empty table this gives row -1, which is an invalid index.
    setCurrentIndex(m_model->index(qMin(row, m_model->rowCount() - 1), kFileColumn));
}

void AdvertMediaGrid::AddRowTable760()
{
    if (!m_model)
        return;
    // record() gives an empty record carrying the table's fields. Field 5 is set only when the
    // table has it.
    QSqlRecord row = m_model->record();
    row.setValue(kFileColumn, QString());
    row.setValue(kPauseColumn, 1);
    row.setValue(kLoopColumn, 1);
    row.setValue(kModelColumn, QStringLiteral("KV760"));
    if (row.count() > kLocationColumn)
        row.setValue(kLocationColumn, QStringLiteral("INT_MEM"));
    // -1 appends the row. If the insert or the submit is refused, revertAll drops the pending row.
    if (!m_model->insertRecord(-1, row) || !m_model->submitAll()) {
        emit message(m_model->lastError().text());
        m_model->revertAll();
        return;
    }
    setCurrentIndex(m_model->index(m_model->rowCount() - 1, kFileColumn));
}

void AdvertMediaGrid::chooseFile()
{
    if (!m_model)
        return;
    // On an empty view a row is added first, which also makes row 0 current. If that insert fails,
    // post ignores the write through its range check.
    if (m_model->rowCount() == 0)
        AddRowTable760();
    const int row = currentRow();
    const QString name = chooseMediaFile ? chooseMediaFile() : QString();
    if (!name.isEmpty())
        post(row, kFileColumn, name);
}

void AdvertMediaGrid::chooseLocation()
{
    // Unlike chooseFile, no row is created here, so an empty view does nothing.
    if (!m_model || m_model->rowCount() == 0)
        return;
    const int row = currentRow();
    const QString location = chooseLocationText ? chooseLocationText() : QString();
    if (!location.isEmpty())
        post(row, kLocationColumn, location);
}

void AdvertMediaGrid::dbgAdv760DblClick(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // The cursor moves to the clicked cell first so that currentRow names the clicked row. Clicks
    // on other columns only move the cursor.
    setCurrentIndex(index);
    if (index.column() == kFileColumn)
        chooseFile();
    else if (index.column() == kLocationColumn)
        chooseLocation();
}
