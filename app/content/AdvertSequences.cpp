/*
 * Turns checked advert and pre-image lists into ContentSequences: ordered ContentSteps whose run
 * closures do the sends through Ks740Link, DriverLink or ScreenImages when the job worker calls
 * them. Building a sequence only reads file sizes and encodes names. The closures keep references
 * to the link and the screens, so those objects must outlive the sequence's run. List files are
 * written to the shared data folder and sent while listFileMutex is held. Closing steps bring the
 * terminal back from its updating screen.
 */
#include "content/AdvertSequences.h"

#include "content/ScreenImages.h"
#include "core/DriverLink.h"
#include "core/Ks740Link.h"
#include "core/Windows1252.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace {
// ks710mgr picture frames: width, height and the a6/a7 values of the opening and closing frames.
constexpr int kFrameWidth = 128, kFrameHeight = 64;
// kOpenList goes in a7 of the opening frame, and kClearList in a5 of the clearing frame.
constexpr int kOpenList = 254, kClearList = 255;

// Jobs of different terminals write the same list file: each holds it from writing to sending,
// so no terminal gets another job's list.
std::mutex &listFileMutex()
{
    // A function-local static: one mutex, created on first use and shared by every AdvertSequences
    // on every thread.
    static std::mutex mutex;
    return mutex;
}

// Maps the driver's bool onto the step convention, where 1 counts as sent and 0 as failed.
int sentOrFailed(bool isSent) { return isSent ? 1 : 0; }

qint64 sizeOf(const QString &path) { return QFileInfo(path).size(); }
} // namespace

AdvertSequences::AdvertSequences(Ks740Link &ks740, DriverLink *driver, ScreenImages &screens, QString dataDir)
    : m_ks740(ks740), m_driver(driver), m_screens(screens), m_dataDir(std::move(dataDir))
{}

QString AdvertSequences::driverFramePath() const
{
    // The images folder wins over the data folder when both hold the frame.
    const QString inImages = m_screens.images().existingFile(QString::fromLatin1(kDriverFrame));
    if (!inImages.isEmpty())
        return inImages;
    const QString inData = QDir(m_dataDir).filePath(QString::fromLatin1(kDriverFrame));
    return QFileInfo(inData).isFile() ? inData : QString();
}

ContentStep AdvertSequences::listStep(int terminalId, const QString &fileName, const QByteArray &bytes,
                                      const QByteArray &remote)
{
    // Every job writes a list of this name to the same path in the data folder, hence the lock
    // inside the closure.
    const QString path = QDir(m_dataDir).filePath(fileName);
    Ks740Link &ks740 = m_ks740;
    return ContentStep{QStringLiteral("send list ") + fileName, bytes.size(),
                       [&ks740, terminalId, path, bytes, remote] {
                           // The lock spans both the write and the send. If it were released in
                           // between, another terminal's job could overwrite the file before this
                           // one is sent. A failed write gives 0, and nothing is sent.
                           const std::lock_guard lock(listFileMutex());
                           if (!AdvertLists::writeListFile(path, bytes, nullptr))
                               return 0;
                           return ks740.kv_sendfile(terminalId, path, remote);
                       }};
}

ContentStep AdvertSequences::screenStep(int terminalId, const char *name, bool isClosing)
{
    ScreenImages &screens = m_screens;
    const QString file = QString::fromLatin1(name);
    // The size is read when the sequence is built; ScreenImages sends the picture later, when the
    // step runs.
    ContentStep step{QStringLiteral("send image ") + file, sizeOf(screens.images().existingFile(file)),
                     [&screens, terminalId, file] { return screens.sendScreenImageResult(terminalId, file); }};
    step.isClosing = isClosing;
    return step;
}

