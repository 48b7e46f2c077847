/*
 * Runs one thread that polls both terminal libraries pass after pass. Barcodes, card reads and key
 * presses become TerminalQueues events posted to per-terminal answer queues and answered later on
 * workers. Each event is bound to the connection it came from, while the watch maps record which
 * connection and model hold each terminal id, so a newcomer on an id does not get the leaver's
 * answers. Replies, configuration records and acknowledgements go to the TerminalInbox and out as
 * Qt signals. Log lines and status texts go to the engine queues, and log rows go to LogRowWriter.
 * Settings and language are read once at the start of each pass.
 */
#include "engine/PollLoop.h"

#include "core/ConnectionBinding.h"
#include "engine/EngineMetrics.h"
#include "engine/StructuredLog.h"
#include "engine/SystemdNotify.h"

#include "core/DriverLink.h"
#include "core/EventLog.h"
#include "core/Ks740Link.h"
#include "core/SettingsStore.h"
#include "core/TerminalAnswers.h"
#include "core/Windows1252.h"
#include "engine/EngineQueues.h"
#include "engine/KeyPressAnswer.h"
#include "engine/LogRowWriter.h"
#include "engine/TerminalList.h"
#include "engine/TerminalQueues.h"
#include "settings/TerminalInbox.h"

#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <vector>

#include "core/ThreadName.h"

