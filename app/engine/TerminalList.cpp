#include "engine/TerminalList.h"

#include "core/DriverLink.h"
#include "core/Ks740Link.h"
#include "core/OperationsMetrics.h"

#include <algorithm>
#include <cstring>

namespace {

QString rowName(const KVTermTable &table, int row)
{
    return QString::fromLatin1(table.names[row], static_cast<int>(strnlen(table.names[row], sizeof table.names[row])));
}

QString dottedAddress(quint32 networkOrder)
{
    const auto *b = reinterpret_cast<const unsigned char *>(&networkOrder);
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

} // namespace

QString TerminalList::labelFor(int model)
{
    switch (model) {
    case 730: return QStringLiteral("KV Orvalo/730");
    case 720: return QStringLiteral("KV Orvalo/720");
    case 750: return QStringLiteral("KV750");
    case 770: return QStringLiteral("KV760");
    case 740: return QStringLiteral("KV740");
    case 760: return QStringLiteral("KV760-Mídia");
    default: return QString(); // 710 and unknown models have no label in the list
    }
}

// Rows of the last list missing from the new one, by library (ids are per library; the address tells
// a terminal that took over a freed id from the one that had it).
void TerminalList::countLeft(const std::vector<Row> &before, const std::vector<Row> &after)
{
    const auto isKs740 = [](const Row &row) { return row.model == 740 || row.model == 760; };
    int left[2] = {0, 0};
    for (const Row &old : before) {
        const bool isStill = std::any_of(after.begin(), after.end(), [&](const Row &row) {
            return row.id == old.id && row.ip == old.ip && isKs740(row) == isKs740(old);
        });
        if (!isStill)
            ++left[isKs740(old) ? 0 : 1];
    }
    OperationsMetrics::terminalsLeft(true, left[0]);
    OperationsMetrics::terminalsLeft(false, left[1]);
}

void TerminalList::rebuild(Ks740Link &ks740, DriverLink *driver)
{
    auto driverTable = std::make_shared<KVTermTable>();
    std::memset(driverTable.get(), 0, sizeof(KVTermTable));
    if (driver)
        driver->GetTermConectados(driverTable.get());
    auto ks740Table = std::make_shared<KVTermTable>();
    ks740.kv_gettermconectados(ks740Table.get());

    std::vector<Row> rows;
    const int driverCount = qBound(0, driverTable->count, 256);
    const int ks740Count = qBound(0, ks740Table->count, 256);
    rows.reserve(static_cast<std::size_t>(driverCount + ks740Count));
    for (const auto &[table, count] :
         {std::pair{driverTable.get(), driverCount}, std::pair{ks740Table.get(), ks740Count}}) {
        for (int r = 0; r < count; ++r)
            rows.push_back(
                {rowName(*table, r), table->ids[r], table->ips[r], table->models[r], labelFor(table->models[r])});
    }
    if (driver)
        for (int r = 0; r < driverCount; ++r)
            driver->bEnviaVivo(driverTable->ids[r]);

    const std::lock_guard lock(m_mutex);
    countLeft(m_rows, rows);
    m_rows = std::move(rows);
    m_ks740Table = std::move(ks740Table);
    m_driverTable = std::move(driverTable);
    if (m_rows.empty())
        return;
    // Item 0 first, then the first row that carries the selected id of either library.
    int row = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const int id = m_rows[i].id;
        if (id == m_selection.SelectedTermId || id == m_selection.SelectedDriverTerm) {
            row = static_cast<int>(i);
            break;
        }
    }
    selectLocked(row);
}

std::vector<TerminalList::Row> TerminalList::rows() const
{
    const std::lock_guard lock(m_mutex);
    return m_rows;
}

QStringList TerminalList::lines(bool byName) const
{
    const std::lock_guard lock(m_mutex);
    QStringList lines;
    for (const Row &row : m_rows)
        lines.append(byName ? row.name
                            : dottedAddress(row.ip) + QStringLiteral(" : ") + QString::number(row.id)
                                  + QStringLiteral(" # ") + row.label);
    return lines;
}

TerminalList::Selection TerminalList::select(int row)
{
    const std::lock_guard lock(m_mutex);
    return selectLocked(row);
}

TerminalList::Selection TerminalList::selectLocked(int row)
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return m_selection;
    const Row &picked = m_rows[static_cast<std::size_t>(row)];
    Selection next = m_selection;
    next.row = row;
    const bool isKs740 = picked.model == 740 || picked.model == 760;
    struct Choice
    {
        int model;
        const char *lbSelectKey;
        const char *kvSelect;
    };
    static const Choice choices[] = {
        {740, "KV740", "KV740"},          {760, "KV760M", "KV760-Mídia"},   {770, "KV760", "KV760"},
        {750, "KV750", "KV750"},          {720, "Orvalo", "KV Orvalo/720"}, {710, "Orvalo", "KV Orvalo"},
        {730, "Orvalo", "KV Orvalo/730"},
    };
    const Choice *choice = nullptr;
    for (const Choice &c : choices)
        if (c.model == picked.model)
            choice = &c;
    if (!choice) {
        m_selection.row = row; // listed, but nothing to select
        return m_selection;
    }
    next.SelectedTermId = isKs740 ? picked.id : -1;
    next.SelectedDriverTerm = isKs740 ? -1 : picked.id;
    next.lbSelectKey = QString::fromUtf8(choice->lbSelectKey);
    next.KVSelect = QString::fromUtf8(choice->kvSelect);
    next.controlSet = isKs740 ? ControlSet::Ks740 : ControlSet::Driver;
    next.isTerm760Enabled = picked.model == 760;
    next.isExtraEnabled = picked.model == 760;
    m_selection = next;
    return m_selection;
}

TerminalList::Selection TerminalList::selection() const
{
    const std::lock_guard lock(m_mutex);
    return m_selection;
}

std::shared_ptr<const KVTermTable> TerminalList::ks740Table() const
{
    const std::lock_guard lock(m_mutex);
    return m_ks740Table;
}

std::shared_ptr<const KVTermTable> TerminalList::driverTable() const
{
    const std::lock_guard lock(m_mutex);
    return m_driverTable;
}
