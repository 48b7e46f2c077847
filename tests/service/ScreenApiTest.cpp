// GET terminals/{library}/{id}/screen.png: the mirror of what Varnel painted, served as a PNG.
#include "ServiceFixture.h"

#include "core/ScreenMirror.h"

#include <QImage>

#include <cmath>

namespace {

// Mean squared difference per channel of two same-size pictures, as a PSNR in dB.
double psnr(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.isNull() || x.size() != y.size())
        return 0;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            const int dr = qRed(p) - qRed(q), dg = qGreen(p) - qGreen(q), db = qBlue(p) - qBlue(q);
            sum += dr * dr + dg * dg + db * db;
        }
    const double mse = sum / (3.0 * x.width() * x.height());
    return mse == 0 ? 1000 : 10 * std::log10(255.0 * 255.0 / mse);
}

bool isBlack(const QImage &image)
{
    for (int row = 0; row < image.height(); ++row)
        for (int col = 0; col < image.width(); ++col)
            if (image.pixel(col, row) != qRgb(0, 0, 0))
                return false;
    return !image.isNull();
}

class ScreenApi : public ServiceFixture
{
protected:
    QImage screenPng(const QString &query = {})
    {
        const HttpReply reply = get(QStringLiteral("/api/v1/terminals/ks740/1/screen.png") + query);
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        EXPECT_EQ(reply.contentType, "image/png");
        return QImage::fromData(reply.body, "PNG");
    }
};

TEST_F(ScreenApi, ServesWhatTheTerminalShowsUntilItLeaves)
{
    ScreenMirror::instance().clear();
    startService();
    kvsim::Simulator &terminal = startTerminals(1, 740);
    ASSERT_EQ(request("POST", "/api/v1/terminals/ks740/1/message", R"({"lines":["Bom dia","Caixa 3"]})").status, 202);
    // The message goes on a job: wait until the mirror and the terminal's own screen agree.
    QImage mirror;
    EXPECT_TRUE(pumpUntil([&] {
        mirror = screenPng();
        return psnr(mirror, terminal.screen(1)) >= 35 && !isBlack(mirror);
    })) << psnr(mirror, terminal.screen(1));
    EXPECT_EQ(mirror.size(), QSize(320, 240));
    EXPECT_EQ(screenPng(QStringLiteral("?size=thumb")).size(), QSize(160, 120));
    EXPECT_EQ(get(QStringLiteral("/api/v1/terminals/ks740/1/screen.png?size=huge")).status, 400);
    EXPECT_EQ(get(QStringLiteral("/api/v1/terminals/ks740/2/screen.png")).status, 404);
    EXPECT_EQ(request("POST", "/api/v1/terminals/ks740/1/screen.png").status, 405);

    // Gone: 404. The next terminal on the id starts with an empty (black) mirror.
    terminal.stop();
    m_terminals.clear();
    EXPECT_TRUE(pumpUntil([&] { return get(QStringLiteral("/api/v1/terminals/ks740/1/screen.png")).status == 404; }));
    startTerminals(1, 740);
    const QImage fresh = screenPng();
    EXPECT_EQ(fresh.size(), QSize(320, 240));
    EXPECT_TRUE(isBlack(fresh));
}

} // namespace
