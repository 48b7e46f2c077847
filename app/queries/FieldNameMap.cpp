/*
 * Reads and writes the product query's column names as the keys of one INI section. Both
 * directions go through a single table that pairs each key with its member.
 */
#include "queries/FieldNameMap.h"

#include "core/IniFile.h"

#include <array>
#include <utility>

namespace {

// Works for a const or a mutable map, since decltype gives const QString* or QString* pointers.
// write therefore stores the members that read assigns, in the same order.
template <typename Map>
auto entries(Map &map)
{
    return std::array<std::pair<const char *, decltype(&map.IDBarcode)>, 16>{{
        {"IDBarcode", &map.IDBarcode},
        {"IDDesc", &map.IDDesc},
        {"IDPreco", &map.IDPreco},
        {"IDPosXProd", &map.IDPosXProd},
        {"IDPosYProd", &map.IDPosYProd},
        {"IDCorProd", &map.IDCorProd},
        {"IDPosXPreco", &map.IDPosXPreco},
        {"IDPosYPreco", &map.IDPosYPreco},
        {"IDCorPreco", &map.IDCorPreco},
        {"IDBG", &map.IDBG},
        {"IDImage1", &map.IDImage1},
        {"IDImage2", &map.IDImage2},
        {"IDPreImg", &map.IDPreImg},
        {"IDFont", &map.IDFont},
        {"IDFontSize", &map.IDFontSize},
        {"IDLocalMedia", &map.IDLocalMedia},
    }};
}

} // namespace

FieldNameMap FieldNameMap::read(const QString &path, QString *error)
{
    FieldNameMap map;
    IniFile ini;
    // A file that cannot be loaded gives all the defaults, with the reason in *error.
    if (!ini.load(path, error))
        return map;
    const QString section = QLatin1String(kSection);
    for (const auto &[key, field] : entries(map))
        *field = ini.value(section, QLatin1String(key), *field);
    return map;
}

bool FieldNameMap::write(const QString &path, QString *error) const
{
    IniFile ini;
    // Loading first keeps the file's other sections and lines, and a failed load writes nothing.
    if (!ini.load(path, error))
        return false;
    const QString section = QLatin1String(kSection);
    for (const auto &[key, field] : entries(*this))
        ini.setValue(section, QLatin1String(key), *field);
    return ini.save(path, error);
}
