/*
 * Echoes each scanned barcode or card code back to the terminal that read it. The KS740 answers
 * clear the screen to white and write the code in black at one fixed spot; the driver answer
 * passes the barcode to bSendProdPrice. Every answer returns a default-constructed value.
 */
#include "EchoAnswers.h"

#include "core/ColourCodes.h"
#include "core/DriverLink.h"
#include "core/Ks740Link.h"
#include "core/Windows1252.h"

namespace {
// Shared by both KS740 answers, so barcode and card text land in the same place.
const char kFont[] = "\\fonts\\wlucid16.bmp";
constexpr int kTextX = 10;
constexpr int kTextY = 100;
} // namespace

TerminalAnswers::Answer EchoAnswers::answerKs740Barcode(int, int terminalId, const QString &barcode, const Settings &)
{
    m_ks740.ClearDisplay(terminalId, ColourCodes::kWhite);
    m_ks740.EnviaTexto(terminalId, kTextX, kTextY, Windows1252::encode(barcode), QByteArray(kFont), ColourCodes::kBlack,
                       ColourCodes::kWhite);
    return {};
}

TerminalAnswers::Answer EchoAnswers::answerDriverBarcode(int, int terminal, const QString &barcode, const Settings &)
{
    // With no driver link, the barcode gets no reply.
    if (m_driver)
        m_driver->bSendProdPrice(terminal, Windows1252::encode(barcode), QByteArray());
    return {};
}

AnswerSteps EchoAnswers::answerCard(int, int terminalId, const QString &cardCode, const Settings &)
{
    m_ks740.ClearDisplay(terminalId, ColourCodes::kWhite);
    m_ks740.EnviaTexto(terminalId, kTextX, kTextY, Windows1252::encode(cardCode), QByteArray(kFont),
                       ColourCodes::kBlack, ColourCodes::kWhite);
    return {};
}
