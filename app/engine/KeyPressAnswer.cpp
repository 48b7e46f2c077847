/*
 * Answers a key press on a terminal. Each call turns that terminal's keyboard off and counts the
 * press under the lock. Only the first press since the last re-enable writes a memo line, clears
 * the screen and shows the key text centred, then records how long the message must stay up.
 * reenableKeyboards, called periodically, does nothing while an answer runs, while no press is
 * counted or while the hold has not passed. Otherwise it resets the count and turns back on the
 * last pressed terminal and each nonzero listed id.
 */
#include "engine/KeyPressAnswer.h"

#include "core/ColourCodes.h"
#include "core/Ks740Link.h"
#include "core/Windows1252.h"

#include <algorithm>

#include <chrono>

namespace {
constexpr int kKeyTextY = 80;
constexpr int kScreenCentreX = 160; // KV740 screens are 320 pixels wide
constexpr int kGlyphWidth = 16;     // width of one character of the bitmap font
const char kKeyFont[] = "\\fonts\\wlucid16.bmp";
} // namespace

KeyPressAnswer::KeyPressAnswer(Ks740Link &ks740) : m_ks740(ks740) {}

AnswerSteps KeyPressAnswer::answer(int terminalId, const QString &key, const QString &pressText,
                                   const MemoLine &memoLine)
{
    ++m_answersRunning;
    m_ks740.HabilitaTeclado(terminalId, 0);
    int count = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_keyPressTerminal = terminalId;
        count = ++m_keyPressCount;
    }
    const bool isAnswered = count == 1;
    if (isAnswered) {
        memoLine(m_ks740.ipText(terminalId));
        m_ks740.ClearDisplay(terminalId, ColourCodes::kWhite);
        const QString text = pressText + key;
        // Centres by glyph count: a 5-character text is 80 pixels wide, so x = 160 - 40 = 120. A
        // text wider than 320 pixels gives a negative x.
        const int x = kScreenCentreX - (static_cast<int>(text.size()) * kGlyphWidth) / 2;
        m_ks740.EnviaTexto(terminalId, x, kKeyTextY, Windows1252::encode(text), QByteArray(kKeyFont),
                           ColourCodes::kTeal, ColourCodes::kBlue);
    }
    const auto hold = std::chrono::milliseconds(isAnswered ? kAnswerHoldMs : 0);
    if (isAnswered) {
        const std::lock_guard lock(m_mutex);
        // Taking the later time means a hold already set is never shortened.
        m_heldUntil = std::max(m_heldUntil, std::chrono::steady_clock::now() + hold);
    }
    --m_answersRunning;
    return AnswerSteps{{}, hold};
}

void KeyPressAnswer::reenableKeyboards(const int *ks740Ids, int count)
{
    if (m_answersRunning.load() > 0)
        return;
    int terminal = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (m_keyPressCount < 1 || std::chrono::steady_clock::now() < m_heldUntil)
            return;
        m_keyPressCount = 0;
        terminal = m_keyPressTerminal;
    }
    m_ks740.HabilitaTeclado(terminal, 1);
    for (int i = 0; i < count; ++i)
        if (ks740Ids[i] != 0)
            m_ks740.HabilitaTeclado(ks740Ids[i], 1);
}

int KeyPressAnswer::keyPressCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_keyPressCount;
}
