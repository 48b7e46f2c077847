// The KV760-M panel's font box over kvsim terminals: choosing a font asks only outside the Fonts
// folder and copies on Yes; sending to all starts one job per connected KV760-M (a KV740 gets
// nothing); the single upload needs a KV760-M selected and sends the box's path; every recorded font
// refills CBProdFont and CBDefaultFont, keeping their text.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"

#include "content/FontRegistry.h"
#include "engine/FontActions.h"
#include "engine/JobRunner.h"
#include "window/DefaultPage.h"
#include "window/FontDelegate.h"
#include "window/FontUploadBox.h"
#include "window/OptionPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

using namespace std::chrono_literals;

namespace {
// Command code that filePackets counts among the packets a simulator received.
constexpr std::uint16_t kSendFile = 99;

// Creates any missing parent folders; on a failed open or a short write it stops the whole run
// with qFatal.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// An unreadable file yields a marker instead of empty bytes, so a missing copy never matches an
// empty source.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList itemsOf(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}
} // namespace

class FontUploadTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> m_fixture;
    // m_media holds two KV760-M terminals (count 2) and m_kv740 holds one KV740, both on the
    // fixture's main port.
    std::unique_ptr<kvsim::Simulator> m_media, m_kv740;
    // Not owned; found inside the 760 panel in initTestCase.
    FontUploadBox *m_box = nullptr;
    // Collects each prompt passed to the box's ask hook; cleared per data row.
    QStringList m_questions;
    // Button the ask hook returns, so each data row decides the answer without a dialog.
    QMessageBox::StandardButton m_answer = QMessageBox::Yes;
    QString m_chosen;
    // Folder the chooseFile hook was given, checked against the Fonts folder.
    QString m_dialogFolder;

    Engine &engine() { return m_fixture->engine(); }
    // With no name this returns the Fonts folder followed by a slash, the form the box is expected
    // to show for the whole folder.
    QString fonts(const QString &name = QString()) const
    {
        return m_fixture->path(QStringLiteral("Fonts")) + QLatin1Char('/') + name;
    }

    // Uses qFatal rather than QVERIFY because it must return a value; a failed start ends the run.
    std::unique_ptr<kvsim::Simulator> connect(int model, int count)
    {
        std::string error;
        auto terminals = testsupport::startKvsim(m_fixture->port(), model, count, &error);
        if (!terminals)
            qFatal("kvsim: %s", error.c_str());
        return terminals;
    }

    // Refreshes first so row indexes match the engine's current list, then clicks the first row of
    // the given model; with two KV760-M terminals that may be either one.
    void select(int model)
    {
        engine().refreshTerminalList();
        const auto rows = engine().terminalList().rows();
        for (int row = 0; row < static_cast<int>(rows.size()); ++row)
            if (rows[row].model == model) {
                m_fixture->window().terminals->ListBoxConec->setCurrentRow(row);
                m_fixture->window().terminals->ListBoxConecClick();
                return;
            }
        QFAIL("terminal not listed");
    }

    // True for an empty job list, so waiting on it passes at once when nothing was started; a job
    // with no snapshot counts as unfinished.
    bool allFinished()
    {
        for (const qint64 job : m_box->lastJobs()) {
            const auto snapshot = engine().jobs().snapshot(job);
            if (!snapshot || !snapshot->isFinished())
                return false;
        }
        return true;
    }

    // Dereferences the snapshot unchecked, so callers use it only after allFinished has seen the
    // job.
    JobState stateOf(qint64 job) { return engine().jobs().snapshot(job)->state; }

    int filePackets(kvsim::Simulator &terminals)
    {
        int count = 0;
        // The bool adds 0 or 1, counting only incoming packets with the file command.
        for (const kvsim::PacketEvent &event : terminals.events().events())
            count += event.dir == kvsim::Direction::In && event.command == kSendFile;
        return count;
    }

