#include "PaletteReduction.h"

#include "Protocol.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace ks740 {

namespace {

constexpr int kRedCells = 32, kGreenCells = 64, kBlueCells = 32; // 5, 6 and 5 bits per channel
constexpr int kRedShift = 3, kGreenShift = 2, kBlueShift = 3;
constexpr int kRefinePasses = 8; // k-means passes after the median cut; most pictures settle sooner
// Points times passes one reduction may spend on k-means: a picture with many more distinct colours
// than a photo (a synthetic pattern) gets fewer passes, never fewer than two.
constexpr std::size_t kRefineBudget = 80000;

struct Cell
{
    std::uint32_t count = 0;
    std::uint32_t sum[3] = {0, 0, 0};
};

struct Box
{
    int low[3];
    int high[3]; // inclusive cell ranges per channel
    std::uint64_t count = 0;
    std::uint64_t score = 0;
};

class Histogram
{
public:
    explicit Histogram(const RgbImage &image) : m_cells(kRedCells * kGreenCells * kBlueCells)
    {
        const std::uint8_t *p = image.pixels.data();
        for (std::size_t i = 0, n = image.pixels.size() / 3; i < n; ++i, p += 3) {
            Cell &cell = at(p[0] >> kRedShift, p[1] >> kGreenShift, p[2] >> kBlueShift);
            ++cell.count;
            cell.sum[0] += p[0], cell.sum[1] += p[1], cell.sum[2] += p[2];
        }
    }
    Cell &at(int r, int g, int b) { return m_cells[static_cast<std::size_t>((r * kGreenCells + g) * kBlueCells + b)]; }

    // Tightens a box to its occupied cells and scores it: population times its widest extent squared
    // (in colour units), so crowded, spread-out boxes are split first.
    void shrink(Box &box)
    {
        int low[3] = {255, 255, 255}, high[3] = {-1, -1, -1};
        box.count = 0;
        for (int r = box.low[0]; r <= box.high[0]; ++r)
            for (int g = box.low[1]; g <= box.high[1]; ++g)
                for (int b = box.low[2]; b <= box.high[2]; ++b) {
                    const Cell &cell = at(r, g, b);
                    if (cell.count == 0)
                        continue;
                    box.count += cell.count;
                    const int c[3] = {r, g, b};
                    for (int k = 0; k < 3; ++k)
                        low[k] = std::min(low[k], c[k]), high[k] = std::max(high[k], c[k]);
                }
        if (box.count == 0)
            return;
        std::copy(low, low + 3, box.low);
        std::copy(high, high + 3, box.high);
        const std::uint64_t extent = std::max({static_cast<std::uint64_t>(high[0] - low[0]) << kRedShift,
                                               static_cast<std::uint64_t>(high[1] - low[1]) << kGreenShift,
                                               static_cast<std::uint64_t>(high[2] - low[2]) << kBlueShift});
        box.score = box.count * extent * extent;
    }

    // Splits a box at the population median of its widest channel.
    Box split(Box &box)
    {
        const int units[3] = {(box.high[0] - box.low[0]) << kRedShift, (box.high[1] - box.low[1]) << kGreenShift,
                              (box.high[2] - box.low[2]) << kBlueShift};
        const int axis = static_cast<int>(std::max_element(units, units + 3) - units);
        std::vector<std::uint64_t> slice(static_cast<std::size_t>(box.high[axis] - box.low[axis] + 1), 0);
        for (int r = box.low[0]; r <= box.high[0]; ++r)
            for (int g = box.low[1]; g <= box.high[1]; ++g)
                for (int b = box.low[2]; b <= box.high[2]; ++b) {
                    const int c[3] = {r, g, b};
                    slice[static_cast<std::size_t>(c[axis] - box.low[axis])] += at(r, g, b).count;
                }
        std::uint64_t below = 0;
        int cut = box.low[axis];
        for (std::size_t i = 0; i + 1 < slice.size(); ++i) {
            below += slice[i];
            cut = box.low[axis] + static_cast<int>(i);
            if (below * 2 >= box.count)
                break;
        }
        Box upper = box;
        box.high[axis] = cut;
        upper.low[axis] = cut + 1;
        shrink(box);
        shrink(upper);
        return upper;
    }

