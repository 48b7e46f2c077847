#include "engine/PollLoop.h"

#include "core/EngineMetrics.h"
#include "engine/StructuredLog.h"
#include "engine/SystemdNotify.h"

#include "engine/AnswerLanes.h"
#include "core/DriverLink.h"
#include "engine/EngineQueues.h"
#include "core/EventLog.h"
#include "engine/KeyPressAnswer.h"
#include "core/Ks740Link.h"
#include "engine/LogRowWriter.h"
#include "core/SettingsStore.h"
#include "core/TerminalAnswers.h"
#include "engine/TerminalList.h"
#include "settings/TerminalInbox.h"
#include "core/Windows1252.h"

#include <QDateTime>

#include <pthread.h>

namespace {

QString now() { return EventLog::timestamp(QDateTime::currentDateTime()); }

QString dottedAddress(quint32 networkOrder)
{
    const auto *b = reinterpret_cast<const unsigned char *>(&networkOrder);
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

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

// ks710mgr acknowledgement codes.
constexpr int kAckUpdate = 370, kAckCheckLive = 374, kAckRestart = 378, kAckWithFollower = 390, kAdvertRequest = 392;

} // namespace

PollLoop::PollLoop(Parts parts, QObject *parent) : QObject(parent), m_parts(parts) {}

PollLoop::~PollLoop() { stop(); }

void PollLoop::setLanguage(std::shared_ptr<const LanguageTable> language)
{
    const std::lock_guard lock(m_languageMutex);
    m_language = std::move(language);
}

void PollLoop::start()
{
    if (m_thread.joinable())
        return;
    m_stopFlag = false;
    m_thread = std::thread([this] { run(); });
}

void PollLoop::stop()
{
    m_stopFlag = true;
    if (m_thread.joinable())
        m_thread.join();
}

void PollLoop::run()
{
    pthread_setname_np(pthread_self(), "varnel-poll");
    while (!m_stopFlag.load()) {
        SystemdNotify::watchdogPass();  // a pass that hangs stops the pings: systemd restarts us
        // Busy terminals are served pass after pass; an idle system waits for the next event.
        if (!tmRecGeralTimer())
            m_parts.ks740.waitEvent(kPassWaitMs);
    }
}

bool PollLoop::isProductSourceReady(const Settings &settings)
{
    return !settings.AliasProd.isEmpty() || settings.DataBaseProdType == 1;
}

QString PollLoop::barcodeText(const QByteArray &bytes)
{
    QByteArray kept;
    kept.reserve(bytes.size());
    for (const char c : bytes)
        if (c != '\r' && c != '\n')
            kept.append(c);
    return Windows1252::decode(kept);
}

bool PollLoop::tmRecGeralTimer()
{
    const std::shared_ptr<const Settings> settings = m_parts.settings.current();
    std::shared_ptr<const LanguageTable> language;
    {
        const std::lock_guard lock(m_languageMutex);
        language = m_language;
    }
    if (!language) {
        static const auto english = std::make_shared<const LanguageTable>();
        language = english;
    }

    const TerminalList::Selection selection = m_parts.terminals.selection();
    if ((selection.SelectedTermId >= 0 || selection.SelectedDriverTerm >= 0) && !isTerminalMenuEnabled.exchange(true))
        emit terminalMenuEnabled();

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

bool PollLoop::pollKs740Barcode(const SettingsSnapshot &settings, const LanguageTable &language)
{
    Ks740Link::Barcode read;
    if (!m_parts.ks740.GetSerial(&read))
        return false;
    EngineMetrics::scanReceived(EngineMetrics::Library::Ks740);
    const QString barcode = barcodeText(read.bytes);
    if (read.bytes.isEmpty() || !isProductSourceReady(*settings)) {
        m_parts.queues.appendLogLine(
            EventLog::statusLine(now(), language.message(LanguageTable::MessageSlot::acaoprod)));
        return true;
    }
    const int terminalId = read.terminalId;
    m_parts.lanes.post(AnswerLanes::ks740Key(terminalId), [this, terminalId, barcode, snapshot = settings, arrivedNs = EngineMetrics::nowNs()](int lane) {
        EngineMetrics::answerStarted(EngineMetrics::Library::Ks740, terminalId, arrivedNs);
        const QString description = m_parts.answers.answerKs740Barcode(lane, terminalId, barcode, *snapshot);
        const QString ip = m_parts.ks740.ipText(terminalId);
        const QString time = now();
        m_parts.queues.appendLogLine(StructuredLog::event(EventLog::barcodeLine(time, ip, barcode, false), {"ks740", terminalId, ip, QStringLiteral("Bar Code Read"), barcode, !description.isEmpty(), EngineMetrics::nowNs() - arrivedNs}));
        m_parts.logRows.write(*snapshot, logRow(time, ip, EventLog::EventKind::BarCodeRead, barcode, description));
    });
    return true;
}

bool PollLoop::pollKs740Replies()
{
    Ks740Link::ReplyEntry reply;
    bool handled = false;
    while (m_parts.ks740.kv_TemResposta(&reply)) {
        handled = true;
        postToInbox(false, reply.terminalId, static_cast<int>(TerminalEvent::Kind::Reply), reply.code, reply.value);
        const bool isOk = reply.value == 1;
        switch (reply.code) {
        case 42:
            emit displayTimeReceived(reply.terminalId, reply.value);
            break;
        case 98:
            isMediaListReceived = true;
            emit mediaListArrived(reply.terminalId);
            break;
        case 167:
            m_parts.queues.appendStatusText(isOk ? kSuccess : kMediaFailed);
            break;
        case 169:
        case 173:
            m_parts.queues.appendStatusText(isOk ? kSuccess : kCommandFailed);
            break;
        case 177:
        case 181:
            m_parts.queues.appendStatusText(isOk ? kSuccessShort : kCommandFailed);
            break;
        case 171:
        case 175:
        case 179:
        case 183:
            // Sensor, audio, volume and brightness status: event codes 16 to 19.
            m_parts.queues.appendReply(16 + (reply.code - 171) / 4, reply.terminalId, reply.slot);
            m_parts.queues.appendStatusText(kConfigReceived);
            break;
        case 185:
            if (isOk) {
                m_parts.queues.appendReply(21, reply.terminalId, reply.slot);
                m_parts.queues.appendStatusText(kMediaDeleted);
            }
            break;
        case 187:
        case 189:
            if (isOk) {
                m_parts.queues.appendReply(reply.code == 187 ? 22 : 23, reply.terminalId, reply.slot);
                m_parts.queues.appendStatusText(kMediasDeleted);
            } else {
                m_parts.queues.appendStatusText(kClearFailed);
            }
            break;
        default:
            break;
        }
    }
    return handled;
}

QString PollLoop::driverTerminalIp(int terminal) const
{
    const auto table = m_parts.terminals.driverTable();
    const int count = qBound(0, table->count, 256);
    for (int row = 0; row < count; ++row)
        if (table->ids[row] == terminal)
            return dottedAddress(table->ips[row]);
    return QString();
}

bool PollLoop::pollDriverBarcode(const SettingsSnapshot &settings, const LanguageTable &language)
{
    if (!m_parts.driver)
        return false;
    DriverLink::Barcode read;
    if (!m_parts.driver->bReceiveBarcode(&read))
        return false;
    EngineMetrics::scanReceived(EngineMetrics::Library::Driver);
    if (read.length < 1 || !isProductSourceReady(*settings)) {
        m_parts.queues.appendLogLine(
            EventLog::statusLine(now(), language.message(LanguageTable::MessageSlot::acaoprod)));
        return true;
    }
    const QString barcode = Windows1252::decode(read.code);
    const int terminal = read.terminal;
    m_parts.lanes.post(AnswerLanes::driverKey(terminal), [this, terminal, barcode, snapshot = settings, arrivedNs = EngineMetrics::nowNs()](int lane) {
        EngineMetrics::answerStarted(EngineMetrics::Library::Driver, terminal, arrivedNs);
        const QString description = m_parts.answers.answerDriverBarcode(lane, terminal, barcode, *snapshot);
        // A terminal that joined after the last list refresh is answered but not logged.
        const QString ip = driverTerminalIp(terminal);
        if (ip.isEmpty())
            return;
        const QString time = now();
        m_parts.queues.appendLogLine(StructuredLog::event(EventLog::barcodeLine(time, ip, barcode, true), {"ks710mgr", terminal, ip, QStringLiteral("Bar Code Read"), barcode, !description.isEmpty(), EngineMetrics::nowNs() - arrivedNs}));
        m_parts.logRows.write(*snapshot, logRow(time, ip, EventLog::EventKind::BarCodeRead, barcode, description));
    });
    return true;
}

bool PollLoop::pollCard(const SettingsSnapshot &settings, const LanguageTable &language)
{
    Ks740Link::CardRead card;
    if (!m_parts.ks740.GetLEC(&card))
        return false;
    EngineMetrics::cardRead();
    if (!(settings->ckHabCard && (!settings->Alias.isEmpty() || settings->ckTxtCard))) {
        m_parts.queues.appendLogLine(EventLog::statusLine(now(), language.message(LanguageTable::MessageSlot::acao)));
        return true;
    }
    const int terminalId = card.terminalId;
    const QString code = Windows1252::decode(card.code);
    m_parts.lanes.post(AnswerLanes::ks740Key(terminalId), [this, terminalId, code, snapshot = settings, arrivedNs = EngineMetrics::nowNs()](int lane) {
        const QString ip = m_parts.ks740.ipText(terminalId);
        m_parts.answers.answerCard(lane, terminalId, code, *snapshot);
        const QString time = now();
        m_parts.queues.appendLogLine(StructuredLog::event(EventLog::cardLine(time, ip, code), {"ks740", terminalId, ip, QStringLiteral("Read Card"), code, -1, EngineMetrics::nowNs() - arrivedNs}));
        m_parts.logRows.write(*snapshot, logRow(time, ip, EventLog::EventKind::ReadCard, code));
    });
    return true;
}

bool PollLoop::pollKeyPress(const SettingsSnapshot &settings, const LanguageTable &language)
{
    int terminalId = 0;
    std::uint8_t key = 0;
    if (!m_parts.ks740.Get_KBD_char(&terminalId, &key))
        return false;
    EngineMetrics::keyPressed();
    const QString keyText = Windows1252::decode(QByteArray(1, static_cast<char>(key)));
    const QString pressText = language.message(LanguageTable::MessageSlot::press);
    m_parts.lanes.post(AnswerLanes::ks740Key(terminalId), [this, terminalId, keyText, pressText, snapshot = settings](int) {
        m_parts.keyPress.answer(terminalId, keyText, pressText, [&](const QString &ip) {
            m_parts.queues.appendLogLine(StructuredLog::event(EventLog::keyLine(now(), ip, keyText), {"ks740", terminalId, ip, QStringLiteral("Key Pressed"), keyText, -1, -1}));
        });
        const QString ip = m_parts.ks740.ipText(terminalId);
        m_parts.logRows.write(*snapshot, logRow(now(), ip, EventLog::EventKind::KeyPressed, keyText));
    });
    return true;
}

bool PollLoop::pollDriverAcknowledgements()
{
    if (!m_parts.driver)
        return false;
    int parameter = 0, code = 0;
    bool handled = false;
    while (m_parts.driver->GetResponseCtr(&parameter, &code)) {
        handled = true;
        switch (code) {
        case kAckUpdate:
        case kAckCheckLive:
        case kAckRestart:
            postToInbox(true, parameter, static_cast<int>(TerminalEvent::Kind::Acknowledgement), code, 0);
            emit driverAcknowledged(code);
            break;
        case kAckWithFollower:
            m_parts.driver->GetResponseCtr(&parameter, &code);  // its follower carries nothing
            break;
        case kAdvertRequest:
            emit advertListRequested(parameter);
            break;
        default:
            break;
        }
    }
    return handled;
}

bool PollLoop::pollKs740Configuration()
{
    TerminalConfiguration configuration;
    if (!m_parts.ks740.GetConfig(&configuration))
        return false;
    postToInbox(false, configuration.terminal, static_cast<int>(TerminalEvent::Kind::Configuration), 0, 0, &configuration);
    emit configurationReceived(configuration);
    return true;
}

void PollLoop::requestDriverConfiguration(int terminal)
{
    if (!m_parts.driver)
        return;
    m_driverChainTerminal = terminal;
    m_driverChainStep = 1;
    m_parts.driver->bPedeUpdConfig(terminal);
}

bool PollLoop::pollDriverConfiguration()
{
    const int step = m_driverChainStep.load();
    if (step == 0 || !m_parts.driver)
        return false;
    // Each answer asks for the next record; the chain stays open until the Wi-Fi record arrives.
    DriverLink &driver = *m_parts.driver;
    const int terminal = m_driverChainTerminal.load();
    TerminalConfiguration configuration;
    bool arrived = false;
    switch (step) {
    case 1:
        arrived = driver.bReceiveUpdConfig(&configuration);
        break;
    case 2:
        arrived = driver.bReceiveParam(&configuration);
        break;
    case 3:
        arrived = driver.bReceiveConfig(&configuration);
        break;
    default:
        arrived = driver.bReceiveWlanConfig(&configuration);
        break;
    }
    if (!arrived)
        return false;
    postToInbox(true, configuration.terminal, static_cast<int>(TerminalEvent::Kind::Configuration), 0, 0, &configuration);
    // Another terminal's record does not move this terminal's chain on.
    if (configuration.terminal != terminal)
        return true;
    if (step == 1)
        driver.bPedeParam(terminal);
    else if (step == 2)
        driver.bPedeConfig(terminal);
    else if (step == 3)
        driver.bPedeWlanConfig(terminal);
    m_driverChainStep = step >= 4 ? 0 : step + 1;
    emit configurationReceived(configuration);
    return true;
}

void PollLoop::postToInbox(bool isDriver, int terminal, int kind, int code, int value,
                           const TerminalConfiguration *configuration)
{
    if (!m_inbox)
        return;
    TerminalEvent event;
    event.kind = static_cast<TerminalEvent::Kind>(kind);
    event.isDriver = isDriver;
    event.terminal = terminal;
    event.code = code;
    event.value = value;
    if (configuration)
        event.configuration = *configuration;
    m_inbox->post(event);
}