namespace {

// Called when a line is built; the scan and card log closures take their time at arrival instead.
QString now() { return EventLog::timestamp(QDateTime::currentDateTime()); }

// `product` is empty unless given; barcode rows pass the scan's description there.
LogRow logRow(const QString &time, const QString &ip, EventLog::EventKind kind, const QString &value,
              const QString &product = QString())
{
    return LogRow{time, ip, EventLog::kindText(kind), value, product};
}

// Status texts of the reply codes.
const QString kSuccess = QStringLiteral("Sucesso!");
const QString kSuccessShort = QStringLiteral("Sucesso");
const QString kMediaFailed = QStringLiteral("Não foi possível executar mídia!");
const QString kCommandFailed = QStringLiteral("Erro na execução do comando. Configuração não realizada!");
const QString kConfigReceived = QStringLiteral("Config recebida com sucesso!");
const QString kMediaDeleted = QStringLiteral("Media Apagada com sucesso!");
const QString kMediasDeleted = QStringLiteral("Medias apagadas com sucesso!");
const QString kClearFailed = QStringLiteral("Ocorreu um erro ao limpar memória");

// KS740 reply codes the pass acts on.
enum ReplyCode : int {
    kReplyDisplayTime = 42,
    kReplyMediaList = 98,
    kReplyPlayMedia = 167,
    kReplySensorSet = 169,
    kReplyAudioSet = 173,
    kReplyVolumeSet = 177,
    kReplyBrightnessSet = 181,
    kReplySensorStatus = 171,
    kReplyAudioStatus = 175,
    kReplyVolumeStatus = 179,
    kReplyBrightnessStatus = 183,
    kReplyMediaDeleted = 185,
    kReplyInternalCleared = 187,
    kReplyExternalCleared = 189,
};

// Event codes of the reply triples the option pages read.
enum ReplyEvent : int {
    kNoEvent = 0,
    kEventSensor = 16,
    kEventAudio = 17,
    kEventVolume = 18,
    kEventBrightness = 19,
    kEventMediaDeleted = 21,
    kEventInternalCleared = 22,
    kEventExternalCleared = 23,
};

// What a reply leads to: a triple (when the value says success, or always) and a status text.
struct ReplyAction
{
    int code;
    ReplyEvent event;
    bool isTripleOnSuccessOnly;
    const QString *successText; // null: no status text
    const QString *failureText; // null: none on failure
};

// Looked up by code in order; only the first match acts. Reply 185 with value 0 adds no triple
// (success only) and no status text (null failure text). Reply 171 with value 0 still adds its
// triple and the same config text.
const ReplyAction kReplyActions[] = {
    {kReplyPlayMedia, kNoEvent, false, &kSuccess, &kMediaFailed},
    {kReplySensorSet, kNoEvent, false, &kSuccess, &kCommandFailed},
    {kReplyAudioSet, kNoEvent, false, &kSuccess, &kCommandFailed},
    {kReplyVolumeSet, kNoEvent, false, &kSuccessShort, &kCommandFailed},
    {kReplyBrightnessSet, kNoEvent, false, &kSuccessShort, &kCommandFailed},
    {kReplySensorStatus, kEventSensor, false, &kConfigReceived, &kConfigReceived},
    {kReplyAudioStatus, kEventAudio, false, &kConfigReceived, &kConfigReceived},
    {kReplyVolumeStatus, kEventVolume, false, &kConfigReceived, &kConfigReceived},
    {kReplyBrightnessStatus, kEventBrightness, false, &kConfigReceived, &kConfigReceived},
    {kReplyMediaDeleted, kEventMediaDeleted, true, &kMediaDeleted, nullptr},
    {kReplyInternalCleared, kEventInternalCleared, true, &kMediasDeleted, &kClearFailed},
    {kReplyExternalCleared, kEventExternalCleared, true, &kMediasDeleted, &kClearFailed},
};

// ks710mgr acknowledgement codes.
constexpr int kAckUpdate = 370, kAckCheckLive = 374, kAckRestart = 378, kAckWithFollower = 390, kAdvertRequest = 392;

// A scan that is not answered (a newer scan of its terminal replaced it) is still looked up on a
// worker, so its log row names the product as an answered scan's does.
void setUnansweredScanLog(TerminalQueues::Event &event, TerminalAnswers &answers, const QString &barcode,
                          const std::shared_ptr<const Settings> &settings,
                          const std::function<void(const QString &)> &log)
{
    // A scan left unanswered is logged with an empty description.
    event.unanswered = [log] { log(QString()); };
    // Calling describeUnanswered with a worker runs describeBarcode at that moment, in the
    // init-capture; the closure it returns only logs the text. `answers` is held by reference, so
    // it must outlive the event.
    event.describeUnanswered = [&answers, barcode, settings, log](int worker) -> std::function<void()> {
        return [log, description = answers.describeBarcode(worker, barcode, *settings)] { log(description); };
    };
}

// Binds an event's answer to the connection the event came from: its first screen and every later
// step reach that connection or nobody, so a terminal that takes a leaver's id never gets the
// leaver's screens. What found the connection gone is dropped and counted.
template <typename Link>
void bindToConnection(TerminalQueues::Event &event, Link &link, EngineMetrics::Library library, int terminal,
                      int connection, const PollLoop::Parts &parts)
{
    // Without a connection to bind to (0), or without a start, the event is left as it is.
    if (connection == 0 || !event.start)
        return;
    // The current `unanswered` is copied here, so callers set it before binding, as the scan and
    // card paths do.
    event.start = [&link, library, terminal, connection, start = std::move(event.start),
                   unanswered = event.unanswered, advertShown = parts.advertShown](int worker) {
        TerminalQueues::Started started;
        // The first screen goes out through sendOnConnection for this connection only. When that
        // reports the connection gone, the later steps are dropped, and the unanswered log stands
        // in if start gave no log, so the event is still logged.
        if (!sendOnConnection(link, terminal, connection, [&] { started = start(worker); })) {
            EngineMetrics::departedSendDropped(library);
            started.steps.later.clear();
            if (!started.log)
                started.log = unanswered;
            return started;
        }
        // Each later step is wrapped again, because the terminal can leave between the first
        // screen and a later step.
        for (AnswerStep &step : started.steps.later) {
            if (!step.send)
                continue;
            std::function<void()> shown;
            // The shown notice is built only when the step names an item and a sink was given; it
            // fires only after that step was really sent.
            if (!step.shownItem.empty() && advertShown)
                shown = [sink = advertShown, library, terminal, item = QString::fromStdString(step.shownItem)] {
                    sink(library == EngineMetrics::Library::Ks740 ? QStringLiteral("ks740")
                                                                               : QStringLiteral("ks710mgr"),
                                      terminal, item);
                };
            step.send = [&link, library, terminal, connection, send = std::move(step.send), shown] {
                if (!sendOnConnection(link, terminal, connection, send))
                    EngineMetrics::departedSendDropped(library);
                else if (shown)
                    shown();
            };
        }
        return started;
    };
}

} // namespace

PollLoop::PollLoop(Parts parts, QObject *parent) : QObject(parent), m_parts(parts) {}

// Stopping here joins the thread before the members it uses are destroyed.
PollLoop::~PollLoop() { stop(); }

