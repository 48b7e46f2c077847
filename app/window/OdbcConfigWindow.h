#pragma once

#include <QWidget>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

// "ODBC Configuration": the installed ODBC drivers, the user and system data sources, and a form
// that adds, changes and removes user data sources of the PostgreSQL and SQLite drivers, so a shop
// can point Varnel at its database without editing odbc.ini. No password is asked here: Varnel's
// database pages take it.
class OdbcConfigWindow : public QWidget
{
    Q_OBJECT

public:
    explicit OdbcConfigWindow(QWidget *parent = nullptr);

    // Lists drivers and data sources afresh.
    void refresh();
    // Fills the form from the user data source of that name.
    void editDataSource(const QString &name);
    void btSaveDsnClick();
    void btRemoveDsnClick();

    QListWidget *lbDrivers;
    QTableWidget *sgDataSources;
    QLineEdit *edDsnName;
    QComboBox *cbDsnDriver;
    QLineEdit *edDsnDescription;
    QLineEdit *edDsnDatabase;
    QLineEdit *edDsnServer;
    QLineEdit *edDsnPort;
    QLineEdit *edDsnUser;
    QPushButton *btSaveDsn;
    QPushButton *btRemoveDsn;
    QPushButton *btRefreshDsn;

signals:
    void message(const QString &text);
    // A data source was added, changed or removed: the alias lists should be read again.
    void dataSourcesChanged();

private:
    void driverChanged();
};
