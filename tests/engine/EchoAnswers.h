#pragma once

#include "core/TerminalAnswers.h"

class DriverLink;
class Ks740Link;

// A test answer: the terminal shows the barcode or card it read, so the event path from terminal to
// answer and back can be checked without any product source.
class EchoAnswers final : public TerminalAnswers
{
public:
    EchoAnswers(Ks740Link &ks740, DriverLink *driver) : m_ks740(ks740), m_driver(driver) {}

    Answer answerKs740Barcode(int workerIndex, int terminalId, const QString &barcode,
                              const Settings &settings) override;
    Answer answerDriverBarcode(int workerIndex, int terminal, const QString &barcode,
                               const Settings &settings) override;
    AnswerSteps answerCard(int workerIndex, int terminalId, const QString &cardCode, const Settings &settings) override;

private:
    Ks740Link &m_ks740;
    DriverLink *m_driver;
};