void PollLoop::setLanguage(std::shared_ptr<const LanguageTable> language)
{
    const std::lock_guard lock(m_languageMutex);
    m_language = std::move(language);
}

// Does nothing while a thread is running. After stop has joined, start may run a new thread; the
// flag is cleared before that thread starts.
void PollLoop::start()
{
    if (m_thread.joinable())
        return;
    m_stopFlag = false;
    m_thread = std::thread([this] { run(); });
}

void PollLoop::stop()
{
    // The loop reads the flag only at the top of a pass, so join waits for the current pass and
    // its event wait to end.
    m_stopFlag = true;
    if (m_thread.joinable())
        m_thread.join();
}

void PollLoop::run()
{
    nameEngineThread(QStringLiteral("varnel-poll"));
    while (!m_stopFlag.load()) {
        SystemdNotify::watchdogPass(); // a pass that hangs stops the pings: systemd restarts us
        // Busy terminals are served pass after pass; an idle system waits for the next event.
        if (!pollOnce())
            m_parts.ks740.waitEvent(kPassWaitMs);
    }
}

bool PollLoop::isProductSourceReady(const Settings &settings)
{
    // Ready when a product alias is set or DataBaseProdType is 1.
    return !settings.AliasProd.isEmpty() || settings.DataBaseProdType == 1;
}

// Drops every CR and LF, not just trailing ones: "12\r3\n" becomes "123". What is left is decoded
// as Windows-1252.
QString PollLoop::barcodeText(const QByteArray &bytes)
{
    QByteArray kept;
    kept.reserve(bytes.size());
    for (const char c : bytes)
        if (c != '\r' && c != '\n')
            kept.append(c);
    return Windows1252::decode(kept);
}

bool PollLoop::pollOnce()
{
    // One snapshot for the whole pass. The event closures hold the same shared_ptr, so an answer
    // uses the settings in force when its event arrived.
    const std::shared_ptr<const Settings> settings = m_parts.settings.current();
    std::shared_ptr<const LanguageTable> language;
    {
        const std::lock_guard lock(m_languageMutex);
        language = m_language;
    }
    // Before any setLanguage, a default table is used; the static one is built on the first such
    // pass only.
    if (!language) {
        static const auto english = std::make_shared<const LanguageTable>();
        language = english;
    }

    const TerminalList::Selection selection = m_parts.terminals.selection();
    // The signal goes out only on the pass that flips the flag from false to true, the first time
    // a KS740 or driver terminal is selected.
    if ((selection.SelectedTermId >= 0 || selection.SelectedDriverTerm >= 0) && !isTerminalMenuEnabled.exchange(true))
        emit terminalMenuEnabled();

    // Holders are checked before polling, so an id whose holder changed has its old answers
    // dropped before new events for it are posted.
    checkConnections();
    // `|=` rather than `||` lets every source be polled on every pass, even after an earlier one
    // handled something.
    bool handled = pollKs740Barcode(settings, *language);
    handled |= pollKs740Replies();
    handled |= pollDriverBarcode(settings, *language);
    handled |= pollCard(settings, *language);
    handled |= pollKeyPress(settings, *language);
    handled |= pollKs740Configuration();
    handled |= pollDriverConfiguration();
    handled |= pollDriverAcknowledgements();
    return handled;
}

PollLoop::Holder PollLoop::ks740Holder(int terminalId)
{
    // Connection, model and ident together: a change in any of them counts as another holder of
    // the id.
    return Holder{m_parts.ks740.connectionOf(terminalId), m_parts.ks740.modelOf(terminalId),
                  m_parts.ks740.kv_getident(terminalId)};
}

PollLoop::Holder PollLoop::driverHolder(int terminal)
{
    // Driver terminals have no ident here, so it is always 0 and only connection and model are
    // compared.
    return Holder{m_parts.driver->connectionOf(terminal), m_parts.driver->iTypeTerm(terminal), 0};
}

bool PollLoop::watchKs740(int terminalId, int connection)
{
    const Holder holder = ks740Holder(terminalId);
    // Model 0 means no terminal holds the id. A connection of 0 skips the connection check.
    if (holder.model == 0 || (connection != 0 && holder.connection != connection))
        return false; // gone before its event was taken: a newcomer must not get its answer
    // The first sighting of an id only records its holder.
    auto [watched, isNew] = m_ks740Holders.try_emplace(terminalId, holder);
    if (!isNew && !(watched->second == holder)) {
        // Another terminal took the id since the last check: the leaver's answers go first.
        m_parts.answerQueues.drop(TerminalQueues::ks740Key(terminalId));
        watched->second = holder;
    }
    return true;
}

