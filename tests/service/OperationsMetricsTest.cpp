// The metrics an operations team alerts on, read from a live /metrics page: the build, the process,
// the product source's health, API requests by route and status and terminals that left; and every
// metric the shipped dashboard and alerting rules name is one the page has.
#include "ServiceFixture.h"

#include "engine/EngineMetrics.h"
#include "core/OperationsMetrics.h"
#include "core/Version.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <sys/resource.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The value of one series, -1 when the page does not have it.
double sampleValue(const QByteArray &text, const QByteArray &series)
{
    // Matches the full series text followed by a space, so labels must be given exactly as the
    // page prints them. A bare family name never matches a labelled series.
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    return -1;
}

// Family names of the page's "# TYPE" lines, with their type.
QMap<QString, QString> families(const QByteArray &text)
{
    QMap<QString, QString> found;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        // Only lines of exactly four words, "# TYPE name type", count. HELP lines and samples are
        // skipped.
        if (words.size() == 4 && words[0] == "#" && words[1] == "TYPE")
            found.insert(QString::fromUtf8(words[2]), QString::fromUtf8(words[3]));
    }
    return found;
}

// Metric names in a PromQL text: our own families and the process ones (not recorded series,
// whose names hold colons, nor functions or labels).
QSet<QString> metricNames(const QString &promql)
{
    // The lookbehind rejects names inside longer identifiers, after a quote, or after a colon. The
    // lookahead rejects names that continue with a colon, so recorded series and quoted label
    // values are not collected.
    static const QRegularExpression name(QStringLiteral(R"((?<![A-Za-z0-9_:"])((?:varnel|process)_[a-z0-9_]+)(?![a-z0-9_:]))"));
    QSet<QString> names;
    for (auto it = name.globalMatch(promql); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

// Whether a name is one of the page's families or a histogram's series of one.
bool isExposed(const QMap<QString, QString> &exposed, const QString &name)
{
    // A histogram exposes name_bucket, name_sum and name_count under one TYPE line. A suffixed
    // name therefore counts when the chopped name is a histogram family, as varnel_x_bucket counts
    // through varnel_x.
    if (exposed.contains(name))
        return true;
    for (const char *suffix : {"_bucket", "_sum", "_count"})
        if (name.endsWith(QLatin1String(suffix))
            && exposed.value(name.chopped(qstrlen(suffix))) == QLatin1String("histogram"))
            return true;
    return false;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing file records a failure but still returns empty bytes, so the test goes on and its
    // later expectations fail as well.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    return file.readAll();
}

TEST_F(ServiceFixture, ApiRequestsAreCountedByRouteAndStatusWithInventedPathsTogether)
{
    startService();
    const QByteArray before = get(QStringLiteral("/metrics")).body;
    // An empty token passed explicitly. Only the request that uses it expects 401; the others pass
    // nullptr.
    const QByteArray noToken;
    const struct
    {
        QByteArray method;
        QString path;
        QByteArray body;
        const QByteArray *token;
        int status;
    } requests[] = {
        {"GET", "/api/v1/version", {}, nullptr, 200},
        {"GET", "/api/v1/version", {}, nullptr, 200},
        {"POST", "/api/v1/version", {}, nullptr, 405},
        {"POST", "/api/v1/terminals/ks740/7/screen", "{\"file\":", nullptr, 400},
        {"POST", "/api/v1/terminals/ks740/8/screen", "{\"file\":", nullptr, 400},
        {"GET", "/api/v1/jobs/999999", {}, nullptr, 404},
        {"GET", "/api/v1/made-up/a", {}, nullptr, 404},
        {"GET", "/api/v1/made-up/b", {}, &noToken, 401},
    };
    for (const auto &r : requests)
        ASSERT_EQ(request(r.method, r.path, r.body, r.token).status, r.status) << qPrintable(r.path);

    const QByteArray after = get(QStringLiteral("/metrics")).body;
    // Absent series count as 0 on both sides. A series that first appears after the requests
    // therefore gives its full count, for example 2 for the two version GETs.
    const auto delta = [&](const QByteArray &route, int status) {
        const QByteArray series = "varnel_api_requests_total{route=\"" + route + "\",status=\""
                                  + QByteArray::number(status) + "\"}";
        return std::max(0.0, sampleValue(after, series)) - std::max(0.0, sampleValue(before, series));
    };
    EXPECT_EQ(delta("/api/v1/version", 200), 2);
    EXPECT_EQ(delta("/api/v1/version", 405), 1);
    // Terminals 7 and 8 fall into one series, because the route label uses {library} and {id}.
    EXPECT_EQ(delta("/api/v1/terminals/{library}/{id}/screen", 400), 2) << "one series for every terminal";
    EXPECT_EQ(delta("other", 404), 2) << "a path that names nothing gets no series of its own";
    EXPECT_EQ(delta("other", 401), 1);
    EXPECT_EQ(delta("/metrics", 200), 1);
    // Neither the invented paths nor the job id may appear in any label, so label values stay
    // within a fixed set of routes.
    EXPECT_FALSE(after.contains("made-up"));
    EXPECT_FALSE(after.contains("999999"));

    // The route of each kind of path, as the label shows it.
    const std::pair<const char *, const char *> routes[] = {
        {"/api/v1/jobs/17", "/api/v1/jobs/{id}"},
        {"/api/v1/terminals/ks710mgr/3/network", "/api/v1/terminals/{library}/{id}/network"},
        {"/api/v1/terminals/ks740/2/media/INT_MEM%5Cb.avi", "/api/v1/terminals/{library}/{id}/media/{name}"},
        {"/api/v1/terminals/ks740/2/media/clean", "/api/v1/terminals/{library}/{id}/media/clean"},
        {"/api/v1/terminals/ks740/2/playlists/adverts", "/api/v1/terminals/{library}/{id}/playlists/adverts"},
        {"/api/v1/settings/databases/test", "/api/v1/settings/databases/test"},
        {"/elsewhere", "other"},
    };
    for (const auto &[path, route] : routes)
        EXPECT_EQ(OperationsMetrics::apiRoute(QString::fromLatin1(path)), QLatin1String(route)) << path;
}

TEST_F(ServiceFixture, TerminalsThatLeaveAreCountedByLibrary)
{
    startService();
    kvsim::Simulator &terminals = startTerminals(3, 740);
    const QByteArray before = get(QStringLiteral("/metrics")).body;
    // Three terminals of model 740 are counted under library ks740 before any leave.
    ASSERT_EQ(sampleValue(before, R"(varnel_terminals_connected{library="ks740",model="740"})"), 3);

    ASSERT_TRUE(terminals.disconnect(1));
    ASSERT_TRUE(terminals.disconnect(3));
    // The list is refreshed on each poll until both departures show, leaving one row.
    ASSERT_TRUE(pumpUntil([&] {
        m_engine->refreshTerminalList();
        return m_engine->terminalList().rows().size() == 1;
    }));
    m_engine->refreshTerminalList(); // a list that did not change counts nobody again
    const QByteArray after = get(QStringLiteral("/metrics")).body;
    const QByteArray left = R"(varnel_terminals_left_total{library="ks740"})";
    // The two departures raise the ks740 counter by 2, and the ks710mgr counter must not move.
    EXPECT_EQ(sampleValue(after, left) - sampleValue(before, left), 2);
    EXPECT_EQ(sampleValue(after, R"(varnel_terminals_left_total{library="ks710mgr"})"),
              sampleValue(before, R"(varnel_terminals_left_total{library="ks710mgr"})"));

    ASSERT_TRUE(terminals.reconnect(1));
    ASSERT_TRUE(pumpUntil([&] {
        m_engine->refreshTerminalList();
        return m_engine->terminalList().rows().size() == 2;
    }));
    // The reconnect raises the list back to two rows, but the left counter keeps its earlier
    // value.
    EXPECT_EQ(sampleValue(get(QStringLiteral("/metrics")).body, left), sampleValue(after, left))
        << "a terminal coming back is no terminal leaving";
}

TEST_F(ServiceFixture, ProductSourceGaugeFollowsWhetherLookupsAnswer)
{
    startService();
    kvsim::Simulator &terminal = startTerminals(1, 740);
    // Takes the lookup count before scanning and waits until it grows, so the result refers to
    // this scan's lookup.
    const auto answered = [&](const char *barcode) {
        const std::uint64_t lookups = EngineMetrics::instance().lookup().count();
        terminal.scan(1, barcode);
        return pumpUntil([&] { return EngineMetrics::instance().lookup().count() > lookups; });
    };
    // With a text-file source, the gauge is 1 after the scan.
    m_engine->settings().DataBaseProdType = static_cast<int>(ProductSourceKind::TxtFile);
    m_engine->publishSettings();
    ASSERT_TRUE(answered("7891000100103"));
    EXPECT_EQ(sampleValue(get(QStringLiteral("/metrics")).body, R"(varnel_data_source_up{role="product",source="TXT"})"),
              1) << "a barcode not found is an answer";

    m_engine->settings().DataBaseProdType = static_cast<int>(ProductSourceKind::AliasTable);
    // The alias holds quotes, so the gauge's source label must show them escaped with backslashes,
    // and the gauge is 0 for this source.
    m_engine->settings().AliasProd = QStringLiteral("central \"replica\"");
    m_engine->publishSettings();
    ASSERT_TRUE(answered("7891000100103"));
    EXPECT_EQ(sampleValue(get(QStringLiteral("/metrics")).body,
                          R"(varnel_data_source_up{role="product",source="central \"replica\""})"),
              0)
        << "a source that cannot be reached, its name escaped in the label";
}

