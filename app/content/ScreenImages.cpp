#include "content/ScreenImages.h"

#include "content/ComposerBackground.h"
#include "core/Ks740Link.h"

namespace {
constexpr int kModelKv740 = 740;
constexpr int kModelKv760M = 760;
} // namespace

ScreenImages::ScreenImages(Ks740Link &ks740, const QString &dataDir, ComposerBackground *composer)
    : m_ks740(ks740), m_images(dataDir), m_composer(composer)
{}

int ScreenImages::send(int terminalId, const QString &path)
{
    // Only a terminal the library still lists gets the picture.
    const int model = m_ks740.modelOf(terminalId);
    if (model != kModelKv740 && model != kModelKv760M)
        return 0;
    return m_ks740.kv_sendimgfromfile(terminalId, path);
}

bool ScreenImages::SendScreenImage(int terminalId, const QString &name)
{
    return sendScreenImageResult(terminalId, name) > 0;
}

int ScreenImages::sendScreenImageResult(int terminalId, const QString &name)
{
    const QString path = m_images.existingFile(name);
    if (path.isEmpty())
        return 0;
    if (m_composer)
        m_composer->set(path, ComposerBackground::Box::edBG);
    return send(terminalId, path);
}

bool ScreenImages::SendAnswerImage(int terminalId, const QString &name)
{
    const QString path = m_images.existingFile(name);
    if (path.isEmpty())
        return false;
    if (m_composer)
        m_composer->set(path, ComposerBackground::Box::edMsgLoad);
    return send(terminalId, path) > 0;
}
