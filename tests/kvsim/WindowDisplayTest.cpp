// kvsim --window on a real X display (Xvfb): what the display shows of the terminal's screen is what
// kvsim's own `shot` writes of it.
#include "ImageCompare.h"
#include "ScriptRunner.h"
#include "Simulator.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>

using namespace std::chrono_literals;
using kvsimtest::TestHost;

namespace {

constexpr std::uint16_t kFillColour = 256 + 5; // VGA magenta: found nowhere else on the display

// The screen the host paints on every terminal that connects: a fill and a price line.
bool paintScreen(int fd)
{
    TestHost::sendFrame(fd, 33, TestHost::u16(kFillColour));
    kvsim::TextRecord text;
    text.x = 40;
    text.y = 100;
    text.text = "R$ 21,90";
    text.font = "\\fonts\\wlucid16.bmp";
    text.fg = 256 + 15;
    text.bg = 256;
    TestHost::sendFrame(fd, 35, text.encode());
    return TestHost::expect(fd, 36).has_value();
}

// The area of the display where the fill colour is: the terminal's screen, scaled.
QRect fillArea(const QImage &display, QRgb fill)
{
    QRect area;
    for (int y = 0; y < display.height(); ++y)
        for (int x = 0; x < display.width(); ++x)
            if ((display.pixel(x, y) & 0xffffff) == (fill & 0xffffff))
                area |= QRect(x, y, 1, 1);
    return area;
}

// Peak signal-to-noise ratio of the display area against the reference scaled to it; infinite when equal.
double psnr(const QImage &reference, const QImage &shown)
{
    return testsupport::psnr(reference.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation), shown);
}

bool waitForFile(const QString &path, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(path)) {
        if (clock.elapsed() > timeout.count())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Runs kvsim --window under xvfb-run beside a shell that takes a screenshot of the whole display each
// time the test drops a "take" file, until an "end" file (or 30 s) ends it.
const char *const kDisplayScript = R"(
"$KVSIM" --window --port "$PORT" --model 740 & kvsim=$!
i=0
while [ $i -lt 300 ] && [ ! -e "$DIR/end" ]; do
  if [ -e "$DIR/take" ]; then
    rm -f "$DIR/take"
    import -window root "$DIR/display.tmp.png" && mv "$DIR/display.tmp.png" "$DIR/display.png"
  fi
  sleep 0.1
  i=$((i+1))
done
kill $kvsim
wait $kvsim 2>/dev/null
)";

} // namespace

TEST(WindowOnADisplay, ShowsTheTerminalScreenAsItsShotWritesIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb): the window cannot be shown";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        << "ImageMagick's import is needed beside xvfb-run";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TestHost host;

    // kvsim's own shot of the screen, in process.
    const QString shotPath = dir.filePath(QStringLiteral("shot.png"));
    {
        kvsim::SimulatorOptions o;
        o.port = host.port();
        o.model = 740;
        o.autoReconnect = false;
        kvsim::Simulator sim(o);
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        const int fd = host.acceptIdentified();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(paintScreen(fd));
        kvsim::ScriptRunner runner(sim);
        ASSERT_EQ(runner.runLine("shot 1 " + shotPath.toStdString(), &error), kvsim::ScriptRunner::Outcome::Continue)
            << error;
        sim.stop();
        TestHost::close(fd);
    }
    const QImage shot(shotPath);
    ASSERT_EQ(shot.size(), QSize(320, 240));

    // The same screen in the window, on Xvfb.
    QProcess display;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("KVSIM"), QStringLiteral(KVSIM_PROGRAM));
    env.insert(QStringLiteral("PORT"), QString::number(host.port()));
    env.insert(QStringLiteral("DIR"), dir.path());
    display.setProcessEnvironment(env);
    display.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    display.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("-s"),
                                               QStringLiteral("-screen 0 1024x768x24"), QStringLiteral("sh"),
                                               QStringLiteral("-c"), QString::fromLatin1(kDisplayScript)});
    ASSERT_TRUE(display.waitForStarted(5000));
    struct EndDisplay
    {
        QProcess &process;
        QString endFile;
        ~EndDisplay()
        {
            QFile(endFile).open(QIODevice::WriteOnly);
            if (!process.waitForFinished(10000))
                process.kill();
        }
    } endDisplay{display, dir.filePath(QStringLiteral("end"))};

    const int fd = host.acceptIdentified();
    ASSERT_GE(fd, 0) << "kvsim --window did not connect";
    ASSERT_TRUE(paintScreen(fd));

    // The window redraws ten times a second: take screenshots until it shows the painted screen.
    QImage shown;
    double bestPsnr = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        const QString displayPath = dir.filePath(QStringLiteral("display.png"));
        QFile::remove(displayPath);
        QFile(dir.filePath(QStringLiteral("take"))).open(QIODevice::WriteOnly);
        ASSERT_TRUE(waitForFile(displayPath, 10s)) << "no screenshot from import";
        const QImage screenshot(displayPath);
        const QRect area = fillArea(screenshot, shot.pixel(0, 0));
        if (area.isEmpty() || area.width() % shot.width() != 0
            || area.width() * shot.height() != area.height() * shot.width())
            continue;
        shown = screenshot.copy(area);
        bestPsnr = psnr(shot, shown);
        if (bestPsnr >= 40)
            break;
    }
    ASSERT_FALSE(shown.isNull()) << "the terminal's screen never appeared on the display";
    EXPECT_GE(shown.width() / shot.width(), 2) << "a 320-pixel screen is shown at least twice its size";
    EXPECT_GE(bestPsnr, 40.0) << "the display differs from the shot";
    TestHost::close(fd);
}
