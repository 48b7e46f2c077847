/*
 * Builds the ODBC configuration window and keeps its driver list, data source table and form in
 * step with what OdbcDataSources reports. The constructor lays out the widgets, wires the buttons
 * and the table, then calls refresh once so the window opens already filled. refresh reloads
 * drivers and sources and ends in driverChanged, which enables the server, port and user boxes
 * only for a PostgreSQL driver. Clicking a user row loads that source into the form through
 * editDataSource. Save and Remove write through OdbcDataSources, send any failure out by the
 * message signal, and on success refresh and emit dataSourcesChanged.
 */
#include "window/OdbcConfigWindow.h"

#include "core/OdbcDataSources.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Column indexes of sgDataSources; ColumnCount is also the table's column count, so a new column
// belongs before it.
enum DataSourceColumn { NameColumn, DriverColumn, ScopeColumn, ColumnCount };
// Put into an empty Port box whenever a PostgreSQL driver becomes current.
constexpr char kDefaultPostgresPort[] = "5432";

// Sets the object name, read as Latin-1, and returns the same widget, so creating and naming fit
// in one assignment.
template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

OdbcConfigWindow::OdbcConfigWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmOdbcConfig"));
    setWindowTitle(QStringLiteral("ODBC Configuration"));

    lbDrivers = named(new QListWidget(this), "lbDrivers");
    // Starts with no rows; refresh sets the row count from the data sources.
    sgDataSources = named(new QTableWidget(0, ColumnCount, this), "sgDataSources");
    sgDataSources->setHorizontalHeaderLabels(
        {QStringLiteral("Data source"), QStringLiteral("Driver"), QStringLiteral("Scope")});
    // Cells are read-only: a source is changed through the form, not in the table.
    sgDataSources->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgDataSources->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgDataSources->setSelectionMode(QAbstractItemView::SingleSelection);
    sgDataSources->horizontalHeader()->setStretchLastSection(true);
    sgDataSources->verticalHeader()->hide();

    auto *form = named(new QGroupBox(QStringLiteral("User data source"), this), "gbDsn");
    edDsnName = named(new QLineEdit(form), "edDsnName");
    cbDsnDriver = named(new QComboBox(form), "cbDsnDriver");
    edDsnDescription = named(new QLineEdit(form), "edDsnDescription");
    edDsnDatabase = named(new QLineEdit(form), "edDsnDatabase");
    edDsnDatabase->setPlaceholderText(QStringLiteral("SQLite: the database file; PostgreSQL: the database name"));
    edDsnServer = named(new QLineEdit(form), "edDsnServer");
    edDsnPort = named(new QLineEdit(form), "edDsnPort");
    edDsnUser = named(new QLineEdit(form), "edDsnUser");
    auto *fields = new QFormLayout(form);
    fields->addRow(QStringLiteral("Name"), edDsnName);
    fields->addRow(QStringLiteral("Driver"), cbDsnDriver);
    fields->addRow(QStringLiteral("Description"), edDsnDescription);
    fields->addRow(QStringLiteral("Database"), edDsnDatabase);
    fields->addRow(QStringLiteral("Server"), edDsnServer);
    fields->addRow(QStringLiteral("Port"), edDsnPort);
    fields->addRow(QStringLiteral("User"), edDsnUser);

    btSaveDsn = named(new QPushButton(QStringLiteral("Save"), this), "btSaveDsn");
    btRemoveDsn = named(new QPushButton(QStringLiteral("Remove"), this), "btRemoveDsn");
    btRefreshDsn = named(new QPushButton(QStringLiteral("Refresh"), this), "btRefreshDsn");

    auto *lists = new QHBoxLayout;
    auto *driverColumn = new QVBoxLayout;
    driverColumn->addWidget(new QLabel(QStringLiteral("Drivers"), this));
    driverColumn->addWidget(lbDrivers);
    auto *sourceColumn = new QVBoxLayout;
    sourceColumn->addWidget(new QLabel(QStringLiteral("Data sources"), this));
    sourceColumn->addWidget(sgDataSources);
    lists->addLayout(driverColumn, 1);
    lists->addLayout(sourceColumn, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btRefreshDsn);
    buttons->addStretch();
    buttons->addWidget(btRemoveDsn);
    buttons->addWidget(btSaveDsn);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addWidget(form);
    layout->addLayout(buttons);
    resize(720, 520);

    connect(btSaveDsn, &QPushButton::clicked, this, &OdbcConfigWindow::btSaveDsnClick);
    connect(btRemoveDsn, &QPushButton::clicked, this, &OdbcConfigWindow::btRemoveDsnClick);
    connect(btRefreshDsn, &QPushButton::clicked, this, &OdbcConfigWindow::refresh);
    connect(cbDsnDriver, &QComboBox::currentTextChanged, this, &OdbcConfigWindow::driverChanged);
    // Only a row whose Scope item holds true in Qt::UserRole, which refresh stores for user
    // sources, opens in the form; clicks on system sources or on rows lacking either item do
    // nothing.
    connect(sgDataSources, &QTableWidget::cellClicked, this, [this](int row, int) {
        const QTableWidgetItem *name = sgDataSources->item(row, NameColumn);
        const QTableWidgetItem *scope = sgDataSources->item(row, ScopeColumn);
        if (name && scope && scope->data(Qt::UserRole).toBool())
            editDataSource(name->text());
    });
    refresh();
}

