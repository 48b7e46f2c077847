#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

// One TXT table of the "BD" folder (products, cards, pre-images, advert lists) as the model its
// string grid shows and edits. The file: one line per row, no header line, every field followed by
// "|" (the last one too), Windows-1252, CR LF. Text after a line's last "|" is ignored, so a line
// without a trailing "|" loses its last field.
//
// Rows are kept as the file's bytes and split on demand; an edited row keeps its own cells. An index
// from the first column to the first row holding it answers lookups without a scan; edits keep it
// current.
//
// The model's methods, load() and save(): the GUI (engine) thread. findFirst(), rowCells(),
// dataRowCount(): any thread (the answer lanes read while the window edits).
class TxtTable : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Files larger than this many 128-byte blocks are refused: the tables are meant to be read
    // whole into memory by every installation.
    static constexpr qint64 kMaxBlocks = 280000;
    static constexpr qint64 kBlockBytes = 128;

    static constexpr int kProductColumns = 13;
    static constexpr int kCardColumns = 5;
    static constexpr int kPreImageColumns = 2;
    static constexpr int kAdvertColumns = 4;

    static constexpr char kProductFile[] = "BD/pricetab.txt";
    static constexpr char kCardFile[] = "BD/cardtab.txt";
    static constexpr char kPreImageFile[] = "BD/preimagetab.txt";
    static constexpr char kAdvert740File[] = "BD/adv740tab.txt";
    static constexpr char kAdvert750File[] = "BD/adv750tab.txt";

    enum class LoadStatus { Loaded, Unreadable, TooLarge };

    explicit TxtTable(int columnCount, QObject *parent = nullptr);
    ~TxtTable() override;

    // Replaces the rows from the file. A missing or unreadable file, or one over the size limit,
    // leaves the table as it was; *error says which file and why. maxBytes: the size limit (tests
    // and benchmarks raise it).
    LoadStatus load(const QString &path, QString *error, qint64 maxBytes = kMaxBlocks * kBlockBytes);
    // Writes every row, every column, to a temporary file beside it and renames it over the file.
    bool save(const QString &path, QString *error) const;

    // Rows without the grid's header row. An empty file still gives one blank row to edit.
    int dataRowCount() const;
    QStringList rowCells(int row) const;
    // The cells of the first row whose column 0 equals key exactly (case-sensitive); *row (when
    // given) receives its number.
    std::optional<QStringList> findFirst(const QString &key, int *row = nullptr) const;
    // The row number findFirst() would answer from, or -1.
    int findFirstRow(const QString &key) const;

    void setHeaderTexts(const QStringList &texts);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Refuses texts holding "|", CR or LF: they would split the row when the file is read back.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // The fields of one line as the file format reads them.
    static QStringList splitLine(const char *line, qsizetype length, int columnCount);

private:
    // A row edited or inserted in the grid: its own cells, and column 0 as file bytes for the index.
    struct EditedRow
    {
        QStringList cells;
        QByteArray key;
    };
    // 16 bytes a row: a million-row file's rows cost as much memory as a sixth of its bytes.
    struct Row
    {
        qsizetype start = 0; // the line's first byte; for an edited row, its place in m_edited
        std::int32_t length = 0;
        std::int32_t keyLength = -1; // bytes before the line's first "|"; kNoKey, or kEdited
    };
    static constexpr std::int32_t kNoKey = -1;  // the line has no "|"
    static constexpr std::int32_t kEdited = -2; // the row's cells are in m_edited
    // Open addressing, one 64-bit slot per entry: the key's hash in the high half, row + 1 in the
    // low half (0 empty). No allocation per row, and probes compare hashes before touching a row,
    // so a million-row file indexes about as fast as it is read.
    using Index = std::vector<std::uint64_t>;

    static EditedRow editedRow(QStringList cells);
    // Makes `row` an edited row holding `cells`.
    void setEditedLocked(Row &row, QStringList cells);
    QStringList cellsLocked(int row) const;
    std::string_view keyLocked(int row) const;
    static std::string_view keyOf(const QByteArray &bytes, const std::vector<EditedRow> &edited, const Row &row);
    void rebuildIndexLocked();
    int findLocked(std::string_view key) const;
    static Index buildIndex(const QByteArray &bytes, const std::vector<EditedRow> &edited, const std::vector<Row> &rows,
                            std::size_t roomFor = 0);
    static std::size_t indexCapacity(std::size_t rowCount);
    // Puts `row` (whose key hashes to `hash`) into the index unless an earlier row holds its key.
    static void placeInIndex(Index &index, const QByteArray &bytes, const std::vector<EditedRow> &edited,
                             const std::vector<Row> &rows, std::size_t row, std::uint64_t hash);

    const int m_columnCount;
    mutable std::shared_mutex m_mutex; // guards the rows and the index against the lanes' reads
    QByteArray m_bytes;
    std::vector<Row> m_rows;
    std::vector<EditedRow> m_edited; // cells of edited rows; entries of removed rows stay until the next load
    Index m_index;
    QStringList m_headers;
};
