/*
 * Reads and writes plain-text list files. Received bodies are written through a ".part" side file
 * and a rename. Readers parse lines with readLine and store results in fixed kListEntrySize slots,
 * which putSlot always ends with a NUL. readAllMedias relies on a small INI reader, readIni, that
 * groups key values under case-insensitive section names. readList, saveList and preImageLine work
 * on line lists framed by a "<" head and a ">" end line.
 */
#include "MediaLists.h"

#include "Protocol.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>
#include <vector>

namespace ks740 {

namespace {

constexpr const char *kSideSuffix = ".part";
constexpr const char *kMediaKeyPrefix = "media";
constexpr const char *kLineEnd = "\r\n";

bool replaceWith(const std::filesystem::path &path, const std::string &content)
{
    std::filesystem::path side = path;
    side += kSideSuffix;
    {
        std::ofstream out(side, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out.flush())
            return false;
    }
    std::error_code error;
    // On a failed rename the side file is removed, so no partial copy stays beside the list.
    std::filesystem::rename(side, path, error);
    if (error) {
        std::filesystem::remove(side, error);
        return false;
    }
    return true;
}

// Reads one line of at most maxLength characters (the rest of a longer line is skipped), without
// the CRs at its end: a terminal's CR LF body is stored as CR CR LF. False at the end of the file.
bool readLine(std::istream &in, std::string &line, std::size_t maxLength)
{
    line.clear();
    bool any = false;
    // Characters past maxLength are still read up to the LF, so the next call starts on the next
    // line.
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < maxLength)
            line.push_back(static_cast<char>(c));
    }
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    // A last line without an LF still counts; only a read that got no character at all reports the
    // end.
    return any;
}

void putSlot(char *slot, const std::string &text)
{
    // Longer text is cut to kListEntrySize - 1 bytes and the rest of the slot is zeroed, so every
    // slot ends in at least one NUL.
    const std::size_t length = std::min(text.size(), kListEntrySize - 1);
    std::memcpy(slot, text.data(), length);
    std::memset(slot + length, 0, kListEntrySize - length);
}

std::string trim(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

struct IniSection
{
    std::string name;
    std::map<std::string, std::string> values; // key in lower case; the first of duplicates wins
};

std::vector<IniSection> readIni(std::istream &in)
{
    std::vector<IniSection> sections;
    std::string line;
    // Section names are read as one list of NUL-separated names in a fixed buffer: names that
    // do not fit are not seen.
    std::size_t nameBytes = 0;
    IniSection *current = nullptr;
    while (readLine(in, line, std::string::npos)) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == ';')
            continue;
        if (text[0] == '[') {
            const std::size_t close = text.find(']');
            // Without a closing bracket, the name runs to the end of the line.
            const std::string name = trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            auto existing = std::find_if(sections.begin(), sections.end(),
                                         [&](const IniSection &s) { return lower(s.name) == lower(name); });
            if (existing != sections.end()) {
                current = &*existing; // a repeated section adds to the first one
            } else if (nameBytes + name.size() + 1 < kSectionNamesMax) {
                nameBytes += name.size() + 1;
                sections.push_back({name, {}});
                current = &sections.back();
            } else {
                current = nullptr;
            }
            continue;
        }
        const std::size_t equals = text.find('=');
        if (current == nullptr || equals == std::string::npos)
            continue;
        std::string value = trim(text.substr(equals + 1));
        // Quotes are stripped only when the value both starts and ends with one; the value is then
        // cut to kMediaValueMax.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.size() > kMediaValueMax)
            value.resize(kMediaValueMax);
        // Keys are trimmed and lowered, so a line "Media1 = x" is found as media1.
        current->values.emplace(lower(trim(text.substr(0, equals))), value);
    }
    return sections;
}

} // namespace

bool MediaLists::writeTextMode(const std::filesystem::path &path, const std::uint8_t *data, std::size_t size)
{
    // For example, the bytes a, CR, LF, b, NUL, c become a, CR, CR, LF, b. Output stops at the
    // NUL, and a CR is added before the LF even though one was already there.
    const auto *end = static_cast<const std::uint8_t *>(std::memchr(data, 0, size));
    const std::size_t length = end ? static_cast<std::size_t>(end - data) : size;
    std::string content;
    content.reserve(length + length / 16);
    for (std::size_t i = 0; i < length; ++i) {
        if (data[i] == '\n')
            content.push_back('\r');
        content.push_back(static_cast<char>(data[i]));
    }
    return replaceWith(path, content);
}

bool MediaLists::writeBinary(const std::filesystem::path &path, const std::uint8_t *data, std::size_t size)
{
    return replaceWith(path, std::string(reinterpret_cast<const char *>(data), size));
}

int MediaLists::readAllMedias(const std::filesystem::path &path, char *entries, int maximum)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    int written = 0;
    for (const IniSection &section : readIni(in)) {
        // Keys are tried from media1 upward, and each section stops at its first gap, so media3
        // without media2 is never read. maximum bounds the total across all sections.
        for (int key = 1; written < maximum; ++key) {
            const auto value = section.values.find(kMediaKeyPrefix + std::to_string(key));
            if (value == section.values.end() || value->second.empty())
                break;
            putSlot(entries + static_cast<std::size_t>(written) * kListEntrySize, section.name + "\\" + value->second);
            ++written;
        }
    }
    return written;
}

std::optional<int> MediaLists::readList(const std::filesystem::path &path, char *lines, int maximum)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    readLine(in, line, kListLineMax); // the opening "<"
    int stored = 0;
    while (stored < maximum && readLine(in, line, kListLineMax)) {
        if (!line.empty() && line[0] == '>')
            break;
        // Empty lines and lines with no "|" at either end are skipped and do not count toward
        // maximum.
        if (line.empty() || (line.front() != '|' && line.back() != '|'))
            continue;
        putSlot(lines + static_cast<std::size_t>(stored) * kListEntrySize, line);
        ++stored;
    }
    return stored;
}

bool MediaLists::saveList(const std::filesystem::path &path, const char *entries, int count)
{
    std::string content = std::string("<") + kLineEnd;
    for (int i = 0; i < count; ++i) {
        const char *slot = entries + static_cast<std::size_t>(i) * kListEntrySize;
        // strnlen bounds the read, so a slot filled to all kListEntrySize bytes without a NUL is
        // written whole and no further.
        content.append(slot, strnlen(slot, kListEntrySize));
        content += kLineEnd;
    }
    // For the two entries "a" and "b", the file is "<", "a" and "b", each followed by CR LF, and
    // then ">" with no line end.
    content += ">";
    return replaceWith(path, content);
}

std::optional<std::string> MediaLists::preImageLine(const std::filesystem::path &path, int number)
{
    if (number < 1 || number >= kPreImageLinesMax)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    for (int index = 0; index <= number; ++index) {
        if (!readLine(in, line, kListLineMax))
            return std::nullopt;
        if (index > 0 && !line.empty() && line[0] == '>')
            return std::nullopt;
    }
    return line;
}

std::string MediaLists::preImageListName(int terminalId)
{
    std::string digits;
    unsigned value = static_cast<unsigned>(terminalId);
    // Digits are prepended, most significant first. The do loop gives id 0 the single digit "0",
    // and id 5 becomes "12".
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + value % 3));
        value /= 3;
    } while (value > 0);
    return files::PreImageListPrefix + digits;
}

} // namespace ks740