ContentSequence AdvertSequences::kv740Adverts(int terminalId, const QList<AdvertRow> &rows)
{
    Ks740Link &ks740 = m_ks740;
    ContentSequence sequence;
    sequence.sentText = QStringLiteral("Advertisement Sent");
    // Order matters. The terminal's adverts are deleted, each picture goes to \Images\name and
    // adverts stop. Then the updating screen shows, images.cfg replaces \apps\images.cfg, and the
    // loading screen and AtualizaAdv close the job.
    sequence.steps.append(
        {QStringLiteral("DeleteAdv"), 0, [&ks740, terminalId] { return ks740.DeleteAdv(terminalId); }});
    for (const AdvertRow &row : rows) {
        const QString path = m_screens.images().existingFile(row.file);
        // The remote name uses the same encoded bytes that nameProblem measured.
        const QByteArray remote = AdvertLists::kAdvertRemoteFolder + Windows1252::encode(row.file);
        sequence.steps.append(
            {QStringLiteral("send file ") + row.file, sizeOf(path),
             [&ks740, terminalId, path, remote] { return ks740.kv_sendfile(terminalId, path, remote); }});
    }
    sequence.steps.append({QStringLiteral("StopAdv"), 0, [&ks740, terminalId] { return ks740.StopAdv(terminalId); }});
    sequence.steps.append(screenStep(terminalId, kUpdatingScreen, false));
    sequence.steps.append(listStep(terminalId, QString::fromLatin1(AdvertLists::kImagesCfg),
                                   AdvertLists::imagesCfg(rows), AdvertLists::kAdvertListRemote));
    sequence.steps.append(screenStep(terminalId, kLoadingScreen, true));
    // Marked closing like the loading screen, so the terminal reloads its list even after a cancel
    // or a failed picture.
    ContentStep reload{QStringLiteral("AtualizaAdv"), 0,
                       [&ks740, terminalId] { return ks740.AtualizaAdv(terminalId, 1); }};
    reload.isClosing = true;
    sequence.steps.append(reload);
    return sequence;
}

ContentSequence AdvertSequences::driverAdverts(int terminal, const QList<AdvertRow> &rows, bool slotFromRow)
{
    ContentSequence sequence;
    sequence.sentText = QStringLiteral("Advertisement Sent");
    DriverLink *driver = m_driver;
    // Encoded once and copied into every frame step.
    const QByteArray frame = QFile::encodeName(driverFramePath());
    // Returns a closure that copies its arguments, so each step keeps its own path and numbers.
    // With no driver, every step gives 0.
    auto send = [driver, terminal](QByteArray path, int a3, int a4, int a5, int a6, int a7, int a8) {
        return
            [=] { return sentOrFailed(driver && driver->bSendImageFromFile(terminal, path, a3, a4, a5, a6, a7, a8)); };
    };
    const qint64 frameBytes = sizeOf(QFile::decodeName(frame));
    // The frames go in order: open (a7 = kOpenList), clear (a5 = kClearList), one picture per row,
    // then close (a5 to a7 all zero). Each frame step counts the frame file's size.
    sequence.steps.append(
        {QStringLiteral("open list"), frameBytes, send(frame, kFrameWidth, kFrameHeight, 0, 0, kOpenList, 1)});
    sequence.steps.append({QStringLiteral("clear list"), frameBytes, send(frame, 0, 0, kClearList, 0, 0, 0)});
    for (int i = 0; i < rows.size(); ++i) {
        const AdvertRow &row = rows[i];
        const QString path = m_screens.images().existingFile(row.file);
        // a6 is the loop (repeats) and a7 the pause (seconds), whatever order the table keeps them in.
        const int loop = AdvertLists::cellNumber(row.loop).value_or(0);
        const int pause = AdvertLists::cellNumber(row.pause).value_or(0);
        sequence.steps.append(
            {QStringLiteral("send image ") + row.file, sizeOf(path),
             send(QFile::encodeName(path), kFrameWidth, kFrameHeight, slotFromRow ? i + 1 : 1, loop, pause, 1)});
    }
    // Closing, so the list is still closed on the terminal after a failed picture or a cancel.
    ContentStep close{QStringLiteral("close list"), frameBytes, send(frame, kFrameWidth, kFrameHeight, 0, 0, 0, 1)};
    close.isClosing = true;
    sequence.steps.append(close);
    return sequence;
}

