#pragma once
// The operator window over a real Engine: the real libks740 on a free loopback port, files in a
// temporary data folder, the offscreen platform. Message boxes are not shown; messageShown carries
// their texts.
#include "EngineWithTerminals.h"
#include "window/AdvertPage.h"
#include "window/CardPage.h"
#include "window/DefaultPage.h"
#include "window/LogPage.h"
#include "window/MainMenus.h"
#include "window/PageStrip.h"
#include "window/PreImagePage.h"
#include "window/ProductPage.h"
#include "window/TerminalListPanel.h"
#include "window/TfrmVarnel.h"
#include "window/TrayIcon.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class WindowFixture : private testsupport::EngineWithTerminals
{
public:
    // Lines of BD.ini and of lg_port.ini (empty: no file) written before the window starts.
    struct Files
    {
        QString bdIni;
        QString portugueseLanguage;
        // Also serve ks710mgr terminals through the stand-in driver library, on a free port.
        bool withDriver = false;
    };

    WindowFixture();
    explicit WindowFixture(const Files &files);
    ~WindowFixture() override;

    bool start(QString *error, const std::function<void(TfrmVarnel::Options &)> &adjust = {});
    TfrmVarnel &window() { return *m_window; }
    Engine &engine() { return *m_engine; }
    QString dataDir() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    quint16 port() const { return m_port; }
    quint16 driverPort() const { return m_driverPort; }
    QStringList messages() const { return m_messages; }

    // One kvsim terminal of `model` on the KS740 port, drawing its screen, identified; null with
    // the reason otherwise.
    std::unique_ptr<kvsim::Simulator> startTerminal(int model, std::string *error);
    // The terminal list's lines as the window shows them.
    QStringList listLines();
    // Presses the list's refresh until it shows `count` terminals; false after 5 s.
    bool waitListed(int count);

    // A cheap hash for tests: the strength of the stored hash is not what they check.
    static constexpr int kTestIterations = 1000;

private:
    bool m_withDriver = false;
    std::unique_ptr<TfrmVarnel> m_window;
    QStringList m_messages;
};

// Writes text as Windows-1252 bytes with CR LF line ends, as the program's files are.
void writeTextFile(const QString &path, const QString &text);
