// The merged terminal list across rebuilds: the operator's selection follows the terminal
// (library, id and address), never a bare number that the other library may also use.
#include "engine/TerminalList.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

namespace {

// One table row: id, dotted IPv4 text and a model number copied unchanged.
struct Terminal
{
    int id;
    const char *ip;
    int model;
};

// Zeroes a table, then fills rows in order, naming each "T<id>" and converting the address with
// inet_addr; count ends equal to the number of terminals.
std::shared_ptr<const KVTermTable> table(const std::vector<Terminal> &terminals)
{
    auto result = std::make_shared<KVTermTable>();
    std::memset(result.get(), 0, sizeof(KVTermTable));
    for (const Terminal &terminal : terminals) {
        const int row = result->count++;
        std::snprintf(result->names[row], sizeof result->names[row], "T%d", terminal.id);
        result->ids[row] = terminal.id;
        result->ips[row] = inet_addr(terminal.ip);
        result->models[row] = terminal.model;
    }
    return result;
}

struct Case
{
    const char *name;
    // Rows from driver come first in the merged list, then rows from ks740.
    std::vector<Terminal> driver, ks740; // the list the operator clicks in
    int clickedRow;
    std::vector<Terminal> nextDriver, nextKs740; // the same list a rebuild later
    // termId is the selected KS740 id, driverTerm the selected ks710mgr id, and row the merged
    // row; -1 means none.
    int termId, driverTerm, row;                 // the selection after that rebuild
};

// In the sixth case, for example, the clicked KS740 terminal at row 0 moves to row 2 once two
// ks710mgr rows come ahead of it; in the fifth, a terminal with the same id but a new address does
// not inherit the selection.
const Case kCases[] = {
    {"KS740 terminal beside a ks710mgr one with its number",
     {{3, "10.0.0.5", 750}},
     {{3, "10.0.0.9", 740}},
     1,
     {{3, "10.0.0.5", 750}},
     {{3, "10.0.0.9", 740}},
     3,
     -1,
     1},
    {"ks710mgr terminal beside a KS740 one with its number",
     {{3, "10.0.0.5", 750}},
     {{3, "10.0.0.9", 740}},
     0,
     {{3, "10.0.0.5", 750}},
     {{3, "10.0.0.9", 740}},
     -1,
     3,
     0},
    {"the selected terminal left",
     {},
     {{1, "10.0.0.1", 740}, {2, "10.0.0.2", 760}},
     1,
     {},
     {{1, "10.0.0.1", 740}},
     -1,
     -1,
     -1},
    {"the last terminal left", {}, {{1, "10.0.0.1", 740}}, 0, {}, {}, -1, -1, -1},
    {"another terminal took the number of the one that left",
     {},
     {{1, "10.0.0.1", 740}, {2, "10.0.0.2", 760}},
     1,
     {},
     {{1, "10.0.0.1", 740}, {2, "10.0.0.7", 740}},
     -1,
     -1,
     -1},
    {"ks710mgr terminals arrived ahead of the selected KS740 one",
     {},
     {{1, "10.0.0.1", 740}},
     0,
     {{1, "10.0.0.5", 750}, {2, "10.0.0.6", 710}},
     {{1, "10.0.0.1", 740}},
     1,
     -1,
     2},
    {"the library lists its terminals in another order",
     {},
     {{1, "10.0.0.1", 740}, {2, "10.0.0.2", 760}},
     1,
     {},
     {{2, "10.0.0.2", 760}, {1, "10.0.0.1", 740}},
     2,
     -1,
     0},
};

class TerminalListRebuild : public testing::TestWithParam<Case>
{};

TEST_P(TerminalListRebuild, KeepsTheTerminalTheOperatorClicked)
{
    const Case &c = GetParam();
    TerminalList list;
    list.merge(table(c.driver), table(c.ks740));
    list.select(c.clickedRow);
    // Twice: a lost selection must not come back to whatever row is first.
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
        list.merge(table(c.nextDriver), table(c.nextKs740));
        const TerminalList::Selection selection = list.selection();
        EXPECT_EQ(selection.SelectedTermId, c.termId) << "rebuild " << rebuild;
        EXPECT_EQ(selection.SelectedDriverTerm, c.driverTerm) << "rebuild " << rebuild;
        EXPECT_EQ(selection.row, c.row) << "rebuild " << rebuild;
        // A row of -1 must come with no control set, and any selected row with one.
        EXPECT_EQ(selection.controlSet == TerminalList::ControlSet::None, c.row < 0);
    }
}

// Google Test names allow only letters, digits and underscores, so every other character of the
// case name is replaced.
INSTANTIATE_TEST_SUITE_P(Cases, TerminalListRebuild, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(TerminalList, TakesTheFirstRowUntilTheOperatorSelects)
{
    TerminalList list;
    list.merge(table({}), table({}));
    // Empty tables give no selection at all.
    EXPECT_EQ(list.selection().controlSet, TerminalList::ControlSet::None);
    list.merge(table({{4, "10.0.0.5", 750}}), table({{1, "10.0.0.1", 740}}));
    // Before any select(), the first merged row, here the ks710mgr terminal 4, is taken.
    EXPECT_EQ(list.selection().SelectedDriverTerm, 4);
    EXPECT_EQ(list.selection().row, 0);
}

} // namespace
