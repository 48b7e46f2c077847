/*
 * Keeps the notification-area icon and the password prompt in step with the main window.
 * Close1Click hides the window behind the icon, or minimises it when there is no tray. A double
 * click on the icon removes it and shows either the window or, when the stored password is
 * enabled, the prompt. ClearReport1Click sets a pending flag and shows the prompt. The prompt's
 * accepted signal reopens the window and runs the log clear if the flag is set, while cancelled
 * drops the flag and puts the icon back.
 */
#include "window/TrayIcon.h"

#include "core/LanguageTable.h"
#include "core/PasswordStore.h"
#include "engine/Engine.h"
#include "engine/ReportActions.h"
#include "window/TfrmPassword.h"

#include <QMainWindow>

namespace {
constexpr char kTrayTip[] = "Click to reopen the VARNEL";
constexpr char kTrayTipAfterCancel[] = "Varnel";
} // namespace

// Parented to the main window, so it is deleted with it; the store and prompt must outlive it.
TrayIcon::TrayIcon(Engine &engine, QMainWindow &window, PasswordStore &store, TfrmPassword &prompt, bool hasTray)
    : QObject(&window), m_engine(engine), m_window(window), m_store(store), m_prompt(prompt), m_hasTray(hasTray)
{
    connect(&m_prompt, &TfrmPassword::accepted, this, &TrayIcon::promptAccepted);
    connect(&m_prompt, &TfrmPassword::cancelled, this, &TrayIcon::promptCancelled);
}

void TrayIcon::SetTrayIcon(const QString &action)
{
    if (action == QLatin1String("Add")) {
        // The icon is created on the first Add and reused afterwards; Delete only hides it.
        if (!m_icon) {
            m_icon = new QSystemTrayIcon(m_window.windowIcon(), this);
            m_icon->setObjectName(QStringLiteral("TrayIcon"));
            connect(m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::WMTrayIcon);
        }
        // Every Add restores the full tip, replacing the short one set after a cancel.
        m_icon->setToolTip(QString::fromLatin1(kTrayTip));
        m_icon->show();
    } else if (action == QLatin1String("Delete")) {
        if (m_icon)
            m_icon->hide();
    }
}

bool TrayIcon::isTrayIconShown() const { return m_icon && m_icon->isVisible(); }

QString TrayIcon::trayToolTip() const { return m_icon ? m_icon->toolTip() : QString(); }

void TrayIcon::remove()
{
    if (m_icon)
        m_icon->hide();
}

void TrayIcon::Close1Click()
{
    // The prompt is emptied on every Close, so the next reopening starts blank.
    m_prompt.clearEntry();
    if (!m_hasTray) {
        m_window.showMinimized(); // no notification area to hide into
        return;
    }
    SetTrayIcon(QStringLiteral("Add"));
    m_window.hide();
}

void TrayIcon::showPrompt()
{
    m_prompt.show();
    m_prompt.raise();
    // The prompt is brought forward and given focus, since the main window may be hidden.
    m_prompt.activateWindow();
}

void TrayIcon::WMTrayIcon(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::DoubleClick)
        return;
    SetTrayIcon(QStringLiteral("Delete"));
    // Any non-zero stored flag counts as enabled.
    if (m_store.enabled() != 0) {
        showPrompt();
    } else {
        m_window.showNormal();
        m_window.activateWindow();
    }
}

void TrayIcon::ClearReport1Click()
{
    // No general database: the "acao" message; logging off: nothing at all.
    if (m_engine.settings().Alias.isEmpty()) {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::acao));
        return;
    }
    if (!m_engine.settings().ckHabLog)
        return;
    // Emptied first so no earlier entry is left, and the flag tells promptAccepted that this entry
    // is for the clear.
    m_prompt.clearEntry();
    m_isLogClearPending = true;
    showPrompt();
}

void TrayIcon::promptAccepted()
{
    m_window.showNormal();
    m_window.activateWindow();
    if (!m_isLogClearPending)
        return;
    // The flag is dropped before clearing, so one correct entry clears the log table once.
    m_isLogClearPending = false;
    qint64 rows = 0;
    const ReportActions::Refusal refusal = m_engine.reportActions().clearConfirmed(&rows);
    if (refusal.isRefused())
        emit message(refusal.error);
}

void TrayIcon::promptCancelled()
{
    m_isLogClearPending = false;
    // Cancel puts the icon back with the short tip, leaving the hidden window reachable by another
    // double click.
    SetTrayIcon(QStringLiteral("Add"));
    if (m_icon)
        m_icon->setToolTip(QString::fromLatin1(kTrayTipAfterCancel));
}