ContentSequence AdvertSequences::mediaAdverts(int terminalId, const QList<AdvertRow> &rows, const ContentReport &report)
{
    ContentSequence sequence;
    sequence.sentText = QStringLiteral("Arquivo(s) enviado(s) com sucesso!");
    // A failed KV760-M file does not end the job; the next row is still sent.
    sequence.goesOnAfterFailure = true;
    Ks740Link &ks740 = m_ks740;
    for (const AdvertRow &row : rows) {
        const QString path = m_screens.images().existingFile(row.file);
        // The location and separator are Latin-1 and the name Windows-1252, e.g. "INT_MEM\"
        // followed by the name's bytes.
        const QByteArray remote = row.location.toLatin1() + '\\' + Windows1252::encode(row.file);
        const qint64 size = sizeOf(path);
        const QString file = row.file;
        sequence.steps.append(
            {QStringLiteral("send file ") + row.file, size, [&ks740, terminalId, path, remote, size, file, report] {
                 // 0 until the sender's thread takes over: a -1 read before it did is no end.
                 int progress = 0;
                 // The previous file's sender may still be ending (it clears its mark just after its
                 // -1): the start is tried again at once and then every millisecond, within the same
                 // half second as before, so the next file no longer waits 10 ms for nothing.
                 int started = 0;
                 // At most 50 × 10 = 500 attempts. The first two go at once, and each later one
                 // waits 1 ms, about half a second in all.
                 for (int attempt = 0; attempt < kMediaStartTries * kMediaStartStepMs && started < 1; ++attempt) {
                     if (attempt > 1)
                         QThread::msleep(1);
                     // The sender's thread writes into progress through this pointer, which is why
                     // the loop below reads it with atomic_ref.
                     started = ks740.kv_sendfileStatus(terminalId, path, remote, &progress);
                 }
                 // A start result of 0, -1 or -2 is passed on unchanged as the step's result.
                 if (started < 1)
                     return started;
                 int shown = 0;
                 if (report.progress)
                     report.progress(file, 0);
                 for (;;) {
                     const int now = std::atomic_ref<int>(progress).load(std::memory_order_acquire);
                     // -1 ends the wait only once kv_sendfileResult is no longer 2; while it is 2,
                     // polling goes on.
                     if (now == -1 && ks740.kv_sendfileResult(terminalId) != 2)
                         break;
                     // Only rising percentages are reported, so the watcher sees each value once.
                     if (now > shown) {
                         shown = now;
                         if (report.progress)
                             report.progress(file, shown);
                     }
                     QThread::msleep(kMediaPollMs);
                 }
                 // Only a result of 1 counts as sent; any other end gives 0.
                 if (ks740.kv_sendfileResult(terminalId) != 1)
                     return 0;
                 if (report.progress)
                     report.progress(file, 100);
                 // The byte count is the success value. It is clamped so an empty file still gives
                 // 1 and a file over INT_MAX bytes does not wrap.
                 return static_cast<int>(std::clamp<qint64>(size, 1, std::numeric_limits<int>::max()));
             }});
    }
    return sequence;
}

ContentSequence AdvertSequences::advertCommand(int terminalId, Command command)
{
    Ks740Link &ks740 = m_ks740;
    ContentSequence sequence;
    // Each command is a single step; sentText is the memo's text for it.
    switch (command) {
    case Command::Stop:
        sequence.sentText = QStringLiteral("Parar Propaganda");
        sequence.steps.append(
            {QStringLiteral("StopAdv"), 0, [&ks740, terminalId] { return ks740.StopAdv(terminalId); }});
        break;
    case Command::Start:
        sequence.sentText = QStringLiteral("Iniciar Propaganda");
        sequence.steps.append(
            {QStringLiteral("kv_goadv"), 0, [&ks740, terminalId] { return ks740.kv_goadv(terminalId); }});
        break;
    case Command::Delete:
        sequence.sentText = QStringLiteral("DeleteAdv");
        sequence.steps.append(
            {QStringLiteral("DeleteAdv"), 0, [&ks740, terminalId] { return ks740.DeleteAdv(terminalId); }});
        break;
    }
    return sequence;
}

ContentSequence AdvertSequences::preImages(int terminalId, const QStringList &names, bool fromTxt, bool onKv760M,
                                           std::function<void()> clearComposer)
{
    Ks740Link &ks740 = m_ks740;
    ContentSequence sequence;
    sequence.sentText = fromTxt ? QStringLiteral("Envio de Pré-Imagem") : QStringLiteral("Pre-Image Sent");
    // With no names nothing is stopped and no file is sent. The updating screen, the delete
    // (except on KV760-M) and the loading screen still run, so an empty list only empties the
    // pre-images.
    if (!names.isEmpty())
        sequence.steps.append(
            {QStringLiteral("StopAdv"), 0, [&ks740, terminalId] { return ks740.StopAdv(terminalId); }});
    sequence.steps.append(screenStep(terminalId, kUpdatingScreen, false));
    if (!onKv760M)
        sequence.steps.append(
            {QStringLiteral("kv_deletepreimg"), 0, [&ks740, terminalId] { return ks740.kv_deletepreimg(terminalId); }});
    if (!names.isEmpty()) {
        for (const QString &name : names) {
            const QString path = m_screens.images().existingFile(name);
            const QByteArray remote = AdvertLists::kPreImageRemoteFolder + Windows1252::encode(name);
            sequence.steps.append(
                {QStringLiteral("send file ") + name, sizeOf(path),
                 [&ks740, terminalId, path, remote] { return ks740.kv_sendfile(terminalId, path, remote); }});
        }
        // fromTxt picks both the local file name and the remote path; the bytes are the same
        // either way.
        sequence.steps.append(fromTxt ? listStep(terminalId, QString::fromLatin1(AdvertLists::kPreImageListTxt),
                                                 AdvertLists::preImageCfg(names), AdvertLists::kPreImageListTxtRemote)
                                      : listStep(terminalId, QString::fromLatin1(AdvertLists::kPreImageListDatabase),
                                                 AdvertLists::preImageCfg(names),
                                                 AdvertLists::kPreImageListDatabaseRemote));
    }
    sequence.steps.append(screenStep(terminalId, kLoadingScreen, true));
    // UpdateSoft only follows a list that was sent.
    if (!names.isEmpty()) {
        ContentStep update{QStringLiteral("UpdateSoft"), 0,
                           [&ks740, terminalId] { return ks740.UpdateSoft(terminalId); }};
        update.isClosing = true;
        sequence.steps.append(update);
    }
    // Always returns 1, so clearing the composer never fails the job. Being closing, it also runs
    // after a cancel or failure.
    ContentStep clear{QStringLiteral("clear composer background"), 0, [clearComposer] {
                          if (clearComposer)
                              clearComposer();
                          return 1;
                      }};
    clear.isClosing = true;
    sequence.steps.append(clear);
    return sequence;
}

