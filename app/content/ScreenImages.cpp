/*
 * Sends pictures from the Images folder to a KS740 terminal. The name is resolved through
 * ImagesFolder and optionally shown as the composer's background. The picture is then converted
 * through PictureCache with the library's own conversion and sent with kv_sendimage.
 */
#include "content/ScreenImages.h"

#include "content/ComposerBackground.h"
#include "core/Ks740Link.h"

ScreenImages::ScreenImages(Ks740Link &ks740, const QString &dataDir, ComposerBackground *composer, qint64 cacheBytes)
    : m_ks740(ks740), m_images(dataDir), m_composer(composer), m_pictures(cacheBytes)
{}

int ScreenImages::send(int terminalId, const QString &path)
{
    // Only a terminal the library still lists gets the picture.
    const Ks740Model model = Ks740Link::modelFromCode(m_ks740.modelOf(terminalId));
    // A model of Other returns 0 before any conversion or cache entry.
    if (model == Ks740Model::Other)
        return 0;
    const auto picture = m_pictures.get(
        path, Ks740Link::screenSize(model), [this](const QString &file, QSize screen, PictureCache::Picture *out) {
            return m_ks740.convertPictureFile(file, screen, &out->palette, &out->pixels);
        });
    if (!picture)
        return 0;
    // The library's result is passed through unchanged, 0 and negative values included.
    return m_ks740.kv_sendimage(terminalId, picture->palette, picture->pixels);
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
    // The composer background is set before the send, so it changes even when the send then fails.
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
