// Answer pictures are converted once per file version and screen: the real library converts and
// sends them to raw-socket terminals; the cache's own bound is checked with small stand-in pictures.
#include "EngineWithTerminals.h"
#include "TestPeer.h"
#include "WaitUntil.h"

#include "content/PictureCache.h"
#include "content/ScreenImages.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Command number of the image packet; sendAndReceive skips every other packet until one with this
// command arrives.
constexpr int kImage = 37;

class AnswerPictures : public ::testing::Test, protected testsupport::EngineWithTerminals
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(createEngine(2, false, &error)) << qPrintable(error);
        ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
        // drawPicture saves into this Images folder, and SendAnswerImage is given names relative
        // to it.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("Images")));
    }
    void TearDown() override { stopAll(); }

    void drawPicture(const QString &name, QColor colour, QSize size = QSize(200, 150))
    {
        // The default 200x150 matches neither screen checked below (320x240 and 480x272), so every
        // send goes through a real conversion to the terminal's size.
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(colour);
        ASSERT_TRUE(picture.save(m_dir.filePath(QStringLiteral("Images/") + name)));
    }

    // A terminal of that model and its id.
    int connect(testpeer::TestPeer &peer, int model)
    {
        const std::uint32_t ident = testpeer::identWord(model);
        // Returns 0 when the socket connection or the identification fails.
        if (!peer.connect(m_port) || !peer.identify(ident))
            return 0;
        int id = 0;
        // Polls ids 1 to 254 until the library reports the ident the terminal sent; the loop
        // counter is the captured id, so a match is left in it.
        testsupport::waitUntil([&] {
            for (id = 1; id <= 254; ++id)
                if (m_ks740.kv_getident(id) == ident)
                    return true;
            return false;
        });
        return id;
    }

    // Sends Images/name as an answer picture and returns the image packet's payload the terminal got.
    std::vector<std::uint8_t> sendAndReceive(testpeer::TestPeer &peer, int id, const QString &name)
    {
        EXPECT_TRUE(m_engine->screenImages().SendAnswerImage(id, name));
        // Each receive waits up to 3 s; non-image packets are skipped, and an empty payload comes
        // back once no packet arrives in time.
        for (auto packet = peer.receive(3000); packet; packet = peer.receive(3000))
            if (packet->command == kImage)
                return packet->payload;
        return {};
    }

    PictureCache &cache() { return m_engine->screenImages().pictures(); }
};

TEST_F(AnswerPictures, TheSecondAnswerWithAPictureConvertsNothingAndSendsTheSameBytes)
{
    drawPicture(QStringLiteral("product.png"), Qt::darkGreen);
    testpeer::TestPeer terminal;
    const int id = connect(terminal, 740);
    ASSERT_GT(id, 0);
    const auto first = sendAndReceive(terminal, id, QStringLiteral("product.png"));
    // The conversions done so far; the second send must add none.
    const std::uint64_t converted = cache().misses();
    const auto second = sendAndReceive(terminal, id, QStringLiteral("product.png"));
    EXPECT_EQ(cache().misses(), converted);
    // Exactly one hit: the second send.
    EXPECT_EQ(cache().hits(), 1u);
    // 768 palette bytes plus one index per pixel of the KV740's 320x240 screen: 768 + 76,800 =
    // 77,568.
    EXPECT_EQ(first.size(), 768u + 320 * 240);
    EXPECT_EQ(second, first);
}

TEST_F(AnswerPictures, AReplacedFileIsConvertedAnewAndSIGHUPDropsEveryPicture)
{
    drawPicture(QStringLiteral("product.png"), Qt::darkGreen);
    testpeer::TestPeer terminal;
    const int id = connect(terminal, 740);
    ASSERT_GT(id, 0);
    const auto green = sendAndReceive(terminal, id, QStringLiteral("product.png"));
    // The replaced file differs in colour and size, and the next send must convert it again,
    // making the second miss.
    drawPicture(QStringLiteral("product.png"), Qt::red, QSize(210, 150));
    const auto red = sendAndReceive(terminal, id, QStringLiteral("product.png"));
    EXPECT_EQ(cache().misses(), 2u);
    EXPECT_NE(red, green) << "the terminal gets the new picture";
    // Only one picture's bytes (77,568) remain, so the green version's entry left when the red one
    // took its place.
    EXPECT_EQ(cache().bytes(), 768 + 320 * 240) << "the old version went with it";

    // Reloading empties the cache: the next send is a third miss yet yields the same bytes as
    // before.
    m_engine->reloadConfiguration(); // what SIGHUP runs
    EXPECT_EQ(cache().bytes(), 0);
    EXPECT_EQ(sendAndReceive(terminal, id, QStringLiteral("product.png")), red);
    EXPECT_EQ(cache().misses(), 3u);
}

TEST_F(AnswerPictures, AKv740AndAKv760MGetTheirOwnBytesForTheSameFile)
{
    drawPicture(QStringLiteral("advert.png"), Qt::blue);
    testpeer::TestPeer kv740, kv760;
    const int id740 = connect(kv740, 740);
    const int id760 = connect(kv760, 760);
    ASSERT_GT(id740, 0);
    ASSERT_GT(id760, 0);
    EXPECT_EQ(sendAndReceive(kv740, id740, QStringLiteral("advert.png")).size(), 768u + 320 * 240);
    // The KV760-M's 480x272 screen: 768 + 130,560 = 131,328 bytes; the repeat on the same screen
    // is a hit, leaving one miss per screen.
    EXPECT_EQ(sendAndReceive(kv760, id760, QStringLiteral("advert.png")).size(), 768u + 480 * 272);
    EXPECT_EQ(sendAndReceive(kv760, id760, QStringLiteral("advert.png")).size(), 768u + 480 * 272);
    EXPECT_EQ(cache().misses(), 2u);
}

// More pictures than fit: the bound holds, the least recently used go, the one in use stays.
TEST(PictureCacheBound, HoldsWithMorePicturesThanFit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr qint64 kPictureBytes = 768 + 1000;
    PictureCache cache(3 * kPictureBytes + 10);
    int conversions = 0;
    // Counts its calls and fills fixed bytes, whatever the path and size.
    const auto convert = [&](const QString &, QSize, PictureCache::Picture *picture) {
        ++conversions;
        picture->palette = QByteArray(768, 'p');
        picture->pixels = QByteArray(1000, 'x');
        return true;
    };
    const QSize screen(100, 10);
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        paths << dir.filePath(QStringLiteral("p%1.bmp").arg(i));
        QFile file(paths.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Ten files of 10 to 19 bytes.
        file.write(QByteArray(10 + i, 'b'));
    }
    for (int round = 0; round < 3; ++round) {
        for (const QString &path : paths) {
            // Fetching the first path before every other keeps it the most recently used, so each
            // eviction must pick another picture.
            ASSERT_TRUE(cache.get(paths.first(), screen, convert)); // in use all along
            ASSERT_TRUE(cache.get(path, screen, convert));
            EXPECT_LE(cache.bytes(), cache.maxBytes());
        }
    }
    const int before = conversions;
    // No conversion: the first picture was never evicted.
    EXPECT_TRUE(cache.get(paths.first(), screen, convert));
    EXPECT_EQ(conversions, before) << "the picture used most stayed";
    EXPECT_FALSE(cache.get(dir.filePath(QStringLiteral("missing.bmp")), screen, convert));
    // A zero bound evicts everything.
    cache.setMaxBytes(0);
    EXPECT_EQ(cache.bytes(), 0);
}

} // namespace
