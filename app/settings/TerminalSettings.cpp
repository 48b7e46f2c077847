/*
 * Builds the plans an operator job runs against a terminal: network receive and send, options read
 * and set, maintenance commands and the KS740 serial setting. Each method checks its input and
 * returns either a Plan carrying a refused field and error, or one with ordered steps, the
 * event-log rows and text, and, for receives, a result callback. The steps of a receive share a
 * Gathered record through shared_ptr: the asking step subscribes to the TerminalInbox before it
 * sends a request, and later steps drain that subscription until their deadline. A ks710mgr
 * receive also takes the single driver chain through claimDriverChain and gives it back through
 * releaseDriverChain.
 */
#include "settings/TerminalSettings.h"

#include "core/EventLog.h"

#include "core/DriverLink.h"
#include "core/Ks740Link.h"

#include <QJsonArray>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Source = TerminalConfiguration::Source;

// KS740 reply codes: display time, and the KV760-M set results and statuses.
constexpr int kReplyDisplayTime = 42;
// Each KV760-M option has a set-result code and a status code; setOptions waits for the first, and
// receiveOptions reads the second.
constexpr int kReplySensorSet = 169, kReplyAudioSet = 173, kReplyVolumeSet = 177, kReplyBrightnessSet = 181;
constexpr int kReplySensor = 171, kReplyAudio = 175, kReplyVolume = 179, kReplyBrightness = 183;
// ks710mgr acknowledgements.
constexpr int kAckUpdate = 370, kAckCheckLive = 374, kAckRestart = 378;
// How often a KS740 receive looks for a Wi-Fi record that came without its address record.
constexpr auto kWifiLook = std::chrono::milliseconds(10);

// A deadline ms milliseconds from now on the steady clock, so changes to the wall clock do not
// move it.
Clock::time_point after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// What one receive job gathers; the steps and the job's answer share it.
struct Gathered
{
    // Guards the optionals below. The subscription is set by the first step of a receive and read
    // by the steps after it.
    std::mutex mutex;
    std::shared_ptr<TerminalInbox::Subscription> subscription;
    // Each stays empty until its record or reply arrives; the result callbacks report only what is
    // filled.
    std::optional<TerminalConfiguration> address, wifi, extra, param;
    std::optional<int> displayTime;
    std::optional<TerminalSettings::Sensor> sensor;
    std::optional<bool> audio;
    std::optional<int> volume, brightness;
};

// A ks710mgr receive's hold on the chain; given back once, whichever way the job ends.
class ChainHold
{
public:
    ChainHold(TerminalSettings &owner, int terminal) : m_owner(owner), m_terminal(terminal) {}
    ~ChainHold() { release(); }
    bool claim(Clock::time_point deadline)
    {
        // Records whether the claim succeeded, so a timed-out claim is never released.
        m_isHeld = m_owner.claimDriverChain(m_terminal, deadline);
        return m_isHeld;
    }
    void release()
    {
        // exchange makes the release happen once, even when both the last record step and the
        // destructor call it.
        if (m_isHeld.exchange(false))
            m_owner.releaseDriverChain(m_terminal);
    }

private:
    TerminalSettings &m_owner;
    const int m_terminal;
    std::atomic<bool> m_isHeld{false};
};