    void mean(const Box &box, std::uint8_t *rgb)
    {
        std::uint64_t sum[3] = {0, 0, 0};
        for (int r = box.low[0]; r <= box.high[0]; ++r)
            for (int g = box.low[1]; g <= box.high[1]; ++g)
                for (int b = box.low[2]; b <= box.high[2]; ++b) {
                    const Cell &cell = at(r, g, b);
                    for (int k = 0; k < 3; ++k)
                        sum[k] += cell.sum[k];
                }
        for (int k = 0; k < 3; ++k)
            rgb[k] = static_cast<std::uint8_t>((sum[k] + box.count / 2) / box.count);
    }

private:
    std::vector<Cell> m_cells;
};

// Puts into `least` each palette entry's least squared distance to the box low..high (per
// channel, inclusive) and returns the smallest over entries of their farthest distance to it. Only
// an entry whose least distance is within that can be the nearest to some colour of the box.
template <typename EntryValue>
int boxDistances(const int (&low)[3], const int (&high)[3], int colours, EntryValue entryValue, int *least)
{
    int nearestFar = 1 << 30;
    for (int i = 0; i < colours; ++i) {
        int minimum = 0, maximum = 0;
        for (int k = 0; k < 3; ++k) {
            const int v = entryValue(i, k);
            const int near = std::max(0, std::max(low[k] - v, v - high[k]));
            const int far = std::max(v - low[k], high[k] - v);
            minimum += near * near;
            maximum += far * far;
        }
        least[i] = minimum;
        nearestFar = std::min(nearestFar, maximum);
    }
    return nearestFar;
}

// Lloyd's k-means over the histogram's occupied cells, each a point at its pixels' mean weighted by
// their count. The median cut splits boxes along their axes only; these passes move each entry to
// the mean of the colours nearest to it, which is where the reduction's error is smallest.
// Each point keeps bounds on the distance to its entry and to the next nearest one (Hamerly's): once
// the entries hardly move, most points are shown to stay with their entry without a search.
class PaletteRefiner
{
public:
    explicit PaletteRefiner(Histogram &histogram)
    {
        // Points grouped by block of 4 x 4 x 4 cells, so the entries that can be nearest are found
        // once per block instead of once per point.
        for (int br = 0; br < kRedCells; br += kBlockSide)
            for (int bg = 0; bg < kGreenCells; bg += kBlockSide)
                for (int bb = 0; bb < kBlueCells; bb += kBlockSide) {
                    const std::size_t first = m_weight.size();
                    for (int r = br; r < br + kBlockSide; ++r)
                        for (int g = bg; g < bg + kBlockSide; ++g)
                            for (int b = bb; b < bb + kBlockSide; ++b) {
                                const Cell &cell = histogram.at(r, g, b);
                                if (cell.count == 0)
                                    continue;
                                const float n = static_cast<float>(cell.count);
                                for (int k = 0; k < 3; ++k) {
                                    m_point[k].push_back(static_cast<float>(cell.sum[k]) / n);
                                    m_pointUnits[k].push_back(static_cast<int>(m_point[k].back() * kUnit + 0.5f));
                                }
                                m_weight.push_back(n);
                            }
                    if (m_weight.size() > first)
                        m_blocks.push_back(BlockPoints{{br << kRedShift, bg << kGreenShift, bb << kBlueShift},
                                                       first, m_weight.size()});
                }
        m_entry.assign(m_weight.size(), 0);
        m_upper.assign(m_weight.size(), 0.0f);
        m_lower.assign(m_weight.size(), -1.0f); // below the upper bound: the first pass searches every point
    }

