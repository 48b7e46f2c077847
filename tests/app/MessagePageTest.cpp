// The message page over the real engine with a kvsim KV740: no selection starts nothing, the
// display-time box rules, a text send as a job, the picture drawn, loaded and saved.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"
#include "engine/JobRunner.h"
#include "window/MessagePage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>

using namespace std::chrono_literals;

// Test slots run in declaration order over one shared fixture and one simulated terminal, so each
// slot starts with the terminal selection and picture that the slot before it left behind.
class MessagePageTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> m_fixture;
    // This is created only after the no-selection checks in initTestCase, so those checks run
    // against an empty terminal list; cleanupTestCase resets it before the fixture.
    std::unique_ptr<kvsim::Simulator> m_terminal;
    MessagePage &page() { return *m_fixture->window().strip->gbMenseger; }

    // Counts the packets the simulator logged as arriving with the given command, scanning the
    // whole event log on each call; callers compare against a count taken before acting, so
    // earlier traffic does not matter.
    std::size_t inbound(std::uint16_t command) const
    {
        std::size_t count = 0;
        for (const kvsim::PacketEvent &event : m_terminal->events().events())
            count += event.dir == kvsim::Direction::In && event.command == command;
        return count;
    }

private slots:
    void initTestCase()
    {
        m_fixture = std::make_unique<WindowFixture>();
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));

        // No terminal selected yet (the list selects the first one that comes): nothing starts.
        const int before = m_fixture->messages().size();
        // The box gets "12a" so the check at the end can show that it is left untouched when no
        // terminal is chosen.
        page().edMsgTimeExib->setText(QStringLiteral("12a"));
        page().btMsgSend740Click();
        page().btMsgImgSendClick();
        // A lastJob of 0 means neither click started a job.
        QCOMPARE(page().lastJob(), 0);
        // Each of the two refused clicks adds exactly one message.
        QCOMPARE(m_fixture->messages().mid(before),
                 (QStringList{QStringLiteral("Choose a Terminal."), QStringLiteral("Choose a Terminal.")}));
        QCOMPARE(page().edMsgTimeExib->text(), QStringLiteral("12a")); // not read before the selection

        std::string simError;
        // The terminal is started only now, so every later slot has one listed terminal to select.
        m_terminal = m_fixture->startTerminal(740, &simError);
        QVERIFY2(m_terminal, simError.c_str());
        QVERIFY(m_fixture->waitListed(1));
    }

    void cleanupTestCase()
    {
        m_terminal.reset();
        m_fixture.reset();
    }

    // Each row gives what is typed into the display-time box, what the box must hold after the
    // click, and whether a job starts; the text button rewrites and sends, while the image rows
    // and "70000" keep the typed text and refuse.
    void displayTimeBoxes_data()
    {
        QTest::addColumn<bool>("isPicture");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isSent");
        QTest::addColumn<QString>("box");
        QTest::newRow("12a") << false << "12a" << true << "3";
        QTest::newRow("empty text box") << false << "" << true << "0";
        QTest::newRow("empty image box") << true << "" << false << "";
        QTest::newRow("1A") << true << "1A" << false << "1A";
        QTest::newRow("70000") << false << "70000" << false << "70000";
    }
    void displayTimeBoxes()
    {
        QFETCH(bool, isPicture);
        QFETCH(QString, text);
        QFETCH(bool, isSent);
        QFETCH(QString, box);
        // Row 0 is selected and its click handler called directly, so every row starts with the
        // single simulated terminal chosen.
        m_fixture->window().terminals->ListBoxConec->setCurrentRow(0);
        m_fixture->window().terminals->ListBoxConecClick();
        const qint64 before = page().lastJob();
        const int messagesBefore = m_fixture->messages().size();
        page().edMsgTimeExib->setText(text);
        isPicture ? page().btMsgImgSendClick() : page().btMsgSend740Click();
        QCOMPARE(page().edMsgTimeExib->text(), box);
        QCOMPARE(page().lastJob() != before, isSent);
        // A refused click adds a message, while a sent one adds none.
        QCOMPARE(m_fixture->messages().size() != messagesBefore, !isSent);
        // Waits up to 5 s for the job to finish, so the next row does not start while this job is
        // still running.
        if (isSent)
            QTRY_VERIFY_WITH_TIMEOUT(m_fixture->engine().jobs().snapshot(page().lastJob())->isFinished(), 5000);
    }

    void textSendReachesTheTerminal()
    {
        m_fixture->window().terminals->ListBoxConec->setCurrentRow(0);
        m_fixture->window().terminals->ListBoxConecClick();
        // This is the baseline count of command 35 taken before the send.
        const std::size_t before = inbound(35);
        page().edLine1->setText(QStringLiteral("Bom dia"));
        page().edMsgTimeExib->setText(QStringLiteral("5"));
        page().btMsgSend740Click();
        QVERIFY(page().lastJob() > 0);
        // Command 35 must reach the simulator twice more within 5 s of the click.
        QTRY_COMPARE_WITH_TIMEOUT(inbound(35), before + 2, 5000);
        QCOMPARE(page().edLine1->maxLength(), MessagePage::kMaxLineLength);
    }

    void pictureDrawnLoadedAndSaved()
    {
        page().clearPicture();
        QFont font(QStringLiteral("Arial"));
        // The pixel size is fixed so the drawn text does not depend on screen settings.
        font.setPixelSize(14);
        page().setDrawingFont(font);
        page().edLine1->setText(QStringLiteral("AB"));
        page().drawLine(1);
        page().edLine2->setText(QStringLiteral("CD"));
        page().drawLine(2);
        const QImage drawn = page().picture();
        int topInk = 0, bottomInk = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x)
                (y < 32 ? topInk : bottomInk) += drawn.pixelIndex(x, y) == 0;
        QVERIFY(topInk > 0 && bottomInk > 0);

        const QString wide = m_fixture->path(QStringLiteral("wide.png"));
        // The image is 256x64, with the left half (x 0–127) a dark colour and the right half
        // white.
        QImage picture(256, 64, QImage::Format_RGB32);
        picture.fill(Qt::white);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x)
                picture.setPixelColor(x, y, QColor(40, 0, 80));
        QVERIFY(picture.save(wide));
        page().loadPicture(m_fixture->path(QStringLiteral("missing.png")));
        QCOMPARE(page().picture(), drawn); // a missing file leaves the picture
        page().loadPicture(wide);
        QCOMPARE(page().edMsgLoad->text(), wide);
        // Loading must bring it to 128x64: halving the width puts the dark half at columns 0–63,
        // so column 60 reads black and column 70 white, and the dark colour ends up pure black.
        QCOMPARE(page().picture().size(), QSize(128, 64));
        QCOMPARE(page().picture().pixelColor(60, 30), QColor(Qt::black));
        QCOMPARE(page().picture().pixelColor(70, 30), QColor(Qt::white));
        const QString saved = m_fixture->path(QStringLiteral("saved.bmp"));
        QVERIFY(page().savePicture(saved));
        // The saved file must be a 1-bit image.
        QCOMPARE(QImage(saved).depth(), 1);
    }
};

VARNEL_APP_TEST_MAIN(MessagePageTest)
#include "MessagePageTest.moc"
