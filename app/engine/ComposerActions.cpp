/*
 * Checks and builds the display jobs that send two text lines, the instant image or a composition,
 * either to one terminal or to every connected terminal, over the KS740 link or the ks710mgr
 * driver. Each public send first runs its checks (terminal connected, lines encodable, display
 * time in range) and returns a refusal before anything is queued. It then builds a JobSpec of step
 * closures that the job runner calls later. submit adds an onDone that writes a log row and
 * reports what was shown. For pictures, the first step renders the image, writes the job's BMP
 * file when a driver terminal takes part, and starts reductions per KS740 screen size. The later
 * steps share that JobPicture through a shared_ptr.
 */
#include "engine/ComposerActions.h"

#include "content/ImagesFolder.h"
#include "content/InstantImage.h"
#include "content/ScreenImages.h"
#include "core/ColourCodes.h"
#include "core/DriverLink.h"
#include "core/EventLog.h"
#include "core/Ks740Link.h"
#include "core/LogRow.h"
#include "core/Settings.h"
#include "core/ThreadName.h"
#include "core/Windows1252.h"
#include "engine/AdvertSchedule.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "engine/LogRowWriter.h"
#include "engine/TerminalList.h"
#include "queries/TextRecord.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include <QCoreApplication>

namespace {
// Model code 760 is handled with 740 as a KS740 terminal in connectedTerminals and pictureSteps.
constexpr int kModelKv760M = 760;
// Upper bound on the rows ipOf reads from the driver table.
constexpr int kTableRows = 256;
constexpr int kDefaultSeconds = 3;
constexpr int kDriverPictureType = 2; // iTypeTerm below this: a text-only terminal
const char kMessageFont[] = "\\fonts\\wlucid16.bmp";

// Font size, x, and the y of each of the two message lines for a KS740 model.
struct MessageLayout
{
    int size, x, y1, y2;
};
MessageLayout layoutOf(int model)
{
    // Model 760 gets size 40, x 65535, and lines at y 60 and 160; every other model gets size 1, x
    // 85, and y 80 and 140.
    if (model == kModelKv760M)
        return {40, 65535, 60, 160};
    return {1, 85, 80, 140};
}

} // namespace

// A job's picture: the file ks710mgr terminals read (two jobs never send each other's) and the
// screen images reduced once per screen size for the KS740 terminals. The file is removed once
// the job's steps are released.
struct ReducedPicture
{
    // palette holds R, G, B bytes per colour, padded to 768 bytes; pixels holds one byte per
    // pixel, row by row.
    QByteArray palette, pixels; // empty when the reduction failed
};

