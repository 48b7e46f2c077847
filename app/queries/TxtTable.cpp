#include "TxtTable.h"

#include "Windows1252.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>
#include <mutex>

namespace {

// Bytes of field `column` of a line: where it starts and how long it is; false when the line holds
// fewer fields (a field counts only when its "|" follows it).
bool fieldSpan(const char *line, qsizetype length, int column, qsizetype *start, qsizetype *size)
{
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

} // namespace

TxtTable::TxtTable(int columnCount, QObject *parent) : QAbstractTableModel(parent), m_columnCount(columnCount)
{
    m_rows.push_back(Row{0, 0, std::make_shared<const QStringList>()});
    m_index.emplace(std::string(), 0);
}

TxtTable::~TxtTable() = default;

QStringList TxtTable::splitLine(const char *line, qsizetype length, int columnCount)
{
    QStringList cells;
    qsizetype start = 0, size = 0;
    for (int column = 0; column < columnCount && fieldSpan(line, length, column, &start, &size); ++column)
        cells << Windows1252::decode(QByteArrayView(line + start, size));
    return cells;
}

TxtTable::LoadStatus TxtTable::load(const QString &path, QString *error, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the table %1: %2").arg(path, file.errorString());
        return LoadStatus::Unreadable;
    }
    if (file.size() / kBlockBytes > maxBytes / kBlockBytes) {
        *error = QStringLiteral("The table %1 has %2 bytes, more than the %3 a table may have")
                     .arg(path)
                     .arg(file.size())
                     .arg(maxBytes);
        return LoadStatus::TooLarge;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Cannot read the table %1: %2").arg(path, file.errorString());
        return LoadStatus::Unreadable;
    }

    std::vector<Row> rows;
    Index index;
    const char *data = bytes.constData();
    const qsizetype total = bytes.size();
    // A first guess at the row count keeps the vector and the index from growing in steps.
    const qsizetype guess = total / 32 + 1;
    rows.reserve(static_cast<size_t>(guess));
    index.reserve(static_cast<size_t>(guess));
    for (qsizetype at = 0; at < total;) {
        const void *newline = std::memchr(data + at, '\n', static_cast<size_t>(total - at));
        const qsizetype end = newline ? static_cast<const char *>(newline) - data : total;
        const int row = static_cast<int>(rows.size());
        rows.push_back(Row{at, end - at, nullptr});
        const void *bar = std::memchr(data + at, '|', static_cast<size_t>(end - at));
        const qsizetype keyLength = bar ? static_cast<const char *>(bar) - (data + at) : 0;
        index.try_emplace(std::string(data + at, static_cast<size_t>(keyLength)), row);
        at = end + 1;
    }
    if (rows.empty()) {
        rows.push_back(Row{0, 0, std::make_shared<const QStringList>()});
        index.emplace(std::string(), 0);
    }

    beginResetModel();
    {
        const std::unique_lock lock(m_mutex);
        m_bytes = std::move(bytes);
        m_rows = std::move(rows);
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
                if (column < cells.size())
                    out += Windows1252::encode(cells[column]);
                out += '|';
            }
            out += "\r\n";
        }
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        *error = QStringLiteral("Cannot write the table %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QStringList TxtTable::cellsLocked(int row) const
{
    const Row &entry = m_rows[static_cast<size_t>(row)];
    if (entry.cells)
        return *entry.cells;
    return splitLine(m_bytes.constData() + entry.start, entry.length, m_columnCount);
}

std::string TxtTable::keyLocked(int row) const
{
    const Row &entry = m_rows[static_cast<size_t>(row)];
    if (entry.cells) {
        const QByteArray key = entry.cells->isEmpty() ? QByteArray() : Windows1252::encode(entry.cells->first());
        return key.toStdString();
    }
    qsizetype start = 0, size = 0;
    if (!fieldSpan(m_bytes.constData() + entry.start, entry.length, 0, &start, &size))
        return std::string();
    return std::string(m_bytes.constData() + entry.start + start, static_cast<size_t>(size));
}

void TxtTable::rebuildIndexLocked()
{
    m_index.clear();
    m_index.reserve(m_rows.size());
    for (int row = 0; row < static_cast<int>(m_rows.size()); ++row)
        m_index.try_emplace(keyLocked(row), row);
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

int TxtTable::findFirstRow(const QString &key) const
{
    bool lossless = true;
    const QByteArray bytes = Windows1252::encode(key, &lossless);
    if (!lossless)
        return -1;  // a text the code page cannot hold is in no cell of the file
    const std::string wanted = bytes.toStdString();
    const std::shared_lock lock(m_mutex);
    const auto found = m_index.find(wanted);
    return found == m_index.end() ? -1 : found->second;
}

std::optional<QStringList> TxtTable::findFirst(const QString &key) const
{
    bool lossless = true;
    const QByteArray bytes = Windows1252::encode(key, &lossless);
    if (!lossless)
        return std::nullopt;
    const std::string wanted = bytes.toStdString();
    const std::shared_lock lock(m_mutex);
    const auto found = m_index.find(wanted);
    if (found == m_index.end())
        return std::nullopt;
    QStringList cells = cellsLocked(found->second);
    while (cells.size() < m_columnCount)
        cells << QString();
    return cells;
}

void TxtTable::setHeaderTexts(const QStringList &texts)
{
    m_headers = texts;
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
    if (text.contains(QLatin1Char('|')) || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        return false;
    {
        const std::unique_lock lock(m_mutex);
        const int row = index.row();
        if (row >= static_cast<int>(m_rows.size()))
            return false;
        QStringList cells = cellsLocked(row);
        while (cells.size() < m_columnCount)
            cells << QString();
        const std::string oldKey = keyLocked(row);
        cells[index.column()] = text;
        m_rows[static_cast<size_t>(row)].cells = std::make_shared<const QStringList>(std::move(cells));
        if (index.column() == 0) {
            const auto old = m_index.find(oldKey);
            if (old != m_index.end() && old->second == row) {
                // The old key may live on in a later row: the first of those takes over.
                m_index.erase(old);
                for (int later = row + 1; later < static_cast<int>(m_rows.size()); ++later)
                    if (keyLocked(later) == oldKey) {
                        m_index.emplace(oldKey, later);
                        break;
                    }
            }
            const auto [entry, isNew] = m_index.try_emplace(keyLocked(row), row);
            if (!isNew && entry->second > row)
                entry->second = row;
        }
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
    if (parent.isValid() || count < 1 || row < 0 || row > dataRowCount())
        return false;
    beginInsertRows(parent, row, row + count - 1);
    {
        const std::unique_lock lock(m_mutex);
        const auto blank = std::make_shared<const QStringList>();
        m_rows.insert(m_rows.begin() + row, static_cast<size_t>(count), Row{0, 0, blank});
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
        m_rows.erase(m_rows.begin() + row, m_rows.begin() + row + count);
        rebuildIndexLocked();
    }
    endRemoveRows();
    return true;
}
