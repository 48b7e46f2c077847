// A broken installation keeps serving and says what is wrong: each row writes a data folder, starts
// the engine with a kvsim KV740, and checks the one line that names the file and the fault, and
// what the terminal shows for a scan. The second half: control bytes in a scanned code reach the
// memo, standard output and the JSON log escaped.
#include "core/Ks740Library.h"
#include "engine/Engine.h"
#include "engine/HeadlessService.h"

#include "EngineWithTerminals.h"
#include "PumpUntil.h"
#include "Simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

using namespace std::chrono_literals;

namespace {

using testsupport::pumpUntil;
using Screen = std::vector<std::string>;

// The kvsim command numbers of the four screen packets a terminal is sent; screen() keeps only
// these and describe() turns each into one comparable line.
constexpr int kFill = 33, kText = 35, kImage = 37, kPreImage = 129;

// The single product row every case writes; its code is the one the rows scan, and kProductScreen
// is what a correctly set-up TXT source paints for it.
const QByteArray kPriceTable = "7891000100103|Arroz|21.90|20|60|RED|30|160|GREEN|WHITE||||\r\n";
// The smallest BD.ini that selects the TXT source; rows append one faulty section or key to it, so
// the fault they add is the only one in the file.
const QByteArray kTxtSource = "[ODBC]\r\nDataBaseProdType=1\r\n";

// The screen a source that is not set up, or a database that fails, paints.
const Screen kFailureScreen{"text 'Fail in connection' 15,80 \\fonts\\wlucid12.bmp size 1 fg 256 bg 271",
                            "text 'of the data base' 15,105 \\fonts\\wlucid12.bmp size 1 fg 256 bg 271"};
// The TXT row's own layout on a white clear.
const Screen kProductScreen{"fill 271", "text 'Arroz' 20,60 \\fonts\\Wlucid16.bmp size 1 fg 265 bg 271",
                            "text 'R$21.90' 30,160 \\fonts\\Wlucid16.bmp size 1 fg 266 bg 271"};

// Creates the parent folders first, so "BD/pricetab.txt" can be written into a fresh data folder;
// a failed open records a fatal failure but returns only from this helper, and the caller keeps
// running.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate, so writing a path again leaves only the last bytes, not a longer older tail.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(bytes);
}

// Shared by the broken-installation rows, the password test and the control-byte test; stopAll()
// in TearDown stops the engine and the simulator whatever the test left running.
class EngineOnAFolder : public ::testing::Test, protected testsupport::EngineWithTerminals
{
protected:
    void TearDown() override { stopAll(); }

    // Starts the engine on the folder as it is, collecting its lines (memo and operator messages).
    void startEngine()
    {
        QString error;
        ASSERT_TRUE(createEngine(2, false, &error)) << qPrintable(error);
        // Connected before start() so the messages the engine emits while starting, which the rows
        // look for, land in m_lines instead of being lost.
        QObject::connect(m_engine.get(), &Engine::operatorMessage, [this](const QString &text) { m_lines << text; });
        ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
        // Adds the log lines queued during start, so a fault reported as a log line is counted as
        // well as one reported as an operator message.
        drainLines();
        std::string simError;
        ASSERT_TRUE(startSimulator(1, 740, &simError)) << simError;
        // screen() reads events from this index on, so packets exchanged while the simulator came
        // up are not taken for the scan's answer.
        m_start = m_sim->events().eventCount();
    }

    // Both sources go into one list, so filter() counts a line once per copy: if the same fault
    // were reported both as an operator message and as a log line, the test's count of 1 would
    // fail.
    void drainLines() { m_lines += m_engine->queues().takeLogLines(); }

    // Renders an event as the strings the cases list, e.g. a text at x 20, y 60 becomes "text
    // 'Arroz' 20,60 \fonts\Wlucid16.bmp size 1 fg 265 bg 271"; a field the event lacks reads as 0.
    static std::string describe(const kvsim::PacketEvent &event)
    {
        const QJsonObject &f = event.fields;
        switch (event.command) {
        case kFill: return "fill " + std::to_string(f.value("colour").toInt());
        case kImage: return "image";
        case kPreImage: return "pre-image " + std::to_string(f.value("value").toInt());
        case kText:
            return "text '" + f.value("text").toString().toStdString() + "' " + std::to_string(f.value("x").toInt())
                   + "," + std::to_string(f.value("y").toInt()) + " " + f.value("font").toString().toStdString()
                   + " size " + std::to_string(f.value("size").toInt()) + " fg " + std::to_string(f.value("fg").toInt())
                   + " bg " + std::to_string(f.value("bg").toInt());
        default: return "command " + std::to_string(event.command);
        }
    }