bool PollLoop::watchDriver(int terminal, int connection)
{
    // Without a driver link, every driver event is refused.
    if (!m_parts.driver)
        return false;
    const Holder holder = driverHolder(terminal);
    if (holder.model == 0 || (connection != 0 && holder.connection != connection))
        return false;
    auto [watched, isNew] = m_driverHolders.try_emplace(terminal, holder);
    if (!isNew && !(watched->second == holder)) {
        m_parts.answerQueues.drop(TerminalQueues::driverKey(terminal));
        watched->second = holder;
    }
    return true;
}

void PollLoop::checkConnections()
{
    const auto now = std::chrono::steady_clock::now();
    // Throttled: at most one check per kConnectionCheck, whatever the pass rate.
    if (now < m_nextConnectionCheck)
        return;
    m_nextConnectionCheck = now + kConnectionCheck;
    for (auto it = m_ks740Holders.begin(); it != m_ks740Holders.end();) {
        // An unchanged holder stays watched. A changed or gone one has its queue dropped and is
        // forgotten, to be recorded afresh by its next event.
        if (ks740Holder(it->first) == it->second) {
            ++it;
            continue;
        }
        // Answers belong to the connection that asked: whoever holds the id next starts afresh.
        m_parts.answerQueues.drop(TerminalQueues::ks740Key(it->first));
        it = m_ks740Holders.erase(it);
    }
    for (auto it = m_driverHolders.begin(); it != m_driverHolders.end();) {
        // Without a driver link, every watched driver id is dropped.
        if (m_parts.driver && driverHolder(it->first) == it->second) {
            ++it;
            continue;
        }
        m_parts.driverAnswerQueues->drop(TerminalQueues::driverKey(it->first));
        it = m_driverHolders.erase(it);
    }
}

bool PollLoop::pollKs740Barcode(const SettingsSnapshot &settings, const LanguageTable &language)
{
    // The library hands a terminal's barcodes out newest first: take what is waiting now, so the
    // newest of each terminal is the one answered and the older ones are only logged, in scan order.
    std::vector<Ks740Link::Barcode> reads;
    Ks740Link::Barcode read;
    // At most kBarcodesPerPass reads per pass; the rest wait for the next pass.
    while (reads.size() < kBarcodesPerPass && m_parts.ks740.GetSerial(&read))
        reads.push_back(read);
    if (reads.empty())
        return false;
    // Each read is counted, answered or not.
    for (std::size_t i = 0; i < reads.size(); ++i)
        EngineMetrics::scanReceived(EngineMetrics::Library::Ks740);
    std::vector<int> terminals; // in the order their newest barcode came out
    // Terminals keep the order in which each one's newest read came out.
    for (const Ks740Link::Barcode &taken : reads)
        if (std::find(terminals.begin(), terminals.end(), taken.terminalId) == terminals.end())
            terminals.push_back(taken.terminalId);
    for (const int terminalId : terminals) {
        std::vector<const Ks740Link::Barcode *> ofTerminal; // oldest first
        // Walking backwards turns the newest-first reads into oldest-first. Reads A3, B2, A2, A1
        // give terminals A and B; A's reads run A1, A2, A3, and only A3 is answered.
        for (auto it = reads.rbegin(); it != reads.rend(); ++it)
            if (it->terminalId == terminalId)
                ofTerminal.push_back(&*it);
        for (std::size_t i = 0; i < ofTerminal.size(); ++i)
            takeKs740Barcode(*ofTerminal[i], i + 1 == ofTerminal.size(), settings, language);
    }
    return true;
}

void PollLoop::tellScan(bool isKs740, int terminal, const QString &barcode, const QString &description,
                        std::int64_t arrivedNs) const
{
    if (!m_parts.scanAnswered)
        return;
    constexpr std::int64_t kNsPerMs = 1000000;
    m_parts.scanAnswered(TerminalPresence::Scan{isKs740, terminal, barcode, !description.isEmpty(), description,
                                                (EngineMetrics::nowNs() - arrivedNs) / kNsPerMs});
}