    // Moves the entries; stops early once no entry moves by more than a tenth of a colour unit.
    void refine(std::uint8_t *palette, int colours, int passes)
    {
        if (!m_weight.empty())
            passes = std::clamp(static_cast<int>(kRefineBudget / m_weight.size()), std::min(passes, 2), passes);
        for (int i = 0; i < colours; ++i)
            for (int k = 0; k < 3; ++k)
                m_centre[k][i] = palette[3 * i + k];
        float moved[kPaletteEntries] = {};
        float movedMost = 0;
        for (int pass = 0; pass < passes; ++pass) {
            for (int i = 0; i < colours; ++i)
                for (int k = 0; k < 3; ++k)
                    m_centreUnits[k][i] = static_cast<int>(m_centre[k][i] * kUnit + 0.5f);
            double sum[3][kPaletteEntries] = {}, weight[kPaletteEntries] = {};
            for (const BlockPoints &block : m_blocks)
                assignBlock(block, colours, moved, movedMost, sum, weight);
            movedMost = 0;
            for (int i = 0; i < colours; ++i) {
                moved[i] = 0;
                if (weight[i] == 0)
                    continue; // nearest to no colour: it stays where the cut put it
                float distance = 0;
                for (int k = 0; k < 3; ++k) {
                    const float mean = static_cast<float>(sum[k][i] / weight[i]);
                    distance += (mean - m_centre[k][i]) * (mean - m_centre[k][i]);
                    m_centre[k][i] = mean;
                }
                moved[i] = std::sqrt(distance);
                movedMost = std::max(movedMost, moved[i]);
            }
            if (movedMost < 0.1f)
                break;
        }
        for (int i = 0; i < colours; ++i)
            for (int k = 0; k < 3; ++k)
                palette[3 * i + k] = static_cast<std::uint8_t>(std::clamp(m_centre[k][i] + 0.5f, 0.0f, 255.0f));
    }

private:
    static constexpr int kBlockSide = 4;
    static constexpr int kUnit = 4; // searches measure in quarters of a colour value, in integers

    struct BlockPoints
    {
        int low[3]; // lowest colour value of the block per channel
        std::size_t first, end;
    };

    // The entries that can be nearest to some colour of the block, in quarter units.
    int listCandidates(const BlockPoints &block, int colours)
    {
        const int low[3] = {block.low[0] * kUnit, block.low[1] * kUnit, block.low[2] * kUnit};
        const int high[3] = {low[0] + ((kBlockSide << kRedShift) - 1) * kUnit,
                             low[1] + ((kBlockSide << kGreenShift) - 1) * kUnit,
                             low[2] + ((kBlockSide << kBlueShift) - 1) * kUnit};
        const int nearestFar =
            boxDistances(low, high, colours, [this](int i, int k) { return m_centreUnits[k][i]; }, m_least);
        // Only an entry that can come closer than the best entry's farthest point can be nearest; the
        // second nearest of a point is among them too unless the block has a single candidate.
        int candidates = 0;
        for (int i = 0; i < colours; ++i)
            if (m_least[i] <= nearestFar) {
                m_candidate[candidates] = i;
                for (int k = 0; k < 3; ++k)
                    m_candidateUnits[k][candidates] = m_centreUnits[k][i];
                ++candidates;
            }
        return candidates;
    }