// Needs g.address; both callers check it first. DHCP comes from the ks710mgr parameter record when
// it arrived, else from the KS740 address record, so a ks710mgr receive without its parameter
// record leaves dhcp out. Wi-Fi fields appear only once a Wi-Fi record came.
QJsonObject networkJson(TerminalSettings::Library library, const Gathered &g)
{
    const bool isKs740 = library == TerminalSettings::Library::Ks740;
    QJsonObject json;
    const TerminalConfiguration &address = *g.address;
    json.insert(QStringLiteral("terminalIp"), address.terminalIp);
    json.insert(QStringLiteral("serverIp"), address.serverIp);
    json.insert(QStringLiteral("mask"), address.mask);
    if (g.param)
        json.insert(QStringLiteral("dhcp"), g.param->isDhcp);
    else if (isKs740)
        json.insert(QStringLiteral("dhcp"), address.isDhcp);
    if (isKs740) {
        json.insert(QStringLiteral("name"), address.name);
        json.insert(QStringLiteral("gateway"), address.gateway);
        json.insert(QStringLiteral("serverPort"), address.serverPort);
        json.insert(QStringLiteral("mac"), address.mac);
        if (g.displayTime)
            json.insert(QStringLiteral("displayTime"), *g.displayTime);
    } else {
        // For ks710mgr, name, gateway and FTP login come from the extra record, and the FTP
        // password is reported only as set or not.
        if (g.extra) {
            json.insert(QStringLiteral("name"), g.extra->name);
            json.insert(QStringLiteral("gateway"), g.extra->gateway);
            json.insert(QStringLiteral("ftpLogin"), g.extra->ftpLogin);
            json.insert(QStringLiteral("ftpPasswordSet"), !g.extra->ftpPassword.isEmpty());
        }
        QJsonArray texts;
        for (const QString &text : address.displayTexts)
            texts.append(text);
        json.insert(QStringLiteral("texts"), texts);
        json.insert(QStringLiteral("advertTime"), address.advertSeconds);
    }
    if (g.wifi) {
        const TerminalConfiguration &wifi = *g.wifi;
        json.insert(QStringLiteral("interface"),
                    wifi.networkInterface == 0 ? QStringLiteral("ethernet") : QStringLiteral("wifi"));
        json.insert(QStringLiteral("ssid"), wifi.ssid);
        // The key's length lets securityName tell the KS740 WEP sizes apart.
        json.insert(QStringLiteral("security"),
                    TerminalSettings::securityName(library, wifi.security, static_cast<int>(wifi.key.size())));
        if (isKs740)
            json.insert(QStringLiteral("mode"),
                        wifi.wifiMode == 0 ? QStringLiteral("infrastructure") : QStringLiteral("adhoc"));
        json.insert(QStringLiteral("channel"), wifi.channel);
        // The key itself never leaves the engine.
        json.insert(QStringLiteral("keySet"), !wifi.key.isEmpty());
    }
    return json;
}

} // namespace

TerminalSettings::TerminalSettings(Ks740Link &ks740, DriverLink *driver, TerminalInbox &inbox,
                                   std::function<void(int)> requestDriverChain)
    : m_ks740(ks740), m_driver(driver), m_inbox(inbox), m_requestDriverChain(std::move(requestDriverChain))
{}

// Inverse of sensorFromStatus: disabled gives 0, enabled but inactive 1, enabled and active 257.
// Active without enabled is refused earlier, in setOptions.
int TerminalSettings::sensorValue(Sensor sensor)
{
    if (!sensor.enabled)
        return 0;
    return sensor.active ? 257 : 1;
}

// Statuses 1 and 256 both read as enabled but inactive; anything outside the four known values
// gives nothing.
std::optional<TerminalSettings::Sensor> TerminalSettings::sensorFromStatus(int status)
{
    switch (status) {
    case 0: return Sensor{false, false};
    case 1: // a terminal echoing its setting
    case 256: return Sensor{true, false};
    case 257: return Sensor{true, true};
    default: return std::nullopt;
    }
}

// ks710mgr codes are the cbCriptografia index 0-4, and any other reads as none. KS740 folds WEP
// into code 1, so the key's length decides: 10 characters give wep64, 26 give wep128, and any
// other length just "wep".
QString TerminalSettings::securityName(Library library, int code, int keyLength)
{
    if (library == Library::Driver) {
        static const char *const names[] = {"none", "wep64", "wep128", "wpa", "wpa2"};
        return code >= 0 && code <= 4 ? QString::fromLatin1(names[code]) : QStringLiteral("none");
    }
    switch (code) {
    case 1:
        return keyLength == 10   ? QStringLiteral("wep64")
               : keyLength == 26 ? QStringLiteral("wep128")
                                 : QStringLiteral("wep");
    case 2: return QStringLiteral("wpa");
    case 3: return QStringLiteral("wpa2");
    default: return QStringLiteral("none");
    }
}

