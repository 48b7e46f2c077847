/*
 * Serves the API's own resources over the engine: the metrics and version, the terminal list, the
 * memo after a line number, jobs, a terminal's screen mirror as PNG and the full-screen picture
 * action. Handlers check query fields and path captures first, using parseCount as the strict
 * number parser, and return a refusal that names the field before the engine is asked anything.
 * Job status and cancellation share jobAnswer, which reads snapshots from the job runner. Screens
 * are drawn by the screen mirror singleton; KS740 pictures are resolved through the Images folder
 * and the pre-image list.
 */
#include "engine/ServiceApiCore.h"

#include "engine/ConsoleHub.h"
#include "engine/Engine.h"
#include "engine/JobActions.h"
#include "engine/JobRunner.h"
#include "engine/ReportActions.h"
#include "engine/TerminalPresence.h"

#include "content/AdvertLists.h"
#include "content/ImagesFolder.h"
#include "core/DriverLink.h"
#include "core/Ks740Link.h"
#include "core/ScreenMirror.h"
#include "core/Windows1252.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrlQuery>

namespace {
// Caps each read of the pre-image list file in ks740Screen at 1 MiB, since the list is read again
// for every picture the mirror asks for.
constexpr qint64 kMaxPreImageListBytes = 1 << 20; // read for the screen mirror
// Eighteen digits reach at most 999,999,999,999,999,999, which is below qint64's maximum of about
// 9.22e18, so toLongLong in parseCount cannot overflow.
constexpr int kMaxNumberDigits = 18;              // any count or id fits a qint64 with room to spare

// current is null while no file is being sent, and otherwise holds the file and its percent.
// cancellable is false once the job has finished, whatever the job's own flag says.
QJsonObject jobJson(const JobSnapshot &job)
{
    QJsonArray failed;
    for (const QString &name : job.failed)
        failed.append(name);
    return QJsonObject{{QStringLiteral("id"), job.id},
                       {QStringLiteral("action"), job.action},
                       {QStringLiteral("terminal"), job.terminal.text()},
                       {QStringLiteral("state"), jobStateName(job.state)},
                       {QStringLiteral("done"), job.done},
                       {QStringLiteral("total"), job.total},
                       {QStringLiteral("bytes"), job.bytes},
                       {QStringLiteral("totalBytes"), job.totalBytes},
                       {QStringLiteral("error"), job.error},
                       {QStringLiteral("failed"), failed},
                       {QStringLiteral("current"), job.currentFile.isEmpty()
                                                       ? QJsonValue()
                                                       : QJsonObject{{QStringLiteral("file"), job.currentFile},
                                                                     {QStringLiteral("percent"), job.percent}}},
                       {QStringLiteral("result"), job.result},
                       {QStringLiteral("cancellable"), !job.isFinished() && job.isCancellable}};
}

// Shared by job and cancelJob. An id that parseCount rejects (-1), or an id of 0, gives 404, and
// so does a cancel that the runner refuses.
ApiReply jobAnswer(ApiContext &context, const QString &idText, bool cancels)
{
    const qint64 id = CoreApi::parseCount(idText);
    JobRunner &jobs = context.engine.jobs();
    // A running job that is past its cancellable point gets a specific 409. The check runs before
    // jobs.cancel, so this job is not reported as a generic 404.
    if (cancels && id > 0) {
        const std::optional<JobSnapshot> before = jobs.snapshot(id);
        if (before && before->state == JobState::Running && !before->isCancellable)
            return ApiReply::error(HttpStatus::Conflict,
                                   QStringLiteral("job %1 has begun sending and goes on to its end").arg(id));
    }
    // The echoed id is cut to 32 characters so that a long capture cannot swell the error.
    const ApiReply noJob = ApiReply::error(HttpStatus::NotFound, QStringLiteral("no job %1").arg(idText.left(32)));
    if (id <= 0 || (cancels && !jobs.cancel(id)))
        return noJob;
    // Read after any cancel, so the reply shows the state the cancel left behind.
    const std::optional<JobSnapshot> snapshot = jobs.snapshot(id);
    if (!snapshot)
        return noJob;
    QJsonObject object = jobJson(*snapshot);
    // Only the report file's base name is given, never its path inside the data folder.
    if (const QString file = context.engine.reportActions().fileOf(id); !file.isEmpty())
        object.insert(QStringLiteral("file"), QFileInfo(file).fileName());
    return ApiReply::json(HttpStatus::Ok, object);
}

// Draws a KS740 screen at its model's size. The mirror asks the pictures callback for one file per
// picture: a negative number stands for a medium named by the terminal, and any other number
// indexes the pre-image list.
QImage ks740Screen(Engine &engine, int id, int connection)
{
    Ks740Link &link = engine.ks740();
    const Ks740Model model = Ks740Link::modelFromCode(link.modelOf(id));
    // Stored pictures and media by the names Varnel sent them under, from its Images folder.
    const ImagesFolder images(engine.dataDir());
    const auto pictures = [&engine, &images, model](int number, const QByteArray &mediaName) {
        if (number < 0) {
            const QString name = Windows1252::decode(mediaName);
            // For C:\ads\promo.bmp, the last backslash is at index 6 and there is no slash (-1),
            // so mid(7) gives promo.bmp. With neither separator, the max is -1 and the whole name
            // is kept.
            return images.existingFile(
                name.mid(std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/'))) + 1));
        }
        // The pre-image list file Varnel last sent, as the settings choose it.
        QFile list(QDir(engine.dataDir())
                       .filePath(QString::fromLatin1(engine.settings().ckTxtPre ? AdvertLists::kPreImageListTxt
                                                                                : AdvertLists::kPreImageListDatabase)));
        // A missing or unreadable list means no picture for that number, not an error.
        if (!list.open(QIODevice::ReadOnly))
            return QString();
        const QStringList names = AdvertLists::parsePreImageList(list.read(kMaxPreImageListBytes)).names;
        // Picture 1 on a KV760-M and picture 0 on the other models both take the first name. An
        // index outside the list gives an empty name.
        const int index = model == Ks740Model::Kv760M ? number - 1 : number; // a KV760-M counts from 1
        return index >= 0 && index < names.size() ? images.existingFile(names[index]) : QString();
    };
    return ScreenMirror::instance().draw(ScreenMirror::Library::Ks740, id, connection, Ks740Link::screenSize(model),
                                         false, pictures);
}
} // namespace

// Checks the text character by character, so signs, spaces and non-ASCII digits never reach
// toLongLong: "007" gives 7, while "", "-1" and "1.0" give -1.
qint64 CoreApi::parseCount(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxNumberDigits)
        return -1;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    return text.toLongLong();
}

// With no metrics callback set, the reply is an empty body with the Prometheus text content type
// rather than an error.
ApiReply CoreApi::metrics(ApiContext &context, const ApiRequest &)
{
    return ApiReply::bytes(context.metrics ? context.metrics() : QByteArray(),
                           "text/plain; version=0.0.4; charset=utf-8");
}

extern const char kOpenApiDocument[]; // generated from api/openapi.json

// QByteArray built from a const char* stops at the first null character, so the document must not
// contain one.
ApiReply CoreApi::openApi(ApiContext &, const ApiRequest &)
{
    return ApiReply::bytes(QByteArray(kOpenApiDocument), "application/json");
}

ApiReply CoreApi::version(ApiContext &, const ApiRequest &)
{
    return ApiReply::json(
        HttpStatus::Ok,
        QJsonObject{{QStringLiteral("version"), QCoreApplication::applicationVersion()}, {QStringLiteral("api"), 1}});
}

ApiReply CoreApi::terminals(ApiContext &context, const ApiRequest &)
{
    // Connected terminals and those that left a while ago, with their last scan.
    return ApiReply::json(HttpStatus::Ok, QJsonDocument(context.engine.console().presence().rowsJson()));
}

// Only the after field is accepted; when it is repeated, the last value counts. At most
// kMaxLogLines lines are returned. next starts at 0 and is whatever memoLinesAfter writes back.
ApiReply CoreApi::log(ApiContext &context, const ApiRequest &request)
{
    qint64 after = 0;
    for (const auto &[key, value] : request.http().query().queryItems(QUrl::FullyDecoded)) {
        if (key != QLatin1String("after"))
            return ApiReply::badField(key.left(64), QStringLiteral("unknown query field"));
        // An empty value, a sign or more than 18 digits gives -1, which is refused below.
        after = parseCount(value);
        if (after < 0)
            return ApiReply::badField(QStringLiteral("after"), QStringLiteral("a line number from 0 is expected"));
    }
    qint64 next = 0;
    QJsonArray lines;
    for (const EventLog::NumberedLine &line : context.engine.eventLog().memoLinesAfter(after, kMaxLogLines, &next))
        lines.append(QJsonObject{{QStringLiteral("n"), line.n}, {QStringLiteral("text"), line.text}});
    return ApiReply::json(HttpStatus::Ok,
                          QJsonObject{{QStringLiteral("lines"), lines}, {QStringLiteral("next"), next}});
}

ApiReply CoreApi::job(ApiContext &context, const ApiRequest &request)
{
    return jobAnswer(context, request.capture("id"), false);
}

ApiReply CoreApi::cancelJob(ApiContext &context, const ApiRequest &request)
{
    return jobAnswer(context, request.capture("id"), true);
}

// Only size=thumb or no size is accepted; other query fields are not looked at. A terminal whose
// link reports connection 0 counts as not connected and gets 404.
ApiReply CoreApi::screenPng(ApiContext &context, const ApiRequest &request)
{
    const QString size = request.http().query().queryItemValue(QStringLiteral("size"));
    if (!size.isEmpty() && size != QLatin1String("thumb"))
        return ApiReply::badField(QStringLiteral("size"), QStringLiteral("\"thumb\" or none"));
    ApiReply refusal;
    const std::optional<JobTerminal> terminal = request.terminal(&refusal);
    if (!terminal)
        return refusal;
    const auto noTerminal = [&request] {
        return ApiReply::noTerminal(request.capture("library"), request.capture("id"));
    };
    QImage image;
    if (terminal->library == JobTerminal::Library::Ks740) {
        const int connection = context.engine.ks740().connectionOf(terminal->id);
        if (connection == 0)
            return noTerminal();
        image = ks740Screen(context.engine, terminal->id, connection);
    } else {
        // The driver link may be absent, and then every driver terminal counts as not connected.
        DriverLink *link = context.engine.driver();
        const int connection = link ? link->connectionOf(terminal->id) : 0;
        if (connection == 0)
            return noTerminal();
        // KV750 / KV770: a 128 x 64 picture; the others show two text lines.
        const int model = link->iTypeTerm(terminal->id);
        const QSize screenSize = model == 750 || model == 770 ? QSize(128, 64) : QSize(160, 40);
        image = ScreenMirror::instance().draw(ScreenMirror::Library::Driver, terminal->id, connection, screenSize,
                                              true);
    }
    // A thumbnail fits inside 160x120, keeps its aspect ratio and is never enlarged, because
    // boundedTo takes the smaller of each side: a 128x64 screen stays 128x64, while a 320x240
    // image becomes 160x120.
    if (!size.isEmpty())
        image = image.convertToFormat(QImage::Format_RGB32)
                    .scaled(QSize(160, 120).boundedTo(image.size()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return ApiReply::bytes(png, "image/png");
}

// Once the terminal and the body object are read, file must be text of 1 to kMaxFileNameLength
// characters. Only then is the action asked, and its result becomes the reply.
ApiReply CoreApi::sendScreenImage(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const auto call = request.terminalAndObject(&refusal, QStringList{QStringLiteral("file")});
    if (!call)
        return refusal;
    const QJsonValue file = call->fields.value(QStringLiteral("file"));
    if (!file.isString())
        return ApiReply::badField(QStringLiteral("file"), QStringLiteral("a file name (text) is expected"));
    if (file.toString().isEmpty() || file.toString().size() > kMaxFileNameLength)
        return ApiReply::badField(QStringLiteral("file"),
                                  QStringLiteral("from 1 to %1 characters").arg(kMaxFileNameLength));
    return ApiReply::of(context.actions.sendScreenImage(call->terminal, file.toString()));
}