TEST_F(ServiceFixture, ProcessAndBuildFamiliesDescribeThisProcess)
{
    startService();
    const QByteArray before = get(QStringLiteral("/metrics")).body;
    // The build series carries the compiled version as a label and has the value 1.
    EXPECT_EQ(sampleValue(before, "varnel_build_info{version=\"" + QByteArray(kVarnelVersion) + "\"}"), 1);

    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    const double resident = sampleValue(before, "process_resident_memory_bytes");
    EXPECT_GT(resident, 1 << 20);
    // ru_maxrss is in kilobytes on Linux, hence × 1024. The 5% margin allows for memory the
    // process gains between the page read and getrusage.
    EXPECT_LE(resident, static_cast<double>(usage.ru_maxrss) * 1024 * 1.05) << "no more than the peak so far";
    EXPECT_GT(sampleValue(before, "process_virtual_memory_bytes"), resident);
    EXPECT_GT(sampleValue(before, "process_cpu_seconds_total"), 0);
    EXPECT_GT(sampleValue(before, "process_max_fds"), 0);

    // Each QFile holds its own descriptor while the vector keeps it open. Twenty opens must
    // therefore raise the count by at least 20, and by no more than 25.
    constexpr int kExtraFiles = 20;
    std::vector<std::unique_ptr<QFile>> files;
    for (int i = 0; i < kExtraFiles; ++i) {
        files.push_back(std::make_unique<QFile>(m_dir.filePath(QStringLiteral("Images/notes.txt"))));
        ASSERT_TRUE(files.back()->open(QIODevice::ReadOnly));
    }
    const double openNow = sampleValue(get(QStringLiteral("/metrics")).body, "process_open_fds");
    EXPECT_GE(openNow - sampleValue(before, "process_open_fds"), kExtraFiles);
    EXPECT_LE(openNow - sampleValue(before, "process_open_fds"), kExtraFiles + 5);
}

