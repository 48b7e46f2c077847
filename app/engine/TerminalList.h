#pragma once

#include "engine/Job.h"

#include "ks740.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DriverLink;
class Ks740Link;

// The connected-terminal list: both libraries' tables merged (ks710mgr rows first), the labels by
// model, the display lines, and the operator's selection, which decides where commands go.
//
// rebuild(), select(): the engine's (GUI) thread. Snapshots and selection(): any thread.
class TerminalList
{
public:
    struct Row
    {
        QString name;
        int id = 0;
        quint32 ip = 0; // network byte order
        int model = 0;
        QString label;

        JobTerminal terminal() const;
        JobTerminal::Library library() const { return terminal().library; }
        QString address() const { return dottedAddress(ip); }
    };

    enum class ControlSet { None, Ks740, Driver };

    struct Selection
    {
        int SelectedTermId = -1;
        int SelectedDriverTerm = -1;
        int row = -1;
        quint32 ip = 0;      // of the selected terminal, network byte order
        QString lbSelectKey; // key of section MOUSE naming the selected model
        QString KVSelect;
        ControlSet controlSet = ControlSet::None;
        bool isTerm760Enabled = false; // menu entry btmTerm760mida
        bool isExtraEnabled = false;   // the "Extra" buttons: display time, keyboard, card reader
    };

    static QString labelFor(int model);
    // "192.168.0.10" of an address held in network byte order.
    static QString dottedAddress(quint32 networkOrder);
    // Models 740 and 760 come from the KS740 library, every other one from ks710mgr.
    static bool isKs740Model(int model);

    // Fetches both tables, sends each ks710mgr terminal its live message and merges them.
    // driver may be null when ks710mgr is not loaded.
    void rebuild(Ks740Link &ks740, DriverLink *driver);
    // Takes both tables as the list. The selection stays on the same terminal (library, id and
    // address), wherever its row now is; once it left, nothing is selected until the operator
    // picks a row, since a number alone may now name another terminal. Before any selection
    // the first row is taken.
    void merge(std::shared_ptr<const KVTermTable> driverTable, std::shared_ptr<const KVTermTable> ks740Table);

    std::vector<Row> rows() const;
    // The row of a connected terminal; nothing once it has left (or never came).
    std::optional<Row> find(const JobTerminal &terminal) const;
    // One line per row: the name, or "address : id # label".
    QStringList lines(bool byName) const;
    // Applies the clicked row; rows of unknown models leave the selection as it was.
    Selection select(int row);
    Selection selection() const;

    // The tables of the last rebuild, whole, for readers on other threads.
    std::shared_ptr<const KVTermTable> ks740Table() const;
    std::shared_ptr<const KVTermTable> driverTable() const;

private:
    Selection selectLocked(int row);
    int rowOfSelection() const;
    static void countLeft(const std::vector<Row> &before, const std::vector<Row> &after);

    mutable std::mutex m_mutex;
    std::vector<Row> m_rows;
    Selection m_selection;
    bool m_hasSelected = false; // a terminal was selected once: no more rows taken for the operator
    std::shared_ptr<const KVTermTable> m_ks740Table = std::make_shared<KVTermTable>();
    std::shared_ptr<const KVTermTable> m_driverTable = std::make_shared<KVTermTable>();
};
