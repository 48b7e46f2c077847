/*
 * Builds and tears down the operator window for app tests. The constructor prepares a temporary
 * data folder with its BD subfolder and any requested ini files. `start` creates the engine, fills
 * the window `Options` with defaults that never block, lets the caller adjust them and runs
 * `FormCreate`. Every `messageShown` text is collected for `messages()`, and `listLines` and
 * `waitListed` read the terminal list widget directly.
 */
#include "WindowFixture.h"

#include "core/Windows1252.h"
#include "ks740.h"

#include <QDir>
#include <QListWidget>
#include <QTest>
#include <QFile>

void writeTextFile(const QString &path, const QString &text)
{
    QFile file(path);
    // `qFatal` ends the whole test process, so a folder that cannot be written stops everything
    // instead of running on missing files.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QString crlf = text;
    // Every LF becomes CR LF, so text that already holds CR LF would end up with CR CR LF.
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    file.write(Windows1252::encode(crlf));
}

WindowFixture::WindowFixture() : WindowFixture(Files{}) {}

WindowFixture::WindowFixture(const Files &files) : m_withDriver(files.withDriver)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("BD"));
    // An empty string means no file, so the window starts without that ini.
    if (!files.bdIni.isEmpty())
        writeTextFile(m_dir.filePath(QStringLiteral("BD.ini")), files.bdIni);
    if (!files.portugueseLanguage.isEmpty())
        writeTextFile(m_dir.filePath(QStringLiteral("lg_port.ini")), files.portugueseLanguage);
}

WindowFixture::~WindowFixture()
{
    // The window was built over `*m_engine`, so it is destroyed before `stopAll` runs.
    m_window.reset();
    stopAll();
}

bool WindowFixture::start(QString *error, const std::function<void(TfrmVarnel::Options &)> &adjust)
{
    // If the engine cannot be created, false comes back before any window exists, and `window()`
    // must not be called after that.
    if (!createEngine(2, m_withDriver, error))
        return false;
    TfrmVarnel::Options options;
    options.hasTray = true;
    options.showsMessageBoxes = false;
    options.passwordIterations = kTestIterations;
    // `confirm` accepts and `chooseImageFile` picks nothing, so no dialog can hold a test up;
    // `adjust` may replace either.
    options.confirm = [](const QString &) { return true; };
    options.chooseImageFile = [] { return QString(); };
    if (adjust)
        adjust(options);
    m_window = std::make_unique<TfrmVarnel>(*m_engine, options);
    // Connected before `FormCreate`, so messages shown during the start itself are captured too.
    QObject::connect(m_window.get(), &TfrmVarnel::messageShown,
                     [this](const QString &text) { m_messages.append(text); });
    // Not shown: the offscreen platform warns on every layout change of a shown window, and page
    // visibility is read with isHidden().
    return m_window->FormCreate(error);
}

std::unique_ptr<kvsim::Simulator> WindowFixture::startTerminal(int model, std::string *error)
{
    kvsim::SimulatorOptions options;
    options.port = m_port;
    options.model = model;
    return testsupport::startKvsim(options, error);
}

QStringList WindowFixture::listLines()
{
    QStringList lines;
    for (int i = 0; i < m_window->terminals->ListBoxConec->count(); ++i)
        lines.append(m_window->terminals->ListBoxConec->item(i)->text());
    return lines;
}

bool WindowFixture::waitListed(int count)
{
    return QTest::qWaitFor(
        [&] {
            m_window->terminals->btUpDateTermClick();
            return m_window->terminals->ListBoxConec->count() == count;
        },
        5000);
}