    void assignBlock(const BlockPoints &block, int colours, const float (&moved)[kPaletteEntries], float movedMost,
                     double (&sum)[3][kPaletteEntries], double (&weight)[kPaletteEntries])
    {
        int candidates = -1; // listed when the first point of the block needs a search
        for (std::size_t p = block.first; p < block.end; ++p) {
            int entry = m_entry[p];
            m_upper[p] += moved[entry];
            m_lower[p] -= movedMost;
            if (m_upper[p] > m_lower[p]) {
                if (candidates < 0)
                    candidates = listCandidates(block, colours);
                // Integer distances in quarter units, the candidate's number in the low byte: plain
                // minimums the compiler turns into vector code.
                const int r = m_pointUnits[0][p], g = m_pointUnits[1][p], b = m_pointUnits[2][p];
                int best = std::numeric_limits<int>::max(), second = std::numeric_limits<int>::max();
                for (int c = 0; c < candidates; ++c) {
                    const int er = r - m_candidateUnits[0][c], eg = g - m_candidateUnits[1][c],
                              eb = b - m_candidateUnits[2][c];
                    m_key[c] = ((er * er + eg * eg + eb * eb) << 8) | c;
                    best = std::min(best, m_key[c]);
                }
                for (int c = 0; c < candidates; ++c)
                    second = std::min(second, m_key[c] == best ? std::numeric_limits<int>::max() : m_key[c]);
                entry = m_candidate[best & 0xFF];
                m_entry[p] = entry;
                m_upper[p] = std::sqrt(static_cast<float>(best >> 8)) / kUnit;
                // An entry outside the list is at least as far as the block's own bound; one candidate
                // alone says nothing about the others, so the next pass searches again.
                m_lower[p] = candidates > 1 ? std::sqrt(static_cast<float>(second >> 8)) / kUnit : m_upper[p];
            }
            const double w = m_weight[p];
            for (int k = 0; k < 3; ++k)
                sum[k][entry] += w * m_point[k][p];
            weight[entry] += w;
        }
    }

    std::vector<float> m_point[3];
    std::vector<int> m_pointUnits[3];
    std::vector<float> m_weight;
    std::vector<BlockPoints> m_blocks;
    std::vector<int> m_entry;     // per point: its nearest entry
    std::vector<float> m_upper;   // per point: at most this far from its entry
    std::vector<float> m_lower;   // per point: at least this far from every other entry
    float m_centre[3][kPaletteEntries] = {};
    int m_centreUnits[3][kPaletteEntries] = {};
    int m_least[kPaletteEntries] = {};
    int m_candidate[kPaletteEntries] = {};
    int m_candidateUnits[3][kPaletteEntries] = {};
    int m_key[kPaletteEntries] = {};
};

// Nearest palette entry of a colour, exact. The colour space is cut into blocks of 32 x 16 x 32
// values; the first colour of a block lists the few entries that can be nearest anywhere in it, and
// every colour of the block is then measured against that list only.
class NearestColour
{
public:
    NearestColour(const std::uint8_t *palette, int colours)
        : m_palette(palette), m_colours(colours), m_first(kBlocks, -1), m_count(kBlocks, 0)
    {
    }

    int operator()(int r, int g, int b)
    {
        const std::size_t block = static_cast<std::size_t>(
            ((r >> kRedBlockShift) * kGreenBlocks + (g >> kGreenBlockShift)) * kBlueBlocks + (b >> kBlueBlockShift));
        if (m_first[block] < 0)
            listCandidates(block, (r >> kRedBlockShift) << kRedBlockShift, (g >> kGreenBlockShift) << kGreenBlockShift,
                           (b >> kBlueBlockShift) << kBlueBlockShift);
        const int first = m_first[block], count = m_count[block];
        const int *red = m_red.data() + first, *green = m_green.data() + first, *blue = m_blue.data() + first;
        // Distance and candidate number in one key: the smallest key names the nearest entry, and a
        // plain minimum is a loop the compiler turns into vector code.
        int bestKey = 1 << 30;
        for (int c = 0; c < count; ++c) {
            const int er = r - red[c], eg = g - green[c], eb = b - blue[c];
            bestKey = std::min(bestKey, ((er * er + eg * eg + eb * eb) << 8) | c);
        }
        return m_entry[static_cast<std::size_t>(first + (bestKey & 0xFF))];
    }

private:
    static constexpr int kRedBlockShift = 5, kGreenBlockShift = 4, kBlueBlockShift = 5;
    static constexpr int kRedBlocks = 256 >> kRedBlockShift, kGreenBlocks = 256 >> kGreenBlockShift,
                         kBlueBlocks = 256 >> kBlueBlockShift;
    static constexpr int kBlocks = kRedBlocks * kGreenBlocks * kBlueBlocks;