// KS740 gets two steps (ask, then collect); ks710mgr gets five (claim the chain, then one per
// record). The result callback builds the JSON only once an address record is in, and an empty
// object otherwise.
TerminalSettings::Plan TerminalSettings::receiveNetwork(Library library, int id)
{
    Plan plan;
    plan.action = QStringLiteral("network");
    plan.sentText = EventLog::kindText(EventLog::EventKind::ConfigurationReceived);
    plan.rows = {EventLog::EventKind::ConfigurationReceived};
    auto g = std::make_shared<Gathered>();
    plan.result = [g, library] {
        const std::lock_guard lock(g->mutex);
        return g->address ? networkJson(library, *g) : QJsonObject();
    };
    const Timeouts timeouts = m_timeouts;

    if (library == Library::Ks740) {
        // The steps keep references to this object's links and inbox, so the plan must run while
        // this TerminalSettings exists.
        Ks740Link &ks740 = m_ks740;
        TerminalInbox &inbox = m_inbox;
        plan.steps.push_back(Step{QStringLiteral("ask for the network records"), [g, id, &ks740, &inbox] {
                                      // Subscribed before the requests, because the inbox drops
                                      // events nobody waits for.
                                      g->subscription = inbox.subscribe(false, id);
                                      const int result = ks740.kv_reqconfigwifi(id);
                                      // A non-positive result from the Wi-Fi request ends the step
                                      // with that value. Otherwise the step's value is
                                      // PedeConfig's, and the display-time request's result is
                                      // ignored.
                                      if (result <= 0)
                                          return result;
                                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                      ks740.kv_requid(id); // older terminals lack it; the MAC then stays empty
                                      const int config = ks740.PedeConfig(id);
                                      ks740.PedeTempoExib(id);
                                      return config;
                                  }});
        const auto wifiTaken = m_wifiTaken;
        plan.steps.push_back(Step{
            QStringLiteral("receive the network records"), [g, id, &ks740, timeouts, wifiTaken] {
                const auto deadline = after(timeouts.answerMs);
                // Waits in slices of at most kWifiLook, so the link can be searched for a Wi-Fi
                // record between events. It succeeds as soon as address, Wi-Fi and display time
                // are all in; at the deadline the address record alone is enough.
                for (;;) {
                    {
                        const std::lock_guard lock(g->mutex);
                        if (g->address && g->wifi && g->displayTime)
                            return 1;
                    }
                    if (Clock::now() >= deadline)
                        break;
                    const auto event = g->subscription->next(std::min(deadline, Clock::now() + kWifiLook));
                    const std::lock_guard lock(g->mutex);
                    // A configuration event that carries Wi-Fi fills both the address and the
                    // Wi-Fi; a later one replaces them.
                    if (event && event->kind == TerminalEvent::Kind::Configuration) {
                        g->address = event->configuration;
                        if (event->configuration.hasWifi)
                            g->wifi = event->configuration;
                    } else if (event && event->kind == TerminalEvent::Kind::Reply && event->code == kReplyDisplayTime) {
                        g->displayTime = event->value;
                    }
                    TerminalConfiguration wifi;
                    // A Wi-Fi record taken straight from the link is also handed to wifiTaken,
                    // when one is set.
                    if (!g->wifi && ks740.takeWifiConfiguration(id, &wifi)) {
                        g->wifi = wifi;
                        if (wifiTaken)
                            wifiTaken(wifi);
                    }
                }
                const std::lock_guard lock(g->mutex);
                return g->address ? 1 : kNoAnswer;
            }});
        return plan;
    }

    // ks710mgr: the chain's four records, each within its own wait.
    if (!m_driver) {
        // Refused with no steps, so nothing is asked.
        plan.field = QStringLiteral("library");
        plan.error = QStringLiteral("ks710mgr is not loaded");
        return plan;
    }
    // The order the steps wait in. Each step passes over events of other sources, and those are
    // popped from the shared queue, not kept for later steps.
    const std::pair<Source, const char *> records[] = {
        {Source::DriverExtra, "receive the extra record"},
        {Source::DriverParam, "receive the parameter record"},
        {Source::DriverAddress, "receive the address record"},
        {Source::DriverWlan, "receive the Wi-Fi record"},
    };
    TerminalInbox &inbox = m_inbox;
    auto request = m_requestDriverChain;
    // Released by the last record, else when the job is over and drops its steps (failed, cancelled).
    auto hold = std::make_shared<ChainHold>(*this, id);
    // A second receive waits for the running one, which ends within its four waits.
    plan.steps.push_back(Step{QStringLiteral("wait for the receive chain"), [hold, timeouts] {
                                  // Five answer waits cover a running receive's four record waits
                                  // with one to spare; a timed-out claim gives kChainBusy.
                                  return hold->claim(after(5 * timeouts.answerMs)) ? 1 : kChainBusy;
                              }});
    for (const auto &[source, name] : records) {
        const Source wanted = source;
        const bool isFirst = wanted == Source::DriverExtra;
        const bool isLast = wanted == Source::DriverWlan;
        plan.steps.push_back(
            Step{QString::fromLatin1(name), [g, id, wanted, isFirst, isLast, hold, &inbox, request, timeouts] {
                     // Only the first record step subscribes and asks for the chain through the
                     // callback; the later steps read the same subscription.
                     if (isFirst) {
                         g->subscription = inbox.subscribe(true, id);
                         request(id);
                     }
                     const auto deadline = after(timeouts.answerMs);
                     // Each record step has its own answerMs deadline, counted from when that step
                     // starts.
                     while (const auto event = g->subscription->next(deadline)) {
                         if (event->kind != TerminalEvent::Kind::Configuration || event->configuration.source != wanted)
                             continue;
                         {
                             const std::lock_guard lock(g->mutex);
                             switch (wanted) {
                             case Source::DriverExtra: g->extra = event->configuration; break;
                             case Source::DriverParam: g->param = event->configuration; break;
                             case Source::DriverAddress: g->address = event->configuration; break;
                             default: g->wifi = event->configuration; break;
                             }
                         }
                         // The last record frees the chain at once, before the job ends.
                         if (isLast)
                             hold->release();
                         return 1;
                     }
                     return kNoAnswer;
                 }});
    }
    return plan;
}