void PollLoop::takeKs740Barcode(const Ks740Link::Barcode &read, bool isNewest, const SettingsSnapshot &settings,
                                const LanguageTable &language)
{
    const QString barcode = barcodeText(read.bytes);
    const int terminalId = read.terminalId;
    // An empty read, or no product source, logs one status line and writes no log row.
    if (read.bytes.isEmpty() || !isProductSourceReady(*settings)) {
        m_parts.queues.appendLogLine(
            EventLog::statusLine(now(), language.message(LanguageTable::MessageSlot::acaoprod)));
        // The shopper still gets a screen: the answer shows the failure screen of a source not set up.
        if (!read.bytes.isEmpty() && isNewest && watchKs740(terminalId, read.connection)) {
            TerminalQueues::Event event;
            event.start = [this, terminalId, barcode, settings](int worker) {
                return TerminalQueues::Started{
                    m_parts.answers.answerKs740Barcode(worker, terminalId, barcode, *settings).steps, {}};
            };
            bindToConnection(event, m_parts.ks740, EngineMetrics::Library::Ks740, terminalId, read.connection, m_parts);
            m_parts.answerQueues.post(TerminalQueues::ks740Key(terminalId), std::move(event));
        }
        return;
    }
    // The scanning terminal's address, read now: the id may name another terminal by the time it is logged.
    const QString ip = m_parts.ks740.ipText(terminalId);
    const QString time = now();
    const std::int64_t arrivedNs = EngineMetrics::nowNs();
    // One closure logs the scan three ways: a structured line, tellScan and a log row. A non-empty
    // description counts as found, and the description becomes the row's product.
    auto log = [this, time, ip, barcode, settings, terminalId, arrivedNs](const QString &description) {
        m_parts.queues.appendLogLine(
            StructuredLog::event(EventLog::barcodeLine(time, ip, barcode, false),
                                 {"ks740", terminalId, ip, QStringLiteral("Bar Code Read"), barcode,
                                  !description.isEmpty(), EngineMetrics::nowNs() - arrivedNs}));
        tellScan(true, terminalId, barcode, description, arrivedNs);
        m_parts.logRows.write(*settings, logRow(time, ip, EventLog::EventKind::BarCodeRead, barcode, description));
    };
    // If the terminal left or its id changed hands, the scan is only logged, with an empty
    // description.
    if (!watchKs740(terminalId, read.connection)) {
        log(QString());
        return;
    }
    TerminalQueues::Event event;
    event.kind = TerminalQueues::Kind::Scan;
    event.start = [this, terminalId, barcode, settings, log, arrivedNs](int worker) {
        // Metrics measure from arrival, so the time spent queued counts as well.
        EngineMetrics::answerStarted(EngineMetrics::Library::Ks740, terminalId, arrivedNs);
        TerminalAnswers::Answer answer = m_parts.answers.answerKs740Barcode(worker, terminalId, barcode, *settings);
        return TerminalQueues::Started{std::move(answer.steps),
                                       [log, description = answer.description] { log(description); }};
    };
    // Set before bindToConnection, which copies `unanswered` into its wrapper.
    setUnansweredScanLog(event, m_parts.answers, barcode, settings, log);
    bindToConnection(event, m_parts.ks740, EngineMetrics::Library::Ks740, terminalId, read.connection, m_parts);
    // Older reads go to logUnanswered: they are looked up and logged but get no screen.
    if (isNewest)
        m_parts.answerQueues.post(TerminalQueues::ks740Key(terminalId), std::move(event));
    else
        m_parts.answerQueues.logUnanswered(TerminalQueues::ks740Key(terminalId), std::move(event));
}

bool PollLoop::pollKs740Replies()
{
    Ks740Link::ReplyEntry reply;
    bool handled = false;
    // Drains every waiting reply in one pass.
    while (m_parts.ks740.kv_TemResposta(&reply)) {
        handled = true;
        // Every reply reaches the inbox before anything else, whatever its code, so jobs waiting
        // on a subscription hear it.
        postToInbox(false, reply.terminalId, static_cast<int>(TerminalEvent::Kind::Reply), reply.code, reply.value);
        // Display time and media list replies leave by signal only and skip the table.
        if (reply.code == kReplyDisplayTime) {
            emit displayTimeReceived(reply.terminalId, reply.value);
            continue;
        }
        if (reply.code == kReplyMediaList) {
            isMediaListReceived = true;
            emit mediaListArrived(reply.terminalId);
            continue;
        }
        // Only the value 1 counts as success for the table.
        const bool isOk = reply.value == 1;
        for (const ReplyAction &action : kReplyActions) {
            if (action.code != reply.code)
                continue;
            if (action.event != kNoEvent && (isOk || !action.isTripleOnSuccessOnly))
                m_parts.queues.appendReply(action.event, reply.terminalId, reply.slot);
            if (const QString *text = isOk ? action.successText : action.failureText)
                m_parts.queues.appendStatusText(*text);
            break;
        }
    }
    return handled;
}

