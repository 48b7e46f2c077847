#pragma once

#include "core/IniFile.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

// The interface texts of one language: the message table `stlang` (texts of
// message boxes, status and log lines, hints, selection labels) and the
// captions of the windows, each with an English text built in for a missing
// file or key. Language files are ini files in Windows-1252; sections and keys
// match without regard to case and surrounding blanks, and a value found in
// the file is used unchanged.
//
// Filled and read on the GUI thread; other threads copy the texts they need.
class LanguageTable
{
public:
    static constexpr int kMessageSlots = 61;

    // Slots of the message table, named after their keys. Slots not listed
    // are shown by no screen and stay empty. Campo fills two slots: the field
    // hint and the hint of the run button of the SELECT builder.
    enum class MessageSlot : int {
        chooseterminal = 0,
        chooseaterminal = 1,
        serverstarfail = 2,
        serverstartok = 3,
        noimg = 4,
        atualizaok = 5,
        arqexistente = 6,
        valorcod = 8,
        nullvar = 9,
        preenchecor = 10,
        bdatualiza = 12,
        acao = 13,
        acaoprod = 14,
        exportexcel = 15,
        press = 16,
        initexcel = 18,
        transferror = 19,
        confdel = 20,
        nocasd = 21,
        NotProd = 22,
        Found = 23,
        notmeet = 24,
        notcard = 25,
        aliasnotfound = 28,
        incorreto = 29,
        FAILBD = 30,
        FAILA1 = 33,
        FAILB1 = 34,
        nottabletxt = 36,
        nottable = 37,
        fieldsql = 38,
        AtualAlias = 40,
        ChooseAlias = 41,
        ListTabela = 42,
        IdentCampo = 43,
        Campo = 44,
        GeraSelect = 45,
        CampoRun = 46,
        Orvalo = 47,
        KV740 = 48,
        KV760 = 49,
        KV760M = 50,
        KV750 = 51,
        NSelect = 53,
        selectcampo = 54,
        preencheid = 55,
        selectid = 56,
        confalias = 57,
        empty = 58,
        filesize = 60,
    };

    struct MessageKey
    {
        MessageSlot slot;
        QString section;
        QString key;
        QString englishDefault;
    };

    // One caption read by ApplyLanguage: the key, its English text and the
    // controls it is set on ("window.control" for other windows than the main
    // window, "grid:column" for grid titles and combo items). A key whose
    // controls carry different English texts has one entry per text. Where
    // a text is followed by a fixed suffix (" 1", " 2", "1", "2"), the window
    // adds the suffix.
    struct CaptionKey
    {
        QString section;
        QString key;
        QString englishDefault;
        QStringList controls;
    };

    enum class MenuEntry { Portuguese1, English1, Spanish1 };

    static const std::vector<MessageKey> &messageKeys();
    static const std::vector<CaptionKey> &captionKeys();

    // The Language menu entry a language file name checks; none for any
    // other name, which is still used as the language file.
    static std::optional<MenuEntry> menuEntryFor(const QString &fileName);

    LanguageTable();

    // Fills the message table from the file; a missing file or key gives the
    // English text. Returns a line naming the file when it is missing, cannot
    // be read or is not text (the table then holds the English texts).
    QString LoadMessages(const QString &filePath);

    // Reads the captions of the file; a missing file or key gives the English
    // text. Same error rule as LoadMessages.
    QString ApplyLanguage(const QString &filePath);

    QString message(MessageSlot slot) const;
    QString message(int slot) const;
    // The whole table, slot by slot.
    const std::array<QString, kMessageSlots> &stlang() const { return m_messages; }

    // The caption of a control, or an empty text for an unknown control.
    QString captionFor(const QString &control) const;
    // A caption key's text, with the given English text when it is missing.
    QString caption(const QString &section, const QString &key, const QString &englishDefault) const;

private:
    std::array<QString, kMessageSlots> m_messages;
    IniFile m_captions;
};
