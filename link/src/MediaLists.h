#pragma once
// The local list files under WorkDir/Temp: the media inventory (all_medias.ini), the playlists
// (medias.conf, presence_sensor.conf, written by kv_savemedias and read back), the pre-image list
// (PREIMG_ + id in base 3) and the text-mode writing of received lists.
// Threads: any; each call opens, reads or writes its file on its own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ks740 {

class MediaLists
{
public:
    // Writes a received body as text: each LF becomes CR LF and the body ends at its first NUL,
    // which the list readers and existing installations rely on. Written to a side file and renamed,
    // so a reader waiting for the file never sees half of it. False when it cannot be written.
    static bool writeTextMode(const std::filesystem::path &path, const std::uint8_t *data, std::size_t size);
    // Writes bytes unchanged, through a side file and a rename.
    static bool writeBinary(const std::filesystem::path &path, const std::uint8_t *data, std::size_t size);

    // all_medias.ini into 256-byte entries "section\value": sections in file order, in each the
    // keys media1, media2, ... up to the first missing or empty one. Returns the entries written.
    static int readAllMedias(const std::filesystem::path &path, char *entries, int maximum);

    // A playlist into 256-byte lines: the first line is skipped, a line starting with ">" ends the
    // list, lines that neither start nor end with "|" are dropped. Nothing when the file cannot be read.
    static std::optional<int> readList(const std::filesystem::path &path, char *lines, int maximum);

    // Writes "<", the first count entries (256-byte slots) and ">", lines ended by CR LF except the last.
    static bool saveList(const std::filesystem::path &path, const char *entries, int count);

    // Line number of a pre-image list (line 0 is its head), when lines 1..number exist and none of
    // them starts with ">".
    static std::optional<std::string> preImageLine(const std::filesystem::path &path, int number);

    // "PREIMG_" + the terminal id in base 3: the local name of a media terminal's pre-image list.
    static std::string preImageListName(int terminalId);
};

} // namespace ks740