    // The screen commands terminal 1 received since it was identified, once `count` of them came.
    Screen screen(std::size_t count)
    {
        // Polls for up to 5 s, rebuilding the list from m_start on each pass so nothing is counted
        // twice, and stops as soon as `count` commands are there.
        Screen seen;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            seen.clear();
            const auto events = m_sim->events().events();
            for (std::size_t i = m_start; i < events.size(); ++i)
                if (events[i].dir == kvsim::Direction::In && events[i].terminal == 1
                    && (events[i].command == kFill || events[i].command == kText || events[i].command == kImage
                        || events[i].command == kPreImage))
                    seen.push_back(describe(events[i]));
            if (seen.size() >= count)
                break;
            // Sleeps until the next text packet or 20 ms, whichever comes first, so the loop
            // neither spins nor waits long once the answer is in.
            m_sim->waitPacket(1, kvsim::Direction::In, kText, 20ms, m_sim->events().eventCount());
        }
        // May hold fewer commands than asked (timeout) or more (several came at once); callers
        // compare the whole list, so both fail the test.
        return seen;
    }

    // Operator messages and log lines since start, in the order they were collected.
    QStringList m_lines;
    std::size_t m_start = 0;
};

// One broken data folder: what to write, the start-up line that must name the fault, and the
// screen a scan of `barcode` must still get.
struct InstallationCase
{
    const char *name;
    std::optional<QByteArray> bdIni; // nullopt: no BD.ini at all
    QByteArray aliases;              // aliases.ini; empty: none (the embedded database)
    QString line;                    // the one start-up line names this ("%1": the data folder)
    std::string barcode;
    // The screen commands expected, in the order the terminal receives them.
    Screen shown;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const InstallationCase &c, std::ostream *os) { *os << c.name; }

class BrokenInstallation : public EngineOnAFolder, public ::testing::WithParamInterface<InstallationCase>
{};

TEST_P(BrokenInstallation, NamesTheFileAndTheFaultAndTheTerminalStillGetsAScreen)
{
    const InstallationCase &c = GetParam();
    // The price table is always present, so the only fault is the one the row's BD.ini or
    // aliases.ini carries.
    writeFile(m_dir.filePath(QStringLiteral("BD/pricetab.txt")), kPriceTable);
    if (c.bdIni)
        writeFile(m_dir.filePath(QStringLiteral("BD.ini")), *c.bdIni);
    if (!c.aliases.isEmpty())
        writeFile(m_dir.filePath(QStringLiteral("aliases.ini")), c.aliases);
    startEngine();

    // "%1/BD.ini not found" becomes "<data folder>/BD.ini not found"; filter() matches substrings,
    // so a prefix on the line does not matter.
    const QString expected = c.line.contains(QLatin1String("%1")) ? c.line.arg(m_dir.path()) : c.line;
    EXPECT_EQ(m_lines.filter(expected).size(), 1) << qPrintable(m_lines.join('\n'));

    m_sim->scan(1, c.barcode);
    // Asks for as many commands as expected, so screen() returns as soon as the full answer is in.
    EXPECT_EQ(screen(c.shown.size()), c.shown);
    // The path the alias_file_typo row names; checked for every row, since opening a QSQLITE
    // database that does not exist must not create it.
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("BD/shopp.db")))) << "a mistyped file is never created";
}

