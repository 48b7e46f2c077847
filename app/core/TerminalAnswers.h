#pragma once

#include "core/Settings.h"

#include <QString>

// What answers a terminal's scan or card: the product and card answers plug in here. Every method
// runs on an answer lane (laneIndex names the lane thread, for its own database connections) and
// may take seconds; events of one terminal arrive in order.
class TerminalAnswers
{
public:
    virtual ~TerminalAnswers() = default;

    // Answers a KV740 / KV760-M scan; returns the product description for the log row.
    virtual QString answerKs740Barcode(int laneIndex, int terminalId, const QString &barcode,
                                       const Settings &settings) = 0;
    // Answers a ks710mgr terminal's scan; returns the product description for the log row.
    virtual QString answerDriverBarcode(int laneIndex, int terminal, const QString &barcode,
                                        const Settings &settings) = 0;
    // Answers a card swipe: the TXT variant when ckTxtCard is ticked, else the database variant.
    virtual void answerCard(int laneIndex, int terminalId, const QString &cardCode, const Settings &settings) = 0;
};