// Blocks until no terminal holds the chain (holder -1) or the deadline passes. Because only a
// negative holder counts as free, a terminal already holding the chain also waits.
bool TerminalSettings::claimDriverChain(int terminal, Clock::time_point deadline)
{
    std::unique_lock lock(m_chainMutex);
    if (!m_chainFree.wait_until(lock, deadline, [this] { return m_chainHolder < 0; }))
        return false;
    m_chainHolder = terminal;
    return true;
}

// Only the holder's release counts; a release for another terminal is ignored. Waiters are woken
// after the lock is dropped.
void TerminalSettings::releaseDriverChain(int terminal)
{
    {
        const std::lock_guard lock(m_chainMutex);
        if (m_chainHolder != terminal)
            return;
        // Before the next receive may claim it: the pass must not drop that one's chain.
        if (m_driverChainEnded)
            m_driverChainEnded(terminal);
        m_chainHolder = -1;
    }
    m_chainFree.notify_all();
}

// Reads the holder under the same lock the claim uses; -1 when the chain is free.
int TerminalSettings::driverChainHolder() const
{
    const std::lock_guard lock(m_chainMutex);
    return m_chainHolder;
}

// Refuses the page through NetworkSettings::check, with the KS740 listener's port as the default.
// An accepted page becomes steps that send the Wi-Fi record before the address record.
TerminalSettings::Plan TerminalSettings::sendNetwork(Library library, int id, const NetworkSettings::Page &page)
{
    Plan plan;
    plan.action = QStringLiteral("network");
    const bool isKs740 = library == Library::Ks740;
    if (!isKs740 && !m_driver) {
        plan.field = QStringLiteral("library");
        plan.error = QStringLiteral("ks710mgr is not loaded");
        return plan;
    }
    const NetworkSettings::Check check = NetworkSettings::check(
        isKs740 ? NetworkSettings::Library::Ks740 : NetworkSettings::Library::Driver, page, m_ks740.listenerPort());
    if (!check.isAccepted()) {
        plan.field = check.field;
        plan.error = check.error;
        return plan;
    }
    plan.sentText = EventLog::kindText(EventLog::EventKind::ConfigurationSent);
    plan.rows = {EventLog::EventKind::ConfigurationSent};
    // A terminal left with half its new configuration may be out of reach: once the first record
    // has left, the rest follows.
    plan.goesToTheEndOnceSent = true;
    // The Wire is copied into the steps, which then no longer depend on the Check.
    const NetworkSettings::Wire wire = check.wire;
    if (isKs740) {
        Ks740Link &ks740 = m_ks740;
        const QByteArray wifi = NetworkSettings::ks740WifiRecord(page, wire);
        const int dhcp = page.dhcp ? 1 : 0;
        const int seconds = page.displayTime;
        // KS740 order: Wi-Fi record, address record, display time, then restart; each step's value
        // is the link's own return.
        plan.steps = {
            Step{QStringLiteral("send the Wi-Fi record"),
                 [&ks740, id, wifi] { return ks740.kv_sendconfigwifi(id, wifi); }},
            Step{QStringLiteral("send the address record"),
                 [&ks740, id, wire, dhcp] {
                     return ks740.SendConfig(id, wire.terminalIp, wire.serverIp, wire.mask, wire.gateway, wire.name,
                                             wire.serverPort, dhcp);
                 }},
            Step{QStringLiteral("send the display time"),
                 [&ks740, id, seconds] { return ks740.SetaTempoExib(id, seconds); }},
            Step{QStringLiteral("restart"), [&ks740, id] { return ks740.kv_restart(id); }},
        };
        return plan;
    }
    DriverLink &driver = *m_driver;
    const QByteArray wlan = NetworkSettings::driverWlanRecord(id, page, wire);
    const QByteArray config = NetworkSettings::driverConfigRecord(id, page, wire);
    const QByteArray param = NetworkSettings::driverParamRecord(id, page);
    // ks710mgr: Wi-Fi, address and parameter records, each bool send mapped to 1 or 0, with no
    // restart step.
    plan.steps = {
        Step{QStringLiteral("send the Wi-Fi record"),
             [&driver, wlan] { return driver.bMandaWlanConfig(wlan) ? 1 : 0; }},
        Step{QStringLiteral("send the address record"),
             [&driver, config] { return driver.bMandaConfig(config) ? 1 : 0; }},
        Step{QStringLiteral("send the parameter record"),
             [&driver, param] { return driver.bMandaParam(param) ? 1 : 0; }},
    };
    return plan;
}

