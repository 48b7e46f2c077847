// The composer page over the real engine with a kvsim KV740: dragging between the split render's
// caches, the coordinate boxes, the background owned by the page, transforms in memory, saved
// compositions and the send as a job.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"
#include "content/ComposerBackground.h"
#include "engine/JobRunner.h"
#include "window/ComposerPage.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>

using namespace std::chrono_literals;

// One fixture and one KV740 simulator serve all slots in declaration order, and the page's state
// carries between them, from the picture loaded first to the background the send clears.
class ComposerPageTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> m_fixture;
    std::unique_ptr<kvsim::Simulator> m_terminal;
    ComposerPage &page() { return *m_fixture->window().strip->gbImage; }
    QString images(const QString &name) const { return m_fixture->path(QStringLiteral("Images/") + name); }

    // Sends a synthetic event straight to Image1 and returns once it is handled, with no event
    // loop. The left button is held on press and move and released on release.
    void mouse(QEvent::Type type, QPoint at)
    {
        QMouseEvent event(type, QPointF(at), page().Image1->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page().Image1, &event);
    }
    // Press, a move to the midpoint, a move to the end, then release; (100,100) to (130,90) passes
    // (115,95).
    void drag(QPoint from, QPoint to)
    {
        mouse(QEvent::MouseButtonPress, from);
        mouse(QEvent::MouseMove, (from + to) / 2);
        mouse(QEvent::MouseMove, to);
        mouse(QEvent::MouseButtonRelease, to);
    }