private slots:
    void initTestCase()
    {
        m_fixture = std::make_unique<WindowFixture>();
        writeFile(fonts(QStringLiteral("a.ttf")), "font a");
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        m_media = connect(760, 2);
        m_kv740 = connect(740, 1);
        auto *panel = qobject_cast<Panel760Page *>(m_fixture->window().strip->GroupBox760);
        QVERIFY(panel);
        m_box = panel->findChild<FontUploadBox *>();
        QVERIFY(m_box);
        // Both hooks replace the dialogs, so no modal window blocks the test and each row's choice
        // and answer come from the members.
        m_box->chooseFile = [this](const QString &folder) {
            m_dialogFolder = folder;
            return m_chosen;
        };
        m_box->ask = [this](const QString &question) {
            m_questions.append(question);
            return m_answer;
        };
    }

    void cleanupTestCase()
    {
        m_media.reset();
        m_kv740.reset();
        m_fixture.reset();
    }

    void startsTickedOnTheFontsFolder()
    {
        QVERIFY(m_box->cbSendDirFont->isChecked());
        QVERIFY(m_box->cbSendFontAllTerm->isChecked());
        QCOMPARE(m_box->tbFontSend->text(), fonts());
    }

    void choosingAFont_data()
    {
        // Example rows: "Fonts/./a.ttf" lies inside once the dot is resolved, so nothing is asked
        // and the box shows Fonts/a.ttf; an outside pick with whole folder and Yes copies x.ttf
        // and Y.TTF but not notes.txt, and the box shows the folder.
        QTest::addColumn<QString>("chosen"); // in the data folder
        QTest::addColumn<bool>("wholeFolder");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QString>("box"); // in the Fonts folder; "-": unchanged
        QTest::addColumn<QStringList>("folderAfter");

        const QString many = QStringLiteral("Esses Arquivos estão fora do diretório padrão! Deseja mover os arquivos?");
        const QString one = QStringLiteral("Esse Arquivo está fora do diretório padrão! Deseja mover o arquivo?");
        const QStringList before{"a.ttf"};
        QTest::newRow("in the folder, whole folder: nothing asked")
            << "Fonts/a.ttf" << true << int(QMessageBox::No) << QStringList() << "" << before;
        QTest::newRow("in the folder through a '.' part, one font")
            << "Fonts/./a.ttf" << false << int(QMessageBox::No) << QStringList() << "a.ttf" << before;
        QTest::newRow("outside, whole folder, No: nothing copied")
            << "other/x.ttf" << true << int(QMessageBox::No) << QStringList{many} << "-" << before;
        QTest::newRow("outside, one font, Cancel: nothing copied")
            << "other/x.ttf" << false << int(QMessageBox::Cancel) << QStringList{one} << "-" << before;
        QTest::newRow("outside, one font, Yes: that font copied")
            << "other/x.ttf" << false << int(QMessageBox::Yes) << QStringList{one} << "x.ttf"
            << QStringList{"a.ttf", "x.ttf"};
        QTest::newRow("outside, whole folder, Yes: every TrueType file copied")
            << "other/x.ttf" << true << int(QMessageBox::Yes) << QStringList{many} << ""
            << QStringList{"a.ttf", "x.ttf", "Y.TTF"};
    }

    void choosingAFont()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, wholeFolder);
        QFETCH(int, answer);
        QFETCH(QStringList, asked);
        QFETCH(QString, box);
        QFETCH(QStringList, folderAfter);

        // A clean Fonts folder with a.ttf, and another folder with two fonts and a text file.
        QDir(fonts()).removeRecursively();
        writeFile(fonts(QStringLiteral("a.ttf")), "font a");
        writeFile(m_fixture->path(QStringLiteral("other/x.ttf")), "font x");
        writeFile(m_fixture->path(QStringLiteral("other/Y.TTF")), "font y");
        writeFile(m_fixture->path(QStringLiteral("other/notes.txt")), "notes");

        // Sentinel text lets the "-" rows prove the box was left untouched.
        const QString start = QStringLiteral("start");
        m_box->tbFontSend->setText(start);
        m_box->cbSendDirFont->setChecked(wholeFolder);
        m_questions.clear();
        m_answer = static_cast<QMessageBox::StandardButton>(answer);
        m_chosen = m_fixture->path(chosen);
        m_box->btFontChoose->click();
        // Copies may run as jobs; with no job started the wait passes immediately.
        QTRY_VERIFY_WITH_TIMEOUT(allFinished(), 5000);

        // Compared canonically because the folder handed to the dialog may differ in form, such as
        // a trailing slash.
        QCOMPARE(QFileInfo(m_dialogFolder).canonicalFilePath(), QFileInfo(fonts()).canonicalFilePath());
        QCOMPARE(m_questions, asked);
        QCOMPARE(m_box->tbFontSend->text(), box == QLatin1String("-") ? start : fonts(box));
        // IgnoreCase sorting puts Y.TTF after x.ttf, matching folderAfter.
        QStringList inFolder = QDir(fonts()).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
        QCOMPARE(inFolder, folderAfter);
        // Each copied font must match its source byte for byte; a.ttf is skipped because it has no
        // copy in the other folder.
        for (const QString &name : folderAfter)
            if (name != QLatin1String("a.ttf"))
                QCOMPARE(readFile(fonts(name)), readFile(m_fixture->path(QStringLiteral("other/") + name)));
        // Restores both the ticked whole-folder box and the folder path that later tests expect.
        m_box->cbSendDirFont->setChecked(true);
        m_box->tbFontSend->setText(fonts());
    }

    void recordedFontsRefillTheFontListsKeepingTheirText()
    {
        QDir(fonts()).removeRecursively();
        writeFile(fonts(QStringLiteral("a.ttf")), "font a");
        writeFile(fonts(QStringLiteral("b.ttf")), "font b");
        DefaultPage &defaults = *m_fixture->window().strip->gbDefault;
        // Typed text that must survive the refill of the item list.
        defaults.CBDefaultFont->setEditText(QStringLiteral("typed.ttf"));

        auto *delegate = qobject_cast<FontDelegate *>(
            m_fixture->window().strip->gbProd->grProd->itemDelegateForColumn(9));
        QVERIFY(delegate);

        // Both boxes ticked: one job per connected KV760-M, each with the whole folder.
        m_box->btFontSend->click();
        // Two jobs, one per KV760-M terminal; the KV740 gets no job.
        QCOMPARE(m_box->lastJobs().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(allFinished(), 10000);
        for (const qint64 job : m_box->lastJobs())
            QCOMPARE(stateOf(job), JobState::Done);
        // A send ends once the bytes are on their way; the terminals read them a moment later.
        for (int number = 1; number <= 2; ++number)
            for (const char *name : {"FONTS_DIR/a.ttf", "FONTS_DIR/b.ttf"})
                QTRY_VERIFY2_WITH_TIMEOUT(m_media->terminal(number).files().get(name).has_value(), name, 5000);
        QCOMPARE(filePackets(*m_kv740), 0);

        const QStringList sent{"a.ttf", "b.ttf"};
        // Retried because the combo is refilled only after the sends record their fonts.
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(defaults.CBDefaultFont), sent, 5000);
        QCOMPARE(defaults.CBDefaultFont->currentText(), QStringLiteral("typed.ttf"));
        QCOMPARE(delegate->names(), sent);
    }

    void openCBProdFontKeepsItsTextWhenRefilled()
    {
        auto *delegate = qobject_cast<FontDelegate *>(
            m_fixture->window().strip->gbProd->grProd->itemDelegateForColumn(9));
        QVERIFY(delegate);
        // A throwaway model and view reuse the shared delegate so a real CBProdFont editor can be
        // opened.
        QStandardItemModel model(1, 10);
        model.setData(model.index(0, 9), QStringLiteral("swz721m.ttf"));
        QTableView view;
        view.setModel(&model);
        view.setItemDelegateForColumn(9, delegate);
        view.show();
        view.edit(model.index(0, 9));
        // QPointer becomes null if the refill destroys the editor; the check after the signal
        // relies on this.
        QPointer<QComboBox> CBProdFont = view.findChild<QComboBox *>(QStringLiteral("CBProdFont"));
        QVERIFY(CBProdFont);
        QCOMPARE(CBProdFont->currentText(), QStringLiteral("swz721m.ttf"));
        const QStringList before = itemsOf(CBProdFont);

        // A font recorded while the editor is open (as a job records it).
        QVERIFY(FontRegistry(m_fixture->dataDir()).record(QStringLiteral("late.ttf")));
        emit engine().fonts().fontRecorded(QStringLiteral("late.ttf"));
        QVERIFY(CBProdFont);
        // The late font is appended after the existing items while the edited text stays as it
        // was.
        QCOMPARE(itemsOf(CBProdFont), before + QStringList{"late.ttf"});
        QCOMPARE(CBProdFont->currentText(), QStringLiteral("swz721m.ttf"));
    }

    void aFolderWithoutFontsIsNothingToSend_data()
    {
        QTest::addColumn<bool>("toAll");
        QTest::newRow("the selected KV760-M") << false;
        QTest::newRow("every KV760-M") << true;
    }

    void aFolderWithoutFontsIsNothingToSend()
    {
        QFETCH(bool, toAll);
        // Moves every .ttf aside and leaves a non-font file, so the folder is not empty but holds
        // nothing to send; all of it is restored at the end.
        QDir folder(fonts());
        const QStringList held = folder.entryList({QStringLiteral("*.ttf")}, QDir::Files);
        const QString aside = m_fixture->path(QStringLiteral("fonts-aside"));
        QVERIFY(QDir().mkpath(aside));
        for (const QString &name : held)
            QVERIFY(QFile::rename(folder.filePath(name), aside + QLatin1Char('/') + name));
        writeFile(fonts(QStringLiteral("readme.txt")), "not a font");

        select(760);
        m_box->cbSendDirFont->setChecked(true);
        m_box->cbSendFontAllTerm->setChecked(toAll);
        const int messagesBefore = m_fixture->messages().size();
        const int packetsBefore = filePackets(*m_media);
        m_box->btFontSend->click();
        // In both modes no job starts, at least one message appears, every message has the same
        // text, and no file packet reaches the KV760-M terminals.
        QCOMPARE(m_box->lastJobs().size(), 0);
        const QStringList shown = m_fixture->messages().mid(messagesBefore);
        QVERIFY(!shown.isEmpty());
        for (const QString &text : shown)
            QCOMPARE(text, QStringLiteral("files: nothing to send: the Fonts folder holds no *.ttf font"));
        QCOMPARE(filePackets(*m_media), packetsBefore);

        QVERIFY(QFile::remove(fonts(QStringLiteral("readme.txt"))));
        for (const QString &name : held)
            QVERIFY(QFile::rename(aside + QLatin1Char('/') + name, folder.filePath(name)));
        m_box->cbSendFontAllTerm->setChecked(false);
    }

    void singleUploadNeedsAKv760MAndSendsTheBoxsPath()
    {
        // Both boxes unticked: single-file mode sent only to the selected terminal.
        m_box->cbSendFontAllTerm->setChecked(false);
        m_box->cbSendDirFont->setChecked(false);
        const QString outside = m_fixture->path(QStringLiteral("other/single.ttf"));
        writeFile(outside, "single font");
        m_box->tbFontSend->setText(outside);

        select(740);
        const int messagesBefore = m_fixture->messages().size();
        m_box->btFontSend->click();
        QCOMPARE(m_box->lastJobs().size(), 0);
        // With a KV740 selected, exactly one message appears and no job starts.
        QCOMPARE(m_fixture->messages().mid(messagesBefore), QStringList{"Choose a Terminal. KV760-Mídia"});

        select(760);
        m_box->btFontSend->click();
        QCOMPARE(m_box->lastJobs().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(allFinished(), 5000);
        QCOMPARE(stateOf(m_box->lastJobs().first()), JobState::Done);
        // The selected KV760-M may be either simulator terminal, so both are checked for the file.
        auto held = [&] {
            const auto first = m_media->terminal(1).files().get("FONTS_DIR/single.ttf");
            return first ? first : m_media->terminal(2).files().get("FONTS_DIR/single.ttf");
        };
        QTRY_VERIFY_WITH_TIMEOUT(held().has_value(), 5000);
        const kvsim::Bytes bytes = *held();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())),
                 QByteArray("single font"));
        // The registry records only the file name, without its folder.
        QCOMPARE(engine().fonts().registry().sent().last(), QStringLiteral("single.ttf"));
        QCOMPARE(filePackets(*m_kv740), 0);
    }
};

VARNEL_APP_TEST_MAIN(FontUploadTest)
#include "FontUploadTest.moc"
