/*
 * Holds a pipe-separated text table in memory as a Qt table model. The loaded file's bytes are
 * kept unchanged, and m_rows describes each line by offset, length and key length. An edited or
 * inserted row moves to m_edited: its Row is marked kEdited and start becomes an index into that
 * list, so cellsLocked either decodes file bytes or returns stored cells. A hash index over column
 * 0 gives the first row holding a barcode; load fills it in one pass, and edits of column 0,
 * inserts and removals rebuild it. A shared mutex lets lookups read together while load and
 * changes hold it alone.
 */
#include "queries/TxtTable.h"

#include "core/Windows1252.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// Bytes of field `column` of a line: where it starts and how long it is; false when the line holds
// fewer fields (a field counts only when its "|" follows it).
bool fieldSpan(const char *line, qsizetype length, int column, qsizetype *start, qsizetype *size)
{
    // E.g. for "A|B|C", column 1 gives start 2 and size 1, while column 2 gives false because no
    // "|" follows C.
    qsizetype at = 0;
    for (int field = 0;; ++field) {
        const void *bar = std::memchr(line + at, '|', static_cast<size_t>(length - at));
        if (!bar)
            return false;
        const qsizetype end = static_cast<const char *>(bar) - line;
        if (field == column) {
            *start = at;
            *size = end - at;
            return true;
        }
        at = end + 1;
    }
}

QString decodeField(const char *data, qsizetype size)
{
    // Barcodes, prices and positions are plain ASCII: the Latin-1 path is the fast one.
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return Windows1252::decode(QByteArrayView(data, size));
    // Latin-1 and Windows-1252 agree below 0x80, so ASCII-only fields skip the full decoder.
    return QString::fromLatin1(data, size);
}

// The upper 32 bits of the hash serve as the index tag; the lower bits, masked, choose the slot.
std::uint64_t hashKey(std::string_view key) { return std::hash<std::string_view>{}(key); }

// Bytes read at the start of a file to guess its row count.
constexpr qsizetype kRowCountSampleBytes = 64 * 1024;
// Rows ahead whose index slot is fetched while a row is placed.
constexpr std::size_t kIndexPrefetchDistance = 16;

inline void prefetchForWrite(const void *address)
{
#if defined(__GNUC__)
    // Only a hint with write intent; results do not depend on it.
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

} // namespace

TxtTable::TxtTable(int columnCount, QObject *parent) : QAbstractTableModel(parent), m_columnCount(columnCount)
{
    // A new table starts with one empty edited row and an index over it.
    m_rows.push_back(Row{0, 0, kEdited});
    m_edited.push_back(editedRow({}));
    m_index = buildIndex(m_bytes, m_edited, m_rows);
}

TxtTable::~TxtTable() = default;

QStringList TxtTable::splitLine(const char *line, qsizetype length, int columnCount)
{
    QStringList cells;
    qsizetype start = 0, size = 0;
    // Stops at the first field the line lacks, so fewer than columnCount cells can come back;
    // callers pad them.
    for (int column = 0; column < columnCount && fieldSpan(line, length, column, &start, &size); ++column)
        cells << decodeField(line + start, size);
    return cells;
}