// KS740 only: always the display time, and for a KV760-M also the sensor, audio, volume and
// brightness. Only the sent text is set, with no event-log rows, and the result holds only what
// arrived.
TerminalSettings::Plan TerminalSettings::receiveOptions(int id, int model)
{
    Plan plan;
    plan.action = QStringLiteral("options");
    plan.sentText = QStringLiteral("Options Received");
    auto g = std::make_shared<Gathered>();
    const bool isMedia = model == kModelKv760M;
    plan.result = [g, isMedia] {
        const std::lock_guard lock(g->mutex);
        QJsonObject json;
        if (g->displayTime)
            json.insert(QStringLiteral("displayTime"), *g->displayTime);
        if (isMedia) {
            if (g->sensor)
                json.insert(QStringLiteral("sensor"), QJsonObject{{QStringLiteral("enabled"), g->sensor->enabled},
                                                                  {QStringLiteral("active"), g->sensor->active}});
            if (g->audio)
                json.insert(QStringLiteral("audio"), *g->audio);
            if (g->volume)
                json.insert(QStringLiteral("volume"), *g->volume);
            if (g->brightness)
                json.insert(QStringLiteral("brightness"), *g->brightness);
        }
        return json;
    };
    Ks740Link &ks740 = m_ks740;
    TerminalInbox &inbox = m_inbox;
    const Timeouts timeouts = m_timeouts;
    // Subscribed before asking. PedeTempoExib's result is ignored, and for other models the step
    // succeeds right after it.
    plan.steps.push_back(Step{QStringLiteral("ask for the options"), [g, id, isMedia, &ks740, &inbox] {
                                  g->subscription = inbox.subscribe(false, id);
                                  ks740.PedeTempoExib(id);
                                  if (!isMedia)
                                      return 1;
                                  // Back to back: each reply carries its own value.
                                  for (const auto ask :
                                       {&Ks740Link::kv_pedesensorstatus, &Ks740Link::kv_pedeaudiostatus,
                                        &Ks740Link::kv_pedevolume, &Ks740Link::kv_pedebrightness}) {
                                      const int result = (ks740.*ask)(id);
                                      if (result <= 0)
                                          return result;
                                  }
                                  return 1;
                              }});
    plan.steps.push_back(Step{QStringLiteral("receive the options"), [g, isMedia, timeouts] {
                                  const auto deadline = after(timeouts.answerMs);
                                  // Complete once the display time is in and, for a KV760-M, all
                                  // four media values. At the deadline, the display time alone is
                                  // enough.
                                  auto isComplete = [&] {
                                      return g->displayTime
                                             && (!isMedia || (g->sensor && g->audio && g->volume && g->brightness));
                                  };
                                  while (const auto event = g->subscription->next(deadline)) {
                                      if (event->kind != TerminalEvent::Kind::Reply)
                                          continue;
                                      const std::lock_guard lock(g->mutex);
                                      switch (event->code) {
                                      case kReplyDisplayTime: g->displayTime = event->value; break;
                                      case kReplySensor:
                                          // A status that means nothing known leaves the sensor unread.
                                          if (const auto sensor = sensorFromStatus(event->value))
                                              g->sensor = sensor;
                                          else
                                              g->sensor = std::nullopt;
                                          break;
                                      // Audio reads as on only for value 1.
                                      case kReplyAudio: g->audio = event->value == 1; break;
                                      case kReplyVolume: g->volume = event->value; break;
                                      case kReplyBrightness: g->brightness = event->value; break;
                                      default: break;
                                      }
                                      if (isComplete())
                                          return 1;
                                  }
                                  const std::lock_guard lock(g->mutex);
                                  return g->displayTime ? 1 : kNoAnswer;
                              }});
    return plan;
}