private slots:
    void initTestCase()
    {
        m_fixture = std::make_unique<WindowFixture>();
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        QVERIFY(QDir(m_fixture->dataDir()).mkpath(QStringLiteral("Images")));
        QImage red(40, 30, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(images(QStringLiteral("red.png"))));
        QImage wide(640, 240, QImage::Format_RGB32);
        wide.fill(Qt::darkGreen);
        QVERIFY(wide.save(images(QStringLiteral("wide.png"))));

        std::string simError;
        m_terminal = m_fixture->startTerminal(740, &simError);
        QVERIFY2(m_terminal, simError.c_str());
        QVERIFY(m_fixture->waitListed(1));
    }

    void cleanupTestCase()
    {
        m_terminal.reset();
        m_fixture.reset();
    }

    void dragMovesTheSelectedLayerOnlyWhileEnabled()
    {
        // Layer 3 is the first picture, as the checks on pictures[0] show.
        page().selectLayer(3);
        page().loadLayerPicture(images(QStringLiteral("red.png")));
        QVERIFY(page().ChkENABLED->isChecked());
        QCOMPARE(page().composition().pictures[0].file, QStringLiteral("red.png"));
        const QPoint start(page().composition().pictures[0].x, page().composition().pictures[0].y);
        // A drag of +30, -10 moves the picture by the same amount. Edit1 shows the layer's new x,
        // while LabCoordX shows the cursor's x, 130.
        drag({100, 100}, {130, 90});
        QCOMPARE(page().composition().pictures[0].x, start.x() + 30);
        QCOMPARE(page().composition().pictures[0].y, start.y() - 10);
        QCOMPARE(page().Edit1->text(), QString::number(start.x() + 30));
        QCOMPARE(page().LabCoordX->text(), QStringLiteral("X: 130"));
        // After the drag the shown image equals a full render of the composition, and one pixel
        // inside the moved corner is red.
        QCOMPARE(page().shown(), render(page().composition()));
        QCOMPARE(page().shown().pixelColor(start.x() + 31, start.y() - 9), QColor(Qt::red));

        // Text 0 lies above: a drag between the caches keeps it there.
        page().selectLayer(3);
        // Compared while the button is still held, so the mid-drag image is checked, not the one
        // after release.
        mouse(QEvent::MouseButtonPress, {0, 0});
        mouse(QEvent::MouseMove, {5, 5});
        QCOMPARE(page().shown(), render(page().composition()));
        mouse(QEvent::MouseButtonRelease, {5, 5});

        // With the layer disabled, a 50-pixel drag leaves x as it was; the box is ticked again for
        // the slots that follow.
        page().ChkENABLED->click();
        QVERIFY(!page().composition().pictures[0].enabled);
        const int x = page().composition().pictures[0].x;
        drag({100, 100}, {150, 150});
        QCOMPARE(page().composition().pictures[0].x, x);
        page().ChkENABLED->click();
        // Transparent and Enabled are independent.
        page().CBTransp->click();
        QVERIFY(page().composition().pictures[0].enabled);
        QVERIFY(page().composition().pictures[0].transparent);
        page().CBTransp->click();
    }

    void coordinateBoxes()
    {
        // Layer 1 is text 1. Typing gives x as follows: "ab 7" leaves 7; emptied, 0; "-" alone, 0;
        // then "-12", -12. y never changes.
        page().selectLayer(1);
        const int y = page().composition().texts[1].y;
        page().Edit1->setFocus();
        page().Edit1->selectAll();
        QTest::keyClicks(page().Edit1, QStringLiteral("ab 7"));
        QCOMPARE(page().Edit1->text(), QStringLiteral("7")); // letters and blanks refused
        QCOMPARE(page().composition().texts[1].x, 7);
        page().Edit1->selectAll();
        QTest::keyClick(page().Edit1, Qt::Key_Backspace);
        QCOMPARE(page().composition().texts[1].x, 0); // an emptied box stores 0
        QTest::keyClicks(page().Edit1, QStringLiteral("-"));
        QCOMPARE(page().composition().texts[1].x, 0); // a lone "-" while typing
        QTest::keyClicks(page().Edit1, QStringLiteral("12"));
        QCOMPARE(page().composition().texts[1].x, -12);
        QCOMPARE(page().composition().texts[1].y, y);

        // Centring disables the box and shows the x that centredTextX gives; it is unticked again
        // afterwards.
        page().ChkCent1->click();
        QVERIFY(!page().Edit1->isEnabled());
        QCOMPARE(page().Edit1->text(), QString::number(centredTextX(page().composition().texts[1])));
        page().ChkCent1->click();
    }

    void theBackgroundBelongsToThePage()
    {
        page().loadBackground(images(QStringLiteral("wide.png")));
        QCOMPARE(page().composition().background, QStringLiteral("wide.png"));
        QVERIFY(!page().ckUserColor->isChecked());
        // What a scan's answer does to the shared slot.
        m_fixture->engine().composerBackground().set(images(QStringLiteral("red.png")), ComposerBackground::Box::edBG);
        m_fixture->engine().composerBackground().clear();
        QCoreApplication::processEvents();
        // Setting then clearing the engine's shared slot leaves the page's own background alone:
        // wide.png stays, and the canvas centre (160,120) is still its green.
        QCOMPARE(page().composition().background, QStringLiteral("wide.png"));
        QCOMPARE(page().shown().pixelColor(160, 120), QColor(Qt::darkGreen));

        const int before = m_fixture->messages().size();
        // A picture from BD is refused with one message, and the background is kept.
        page().loadBackground(m_fixture->path(QStringLiteral("BD/elsewhere.png")));
        QCOMPARE(m_fixture->messages().size(), before + 1); // only pictures of the Images folder
        QCOMPARE(page().composition().background, QStringLiteral("wide.png"));
    }

    void transformsWorkInMemory()
    {
        page().setComposerColour(QColor(200, 40, 40));
        // The 128×64 transform leaves every pixel black or white, and afterwards the selected
        // layer's Enabled box is clear.
        page().transform128x64(QString()); // Save cancelled: the transform goes on
        QCOMPARE(page().shown().size(), QSize(128, 64));
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x) {
                const QColor c = page().shown().pixelColor(x, y);
                QVERIFY(c == QColor(Qt::black) || c == QColor(Qt::white));
            }
        QVERIFY(!page().ChkENABLED->isChecked());
        // Clearing returns to a 320×240 canvas with no background.
        page().clearComposer();
        QCOMPARE(page().shown().size(), QSize(320, 240));
        QCOMPARE(page().composition().background, QString());

        const QString saved = m_fixture->path(QStringLiteral("export.png"));
        // Saving as export.png writes export.bmp beside it, 320×240 with an 8-bit palette.
        QVERIFY(page().saveImage(saved));
        const QImage bmp(m_fixture->path(QStringLiteral("export.bmp")));
        QCOMPARE(bmp.size(), QSize(320, 240));
        QCOMPARE(bmp.format(), QImage::Format_Indexed8);
    }

    void compositionsAreSavedAndOpened()
    {
        page().selectLayer(0);
        page().MemoText->setPlainText(QStringLiteral("Oferta\nHoje"));
        // A saved composition is a JSON file named after it in Compositions. Reopening restores
        // both the JSON and the memo, a name with ../ is refused, and an unknown name fails.
        QVERIFY(page().saveComposition(QStringLiteral("promo 1")));
        QVERIFY(QFile::exists(m_fixture->path(QStringLiteral("Compositions/promo 1.json"))));
        const QJsonObject saved = page().composition().toJson();
        page().MemoText->setPlainText(QStringLiteral("changed"));
        QVERIFY(page().openComposition(QStringLiteral("promo 1")));
        QCOMPARE(page().composition().toJson(), saved);
        QCOMPARE(page().MemoText->toPlainText(), QStringLiteral("Oferta\nHoje"));
        QVERIFY(!page().saveComposition(QStringLiteral("../x")));
        QVERIFY(!page().openComposition(QStringLiteral("missing")));
    }

    void sendIsAJobAndClearsTheBackground()
    {
        // Terminal 1 is selected first, so the send has a target.
        m_fixture->window().terminals->ListBoxConec->setCurrentRow(0);
        m_fixture->window().terminals->ListBoxConecClick();
        page().loadBackground(images(QStringLiteral("wide.png")));
        page().selectLayer(0);
        page().MemoText->setPlainText(QStringLiteral("Preço baixo"));
        const QString exported = m_fixture->path(QStringLiteral("sent.bmp"));
        QVERIFY(page().saveImage(exported));
        // "12a" in the display time becomes 3 on send; the send also gets a job id and clears the
        // background.
        page().EdtTimeExib2->setText(QStringLiteral("12a"));
        page().send();
        QCOMPARE(page().EdtTimeExib2->text(), QStringLiteral("3"));
        QVERIFY(page().lastJob() > 0);
        QCOMPARE(page().composition().background, QString());
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture->engine().jobs().snapshot(page().lastJob())->state == JobState::Done, 5000);
        // The KV740 shows exactly the saved image: palette and pixels.
        const QImage expected = QImage(exported).convertToFormat(QImage::Format_RGB32);
        // Both images are converted to RGB32 before comparing, and the terminal has 5 s to show
        // the match.
        QVERIFY(m_terminal->waitScreen(
            1, [&](const QImage &image) { return image.convertToFormat(QImage::Format_RGB32) == expected; }, 5s));
    }
};

VARNEL_APP_TEST_MAIN(ComposerPageTest)
#include "ComposerPageTest.moc"