// Every row still answers the scan: a source that cannot be used paints kFailureScreen, a refused
// layout value falls back to its default and the product is shown, and a missing language file
// shows the English not-found screen for code 999. The binary row passes its length, 10, to
// QByteArray so the bytes after the first NUL are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenInstallation,
    ::testing::Values(
        InstallationCase{"bd_ini_missing", std::nullopt, {}, "%1/BD.ini not found", "7891000100103", kFailureScreen},
        InstallationCase{"bd_ini_garbage",
                         "This is the shop's note, not its settings.\r\nAliasProd is VarnelDB\r\n",
                         {},
                         "%1/BD.ini holds none of the sections",
                         "7891000100103",
                         kFailureScreen},
        InstallationCase{"bd_ini_binary",
                         QByteArray("[ODBC]\r\nDataBaseProdType=1\r\n") + QByteArray("\x89PNG\r\n\x1a\n\x00\x00", 10),
                         {},
                         "%1/BD.ini is not a settings file: it holds binary data",
                         "7891000100103",
                         kFailureScreen},
        InstallationCase{"source_kind_above_the_range", "[ODBC]\r\nDataBaseProdType=7\r\n", {},
                         "[ODBC] DataBaseProdType=7 is refused", "7891000100103", kFailureScreen},
        InstallationCase{"source_kind_below_the_range", "[ODBC]\r\nDataBaseProdType=-1\r\n", {},
                         "[ODBC] DataBaseProdType=-1 is refused", "7891000100103", kFailureScreen},
        // The default position instead of x = 65486, off the screen.
        InstallationCase{"position_that_would_wrap",
                         kTxtSource + "[CONFPROD]\r\nDfFormat=1\r\nPosXProd=-50\r\n",
                         {},
                         "[CONFPROD] PosXProd=-50 is refused",
                         "7891000100103",
                         {"fill 271", "text 'Arroz' 10,10 \\fonts\\Wlucid16.bmp size 1 fg 265 bg 271",
                          "text 'R$21.90' 100,150 \\fonts\\Wlucid16.bmp size 1 fg 256 bg 271"}},
        InstallationCase{"query_time_negative", kTxtSource + "[CONFPROD]\r\nDfTpExib=-1\r\n", {},
                         "[CONFPROD] DfTpExib=-1 is refused", "7891000100103", kProductScreen},
        InstallationCase{"colour_unknown", kTxtSource + "[CONFPROD]\r\nDfFormat=1\r\nCorProd=PINK\r\n", {},
                         "[CONFPROD] CorProd=PINK is refused", "7891000100103",
                         {"fill 271", "text 'Arroz' 10,10 \\fonts\\Wlucid16.bmp size 1 fg 265 bg 271",
                          "text 'R$21.90' 100,150 \\fonts\\Wlucid16.bmp size 1 fg 256 bg 271"}},
        // Portuguese asked for, English shown: the line says why.
        InstallationCase{"language_file_missing", "[GENERAL]\r\nlanguage=lg_port.ini\r\n" + kTxtSource, {},
                         "Language file %1/lg_port.ini not found", "999",
                         {"fill 271", "text 'NOT REGISTERED' 48,80 \\fonts\\wlucid16.bmp size 1 fg 268 bg 65535"}},
        InstallationCase{"alias_file_typo", "[ODBC]\r\nAliasProd=ShopDB\r\nTbProd=products\r\n",
                         "[ShopDB]\r\ndriver=QSQLITE\r\ndatabase=BD/shopp.db\r\n",
                         "the QSQLITE database file %1/BD/shopp.db does not exist", "7891000100103",
                         kFailureScreen}),
    [](const ::testing::TestParamInfo<InstallationCase> &info) { return std::string(info.param.name); });

