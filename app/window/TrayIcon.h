#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class Engine;
class PasswordStore;
class QMainWindow;
class TfrmPassword;

// The main window's notification-area icon and the password flow around it: "Close" hides the
// window behind the icon, a double click on the icon reopens it (through the password prompt when
// the password is enabled), and Clear Report empties the log table only after a correct entry.
//
// GUI thread only.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    // Without a notification area (hasTray false) "Close" minimises the window instead.
    TrayIcon(Engine &engine, QMainWindow &window, PasswordStore &store, TfrmPassword &prompt, bool hasTray);

    // "Add" shows the icon with its tip, "Delete" removes it; any other text does nothing.
    void SetTrayIcon(const QString &action);
    // Acts on a double click only.
    void WMTrayIcon(QSystemTrayIcon::ActivationReason reason);
    void Close1Click();
    void ClearReport1Click();
    // Closing: the icon goes with the window.
    void remove();

    bool isTrayIconShown() const;
    QString trayToolTip() const;
    bool isLogClearPending() const { return m_isLogClearPending; }

signals:
    void message(const QString &text);

private:
    void promptAccepted();
    void promptCancelled();
    void showPrompt();

    Engine &m_engine;
    QMainWindow &m_window;
    PasswordStore &m_store;
    TfrmPassword &m_prompt;
    bool m_hasTray;
    QSystemTrayIcon *m_icon = nullptr;
    bool m_isLogClearPending = false;
};
