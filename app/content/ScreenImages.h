#pragma once

#include "content/ImagesFolder.h"
#include "content/PictureCache.h"

#include <QString>

class ComposerBackground;
class Ks740Link;

// Full-screen pictures of the Images folder on KS740 terminals. The library fits the picture to the
// terminal's screen (centred on white, aspect kept) and reduces it to its palette; this adds the
// folder, the check that the terminal is still connected and the composer's background. Each picture
// is converted once per file version and screen size (PictureCache), then sent as palette bytes.
//
// Any thread (the answer lanes and the GUI thread).
class ScreenImages
{
public:
    ScreenImages(Ks740Link &ks740, const QString &dataDir, ComposerBackground *composer,
                 qint64 cacheBytes = PictureCache::kDefaultMaxBytes);

    // Sends Images/<name> and makes it the composer's background (box edBG). False when the name
    // is not a bare file name, the terminal is gone or the picture could not be sent.
    bool SendScreenImage(int terminalId, const QString &name);
    // The same, with the library's send result (bytes sent, 0, -1, -2) for callers that report it.
    int sendScreenImageResult(int terminalId, const QString &name);
    // The answers' variant: the path goes to the box edMsgLoad, a missing file sends nothing,
    // and a failure is only the result.
    bool SendAnswerImage(int terminalId, const QString &name);

    const ImagesFolder &images() const { return m_images; }
    PictureCache &pictures() { return m_pictures; }

private:
    int send(int terminalId, const QString &path);

    Ks740Link &m_ks740;
    ImagesFolder m_images;
    ComposerBackground *m_composer;
    PictureCache m_pictures;
};