// Database passwords in a hand-written BD.ini that others can read: one warning at start.
TEST_F(EngineOnAFolder, PasswordsOthersCanReadGetOneWarningLine)
{
    const QString bdIni = m_dir.filePath(QStringLiteral("BD.ini"));
    // A password in plain text, so the test can also check that no line repeats it.
    writeFile(bdIni, kTxtSource + "Password=s3cret-pass\r\n");
    // Mode 0644: the owner reads and writes, group and others read.
    ASSERT_TRUE(QFile::setPermissions(bdIni, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                 | QFileDevice::ReadOther));
    startEngine();
    const QStringList warnings = m_lines.filter(QStringLiteral("other users could read (mode 0644)"));
    ASSERT_EQ(warnings.size(), 1) << qPrintable(m_lines.join('\n'));
    // The warning names the file's full path, not just its name.
    EXPECT_TRUE(warnings.first().contains(bdIni));
    EXPECT_FALSE(m_lines.join('\n').contains(QStringLiteral("s3cret-pass")));
    // After start the file must no longer be readable by group or others, not merely warned about.
    EXPECT_FALSE(QFile::permissions(bdIni) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

// A scanned code with escape sequences and a NUL: the memo, standard output and the JSON log show
// it escaped; the code is looked up as it is (not found) and never cut or taken for a failure.
class ScannedControlBytes : public EngineOnAFolder, public ::testing::WithParamInterface<bool>
{};

TEST_P(ScannedControlBytes, AreEscapedInTheMemoOnStandardOutputAndInTheJsonLog)
{
    const bool isJson = GetParam();
    writeFile(m_dir.filePath(QStringLiteral("BD/pricetab.txt")), kPriceTable);
    writeFile(m_dir.filePath(QStringLiteral("BD.ini")), kTxtSource);
    // Standard output and diagnostics go to temporary files, so every byte HeadlessService printed
    // can be read back.
    std::FILE *out = std::tmpfile();
    std::FILE *diagnostics = std::tmpfile();
    ASSERT_TRUE(out && diagnostics);
    startEngine();
    HeadlessService headless(*m_engine, out, diagnostics);
    headless.setJsonLog(isJson);

    // Retitle and clear the console, then a NUL inside the code.
    const char code[] = "\x1b]0;owned\x07\x1b[2J12\0" "34";
    // The literal is split after "12\0" so the NUL is not read as the octal escape \034 together
    // with the digits; sizeof counts the literal's final NUL, and subtracting 1 drops only that
    // one, keeping the inner NUL in the code.
    m_sim->scan(1, std::string(code, sizeof code - 1));
    // Each control byte written as \x and two lowercase hex digits (the NUL as \x00), printable
    // bytes as they are, and the digits after the NUL still present: the code is not cut.
    const QString shown = QStringLiteral("\\x1b]0;owned\\x07\\x1b[2J12\\x0034");
    ASSERT_TRUE(pumpUntil([&] { return !m_engine->eventLog().memoLines().filter(QStringLiteral("Bar Code Read")).isEmpty(); }));
    const QString memo = m_engine->eventLog().memoLines().filter(QStringLiteral("Bar Code Read")).first();
    EXPECT_TRUE(memo.endsWith(QStringLiteral("Bar Code Read: ") + shown)) << qPrintable(memo);
    // The escaped code is not in the table, so the terminal gets the not-registered screen; this
    // shows the lookup ran on the code as scanned and was not taken for a failure.
    EXPECT_EQ(screen(2), (Screen{"fill 271",
                                 "text 'NOT REGISTERED' 48,80 \\fonts\\wlucid16.bmp size 1 fg 268 bg 65535"}));
    headless.setJsonLog(false);

    // Flushes what the stream still buffers and rewinds it, so QFile reads everything from the
    // start.
    std::fflush(out);
    std::rewind(out);
    QFile file;
    ASSERT_TRUE(file.open(out, QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    std::fclose(out);
    std::fclose(diagnostics);
    // The cast keeps UTF-8 bytes of 0x80 and above from reading as negative; only newline may be
    // below 0x20.
    for (const char byte : bytes)
        EXPECT_TRUE(static_cast<unsigned char>(byte) >= 0x20 || byte == '\n')
            << "byte " << int(byte) << " reached standard output";
    QByteArray line;
    // The last printed line that mentions the read is the one checked.
    for (const QByteArray &printed : bytes.split('\n'))
        if (printed.contains("Bar Code Read"))
            line = printed;
    if (!isJson) {
        EXPECT_TRUE(line.endsWith(("Bar Code Read: " + shown).toUtf8())) << line.constData();
        return;
    }
    // In JSON mode the escaped code must appear in value and barcode, end the text field, and
    // found must be false because the lookup missed.
    const QJsonObject event = QJsonDocument::fromJson(line).object();
    EXPECT_EQ(event.value(QStringLiteral("value")).toString(), shown) << line.constData();
    EXPECT_EQ(event.value(QStringLiteral("barcode")).toString(), shown);
    EXPECT_TRUE(event.value(QStringLiteral("text")).toString().endsWith(shown)) << line.constData();
    EXPECT_EQ(event.value(QStringLiteral("found")), QJsonValue(false)) << "looked up as it is: not found";
}

// Names the two instances "text" and "json" instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Output, ScannedControlBytes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "json" : "text"; });

} // namespace