    void listCandidates(std::size_t block, int r0, int g0, int b0)
    {
        const int low[3] = {r0, g0, b0};
        const int high[3] = {r0 + (1 << kRedBlockShift) - 1, g0 + (1 << kGreenBlockShift) - 1,
                             b0 + (1 << kBlueBlockShift) - 1};
        const int nearestFar = boxDistances(
            low, high, m_colours, [this](int i, int k) { return int{m_palette[3 * i + k]}; }, m_least);
        // Only an entry that can come closer than the best entry's farthest point can be nearest.
        m_first[block] = static_cast<int>(m_entry.size());
        for (int i = 0; i < m_colours; ++i)
            if (m_least[i] <= nearestFar) {
                m_entry.push_back(i);
                m_red.push_back(m_palette[3 * i]);
                m_green.push_back(m_palette[3 * i + 1]);
                m_blue.push_back(m_palette[3 * i + 2]);
            }
        m_count[block] = static_cast<int>(m_entry.size()) - m_first[block];
    }

    const std::uint8_t *m_palette;
    int m_colours;
    std::vector<int> m_first, m_count;              // per block: where its candidates start, how many
    std::vector<int> m_entry, m_red, m_green, m_blue; // candidates of every listed block, one after another
    int m_least[kPaletteEntries] = {};
};

} // namespace

int buildPalette(const RgbImage &image, std::uint8_t *palette)
{
    Histogram histogram(image);
    std::vector<Box> boxes;
    Box all{{0, 0, 0}, {kRedCells - 1, kGreenCells - 1, kBlueCells - 1}, 0, 0};
    histogram.shrink(all);
    boxes.push_back(all);
    while (static_cast<int>(boxes.size()) < kPaletteEntries) {
        auto widest = std::max_element(boxes.begin(), boxes.end(),
                                       [](const Box &a, const Box &b) { return a.score < b.score; });
        if (widest->score == 0)
            break; // every box is one cell: the picture has no more colours to separate
        Box upper = histogram.split(*widest);
        boxes.push_back(upper);
    }
    for (std::size_t i = 0; i < boxes.size(); ++i)
        histogram.mean(boxes[i], palette + 3 * i);
    const int colours = static_cast<int>(boxes.size());
    PaletteRefiner(histogram).refine(palette, colours, kRefinePasses);
    return colours;
}

// Floyd-Steinberg with five eighths of each error passed on: full diffusion carries an edge's large
// error far into the flat areas beside it as noise; the damped one still breaks up banding in
// gradients and comes closer to the picture.
void ditherDirect(const RgbImage &image, const std::uint8_t *palette, int colours, std::uint8_t *indices)
{
    constexpr int kScale = 128; // errors are kept in 128ths: 16ths of the weights 7, 3, 5, 1, times 5/8
    NearestColour nearest(palette, colours);
    const int width = image.width;
    // Errors of the current and next row, with a pixel of margin on each side.
    std::vector<int> current(static_cast<std::size_t>(width + 2) * 3, 0), next(current.size(), 0);
    for (int y = 0; y < image.height; ++y) {
        std::fill(next.begin(), next.end(), 0);
        const bool forward = (y % 2) == 0; // serpentine: alternate directions avoid drifting streaks
        const int step = forward ? 1 : -1;
        for (int i = 0; i < width; ++i) {
            const int x = forward ? i : width - 1 - i;
            const std::uint8_t *p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            int *error = current.data() + static_cast<std::size_t>(x + 1) * 3;
            int value[3];
            for (int k = 0; k < 3; ++k)
                value[k] = std::clamp(p[k] + (error[k] + kScale / 2) / kScale, 0, 255);
            const int index = nearest(value[0], value[1], value[2]);
            indices[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(index);
            for (int k = 0; k < 3; ++k) {
                const int e = (value[k] - palette[3 * index + k]) * 5;
                current[static_cast<std::size_t>(x + 1 + step) * 3 + k] += e * 7;
                next[static_cast<std::size_t>(x + 1 - step) * 3 + k] += e * 3;
                next[static_cast<std::size_t>(x + 1) * 3 + k] += e * 5;
                next[static_cast<std::size_t>(x + 1 + step) * 3 + k] += e;
            }
        }
        std::swap(current, next);
    }
}

} // namespace ks740