QString PollLoop::driverTerminalIp(int terminal) const
{
    const auto table = m_parts.terminals.driverTable();
    // The count is clamped to 0..256 before the rows are read.
    const int count = qBound(0, table->count, 256);
    for (int row = 0; row < count; ++row)
        if (table->ids[row] == terminal)
            return TerminalList::dottedAddress(table->ips[row]);
    // An id not in the table gives an empty address, which the barcode log treats as "do not log".
    return QString();
}

bool PollLoop::pollDriverBarcode(const SettingsSnapshot &settings, const LanguageTable &language)
{
    if (!m_parts.driver)
        return false;
    DriverLink::Barcode read;
    // One driver barcode per pass, unlike the KS740 side, which drains several.
    if (!m_parts.driver->bReceiveBarcode(&read))
        return false;
    EngineMetrics::scanReceived(EngineMetrics::Library::Driver);
    const QString barcode = Windows1252::decode(read.code);
    const int terminal = read.terminal;
    // Returns true even here: the read was taken, so the pass counts as busy.
    if (read.length < 1 || !isProductSourceReady(*settings)) {
        m_parts.queues.appendLogLine(
            EventLog::statusLine(now(), language.message(LanguageTable::MessageSlot::acaoprod)));
        // As for KS740 terminals: the failure screen of a source not set up.
        if (read.length >= 1 && watchDriver(terminal, read.connection)) {
            TerminalQueues::Event event;
            event.start = [this, terminal, barcode, settings](int worker) {
                return TerminalQueues::Started{
                    m_parts.answers.answerDriverBarcode(worker, terminal, barcode, *settings).steps, {}};
            };
            bindToConnection(event, *m_parts.driver, EngineMetrics::Library::Driver, terminal, read.connection, m_parts);
            m_parts.driverAnswerQueues->post(TerminalQueues::driverKey(terminal), std::move(event));
        }
        return true;
    }
    // A terminal that joined after the last list refresh is answered but not logged.
    const QString ip = driverTerminalIp(terminal);
    const QString time = now();
    const std::int64_t arrivedNs = EngineMetrics::nowNs();
    auto log = [this, time, ip, barcode, settings, terminal, arrivedNs](const QString &description) {
        // A terminal missing from the list gets its answer, but no log line, tellScan or row.
        if (ip.isEmpty())
            return;
        m_parts.queues.appendLogLine(
            StructuredLog::event(EventLog::barcodeLine(time, ip, barcode, true),
                                 {"ks710mgr", terminal, ip, QStringLiteral("Bar Code Read"), barcode,
                                  !description.isEmpty(), EngineMetrics::nowNs() - arrivedNs}));
        tellScan(false, terminal, barcode, description, arrivedNs);
        m_parts.logRows.write(*settings, logRow(time, ip, EventLog::EventKind::BarCodeRead, barcode, description));
    };
    if (!watchDriver(terminal, read.connection)) {
        log(QString());
        return true;
    }
    TerminalQueues::Event event;
    event.kind = TerminalQueues::Kind::Scan;
    event.start = [this, terminal, barcode, settings, log, arrivedNs](int worker) {
        EngineMetrics::answerStarted(EngineMetrics::Library::Driver, terminal, arrivedNs);
        TerminalAnswers::Answer answer = m_parts.answers.answerDriverBarcode(worker, terminal, barcode, *settings);
        return TerminalQueues::Started{std::move(answer.steps),
                                       [log, description = answer.description] { log(description); }};
    };
    setUnansweredScanLog(event, m_parts.answers, barcode, settings, log);
    bindToConnection(event, *m_parts.driver, EngineMetrics::Library::Driver, terminal, read.connection, m_parts);
    // Every driver scan is posted; there is no newest-only choice as on the KS740 side.
    m_parts.driverAnswerQueues->post(TerminalQueues::driverKey(terminal), std::move(event));
    return true;
}