void OdbcConfigWindow::refresh()
{
    // The driver chosen before the reload is kept so it can be selected again if it is still
    // offered.
    const QString chosenDriver = cbDsnDriver->currentText();
    const QStringList drivers = OdbcDataSources::drivers();
    lbDrivers->clear();
    lbDrivers->addItems(drivers);
    cbDsnDriver->clear();
    // The combo offers only drivers for which kindOf yields a value, while lbDrivers lists every
    // driver returned.
    for (const QString &driver : drivers)
        if (OdbcDataSources::kindOf(driver))
            cbDsnDriver->addItem(driver);
    // When the earlier driver is gone, the combo stays on whatever adding items made current, its
    // first entry or none if empty.
    if (const int index = cbDsnDriver->findText(chosenDriver); index >= 0)
        cbDsnDriver->setCurrentIndex(index);

    const QList<OdbcDataSources::DataSource> sources = OdbcDataSources::dataSources();
    // The row count follows the new list, so rows left from an earlier, longer list are dropped.
    sgDataSources->setRowCount(static_cast<int>(sources.size()));
    for (int row = 0; row < sources.size(); ++row) {
        const auto &source = sources[row];
        sgDataSources->setItem(row, NameColumn, new QTableWidgetItem(source.name));
        sgDataSources->setItem(row, DriverColumn, new QTableWidgetItem(source.driver));
        auto *scope = new QTableWidgetItem(source.isUser ? QStringLiteral("User") : QStringLiteral("System"));
        // The flag is stored as item data so the click handler tells user rows from system rows
        // without reading the shown text.
        scope->setData(Qt::UserRole, source.isUser);
        sgDataSources->setItem(row, ScopeColumn, scope);
    }
    // Also covers a reload in which the combo's current text did not change, so no
    // currentTextChanged reached driverChanged.
    driverChanged();
}

void OdbcConfigWindow::editDataSource(const QString &name)
{
    // A name with no readable user data source leaves the form as it was.
    const std::optional<OdbcDataSources::UserDataSource> source = OdbcDataSources::readUserDataSource(name);
    if (!source)
        return;
    edDsnName->setText(source->name);
    // A driver missing from the combo is added first; otherwise setCurrentText finds no matching
    // item and the previous driver stays shown.
    if (cbDsnDriver->findText(source->driver) < 0)
        cbDsnDriver->addItem(source->driver);
    // This can run driverChanged, which may put the default port into an empty box; the stored
    // port set below then replaces it, even when that stored port is empty.
    cbDsnDriver->setCurrentText(source->driver);
    edDsnDescription->setText(source->description);
    edDsnDatabase->setText(source->database);
    edDsnServer->setText(source->server);
    edDsnPort->setText(source->port);
    edDsnUser->setText(source->user);
}

void OdbcConfigWindow::driverChanged()
{
    // Any other driver, including one kindOf does not recognise, disables the three boxes; their
    // text is kept.
    const bool isPostgres = OdbcDataSources::kindOf(cbDsnDriver->currentText())
                            == OdbcDataSources::DriverKind::PostgreSQL;
    for (QLineEdit *edit : {edDsnServer, edDsnPort, edDsnUser})
        edit->setEnabled(isPostgres);
    // The default fills only an empty box, so a typed port survives switching drivers back and
    // forth.
    if (isPostgres && edDsnPort->text().isEmpty())
        edDsnPort->setText(QString::fromLatin1(kDefaultPostgresPort));
}

void OdbcConfigWindow::btSaveDsnClick()
{
    OdbcDataSources::UserDataSource source;
    // Trimmed here and in Remove alike, so both address the same name.
    source.name = edDsnName->text().trimmed();
    source.driver = cbDsnDriver->currentText();
    source.description = edDsnDescription->text();
    source.database = edDsnDatabase->text();
    // For other drivers server, port and user stay unset even if the boxes still hold text from a
    // PostgreSQL entry.
    if (OdbcDataSources::kindOf(source.driver) == OdbcDataSources::DriverKind::PostgreSQL) {
        source.server = edDsnServer->text();
        source.port = edDsnPort->text();
        source.user = edDsnUser->text();
    }
    QString error;
    // On failure the error goes out by message and the lists are not reloaded.
    if (!OdbcDataSources::writeUserDataSource(source, &error)) {
        emit message(error);
        return;
    }
    refresh();
    emit dataSourcesChanged();
}

void OdbcConfigWindow::btRemoveDsnClick()
{
    QString error;
    // The source removed is the one named in the form's Name box, not the table's selected row.
    if (!OdbcDataSources::removeUserDataSource(edDsnName->text().trimmed(), &error)) {
        emit message(error);
        return;
    }
    refresh();
    emit dataSourcesChanged();
}