ContentSequence AdvertSequences::receivePreImages(int terminalId, PreImageStore store, const ContentReport &report)
{
    Ks740Link &ks740 = m_ks740;
    const QString dataDir = m_dataDir;
    const QByteArray requested = AdvertLists::kPreImageListRequested;
    ContentSequence sequence;
    sequence.sentText = QStringLiteral("Pré - Image Received");
    sequence.steps.append(
        {QStringLiteral("request ") + QString::fromLatin1(requested), 0, [&ks740, terminalId, requested] {
             // A file left from an earlier request is not this answer.
             Ks740Link::ReceivedFile stale;
             // The stale file is fetched and dropped before the request goes out, so the next step
             // cannot take it for the answer.
             ks740.kv_getfile(terminalId, &stale);
             return ks740.kv_reqfile(terminalId, requested);
         }});
    sequence.steps.append(
        {QStringLiteral("receive ") + QString::fromLatin1(requested), 0,
         [&ks740, terminalId, requested, dataDir, store, report] {
             // Reports why, then gives 0, the failed result.
             auto fail = [&](const QString &why) {
                 if (report.failure)
                     report.failure(why);
                 return 0;
             };
             QElapsedTimer waited;
             waited.start();
             Ks740Link::ReceivedFile file;
             for (;;) {
                 // The empty first answer and any other file are passed over: only the requested one counts.
                 if (ks740.kv_getfile(terminalId, &file) && file.name.compare(requested, Qt::CaseInsensitive) == 0)
                     break;
                 // Looks every kReceivePollMs for at most kReceiveWaitMs, about 600 looks in 3000
                 // ms.
                 if (waited.elapsed() >= kReceiveWaitMs)
                     return fail(QStringLiteral("no answer within %1 ms").arg(kReceiveWaitMs));
                 QThread::msleep(AdvertSequences::kReceivePollMs);
             }
             // An empty answer is a failure here, not an empty list.
             if (file.data.isEmpty())
                 return fail(QStringLiteral("the terminal has no %1").arg(QString::fromLatin1(requested)));
             const AdvertLists::ReceivedList list = AdvertLists::parsePreImageList(file.data);
             if (!list.error.isEmpty())
                 return fail(list.error);
             QString error;
             // Without a store, the names are still written and reported.
             if (store && !store(list.names, &error))
                 return fail(error);
             // The data folder's PREIMG.CFG is rewritten from the parsed names in the form
             // preImageCfg builds.
             if (!AdvertLists::writeListFile(QDir(dataDir).filePath(QString::fromLatin1(AdvertLists::kPreImageListTxt)),
                                             AdvertLists::preImageCfg(list.names), &error))
                 return fail(error);
             QJsonArray rows;
             // Numbers run from 0, as parsePreImageList counts the names.
             for (int i = 0; i < list.names.size(); ++i)
                 rows.append(QJsonObject{{QStringLiteral("number"), i}, {QStringLiteral("file"), list.names[i]}});
             if (report.result)
                 report.result(QJsonObject{{QStringLiteral("preimages"), rows}});
             // At least 1, so a short answer still counts as received.
             return static_cast<int>(qMax<qsizetype>(1, file.data.size()));
         }});
    return sequence;
}