TxtTable::LoadStatus TxtTable::load(const QString &path, QString *error, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the table %1: %2").arg(path, file.errorString());
        return LoadStatus::Unreadable;
    }
    // Both sizes are compared in whole kBlockBytes units, so a file whose size falls in the same
    // block as maxBytes still loads.
    if (file.size() / kBlockBytes > maxBytes / kBlockBytes) {
        *error = QStringLiteral("The table %1 has %2 bytes, more than the %3 a table may have")
                     .arg(path)
                     .arg(file.size())
                     .arg(maxBytes);
        return LoadStatus::TooLarge;
    }
    // readAll reports no failure itself, so the device error is checked afterwards.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Cannot read the table %1: %2").arg(path, file.errorString());
        return LoadStatus::Unreadable;
    }

    // Row offsets and lengths are kept in 32 bits: no line comes near that.
    if (bytes.size() > std::numeric_limits<std::int32_t>::max()) {
        *error = QStringLiteral("The table %1 has %2 bytes, more than a table may have").arg(path).arg(bytes.size());
        return LoadStatus::TooLarge;
    }
    std::vector<Row> rows;
    std::vector<EditedRow> edited;
    const char *data = bytes.constData();
    const qsizetype total = bytes.size();
    // The row count guessed from the first lines sizes the rows and the index up front.
    std::size_t guess = 1;
    {
        const qsizetype sample = std::min<qsizetype>(total, kRowCountSampleBytes);
        const auto lines = std::count(data, data + sample, '\n');
        if (lines > 0)
            guess = static_cast<std::size_t>(total / (sample / lines));
        rows.reserve(guess + guess / 8 + 16);
    }
    // indexCapacity gives a power of two at least twice the guess, so the mask works and the index
    // stays at most half full.
    Index index(indexCapacity(guess), 0);
    std::size_t mask = index.size() - 1;
    // One pass over the bytes: each line's end and its key (the text before its first "|"). A row
    // goes into the index a few rows after its slot was fetched, so the fetches overlap.
    std::array<std::uint64_t, kIndexPrefetchDistance> pending{};
    std::size_t placed = 0;
    for (qsizetype at = 0; at < total;) {
        const void *newline = std::memchr(data + at, '\n', static_cast<size_t>(total - at));
        // A last line without a newline ends at total; a final newline adds no empty row, because
        // the loop stops when at reaches total.
        const qsizetype end = newline ? static_cast<const char *>(newline) - data : total;
        const void *bar = std::memchr(data + at, '|', static_cast<size_t>(end - at));
        // -1 marks a line with no "|"; its key hashes as the empty string.
        const std::int32_t keyLength = bar ? static_cast<std::int32_t>(static_cast<const char *>(bar) - (data + at))
                                           : -1;
        const std::size_t row = rows.size();
        rows.push_back(Row{at, static_cast<std::int32_t>(end - at), keyLength});
        const std::uint64_t hash = hashKey(keyLength < 0 ? std::string_view()
                                                         : std::string_view(data + at, static_cast<size_t>(keyLength)));
        at = end + 1;
        if (rows.size() * 2 > index.size()) {
            // More rows than guessed: a larger index with every row so far, room for as many again.
            index = buildIndex(bytes, edited, rows, rows.size() * 2);
            mask = index.size() - 1;
            placed = rows.size();
            continue;
        }
        prefetchForWrite(&index[hash & mask]);
        pending[row % kIndexPrefetchDistance] = hash;
        // Row r's hash waits in pending[r % 16]; e.g. reading row 15 places row 0. A slot is
        // reused only after its row was placed, because placed trails by at most 15 rows.
        if (row + 1 >= placed + kIndexPrefetchDistance) {
            // Rows are placed in file order, so for a barcode on several lines the earliest row
            // wins.
            placeInIndex(index, bytes, edited, rows, placed, pending[placed % kIndexPrefetchDistance]);
            ++placed;
        }
    }
    // Places the rows still pending after the last line.
    for (; placed < rows.size(); ++placed)
        placeInIndex(index, bytes, edited, rows, placed, pending[placed % kIndexPrefetchDistance]);
    // An empty file gets the same single empty edited row as a new table.
    if (rows.empty()) {
        rows.push_back(Row{0, 0, kEdited});
        edited.push_back(editedRow({}));
        index = buildIndex(bytes, edited, rows);
    }

    // All parsing runs outside the lock; the exclusive swap lets readers see either the old table
    // or the new one as a whole.
    beginResetModel();
    {
        const std::unique_lock lock(m_mutex);
        m_bytes = std::move(bytes);
        m_rows = std::move(rows);
        m_edited = std::move(edited);
        m_index = std::move(index);
    }
    endResetModel();
    return LoadStatus::Loaded;
}