struct JobPicture
{
    // Empty when no driver terminal takes part, so the destructor then removes nothing.
    QString path;
    QImage image;
    // Guards reduced; the make-picture step sets image before it starts any reduction.
    std::mutex mutex;
    // A shared_future lets every terminal step of one screen size wait on the same reduction.
    std::map<std::pair<int, int>, std::shared_future<ReducedPicture>> reduced; // by screen width, height
    // Runs when the last step holding the shared_ptr is released, and deletes the job's file.
    ~JobPicture()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

namespace {

// Model code to KS740 screen size.
QSize screenOf(int model) { return Ks740Link::screenSize(Ks740Link::modelFromCode(model)); }

ReducedPicture reduce(Ks740Link &ks740, const QImage &image, QSize screen)
{
    const QImage reduced = ks740.reduceImage(image, screen);
    ReducedPicture result;
    // A failed reduction leaves both arrays empty; reducedFor reads empty pixels as failure.
    if (reduced.isNull())
        return result;
    for (const QRgb colour : reduced.colorTable())
        result.palette.append(static_cast<char>(qRed(colour)))
            .append(static_cast<char>(qGreen(colour)))
            .append(static_cast<char>(qBlue(colour)));
    // Pads with zeros, or cuts, to 768 bytes, that is 256 colours of three bytes each.
    result.palette.resize(768, '\0');
    result.pixels.reserve(screen.width() * screen.height());
    // Only width bytes of each scan line are taken, which drops any line padding: a 320 x 240
    // screen gives 76800 bytes.
    for (int y = 0; y < screen.height(); ++y)
        result.pixels.append(reinterpret_cast<const char *>(reduced.constScanLine(y)), screen.width());
    return result;
}

// Starts the reductions for the screen sizes the job's terminals had at its start, each on a thread
// of its own: the terminals of one size are sent to while the other size is still being reduced.
void startReductions(JobPicture &picture, Ks740Link &ks740, const std::vector<QSize> &screens)
{
    // The lock keeps a terminal step's reducedFor from reading the map while it is being filled.
    const std::lock_guard lock(picture.mutex);
    for (const QSize screen : screens)
        if (!picture.reduced.contains({screen.width(), screen.height()}))
            picture.reduced.emplace(std::pair{screen.width(), screen.height()},
                                    std::async(std::launch::async, [&ks740, image = picture.image, screen] {
                                        nameEngineThread(QStringLiteral("varnel-reduce"));
                                        return reduce(ks740, image, screen);
                                    }).share());
}

// The palette format of a terminal of that model; reduced here when the job did not start it (a
// terminal whose model changed since).
bool reducedFor(JobPicture &picture, Ks740Link &ks740, int model, QByteArray *palette, QByteArray *pixels)
{
    const QSize screen = screenOf(model);
    std::shared_future<ReducedPicture> reduced;
    {
        const std::lock_guard lock(picture.mutex);
        auto found = picture.reduced.find({screen.width(), screen.height()});
        // This size was not started, for example because the terminal's model changed after the
        // job began. It is reduced here under the lock and stored as a ready future, so later
        // terminals of the same size reuse it.
        if (found == picture.reduced.end()) {
            std::promise<ReducedPicture> now;
            now.set_value(reduce(ks740, picture.image, screen));
            found = picture.reduced.emplace(std::pair{screen.width(), screen.height()}, now.get_future().share()).first;
        }
        // The future is copied under the lock and waited on outside it, so lookups for other sizes
        // are not held up.
        reduced = found->second;
    }
    const ReducedPicture &result = reduced.get();
    // Empty pixels mean the reduction failed, and the step then returns 0.
    if (result.pixels.isEmpty())
        return false;
    *palette = result.palette;
    *pixels = result.pixels;
    return true;
}

QString nextJobFilePath(const QString &dataDir)
{
    // The process-wide atomic counter gives each job its own name, and the pid keeps processes
    // apart. For example, pid 4120 and the third job give "<dataDir>/Temp/picture-4120-3.bmp".
    static std::atomic<qint64> counter{0};
    const QString folder = QDir(dataDir).filePath(QStringLiteral("Temp"));
    // The result of mkpath is not checked; a folder that cannot be made makes saveBmp fail later.
    QDir().mkpath(folder);
    return QDir(folder).filePath(
        QStringLiteral("picture-%1-%2.bmp").arg(QCoreApplication::applicationPid()).arg(++counter));
}

bool saveBmp(const QImage &image, const QString &path)
{
    QSaveFile file(path);
    // Any failed stage returns false. QSaveFile writes to a temporary file and puts it in place
    // only on commit, so a reader never sees a half-written BMP.
    return file.open(QIODevice::WriteOnly) && image.save(&file, "BMP") && file.commit();
}

} // namespace

ComposerActions::ComposerActions(Engine &engine) : m_engine(engine) {}

// A Submission with the refusal, field and error set, and no job.
ComposerActions::Submission ComposerActions::refuse(Submission::Refusal refusal, const QString &field,
                                                    const QString &error) const
{
    Submission submission;
    submission.refusal = refusal;
    submission.field = field;
    submission.error = error;
    return submission;
}

int ComposerActions::defaultSeconds() const
{
    bool isNumber = false;
    const int seconds = m_engine.settings().edMsgTimeExib.trimmed().toInt(&isNumber);
    // " 10 " gives 10; "abc", "-1" or "70000" give 3.
    return isNumber && seconds >= 0 && seconds <= kMaxSeconds ? seconds : kDefaultSeconds;
}

bool ComposerActions::checkTerminal(const JobTerminal &terminal, Submission *refusal) const
{
    if (!m_engine.jobActions().isConnected(terminal)) {
        *refusal = refuse(Submission::Refusal::UnknownTerminal, QStringLiteral("terminal"),
                          QStringLiteral("no connected terminal %1").arg(terminal.text()));
        return false;
    }
    return true;
}

bool ComposerActions::checkSeconds(const JobTerminal &terminal, int seconds, bool isPicture, Submission *refusal) const
{
    if (seconds < 0 || seconds > kMaxSeconds) {
        *refusal = refuse(Submission::Refusal::BadField, QStringLiteral("seconds"),
                          QStringLiteral("a display time from 0 to %1 seconds is expected").arg(kMaxSeconds));
        return false;
    }
    // 254 is refused only for pictures on ks710mgr terminals; a message may use it.
    if (isPicture && terminal.library == JobTerminal::Library::Driver && seconds == kDriverHoldSeconds) {
        *refusal = refuse(Submission::Refusal::BadField, QStringLiteral("seconds"),
                          QStringLiteral("%1 seconds keeps a ks710mgr picture for good").arg(kDriverHoldSeconds));
        return false;
    }
    return true;
}

QString ComposerActions::ipOf(const JobTerminal &terminal) const
{
    if (terminal.library == JobTerminal::Library::Ks740)
        return m_engine.ks740().ipText(terminal.id);
    // A driver terminal's address is looked up by id in the driver table.
    const auto table = m_engine.terminalList().driverTable();
    // Clamping the table's count to 0..256 keeps the loop inside the arrays.
    const int count = qBound(0, table->count, kTableRows);
    for (int row = 0; row < count; ++row)
        if (table->ids[row] == terminal.id)
            return TerminalList::dottedAddress(table->ips[row]);
    // Empty when the id is not in the table.
    return QString();
}

bool ComposerActions::isTextOnly(const JobTerminal &terminal) const
{
    // With no driver, or a KS740 terminal, the terminal counts as showing pictures; iTypeTerm
    // below 2 means text only.
    return terminal.library == JobTerminal::Library::Driver && m_engine.driver()
           && m_engine.driver()->iTypeTerm(terminal.id) < kDriverPictureType;
}

std::vector<JobTerminal> ComposerActions::connectedTerminals() const
{
    std::vector<JobTerminal> terminals;
    for (const TerminalList::Row &row : m_engine.terminalList().rows()) {
        // Models 740 and 760 go to the KS740 library and every other model to the driver.
        const bool isKs740 = row.model == 740 || row.model == kModelKv760M;
        JobTerminal terminal{isKs740 ? JobTerminal::Library::Ks740 : JobTerminal::Library::Driver, row.id};
        // Rows that are not connected are skipped, so the list may be empty.
        if (m_engine.jobActions().isConnected(terminal))
            terminals.push_back(terminal);
    }
    return terminals;
}

ComposerActions::Submission ComposerActions::submit(JobSpec spec, const QString &shownItem)
{
    // The log row of a job that sent everything, with the memo line's address and text.
    if (!spec.sentText.isEmpty()) {
        LogRowWriter &rows = m_engine.logRows();
        // The settings are copied now, so the log row uses the values that held at submit time.
        const Settings settings = m_engine.settings();
        const QString ip = spec.ip;
        // A ks710mgr composition's memo says "Messager Sent"; its row says what was sent.
        const QString kind = spec.sentText == QLatin1String("Messager Sent") ? QStringLiteral("Image Sent")
                                                                             : spec.sentText;
        // One terminal's screen is proof of what it showed; a send to all may have reached part of them.
        AdvertSchedule::ShownSink shown = spec.isToAll ? nullptr : m_engine.advertSchedule().shownSink();
        spec.onDone = [&rows, settings, ip, kind, shown, terminal = spec.terminal, action = spec.action,
                       item = shownItem.isEmpty() ? spec.action : shownItem] {
            rows.write(settings, LogRow{EventLog::timestamp(QDateTime::currentDateTime()), ip, kind, {}, {}});
            if (shown)
                shown(terminal, action, {AdvertRow{item, {}, {}, {}}}, QStringLiteral("hand"));
        };
    }
    Submission submission;
    submission.job = m_engine.jobs().submit(std::move(spec));
    return submission;
}

bool ComposerActions::encodeLines(const QStringList &lines, QList<QByteArray> *encoded, Submission *refusal) const
{
    // Zero lines, or more than two, are refused.
    if (lines.isEmpty() || lines.size() > 2) {
        *refusal = refuse(Submission::Refusal::BadField, QStringLiteral("lines"),
                          QStringLiteral("one or two lines are expected"));
        return false;
    }
    for (const QString &line : lines) {
        bool isLossless = false;
        const QByteArray bytes = Windows1252::encode(line, &isLossless);
        // A line is refused when it has a character outside Windows-1252, more than 99 bytes, or a
        // NUL byte.
        if (!isLossless || bytes.size() > kMaxLineLength || bytes.contains('\0')) {
            *refusal = refuse(Submission::Refusal::BadField, QStringLiteral("lines"),
                              QStringLiteral("a line holds at most %1 characters of Windows-1252").arg(kMaxLineLength));
            return false;
        }
        encoded->append(bytes);
    }
    // A single line gets an empty second line, so messageSteps can always read lines[0] and
    // lines[1].
    if (encoded->size() == 1)
        encoded->append(QByteArray());
    return true;
}

std::vector<JobStep> ComposerActions::messageSteps(const JobTerminal &terminal, const QList<QByteArray> &lines,
                                                   int seconds)
{
    std::vector<JobStep> steps;
    const int id = terminal.id;
    if (terminal.library == JobTerminal::Library::Ks740) {
        Ks740Link &ks740 = m_engine.ks740();
        // The layout follows the terminal's model at the time the job is built.
        const MessageLayout layout = layoutOf(ks740.modelOf(id));
        // The display time is set first and counts 0 bytes.
        steps.push_back(JobStep{QStringLiteral("display time"), 0,
                                [&ks740, id, seconds] { return ks740.SetaTempoExib(id, seconds); }});
        for (int n = 0; n < 2; ++n) {
            TextRecord record;
            record.x = layout.x;
            record.y = n == 0 ? layout.y1 : layout.y2;
            record.text = lines[n];
            record.font = kMessageFont;
            record.fontSize = layout.size;
            record.textColour = ColourCodes::colourCode(QStringLiteral("Black"));
            record.backgroundColour = ColourCodes::colourCode(QStringLiteral("White"));
            const QByteArray bytes = record.toBytes();
            // The record's size is the step's byte count.
            steps.push_back(JobStep{QStringLiteral("line %1").arg(n + 1), bytes.size(),
                                    [&ks740, id, bytes] { return ks740.kv_sendtext(id, bytes); }});
        }
    } else {
        DriverLink *driver = m_engine.driver();
        const QByteArray line1 = lines[0], line2 = lines[1];
        steps.push_back(
            JobStep{QStringLiteral("message"), line1.size() + line2.size(), [driver, id, line1, line2, seconds] {
                        // One driver call sends both lines and the time; with no driver the step
                        // returns 0.
                        return driver && driver->bSendDisplayMsg(id, line1, line2, seconds) ? 1 : 0;
                    }});
    }
    return steps;
}

std::vector<JobStep> ComposerActions::pictureSteps(const JobTerminal &terminal,
                                                   const std::shared_ptr<JobPicture> &picture, int seconds)
{
    const QString path = picture->path;
    std::vector<JobStep> steps;
    const int id = terminal.id;
    if (terminal.library == JobTerminal::Library::Ks740) {
        Ks740Link &ks740 = m_engine.ks740();
        steps.push_back(JobStep{QStringLiteral("display time"), 0,
                                [&ks740, id, seconds] { return ks740.SetaTempoExib(id, seconds); }});
        steps.push_back(JobStep{QStringLiteral("send image"), 0, [&ks740, id, picture] {
                                    QByteArray palette, pixels;
                                    const int model = ks740.modelOf(id);
                                    // The model is read again when the step runs; a terminal that
                                    // is no longer model 740 or 760 fails with 0.
                                    if (model != 740 && model != kModelKv760M)
                                        return 0; // gone since the job started
                                    if (!reducedFor(*picture, ks740, model, &palette, &pixels))
                                        return 0;
                                    return ks740.kv_sendimage(id, palette, pixels);
                                }});
    } else {
        DriverLink *driver = m_engine.driver();
        const QByteArray nativePath = QFile::encodeName(path);
        // The driver reads the picture from the job's BMP file at the instant image's size.
        steps.push_back(JobStep{QStringLiteral("send image"), 0, [driver, id, nativePath, seconds] {
                                    return driver
                                                   && driver->bSendImageFromFile(id, nativePath, InstantImage::kWidth,
                                                                                 InstantImage::kHeight, 0, 0, seconds,
                                                                                 1)
                                               ? 1
                                               : 0;
                                }});
    }
    return steps;
}

namespace {
// One terminal's part of a send to all: its steps in turn, the first failure's result, else 1.
JobStep terminalPart(const JobTerminal &terminal, std::vector<JobStep> steps)
{
    // The part's byte count is the sum of its steps' counts.
    qint64 bytes = 0;
    for (const JobStep &step : steps)
        bytes += step.bytes;
    JobStep part{terminal.text(), bytes, [steps = std::move(steps)] {
                     for (const JobStep &step : steps) {
                         // The first result of 0 or below is returned and the terminal's remaining
                         // steps are skipped.
                         const int result = step.run();
                         if (result <= 0)
                             return result;
                     }
                     return 1;
                 }};
    // goesOn is set so that this terminal's failure does not stop the other terminals' parts.
    part.goesOn = true;
    part.terminal = terminal;
    return part;
}
} // namespace

ComposerActions::Submission ComposerActions::sendMessage(const JobTerminal &terminal, const QStringList &lines,
                                                         int seconds)
{
    Submission refusal;
    // Checks run in this order: terminal, lines, display time; a negative time is replaced by the
    // default before it is checked.
    if (!checkTerminal(terminal, &refusal))
        return refusal;
    QList<QByteArray> encoded;
    if (!encodeLines(lines, &encoded, &refusal))
        return refusal;
    if (seconds < 0)
        seconds = defaultSeconds();
    if (!checkSeconds(terminal, seconds, false, &refusal))
        return refusal;
    JobSpec spec;
    spec.action = QStringLiteral("message");
    spec.terminal = terminal;
    spec.ip = ipOf(terminal);
    spec.sentText = QStringLiteral("Text Sent");
    spec.steps = messageSteps(terminal, encoded, seconds);
    // The shown item is the lines joined with "|", for example "Hello|World".
    return submit(std::move(spec), lines.join(u'|'));
}

ComposerActions::Submission ComposerActions::sendMessageToAll(const QStringList &lines, int seconds)
{
    Submission refusal;
    QList<QByteArray> encoded;
    if (!encodeLines(lines, &encoded, &refusal))
        return refusal;
    if (seconds < 0)
        seconds = defaultSeconds();
    // An empty terminal skips the 254 rule, which applies only to pictures.
    if (!checkSeconds(JobTerminal{}, seconds, false, &refusal))
        return refusal;
    // The list is taken now; terminals that connect later are left out.
    const std::vector<JobTerminal> terminals = connectedTerminals();
    if (terminals.empty())
        return refuse(Submission::Refusal::UnknownTerminal, QStringLiteral("terminal"),
                      QStringLiteral("no connected terminal"));
    JobSpec spec;
    spec.action = QStringLiteral("message");
    spec.sentText = QStringLiteral("Text Sent");
    spec.isToAll = true;
    for (const JobTerminal &terminal : terminals)
        spec.steps.push_back(terminalPart(terminal, messageSteps(terminal, encoded, seconds)));
    return submit(std::move(spec));
}

ComposerActions::Submission ComposerActions::submitPicture(const JobTerminal &terminal, const QString &action,
                                                           int seconds, const QString &sentText,
                                                           const QString &folderCopy, std::function<QImage()> make)
{
    // Library None means every connected terminal that shows pictures.
    const bool isToAll = terminal.library == JobTerminal::Library::None;
    std::vector<JobTerminal> terminals;
    if (isToAll) {
        for (const JobTerminal &each : connectedTerminals())
            if (!isTextOnly(each))
                terminals.push_back(each);
        if (terminals.empty())
            return refuse(Submission::Refusal::UnknownTerminal, QStringLiteral("terminal"),
                          QStringLiteral("no connected terminal shows pictures"));
    }
    JobSpec spec;
    spec.action = action;
    spec.terminal = terminal;
    spec.ip = isToAll ? QString() : ipOf(terminal);
    spec.isToAll = isToAll;
    spec.sentText = sentText;
    // Only ks710mgr terminals read the picture from a file.
    bool needsFile = terminal.library == JobTerminal::Library::Driver;
    for (const JobTerminal &each : terminals)
        needsFile = needsFile || each.library == JobTerminal::Library::Driver;
    // The KS740 screen sizes to reduce for, known now so both reductions can start at once.
    std::vector<QSize> screens;
    // A single terminal is looped over as a one-element list; each distinct KS740 screen size is
    // kept once.
    for (const JobTerminal &each : isToAll ? terminals : std::vector<JobTerminal>{terminal})
        if (each.library == JobTerminal::Library::Ks740) {
            const QSize screen = screenOf(m_engine.ks740().modelOf(each.id));
            if (std::find(screens.begin(), screens.end(), screen) == screens.end())
                screens.push_back(screen);
        }
    // The JobPicture is made even without a file; its path then stays empty.
    auto file = std::make_shared<JobPicture>();
    if (needsFile)
        file->path = nextJobFilePath(m_engine.dataDir());
    // The operator's copy goes into the Images folder as folderCopy, "temp.bmp" or "temp2.bmp".
    const QString operatorCopy = m_engine.screenImages().images().filePath(folderCopy);
    Ks740Link &ks740 = m_engine.ks740();
    spec.steps.push_back(JobStep{QStringLiteral("make picture"), 0, [file, operatorCopy, make, &ks740, screens] {
                                     const QImage picture = make();
                                     // A null picture, or a job file that cannot be saved, fails
                                     // the step with 0. A failed operator copy is ignored.
                                     if (picture.isNull() || (!file->path.isEmpty() && !saveBmp(picture, file->path)))
                                         return 0;
                                     // The image is stored before startReductions, which copies it
                                     // into each thread.
                                     file->image = picture;
                                     startReductions(*file, ks740, screens);
                                     // The operator's copy; the job sends its own.
                                     saveBmp(picture, operatorCopy);
                                     return 1;
                                 }});
    // The first step holds the job's file; the runner releases it with the steps when the job ends.
    if (isToAll) {
        // Each terminal's part holds the shared JobPicture in its closures.
        for (const JobTerminal &each : terminals)
            spec.steps.push_back(terminalPart(each, pictureSteps(each, file, seconds)));
    } else {
        for (JobStep &step : pictureSteps(terminal, file, seconds))
            spec.steps.push_back(std::move(step));
    }
    return submit(std::move(spec));
}

ComposerActions::Submission ComposerActions::checkedInstantImage(const JobTerminal &terminal, const QImage &instant,
                                                                 int seconds)
{
    Submission refusal;
    if (seconds < 0)
        seconds = defaultSeconds();
    if (!checkSeconds(terminal, seconds, true, &refusal))
        return refusal;
    // The picture is converted now and captured by value, so make only returns it.
    const QImage picture = InstantImage::fromPicture(instant);
    return submitPicture(terminal, QStringLiteral("image"), seconds, QStringLiteral("Image Sent"),
                         QStringLiteral("temp2.bmp"), [picture] { return picture; });
}

ComposerActions::Submission ComposerActions::sendInstantImage(const JobTerminal &terminal, const QImage &instant,
                                                              int seconds)
{
    Submission refusal;
    if (!checkTerminal(terminal, &refusal))
        return refusal;
    // A text-only driver terminal is refused before the display time is checked.
    if (isTextOnly(terminal))
        return refuse(Submission::Refusal::BadField, QStringLiteral("terminal"),
                      QStringLiteral("%1 shows text only").arg(terminal.text()));
    return checkedInstantImage(terminal, instant, seconds);
}

ComposerActions::Submission ComposerActions::sendInstantImageToAll(const QImage &instant, int seconds)
{
    // 254 would hold the ks710mgr terminals' screens for good.
    Submission refusal;
    // To all, 254 is checked against a driver terminal so the ks710mgr hold is refused; the range
    // is checked next with an empty terminal.
    if (seconds == kDriverHoldSeconds
        && !checkSeconds(JobTerminal{JobTerminal::Library::Driver, 0}, seconds, true, &refusal))
        return refusal;
    return checkedInstantImage(JobTerminal{}, instant, seconds);
}

bool ComposerActions::readImageFile(const QString &fileName, QImage *picture, Submission *refusal) const
{
    const ImagesFolder &images = m_engine.screenImages().images();
    QString error;
    // A name that is not bare is refused first and shown cut to 100 characters.
    if (!ImagesFolder::isBareName(fileName))
        error = QStringLiteral("\"%1\" is not a bare file name of the Images folder").arg(fileName.left(100));
    else if (images.existingFile(fileName).isEmpty())
        error = QStringLiteral("\"%1\" is not in the Images folder").arg(fileName);
    else if ((*picture = QImageReader(images.existingFile(fileName)).read()).isNull())
        error = QStringLiteral("\"%1\" is not a picture").arg(fileName);
    if (error.isEmpty())
        return true;
    *refusal = refuse(Submission::Refusal::BadField, QStringLiteral("file"), error);
    return false;
}

ComposerActions::Submission ComposerActions::sendImageFile(const JobTerminal &terminal, const QString &fileName,
                                                           int seconds)
{
    Submission refusal;
    if (!checkTerminal(terminal, &refusal))
        return refusal;
    QImage picture;
    if (!readImageFile(fileName, &picture, &refusal))
        return refusal;
    // The terminal is checked again inside, and the picture becomes the instant image there.
    return sendInstantImage(terminal, picture, seconds);
}

ComposerActions::Submission ComposerActions::sendImageFileToAll(const QString &fileName, int seconds)
{
    Submission refusal;
    QImage picture;
    if (!readImageFile(fileName, &picture, &refusal))
        return refusal;
    return sendInstantImageToAll(picture, seconds);
}

ComposerActions::Submission ComposerActions::sendComposition(const JobTerminal &terminal, Composition composition)
{
    Submission refusal;
    if (!checkTerminal(terminal, &refusal))
        return refusal;
    if (isTextOnly(terminal))
        return refuse(Submission::Refusal::BadField, QStringLiteral("terminal"),
                      QStringLiteral("%1 shows text only").arg(terminal.text()));
    if (!checkSeconds(terminal, composition.seconds, true, &refusal))
        return refusal;
    QString field, error;
    // The composition's pictures are loaded now, so a missing one is refused with its field before
    // any job exists.
    if (!composition.loadPictures(m_engine.screenImages().images(), &field, &error))
        return refuse(Submission::Refusal::BadField, field, error);
    const bool isDriver = terminal.library == JobTerminal::Library::Driver;
    return submitPicture(terminal, QStringLiteral("composition"), composition.seconds,
                         isDriver ? QStringLiteral("Messager Sent") : QStringLiteral("Image Sent"),
                         QStringLiteral("temp.bmp"), [composition] { return render(composition); });
}

ComposerActions::Submission ComposerActions::sendCompositionToAll(Composition composition)
{
    Submission refusal;
    // Only 254 needs the driver check; the empty terminal then checks the 0..65535 range.
    if (composition.seconds == kDriverHoldSeconds
        && !checkSeconds(JobTerminal{JobTerminal::Library::Driver, 0}, composition.seconds, true, &refusal))
        return refusal;
    if (!checkSeconds(JobTerminal{}, composition.seconds, true, &refusal))
        return refusal;
    QString field, error;
    if (!composition.loadPictures(m_engine.screenImages().images(), &field, &error))
        return refuse(Submission::Refusal::BadField, field, error);
    // A send to all always logs "Image Sent".
    return submitPicture(JobTerminal{}, QStringLiteral("composition"), composition.seconds,
                         QStringLiteral("Image Sent"), QStringLiteral("temp.bmp"),
                         [composition] { return render(composition); });
}