// Every given option is validated before any step is built, so a refusal sends nothing. Each given
// option then adds one step, in a fixed order: display time, keyboard, card reader, sensor, audio,
// volume, brightness.
TerminalSettings::Plan TerminalSettings::setOptions(int id, int model, const Options &options)
{
    Plan plan;
    plan.action = QStringLiteral("options");
    // Copies the plan with field and error set; it is called before any step is pushed, or when no
    // step was pushed at all.
    auto refuse = [&plan](const char *field, const QString &error) {
        plan.field = QString::fromLatin1(field);
        plan.error = error;
        return plan;
    };
    const bool isMedia = model == kModelKv760M;
    if (options.displayTime && (*options.displayTime < 0 || *options.displayTime > 65535))
        return refuse("displayTime", QStringLiteral("0 to 65535 seconds"));
    // Options only a KV760-M carries; on another model the first given one, in this order, is
    // named in the refusal.
    const std::pair<const char *, bool> mediaOnly[] = {{"sensor", options.sensor.has_value()},
                                                       {"audio", options.audio.has_value()},
                                                       {"volume", options.volume.has_value()},
                                                       {"brightness", options.brightness.has_value()}};
    for (const auto &[field, given] : mediaOnly)
        if (given && !isMedia)
            return refuse(field, QStringLiteral("a KV760-M option; this terminal is a KV740"));
    if (options.sensor && options.sensor->active && !options.sensor->enabled)
        return refuse("sensor", QStringLiteral("active needs enabled"));
    if (options.volume && (*options.volume < 0 || *options.volume > 100))
        return refuse("volume", QStringLiteral("0 to 100"));
    if (options.brightness && (*options.brightness < 0 || *options.brightness > 100))
        return refuse("brightness", QStringLiteral("0 to 100"));

    Ks740Link &ks740 = m_ks740;
    TerminalInbox &inbox = m_inbox;
    const Timeouts timeouts = m_timeouts;
    QStringList memo;
    // A KV760-M set counts once the terminal's result reply says 1.
    auto confirmed = [id, &ks740, &inbox, timeouts](int (Ks740Link::*set)(int, int), int value, int replyCode) {
        return [id, &ks740, &inbox, timeouts, set, value, replyCode] {
            // Subscribed before sending, so the result reply cannot be posted before anyone waits
            // for it.
            const auto subscription = inbox.subscribe(false, id);
            const int sent = (ks740.*set)(id, value);
            if (sent <= 0)
                return sent;
            const auto deadline = after(timeouts.answerMs);
            while (const auto event = subscription->next(deadline))
                if (event->kind == TerminalEvent::Kind::Reply && event->code == replyCode)
                    return event->value == 1 ? sent : kRefusedByTerminal;
            return kNoAnswer;
        };
    };
    if (options.displayTime) {
        const int seconds = *options.displayTime;
        plan.steps.push_back(Step{QStringLiteral("set the display time"),
                                  [&ks740, id, seconds] { return ks740.SetaTempoExib(id, seconds); }});
        memo << EventLog::kindText(EventLog::EventKind::ChangeTime);
        plan.rows.push_back(EventLog::EventKind::ChangeTime);
    }
    if (options.keyboard) {
        const int on = *options.keyboard ? 1 : 0;
        plan.steps.push_back(
            Step{QStringLiteral("switch the keyboard"), [&ks740, id, on] { return ks740.HabilitaTeclado(id, on); }});
        const auto row = on ? EventLog::EventKind::KeyEnable : EventLog::EventKind::KeyDesable;
        memo << EventLog::kindText(row);
        plan.rows.push_back(row);
    }
    if (options.cardReader) {
        const int on = *options.cardReader ? 1 : 0;
        plan.steps.push_back(
            Step{QStringLiteral("switch the card reader"), [&ks740, id, on] { return ks740.HabilitaLEC(id, on); }});
        const auto row = on ? EventLog::EventKind::CardEnable : EventLog::EventKind::CardDesable;
        memo << EventLog::kindText(row);
        plan.rows.push_back(row);
    }
    if (options.sensor) {
        plan.steps.push_back(Step{QStringLiteral("set the sensor"),
                                  confirmed(&Ks740Link::kv_setsensor, sensorValue(*options.sensor), kReplySensorSet)});
        memo << QStringLiteral("Sensor Set");
    }
    if (options.audio) {
        plan.steps.push_back(Step{QStringLiteral("set the audio"),
                                  confirmed(&Ks740Link::kv_setaudio, *options.audio ? 1 : 0, kReplyAudioSet)});
        memo << QStringLiteral("Audio Set");
    }
    if (options.volume) {
        plan.steps.push_back(Step{QStringLiteral("set the volume"),
                                  confirmed(&Ks740Link::kv_setvolume, *options.volume, kReplyVolumeSet)});
        memo << QStringLiteral("Volume Set");
    }
    if (options.brightness) {
        plan.steps.push_back(Step{QStringLiteral("set the brightness"),
                                  confirmed(&Ks740Link::kv_setbrightness, *options.brightness, kReplyBrightnessSet)});
        memo << QStringLiteral("Brightness Set");
    }
    if (plan.steps.empty())
        return refuse("options", QStringLiteral("nothing to set"));
    // Joined in step order: a display time and a volume give the change-time kind's text followed
    // by ", Volume Set", with only the ChangeTime row.
    plan.sentText = memo.join(QStringLiteral(", "));
    return plan;
}