bool TxtTable::save(const QString &path, QString *error) const
{
    QByteArray out;
    {
        const std::shared_lock lock(m_mutex);
        out.reserve(m_bytes.size() + static_cast<qsizetype>(m_rows.size()) * (m_columnCount + 2));
        for (int row = 0; row < static_cast<int>(m_rows.size()); ++row) {
            const QStringList cells = cellsLocked(row);
            for (int column = 0; column < m_columnCount; ++column) {
                // Short rows are padded, and every cell is followed by "|"; e.g. cells A and B in
                // three columns give "A|B||\r\n".
                if (column < cells.size())
                    out += Windows1252::encode(cells[column]);
                out += '|';
            }
            out += "\r\n";
        }
    }
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed write leaves the old file as it
    // was.
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        *error = QStringLiteral("Cannot write the table %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QStringList TxtTable::cellsLocked(int row) const
{
    const Row &entry = m_rows[static_cast<size_t>(row)];
    // For an edited row, start indexes m_edited instead of the bytes.
    if (entry.keyLength == kEdited)
        return m_edited[static_cast<size_t>(entry.start)].cells;
    return splitLine(m_bytes.constData() + entry.start, static_cast<qsizetype>(entry.length), m_columnCount);
}

TxtTable::EditedRow TxtTable::editedRow(QStringList cells)
{
    EditedRow row;
    // The key is column 0 in the file's encoding; a row without cells gets an empty key, as a line
    // with no "|" does.
    row.key = cells.isEmpty() ? QByteArray("") : Windows1252::encode(cells.first());
    row.cells = std::move(cells);
    return row;
}

void TxtTable::setEditedLocked(Row &row, QStringList cells)
{
    // An already edited row is overwritten in place; any other row gets a new m_edited entry and
    // its Row is redirected to it.
    if (row.keyLength == kEdited) {
        m_edited[static_cast<size_t>(row.start)] = editedRow(std::move(cells));
        return;
    }
    row = Row{static_cast<qsizetype>(m_edited.size()), 0, kEdited};
    m_edited.push_back(editedRow(std::move(cells)));
}

std::string_view TxtTable::keyOf(const QByteArray &bytes, const std::vector<EditedRow> &edited, const Row &row)
{
    if (row.keyLength == kEdited) {
        const QByteArray &key = edited[static_cast<size_t>(row.start)].key;
        return std::string_view(key.constData(), static_cast<size_t>(key.size()));
    }
    // A line without any "|" has no cell 0: it answers the empty barcode.
    return row.keyLength < 0 ? std::string_view()
                             : std::string_view(bytes.constData() + row.start, static_cast<size_t>(row.keyLength));
}

std::string_view TxtTable::keyLocked(int row) const
{
    return keyOf(m_bytes, m_edited, m_rows[static_cast<size_t>(row)]);
}

std::size_t TxtTable::indexCapacity(std::size_t rowCount)
{
    // E.g. 100 rows give 256 slots, and 0 rows give 16.
    std::size_t capacity = 16;
    while (capacity < rowCount * 2)
        capacity *= 2;
    return capacity;
}

void TxtTable::placeInIndex(Index &index, const QByteArray &bytes, const std::vector<EditedRow> &edited,
                            const std::vector<Row> &rows, std::size_t row, std::uint64_t hash)
{
    const std::size_t mask = index.size() - 1;
    // An entry packs the tag in the upper 32 bits and row + 1 in the lower 32, so 0 marks an empty
    // slot.
    const std::uint64_t tag = hash >> 32;
    // Linear probing wraps through the mask; at most half the slots are used, so an empty slot
    // ends every probe.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t entry = index[slot];
        if (entry == 0) {
            index[slot] = (tag << 32) | static_cast<std::uint64_t>(row + 1);
            return;
        }
        // Comparing tags first avoids most key comparisons on colliding slots.
        if ((entry >> 32) == tag
            && keyOf(bytes, edited, rows[(entry & 0xFFFFFFFFu) - 1]) == keyOf(bytes, edited, rows[row]))
            return; // an earlier row holds this barcode: it stays the answer
    }
}

TxtTable::Index TxtTable::buildIndex(const QByteArray &bytes, const std::vector<EditedRow> &edited,
                                     const std::vector<Row> &rows, std::size_t roomFor)
{
    // roomFor lets load size the index for more rows than it holds yet.
    Index index(indexCapacity(std::max(roomFor, rows.size())), 0);
    for (std::size_t row = 0; row < rows.size(); ++row)
        placeInIndex(index, bytes, edited, rows, row, hashKey(keyOf(bytes, edited, rows[row])));
    return index;
}

void TxtTable::rebuildIndexLocked() { m_index = buildIndex(m_bytes, m_edited, m_rows); }

int TxtTable::findLocked(std::string_view key) const
{
    // Probes like placeInIndex and returns -1 at the first empty slot.
    const std::size_t mask = m_index.size() - 1;
    const std::uint64_t hash = hashKey(key);
    const std::uint64_t tag = hash >> 32;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t entry = m_index[slot];
        if (entry == 0)
            return -1;
        const int row = static_cast<int>(entry & 0xFFFFFFFFu) - 1;
        if ((entry >> 32) == tag && keyLocked(row) == key)
            return row;
    }
}

int TxtTable::dataRowCount() const
{
    const std::shared_lock lock(m_mutex);
    return static_cast<int>(m_rows.size());
}

