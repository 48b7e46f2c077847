#pragma once

#include "TerminalAnswers.h"

class DriverLink;
class Ks740Link;

// The answer used when no product source is plugged in: the terminal shows the barcode it read,
// so wiring and the event path can be checked end to end.
class EchoAnswers final : public TerminalAnswers
{
public:
    EchoAnswers(Ks740Link &ks740, DriverLink *driver) : m_ks740(ks740), m_driver(driver) {}

    QString answerKs740Barcode(int laneIndex, int terminalId, const QString &barcode, const Settings &settings) override;
    QString answerDriverBarcode(int laneIndex, int terminal, const QString &barcode, const Settings &settings) override;
    void answerCard(int laneIndex, int terminalId, const QString &cardCode, const Settings &settings) override;

private:
    Ks740Link &m_ks740;
    DriverLink *m_driver;
};
