/*
 * Merges the ks710mgr and KS740 connected-terminal tables into one row list guarded by a mutex. It
 * also keeps both tables as shared snapshots for readers on other threads. rebuild() fetches the
 * tables and pings each ks710mgr terminal, then hands them to merge(). merge() builds the rows,
 * reports departures to the metrics through countLeft(), and carries the operator's selection over
 * to the new rows. select() maps a clicked row to selection fields through a per-model table.
 */
#include "engine/TerminalList.h"

#include "core/DriverLink.h"
#include "core/Ks740Link.h"
#include "core/OperationsMetrics.h"

#include <algorithm>
#include <cstring>

namespace {

QString rowName(const KVTermTable &table, int row)
{
    // A name is a fixed-size char array that may have no terminating zero; strnlen stops at the
    // array's end. The bytes are read as Latin-1.
    return QString::fromLatin1(table.names[row], static_cast<int>(strnlen(table.names[row], sizeof table.names[row])));
}

} // namespace

QString TerminalList::dottedAddress(quint32 networkOrder)
{
    // The value holds the address bytes in wire order.
    const auto *b = reinterpret_cast<const unsigned char *>(&networkOrder);
    // Reads the bytes in memory order: with the first octet stored first, the same text comes out
    // on any host byte order.
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

JobTerminal TerminalList::Row::terminal() const
{
    return JobTerminal{isKs740Model(model) ? JobTerminal::Library::Ks740 : JobTerminal::Library::Driver, id};
}

std::optional<TerminalList::Row> TerminalList::find(const JobTerminal &terminal) const
{
    const std::lock_guard lock(m_mutex);
    for (const Row &row : m_rows)
        if (row.terminal() == terminal)
            return row;
    return std::nullopt;
}

bool TerminalList::isKs740Model(int model) { return model == 740 || model == 760; }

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
            // A row stays only with the same id, the same address and the same library. Example:
            // ks740 id 3 now at another address counts as a departure of the old terminal.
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
    // Zeroed first, so without a driver the table has count 0 and yields no rows.
    std::memset(driverTable.get(), 0, sizeof(KVTermTable));
    if (driver)
        driver->GetTermConectados(driverTable.get());
    auto ks740Table = std::make_shared<KVTermTable>();
    ks740.kv_gettermconectados(ks740Table.get());
    if (driver)
        for (int r = 0; r < qBound(0, driverTable->count, 256); ++r)
            driver->bEnviaVivo(driverTable->ids[r]);
    merge(std::move(driverTable), std::move(ks740Table));
}

void TerminalList::merge(std::shared_ptr<const KVTermTable> driverTable, std::shared_ptr<const KVTermTable> ks740Table)
{
    std::vector<Row> rows;
    const int driverCount = qBound(0, driverTable->count, 256);
    const int ks740Count = qBound(0, ks740Table->count, 256);
    rows.reserve(static_cast<std::size_t>(driverCount + ks740Count));
    // The driver table comes first, which puts ks710mgr rows ahead of KS740 rows.
    for (const auto &[table, count] :
         {std::pair{driverTable.get(), driverCount}, std::pair{ks740Table.get(), ks740Count}}) {
        for (int r = 0; r < count; ++r)
            rows.push_back(
                {rowName(*table, r), table->ids[r], table->ips[r], table->models[r], labelFor(table->models[r])});
    }

    const std::lock_guard lock(m_mutex);
    // Compares against the previous rows before they are replaced, under the same lock.
    countLeft(m_rows, rows);
    m_rows = std::move(rows);
    m_ks740Table = std::move(ks740Table);
    m_driverTable = std::move(driverTable);
    // On an empty list selectLocked(0) changes nothing and m_hasSelected stays false, so a later
    // merge tries the first row again.
    if (!m_hasSelected) {
        selectLocked(0);
        return;
    }
    const int row = rowOfSelection();
    if (row >= 0)
        selectLocked(row);
    else
        m_selection = Selection{};
}

int TerminalList::rowOfSelection() const
{
    // selectLocked sets only one of the two ids, so a non-negative KS740 id decides the library.
    const bool isKs740 = m_selection.SelectedTermId >= 0;
    const int id = isKs740 ? m_selection.SelectedTermId : m_selection.SelectedDriverTerm;
    if (id < 0)
        return -1;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows[i];
        if (isKs740Model(row.model) == isKs740 && row.id == id && row.ip == m_selection.ip)
            return static_cast<int>(i);
    }
    return -1;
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
    // An out-of-range row returns the current selection unchanged.
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return m_selection;
    const Row &picked = m_rows[static_cast<std::size_t>(row)];
    Selection next = m_selection;
    next.row = row;
    const bool isKs740 = isKs740Model(picked.model);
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
    // A model missing from the table moves only the row index. The ids, address and control set
    // still describe the previous terminal, and m_hasSelected is not set. Model 710 has an entry
    // here, though labelFor gives it no label.
    if (!choice) {
        m_selection.row = row; // listed, but nothing to select
        return m_selection;
    }
    next.SelectedTermId = isKs740 ? picked.id : -1;
    next.ip = picked.ip;
    next.SelectedDriverTerm = isKs740 ? -1 : picked.id;
    next.lbSelectKey = QString::fromUtf8(choice->lbSelectKey);
    next.KVSelect = QString::fromUtf8(choice->kvSelect);
    next.controlSet = isKs740 ? ControlSet::Ks740 : ControlSet::Driver;
    next.isTerm760Enabled = picked.model == 760;
    // "KV740 Extra" sends KS740 calls that every KS740 terminal takes, the KV740 first of all.
    next.isExtraEnabled = isKs740;
    m_selection = next;
    // From now on, merge() only follows this terminal and never selects a first row.
    m_hasSelected = true;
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