// The arrays are read at the command's integer value, in entry order restart, update, check. KS740
// refuses check-live and sends restart or update with no acknowledgement awaited. ks710mgr waits
// acknowledgeMs for the command's own acknowledgement code.
TerminalSettings::Plan TerminalSettings::maintenance(Library library, int id, Maintenance command)
{
    Plan plan;
    const char *const actions[] = {"restart", "update", "check"};
    plan.action = QString::fromLatin1(actions[static_cast<int>(command)]);
    if (library == Library::Ks740) {
        if (command == Maintenance::Check) {
            plan.field = QStringLiteral("library");
            plan.error = QStringLiteral("check-live serves ks710mgr terminals only");
            return plan;
        }
        Ks740Link &ks740 = m_ks740;
        const bool isRestart = command == Maintenance::Restart;
        plan.sentText = isRestart ? QStringLiteral("Restart Sent") : QStringLiteral("Update Sent");
        plan.steps.push_back(
            Step{isRestart ? QStringLiteral("restart") : QStringLiteral("update software"),
                 [&ks740, id, isRestart] { return isRestart ? ks740.kv_restart(id) : ks740.kv_updatesoft(id); }});
        return plan;
    }
    if (!m_driver) {
        plan.field = QStringLiteral("library");
        plan.error = QStringLiteral("ks710mgr is not loaded");
        return plan;
    }
    DriverLink &driver = *m_driver;
    TerminalInbox &inbox = m_inbox;
    const Timeouts timeouts = m_timeouts;
    const int ackCode = command == Maintenance::Restart  ? kAckRestart
                        : command == Maintenance::Update ? kAckUpdate
                                                         : kAckCheckLive;
    const char *const sent[] = {"Restart Sent", "Update Sent", "Check Live Sent"};
    const char *const steps[] = {"restart", "update software", "check live"};
    plan.sentText = QString::fromLatin1(sent[static_cast<int>(command)]);
    plan.steps.push_back(
        Step{QString::fromLatin1(steps[static_cast<int>(command)]), [&driver, &inbox, id, command, ackCode, timeouts] {
                 // Subscribed before the command leaves, so its acknowledgement is queued; a
                 // failed send gives 0 at once.
                 const auto subscription = inbox.subscribe(true, id);
                 const bool isSent = command == Maintenance::Restart  ? driver.bSendRestartSoft(id)
                                     : command == Maintenance::Update ? driver.bUpdateSoftware(id)
                                                                      : driver.bSendCheckLive(id);
                 if (!isSent)
                     return 0;
                 const auto deadline = after(timeouts.acknowledgeMs);
                 // Other events are passed over; only the code chosen above ends the wait with 1.
                 while (const auto event = subscription->next(deadline))
                     if (event->kind == TerminalEvent::Kind::Acknowledgement && event->code == ackCode)
                         return 1;
                 return kNoAnswer;
             }});
    return plan;
}

// A single KS740 step whose value is AbreSerialCOM's return; no reply is awaited.
TerminalSettings::Plan TerminalSettings::openSerialPort(int id)
{
    Plan plan;
    plan.action = QStringLiteral("serial");
    plan.sentText = QStringLiteral("Serial Port Set");
    Ks740Link &ks740 = m_ks740;
    // Port 0, value 1, 9600 baud, flags 0, 8 data bits: the only setting the pop-up ever sent.
    plan.steps.push_back(Step{QStringLiteral("set the serial port"),
                              [&ks740, id] { return ks740.AbreSerialCOM(id, 0, 1, 9600, 0, 8); }});
    return plan;
}
