#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Byte conversion for the files installations share with terminals and older
// tools: ini files, language files and TXT tables hold Windows-1252 text.
class Windows1252
{
public:
    // Every byte maps to one character; the five bytes the code page leaves
    // undefined map to the C1 control of the same value, as Windows does.
    static QString decode(QByteArrayView bytes);

    // Characters outside the code page become '?'; *lossless (when given)
    // says whether every character was kept.
    static QByteArray encode(QStringView text, bool *lossless = nullptr);
};