bool PollLoop::pollCard(const SettingsSnapshot &settings, const LanguageTable &language)
{
    Ks740Link::CardRead card;
    // One card per pass.
    if (!m_parts.ks740.GetLEC(&card))
        return false;
    EngineMetrics::cardRead();
    // Cards are handled only when enabled and backed by the database alias or the text card
    // option. Otherwise the read is dropped with a status line and no row.
    if (!(settings->ckHabCard && (!settings->Alias.isEmpty() || settings->ckTxtCard))) {
        m_parts.queues.appendLogLine(EventLog::statusLine(now(), language.message(LanguageTable::MessageSlot::acao)));
        return true;
    }
    const int terminalId = card.terminalId;
    const QString code = Windows1252::decode(card.code);
    const QString ip = m_parts.ks740.ipText(terminalId);
    const QString time = now();
    const std::int64_t arrivedNs = EngineMetrics::nowNs();
    // Cards have no found flag, so -1 is logged there and the row has no product.
    auto log = [this, time, ip, code, settings, terminalId, arrivedNs] {
        m_parts.queues.appendLogLine(StructuredLog::event(
            EventLog::cardLine(time, ip, code),
            {"ks740", terminalId, ip, QStringLiteral("Read Card"), code, -1, EngineMetrics::nowNs() - arrivedNs}));
        m_parts.logRows.write(*settings, logRow(time, ip, EventLog::EventKind::ReadCard, code));
    };
    if (!watchKs740(terminalId, card.connection)) {
        log();
        return true;
    }
    TerminalQueues::Event event;
    event.kind = TerminalQueues::Kind::Card;
    event.start = [this, terminalId, code, settings, log](int worker) {
        // The same log runs whether the card is answered or left unanswered, so each card is
        // logged once either way.
        return TerminalQueues::Started{m_parts.answers.answerCard(worker, terminalId, code, *settings), log};
    };
    event.unanswered = log;
    bindToConnection(event, m_parts.ks740, EngineMetrics::Library::Ks740, terminalId, card.connection, m_parts);
    m_parts.answerQueues.post(TerminalQueues::ks740Key(terminalId), std::move(event));
    return true;
}

bool PollLoop::pollKeyPress(const SettingsSnapshot &settings, const LanguageTable &language)
{
    int terminalId = 0;
    std::uint8_t key = 0;
    int connection = 0;
    if (!m_parts.ks740.Get_KBD_char(&terminalId, &key, &connection))
        return false;
    EngineMetrics::keyPressed();
    // The key byte is decoded as one Windows-1252 character.
    const QString keyText = Windows1252::decode(QByteArray(1, static_cast<char>(key)));
    const QString pressText = language.message(LanguageTable::MessageSlot::press);
    const QString ip = m_parts.ks740.ipText(terminalId);
    // Calls now() when it runs, so the row's time is when it is written, not when the key arrived.
    auto logRowOnly = [this, ip, keyText, settings] {
        m_parts.logRows.write(*settings, logRow(now(), ip, EventLog::EventKind::KeyPressed, keyText));
    };
    if (!watchKs740(terminalId, connection)) {
        logRowOnly();
        return true;
    }
    TerminalQueues::Event event;
    event.kind = TerminalQueues::Kind::Key;
    event.start = [this, terminalId, keyText, pressText, ip, logRowOnly](int) {
        // The structured key line is written from keyPress's callback on the worker; the callback
        // ignores the text it is given.
        AnswerSteps steps = m_parts.keyPress.answer(terminalId, keyText, pressText, [&](const QString &) {
            m_parts.queues.appendLogLine(
                StructuredLog::event(EventLog::keyLine(now(), ip, keyText),
                                     {"ks740", terminalId, ip, QStringLiteral("Key Pressed"), keyText, -1, -1}));
        });
        return TerminalQueues::Started{std::move(steps), logRowOnly};
    };
    event.unanswered = logRowOnly;
    bindToConnection(event, m_parts.ks740, EngineMetrics::Library::Ks740, terminalId, connection, m_parts);
    m_parts.answerQueues.post(TerminalQueues::ks740Key(terminalId), std::move(event));
    return true;
}