QStringList TxtTable::rowCells(int row) const
{
    const std::shared_lock lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return QStringList();
    return cellsLocked(row);
}

namespace {

// The key as the file's bytes: on the stack for barcodes of ordinary length; false when the
// code page cannot hold it (then no cell of the file can equal it).
bool keyBytes(const QString &key, std::string *out)
{
    out->clear();
    out->reserve(static_cast<size_t>(key.size()));
    for (const QChar ch : key) {
        if (ch.unicode() >= 0x80) {
            bool lossless = true;
            // The first non-ASCII character switches to encoding the whole key; lossless is false
            // when a character has no Windows-1252 byte.
            const QByteArray bytes = Windows1252::encode(key, &lossless);
            out->assign(bytes.constData(), static_cast<size_t>(bytes.size()));
            return lossless;
        }
        out->push_back(static_cast<char>(ch.unicode()));
    }
    return true;
}

} // namespace

int TxtTable::findFirstRow(const QString &key) const
{
    std::string wanted;
    if (!keyBytes(key, &wanted))
        return -1;
    // The key is converted before the lock is taken, so the conversion never holds up writers.
    const std::shared_lock lock(m_mutex);
    return findLocked(wanted);
}

std::optional<QStringList> TxtTable::findFirst(const QString &key, int *rowNumber) const
{
    std::string wanted;
    if (!keyBytes(key, &wanted))
        return std::nullopt;
    QStringList cells;
    {
        const std::shared_lock lock(m_mutex);
        const int row = findLocked(wanted);
        if (row < 0)
            return std::nullopt;
        if (rowNumber)
            *rowNumber = row;
        cells = cellsLocked(row);
    }
    // Padding to m_columnCount is done after the lock is released.
    while (cells.size() < m_columnCount)
        cells << QString();
    return cells;
}

void TxtTable::setHeaderTexts(const QStringList &texts)
{
    m_headers = texts;
    // Signals a change of every column's header.
    emit headerDataChanged(Qt::Horizontal, 0, m_columnCount - 1);
}

int TxtTable::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : dataRowCount(); }

int TxtTable::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_columnCount; }

QVariant TxtTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const QStringList cells = rowCells(index.row());
    return index.column() < cells.size() ? cells[index.column()] : QString();
}

bool TxtTable::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.column() >= m_columnCount)
        return false;
    const QString text = value.toString();
    // A "|" or a line break would split the saved line, so such text is refused.
    if (text.contains(QLatin1Char('|')) || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        return false;
    {
        const std::unique_lock lock(m_mutex);
        const int row = index.row();
        // The row is checked under the lock, since the row count may have changed since the index
        // was made.
        if (row >= static_cast<int>(m_rows.size()))
            return false;
        QStringList cells = cellsLocked(row);
        while (cells.size() < m_columnCount)
            cells << QString();
        cells[index.column()] = text;
        setEditedLocked(m_rows[static_cast<size_t>(row)], std::move(cells));
        // Only column 0 is the key, and row numbers do not move, so other columns leave the index
        // valid.
        if (index.column() == 0)
            rebuildIndexLocked();
    }
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags TxtTable::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable : Qt::NoItemFlags;
}

QVariant TxtTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_headers.size())
        return m_headers[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool TxtTable::insertRows(int row, int count, const QModelIndex &parent)
{
    // row equal to the row count appends at the end.
    if (parent.isValid() || count < 1 || row < 0 || row > dataRowCount())
        return false;
    beginInsertRows(parent, row, row + count - 1);
    {
        const std::unique_lock lock(m_mutex);
        // The new rows become empty edited rows. Inserting shifts the row numbers that the index
        // stores, so the index is rebuilt.
        m_rows.insert(m_rows.begin() + row, static_cast<size_t>(count), Row{0, 0, kNoKey});
        for (int added = row; added < row + count; ++added)
            setEditedLocked(m_rows[static_cast<size_t>(added)], {});
        rebuildIndexLocked();
    }
    endInsertRows();
    return true;
}

bool TxtTable::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || count < 1 || row < 0 || row + count > dataRowCount())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    {
        const std::unique_lock lock(m_mutex);
        // Removal shifts the row numbers of later rows, so the index is rebuilt.
        m_rows.erase(m_rows.begin() + row, m_rows.begin() + row + count);
        rebuildIndexLocked();
    }
    endRemoveRows();
    return true;
}