TEST_F(ServiceFixture, DashboardAndAlertRulesNameOnlyMetricsThePageHas)
{
    startService();
    kvsim::Simulator &terminal = startTerminals(1, 740);
    // A scan and an API request come first, so the scan and request families have had data before
    // the page is read.
    terminal.scan(1, "7891000100103");
    get(QStringLiteral("/api/v1/version"));
    const QMap<QString, QString> exposed = families(get(QStringLiteral("/metrics")).body);

    // VARNEL_DASHBOARD and VARNEL_ALERT_RULES are paths given at build time. Every dashboard panel
    // must have at least one target with an expression.
    const QJsonObject dashboard = QJsonDocument::fromJson(readFile(QStringLiteral(VARNEL_DASHBOARD))).object();
    QSet<QString> dashboardNames;
    const QJsonArray panels = dashboard.value(QStringLiteral("panels")).toArray();
    ASSERT_FALSE(panels.isEmpty());
    for (const QJsonValue &panel : panels) {
        const QJsonArray targets = panel.toObject().value(QStringLiteral("targets")).toArray();
        EXPECT_FALSE(targets.isEmpty()) << qPrintable(panel.toObject().value(QStringLiteral("title")).toString());
        for (const QJsonValue &target : targets)
            dashboardNames += metricNames(target.toObject().value(QStringLiteral("expr")).toString());
    }
    // Template variables also hold queries, so the whole templating object is serialised and
    // scanned as text.
    dashboardNames += metricNames(QString::fromUtf8(QJsonDocument(dashboard.value(QStringLiteral("templating"))
                                                                      .toObject())
                                                        .toJson()));
    // The rules file is scanned as plain text, so any matching word in it counts as a named
    // metric.
    const QSet<QString> ruleNames = metricNames(QString::fromUtf8(readFile(QStringLiteral(VARNEL_ALERT_RULES))));

    for (const QString &name : dashboardNames)
        EXPECT_TRUE(isExposed(exposed, name)) << "the dashboard names " << qPrintable(name);
    for (const QString &name : ruleNames)
        EXPECT_TRUE(isExposed(exposed, name)) << "the alerting rules name " << qPrintable(name);
    // The families the alerts stand on are shown on the dashboard too.
    for (const char *name : {"varnel_terminals_connected", "varnel_scan_to_first_answer_byte_seconds_bucket",
                             "varnel_data_source_up", "varnel_log_rows_lost_total", "varnel_answers_total"}) {
        EXPECT_TRUE(ruleNames.contains(QLatin1String(name))) << name;
        EXPECT_TRUE(dashboardNames.contains(QLatin1String(name))) << name;
    }
}

} // namespace
