#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

class QFontMetrics;

// The answer picture of a ks710mgr terminal with a graphic display: 128 x 64, white, the
// description in up to three centred lines above the price text.
class DriverAnswerPicture
{
public:
    static constexpr int kWidth = 128; // the graphic display, in pixels
    static constexpr int kHeight = 64;
    static constexpr int kFirstCentreY = 25; // vertical centre of the first line with one line
    static constexpr int kLineGap = 6;       // shared out between the lines

    // Up to three lines: all of it when it fits; else line 1 is the longest prefix that fits,
    // trying from two characters short downwards, line 2 the longest prefix of the rest that fits,
    // line 3 what is left (drawn as it is).
    static QStringList splitDescription(const QString &description, const QFontMetrics &metrics);

    static QImage draw(const QString &description, const QString &priceText);
    // One centred text, as the not-found picture; split as a description when it is too wide.
    static QImage drawText(const QString &text);
};