bool PollLoop::pollDriverAcknowledgements()
{
    if (!m_parts.driver)
        return false;
    int parameter = 0, code = 0;
    bool handled = false;
    // Drains every waiting acknowledgement; unknown codes are read and ignored.
    while (m_parts.driver->GetResponseCtr(&parameter, &code)) {
        handled = true;
        switch (code) {
        case kAckUpdate:
        case kAckCheckLive:
        case kAckRestart:
            // These three reach the inbox with value 0, and their code is also signalled.
            postToInbox(true, parameter, static_cast<int>(TerminalEvent::Kind::Acknowledgement), code, 0);
            emit driverAcknowledged(code);
            break;
        case kAckWithFollower:
            m_parts.driver->GetResponseCtr(&parameter, &code); // its follower carries nothing
            break;
        // The parameter of an advert request is passed on with the signal.
        case kAdvertRequest: emit advertListRequested(parameter); break;
        default: break;
        }
    }
    return handled;
}

bool PollLoop::pollKs740Configuration()
{
    TerminalConfiguration configuration;
    // One KS740 configuration per pass, sent both to the inbox and as a signal.
    if (!m_parts.ks740.GetConfig(&configuration))
        return false;
    postToInbox(false, configuration.terminal, static_cast<int>(TerminalEvent::Kind::Configuration), 0, 0,
                &configuration);
    emit configurationReceived(configuration);
    return true;
}

void PollLoop::requestDriverConfiguration(int terminal)
{
    if (!m_parts.driver)
        return;
    // The terminal is stored before the step, so a pass that sees step 1 reads this terminal.
    m_driverChainTerminal = terminal;
    m_driverChainStep = 1;
    m_parts.driver->bPedeUpdConfig(terminal);
}

void PollLoop::endDriverConfiguration(int terminal)
{
    // Ends the chain only when it belongs to this terminal; a chain since started for another is
    // left running.
    if (m_driverChainTerminal.load() == terminal)
        m_driverChainStep = 0;
}

bool PollLoop::pollDriverConfiguration()
{
    // Step 0 means no chain is open, and the pass reads nothing here.
    const int step = m_driverChainStep.load();
    if (step == 0 || !m_parts.driver)
        return false;
    // Each answer asks for the next record; the chain stays open until the Wi-Fi record arrives.
    DriverLink &driver = *m_parts.driver;
    const int terminal = m_driverChainTerminal.load();
    TerminalConfiguration configuration;
    bool arrived = false;
    // Steps 1 to 3 read the update, parameter and config records, each answer asking for the next.
    // Step 4 reads the Wi-Fi record, and the chain then returns to 0.
    switch (step) {
    case 1: arrived = driver.bReceiveUpdConfig(&configuration); break;
    case 2: arrived = driver.bReceiveParam(&configuration); break;
    case 3: arrived = driver.bReceiveConfig(&configuration); break;
    default: arrived = driver.bReceiveWlanConfig(&configuration); break;
    }
    if (!arrived)
        return false;
    // Another terminal's record does not move this terminal's chain on.
    const bool isChainRecord = configuration.terminal == terminal;
    if (isChainRecord) {
        if (step == 1)
            driver.bPedeParam(terminal);
        else if (step == 2)
            driver.bPedeConfig(terminal);
        else if (step == 3)
            driver.bPedeWlanConfig(terminal);
        // Moved on before the job hears of the record: once it has the last one, the next receive
        // may start its own chain at once, and a chain ended or started meanwhile is left as it is.
        int expected = step;
        // The step moves only from the value read at the top. If requestDriverConfiguration reset
        // it to 1, or endDriverConfiguration set 0 meanwhile, that value stays.
        m_driverChainStep.compare_exchange_strong(expected, step >= 4 ? 0 : step + 1);
    }
    postToInbox(true, configuration.terminal, static_cast<int>(TerminalEvent::Kind::Configuration), 0, 0,
                &configuration);
    if (isChainRecord)
        emit configurationReceived(configuration);
    return true;
}

void PollLoop::postToInbox(bool isDriver, int terminal, int kind, int code, int value,
                           const TerminalConfiguration *configuration)
{
    // Without an inbox, events are dropped here; the signals still go out.
    if (!m_inbox)
        return;
    TerminalEvent event;
    event.kind = static_cast<TerminalEvent::Kind>(kind);
    event.isDriver = isDriver;
    event.terminal = terminal;
    event.code = code;
    event.value = value;
    // The configuration is copied into the event only when one is given.
    if (configuration)
        event.configuration = *configuration;
    m_inbox->post(event);
}
