// kvsim --window: the window shows what the host painted on the terminal's screen, scaled up,
// and a barcode typed into it is scanned by that terminal.
#include "ScreenWindow.h"
#include "Simulator.h"
#include "TestHost.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>

#include "TestWatchdog.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;
using kvsimtest::Bytes;
using kvsimtest::TestHost;

// Auto-reconnect is off, so a dropped connection stays down instead of making the host accept a
// second connection.
TEST(ScreenWindow, ShowsThePaintedScreenAndScansWhatIsTyped)
{
    TestHost host;
    kvsim::SimulatorOptions options;
    options.port = host.port();
    options.model = 740;
    options.autoReconnect = false;
    kvsim::Simulator simulator(options);
    std::string error;
    ASSERT_TRUE(simulator.start(&error)) << error;
    const int fd = host.acceptIdentified();
    ASSERT_GE(fd, 0);

    kvsim::ScreenWindow window(simulator, 1);
    // Events are counted before the fill is sent, so waitFor only looks at events from this index
    // on and cannot match an older command 33.
    const std::size_t from = simulator.events().eventCount();
    TestHost::sendFrame(fd, 33, TestHost::u16(265)); // fill: red
    ASSERT_TRUE(
        simulator.events()
            .waitFor([](const kvsim::PacketEvent &e) { return e.dir == kvsim::Direction::In && e.command == 33; }, 5s,
                     from)
            .has_value());
    // The window is refreshed by hand after the fill has been received, so its pixmap reflects the
    // painted screen.
    window.refresh();
    const QImage shown = window.screen->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage screen = simulator.screen(1).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), screen.size() * 2) << "320 x 240 shown at twice its size";
    // FastTransformation scales without smoothing, so the comparison with the shown image can be
    // exact, pixel for pixel.
    EXPECT_EQ(shown, screen.scaled(screen.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    EXPECT_EQ(shown.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(kvsim::ScreenWindow::scaleFor(128), 4) << "a KV750's 128 x 64 readable too";

    QTest::keyClicks(window.barcode, QStringLiteral("7891000100103"));
    QTest::keyClick(window.barcode, Qt::Key_Return);
    const auto scan = TestHost::expect(fd, 83);
    ASSERT_TRUE(scan);
    // The scan payload is a two-byte length, low byte first (13, 0), followed by the 13 digits
    // typed into the field.
    EXPECT_EQ(scan->payload, (Bytes{13, 0, '7', '8', '9', '1', '0', '0', '0', '1', '0', '0', '1', '0', '3'}));
    // The field is cleared once Enter has sent the barcode.
    EXPECT_TRUE(window.barcode->text().isEmpty());
    simulator.stop();
}

int main(int argc, char **argv)
{
    // The final 0 keeps any platform already set in the environment; otherwise offscreen lets the
    // window be built without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::watchEveryTest();
    return RUN_ALL_TESTS();
}
