#pragma once

#include "core/AnswerSteps.h"
#include "core/Settings.h"

#include <QString>

// What answers a terminal's scan or card: the product and card answers plug in here. Each call runs
// the lookup and sends the first screen at once on an answer worker (workerIndex names it, for its
// own database connections) and returns what is left: later sends with their waits, and the hold
// before the terminal's next answer. Events of one terminal arrive in order.
class TerminalAnswers
{
public:
    struct Answer
    {
        QString description; // the product description for the log row
        AnswerSteps steps;
    };

    virtual ~TerminalAnswers() = default;

    // Answers a KV740 / KV760-M scan.
    virtual Answer answerKs740Barcode(int workerIndex, int terminalId, const QString &barcode,
                                      const Settings &settings) = 0;
    // Answers a ks710mgr terminal's scan.
    virtual Answer answerDriverBarcode(int workerIndex, int terminal, const QString &barcode,
                                       const Settings &settings) = 0;
    // Answers a card swipe: the TXT variant when ckTxtCard is ticked, else the database variant.
    virtual AnswerSteps answerCard(int workerIndex, int terminalId, const QString &cardCode,
                                   const Settings &settings) = 0;
    // Looks a scan up without answering it (a newer scan of its terminal replaced it), for its log
    // row: the product description, empty when not found or the lookup failed.
    virtual QString describeBarcode(int workerIndex, const QString &barcode, const Settings &settings)
    {
        Q_UNUSED(workerIndex);
        Q_UNUSED(barcode);
        Q_UNUSED(settings);
        return {};
    }
};
