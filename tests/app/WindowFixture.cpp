#include "WindowFixture.h"

#include "core/Windows1252.h"
#include "ks740.h"

#include "FreeTcpPort.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

void writeTextFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QString crlf = text;
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    file.write(Windows1252::encode(crlf));
}

WindowFixture::WindowFixture() : WindowFixture(Files{}) {}

WindowFixture::WindowFixture(const Files &files) : m_withDriver(files.withDriver)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("BD"));
    if (!files.bdIni.isEmpty())
        writeTextFile(m_dir.filePath(QStringLiteral("BD.ini")), files.bdIni);
    if (!files.portugueseLanguage.isEmpty())
        writeTextFile(m_dir.filePath(QStringLiteral("lg_port.ini")), files.portugueseLanguage);
}

WindowFixture::~WindowFixture()
{
    m_window.reset();
    if (m_engine)
        m_engine->stop();
    m_engine.reset();
    m_driver.reset();
    kv_finishserver();
}

bool WindowFixture::start(QString *error, const std::function<void(TfrmVarnel::Options &)> &adjust)
{
    m_port = testsupport::freeTcpPort();
    qputenv("KS740_PORT", QByteArray::number(m_port));
    if (m_withDriver) {
        m_driverPort = testsupport::freeTcpPort();
        qputenv("KS710MGR_PORT", QByteArray::number(m_driverPort));
        m_driver = Ks710DriverLink::load(error);
        if (!m_driver)
            return false;
    }
    m_engine = std::make_unique<Engine>(Engine::Options{m_dir.path(), 2}, m_ks740, m_driver.get());
    TfrmVarnel::Options options;
    options.hasTray = true;
    options.showsMessageBoxes = false;
    options.passwordIterations = kTestIterations;
    options.confirm = [](const QString &) { return true; };
    options.chooseImageFile = [] { return QString(); };
    if (adjust)
        adjust(options);
    m_window = std::make_unique<TfrmVarnel>(*m_engine, options);
    QObject::connect(m_window.get(), &TfrmVarnel::messageShown, [this](const QString &text) { m_messages.append(text); });
    // Not shown: the offscreen platform warns on every layout change of a shown window, and page
    // visibility is read with isHidden().
    return m_window->FormCreate(error);
}
