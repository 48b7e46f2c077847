#pragma once

#include "core/AnswerSteps.h"
#include "core/LanguageTable.h"
#include "core/Settings.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class DataSourceRegistry;
class Ks740Link;
class ScreenImages;
class TxtTable;

// The answer to a card swiped on a KS740 terminal: the holder's picture (or a stored pre-image),
// name and bonus, or the not-registered screen. The TXT variant reads the card table of the "BD"
// folder, the database variant the card table of the general database (card code bound, table
// and column names quoted).
//
// answer(): the answer workers. setLanguage(), setSettleMs(): before answers run, or any thread.
class CardAnswers
{
public:
    using LogSink = std::function<void(const QString &line)>;

    static constexpr char kPurpose[] = "general";
    static constexpr char kNotRegisteredImage[] = "errocartao1.bmp";

    CardAnswers(Ks740Link &ks740, DataSourceRegistry &registry, const TxtTable &cards, ScreenImages &screens,
                LogSink log);

    void setLanguage(std::shared_ptr<const LanguageTable> language);
    // Time the database variant's screen stays before the terminal's next answer.
    void setSettleMs(int milliseconds) { m_settleMs = milliseconds; }

    // The TXT variant when ckTxtCard is ticked, else the database variant; returns the hold.
    AnswerSteps answer(int terminalId, const QString &cardCode, const Settings &settings);
    AnswerSteps answerFromTable(int terminalId, const QString &cardCode, const Settings &settings);
    void answerFromTxt(int terminalId, const QString &cardCode);

private:
    QString message(LanguageTable::MessageSlot slot) const;
    void sendText(int terminalId, int x, int y, const QString &text, const char *font, int colour, int background);
    void notice(const QString &line) const;

    Ks740Link &m_ks740;
    DataSourceRegistry &m_registry;
    const TxtTable &m_cards;
    ScreenImages &m_screens;
    const LogSink m_log;
    mutable std::mutex m_mutex;
    std::shared_ptr<const LanguageTable> m_language;
    std::atomic<int> m_settleMs{1000};
};
