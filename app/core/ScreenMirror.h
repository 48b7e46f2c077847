#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

// What each connected terminal shows, kept from the commands Varnel sends it: the terminals cannot
// send a screenshot. Recording keeps a copy of the command (image bytes are shared, not copied) in a
// bounded list since the last full-screen paint, under that terminal's own lock; the picture is
// drawn only when asked for. A terminal's mirror belongs to one connection: a command or a request
// for another connection starts it empty.
//
// Memory per terminal: the last full-screen palette image (768 + width x height bytes, shared with
// the sender's copy) and at most kMaxCommands later commands of about 300 bytes each, so at most
// 131 KB + 19 KB for a KV760-M, 77 KB + 19 KB for a KV740, about 20 KB for a ks710mgr terminal.
//
// Recording and drawing: any thread.
class ScreenMirror
{
public:
    enum class Library { Ks740, Driver };
    static constexpr int kTerminalSlots = 256; // ids of both libraries' tables
    static constexpr int kMaxCommands = 64;    // after the full-screen paint the list starts from

    // VARNEL_SCREEN_MIRROR=off keeps nothing (every mirror black): the answer benchmark's baseline.
    static ScreenMirror &instance();

    // Recording. connection: the terminal's connection number as the command goes.
    void fill(Library library, int terminal, int connection, int colour);
    // A 170-byte text record: position, text, font file, size and colours, little-endian.
    void text(Library library, int terminal, int connection, const QByteArray &record);
    // What EnviaTexto sends: the same record with the size the old text command always writes.
    void oldText(int terminal, int connection, int x, int y, const QByteArray &text, const QByteArray &font,
                 int textColour, int backgroundColour);
    // A full-screen image: 768 palette bytes, one index per pixel.
    void image(Library library, int terminal, int connection, const QByteArray &palette, const QByteArray &pixels);
    // A picture file shown on the whole screen, fitted on white.
    void pictureFile(Library library, int terminal, int connection, const QString &path);
    // A stored picture shown by its number or (KV760-M media) by its name; draw's lookup says
    // which file that is.
    void storedPicture(int terminal, int connection, int number);
    void localMedia(int terminal, int connection, const QByteArray &name);
    // ks710mgr texts: two centred lines on white.
    void textLines(int terminal, int connection, const QByteArray &first, const QByteArray &second);
    // The terminal runs its own advert loop from now: what it draws is not known here.
    void advertLoop(Library library, int terminal, int connection);

    // The file of a stored picture (number as the library counts it, mediaName empty) or of a media
    // name (number -1); empty when not known.
    using PictureLookup = std::function<QString(int number, const QByteArray &mediaName)>;

    // The screen as last painted on that connection, at the terminal's size (one-bit pictures for
    // oneBit); black when nothing was painted on that connection yet. Stored pictures without a
    // known file stay white, as the library paints before showing one.
    QImage draw(Library library, int terminal, int connection, QSize size, bool oneBit,
                const PictureLookup &pictures = {}) const;
    // Bytes held for the terminal (its commands and their copies); for the memory figure.
    std::size_t bytesHeld(Library library, int terminal) const;
    // Drops every terminal's mirror (tests).
    void clear();

private:
    enum class Kind { Fill, Text, Image, PictureFile, StoredPicture, LocalMedia, TextLines };
    struct Command
    {
        Kind kind = Kind::Fill;
        int number = 0; // colour or picture number
        QByteArray first;
        QByteArray second;
        QString path;
    };
    struct Terminal
    {
        mutable std::mutex mutex;
        int connection = 0;
        std::vector<Command> commands;
        QDateTime advertsSince; // null while Varnel's own paint is on the screen
    };

    Terminal *slot(Library library, int terminal);
    const Terminal *slot(Library library, int terminal) const;
    void keep(Library library, int terminal, int connection, Command command, bool coversScreen);

    const bool m_isOn = qEnvironmentVariable("VARNEL_SCREEN_MIRROR") != QLatin1String("off");
    std::array<std::array<Terminal, kTerminalSlots>, 2> m_terminals;
};
