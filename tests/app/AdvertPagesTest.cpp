// The advert and pre-image pages' Send buttons over the real engine with a kvsim KV740: no
// selected terminal shows the operator's message, a selected one gets the stored list as a job
// shown in the progress dialog, and the window keeps running meanwhile.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"
#include "engine/JobRunner.h"
#include "queries/TxtTable.h"
#include "window/JobDialog.h"

#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

using namespace std::chrono_literals;

// One fixture and one simulator serve both slots in declaration order. The first slot relies on no
// terminal existing yet; the second starts it.
class AdvertPagesTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> m_fixture;
    std::unique_ptr<kvsim::Simulator> m_terminal;
    TfrmVarnel &w() { return m_fixture->window(); }

private slots:
    void initTestCase()
    {
        m_fixture = std::make_unique<WindowFixture>();
        QDir(m_fixture->dataDir()).mkpath(QStringLiteral("Images"));
        // Every picture the text tables name must exist in Images. The KV740 list holds promo.png
        // with pause 5 and loop 3; the pre-image list holds pre1.png at index 0.
        for (const char *name : {"promo.png", "pre1.png", "updadv.bmp", "loading.bmp"}) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(Qt::red);
            QVERIFY(picture.save(m_fixture->path(QStringLiteral("Images/") + QLatin1String(name))));
        }
        writeTextFile(m_fixture->path(QString::fromLatin1(TxtTable::kAdvert740File)),
                      QStringLiteral("promo.png|5|3|KV740|\n"));
        writeTextFile(m_fixture->path(QString::fromLatin1(TxtTable::kPreImageFile)), QStringLiteral("0|pre1.png|\n"));
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        Settings &settings = m_fixture->engine().settings();
        settings.ckHabAdv = true;
        settings.ckTxtAdv = true;
        settings.ckTxtPre = true;
        // Loaded after start(), once the text sources are switched on.
        QVERIFY(m_fixture->engine().loadTxtTable(m_fixture->engine().advert740Table(), TxtTable::kAdvert740File, true));
        QVERIFY(m_fixture->engine().loadTxtTable(m_fixture->engine().preImageTable(), TxtTable::kPreImageFile, true));
    }

    void cleanupTestCase()
    {
        // The simulator goes before the fixture whose port it connects to.
        m_terminal.reset();
        m_fixture.reset();
    }

    void withoutASelectedTerminalTheOperatorIsTold()
    {
        auto *advert = qobject_cast<AdvertPage *>(w().strip->gbAdv);
        QVERIFY(advert);
        const int before = m_fixture->messages().size();
        advert->btSend740->click();
        advert->btSend750->click();
        qobject_cast<PreImagePage *>(w().strip->gbPre)->btPreRec->click();
        // Three clicks give exactly three new messages, and the two advert ones end with their
        // model's name.
        QTRY_COMPARE(m_fixture->messages().size(), before + 3);
        QVERIFY(m_fixture->messages().at(before).endsWith(QStringLiteral(" KV740")));
        QVERIFY(m_fixture->messages().at(before + 1).endsWith(QStringLiteral(" KV750")));
        QVERIFY(w().findChildren<JobDialog *>().isEmpty());
    }

    void aSelectedKv740GetsItsListWhileTheWindowKeepsRunning()
    {
        std::string error;
        m_terminal = m_fixture->startTerminal(740, &error);
        // startTerminal returns null on failure, with the reason in error.
        QVERIFY2(m_terminal, error.c_str());
        QVERIFY(m_fixture->waitListed(1));
        w().terminals->ListBoxConec->setCurrentRow(0);
        w().terminals->ListBoxConecClick();

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        // For each button in turn: one window-modal dialog, its job Done within 10 s, and the
        // dialog gone before the next click, so each click finds exactly one.
        for (QPushButton *button : {qobject_cast<AdvertPage *>(w().strip->gbAdv)->btSend740,
                                    qobject_cast<PreImagePage *>(w().strip->gbPre)->btPreSend}) {
            button->click();
            const QList<JobDialog *> dialogs = w().findChildren<JobDialog *>();
            QCOMPARE(dialogs.size(), 1);
            QCOMPARE(dialogs.first()->windowModality(), Qt::WindowModal);
            const qint64 job = dialogs.first()->jobId();
            QTRY_VERIFY_WITH_TIMEOUT(m_fixture->engine().jobs().snapshot(job)->isFinished(), 10000);
            QCOMPARE(m_fixture->engine().jobs().snapshot(job)->state, JobState::Done);
            QTRY_VERIFY(w().findChildren<JobDialog *>().isEmpty());
        }
        // The 10 ms timer fired at least once, so the event loop ran while the jobs did.
        QVERIFY(ticks > 0);
        // Terminal 1 stores the advert list as \apps\images.cfg and the pre-image as
        // \preimg\pre1.png.
        QTRY_VERIFY(m_terminal->terminal(1).files().get("\\apps\\images.cfg").has_value());
        QTRY_VERIFY(m_terminal->terminal(1).files().get("\\preimg\\pre1.png").has_value());
    }
};

VARNEL_APP_TEST_MAIN(AdvertPagesTest)
#include "AdvertPagesTest.moc"
