/*
 * Answers product scans and card swipes on terminal screens. A KS740 barcode goes through the full
 * lookup and is painted for its model: KV740 text and images, KV760-M text records, or a fixed
 * not-found or failure screen. A ks710mgr barcode goes through the short lookup and gets either
 * driver text calls or a picture file handed to the driver. Each answer sends its first screen
 * directly and returns any delayed send, such as an advert image, as an AnswerStep with its wait,
 * plus a hold time taken from the current Timings. The language table and timings are read under
 * m_mutex, and each worker writes only its own picture file in the folder made at construction.
 */
#include "queries/ProductAnswers.h"

#include "content/ScreenImages.h"
#include "core/ColourCodes.h"
#include "core/DriverLink.h"
#include "core/Ks740Link.h"
#include "core/SettingsKeys.h"
#include "core/Windows1252.h"
#include "queries/CardAnswers.h"
#include "queries/DriverAnswerPicture.h"
#include "queries/ProductLookup.h"
#include "queries/TextRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace {

// Font paths are passed as bytes to EnviaTexto; the KV740 answer font and the not-found font are
// written with different letter case and are used exactly as written.
const char kKv740Font[] = "\\fonts\\Wlucid16.bmp";
const char kNotFoundFont[] = "\\fonts\\wlucid16.bmp";
const char kFailureFont[] = "\\fonts\\wlucid12.bmp";
const char kKv760NotFoundFont[] = "swz721m.ttf";

// Layout of a KV740 answer (320 pixels wide, 16-pixel characters).
constexpr int kKv740CentreX = 160;
constexpr int kKv740CharWidth = 16;
constexpr int kDefaultDescriptionX = 10;
constexpr int kDefaultDescriptionY = 50;
constexpr int kDefaultPriceX = 10;
constexpr int kDefaultPriceY = 150;
constexpr int kNotFoundY = 80;
constexpr int kFailureX = 15;
constexpr int kFailureY1 = 80;
constexpr int kFailureY2 = 105;
// KV760-M not-found screen: two centred lines in a TrueType font.
constexpr int kCentred = 65535;
constexpr int kKv760NotFoundY1 = 34;
constexpr int kKv760NotFoundY2 = 136;
constexpr int kKv760NotFoundSize = 40;

// ks710mgr answers.
constexpr int kDriverTextChars = 20;     // a text display's line
constexpr int kDriverTextMax = 100;      // the longest text ks710mgr takes
constexpr int kDriverDefaultSeconds = 4; // display time when the Default page gives none
// Seconds the two failure lines stay on a ks710mgr display, passed to bSendDisplayMsg.
constexpr int kDriverFailureSeconds = 3;

// Shown on a ks710mgr text display in place of an empty product description.
const QString kConnectionProblem = QStringLiteral("Problema de conexão!");

// Half the text's pixel width is taken from the centre, with integer division: "ABC" gives 160 -
// 3*16/2 = 136; 25 characters give 160 - 200 = -40, which is clamped to 0.
int centredX(const QString &text)
{
    // A text wider than the screen starts at its left edge rather than wrapping to a huge x.
    return std::max(0, kKv740CentreX - static_cast<int>(text.size()) * kKv740CharWidth / 2);
}

// Cuts to kDriverTextMax characters before encoding, so the limit counts characters, not encoded
// bytes.
QByteArray driverText(const QString &text) { return Windows1252::encode(text.left(kDriverTextMax)); }

// A negative timing becomes zero, so a wrong setting gives no wait rather than a negative
// duration.
std::chrono::milliseconds ms(int milliseconds) { return std::chrono::milliseconds(std::max(0, milliseconds)); }

// The answer pictures live only until the driver has read them: the runtime folder is memory-backed
// (the service unit sets one), so writing them costs no disk. Without one, the temporary folder.
QString driverPictureTemplate()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Falls back when the variable is unset or names something that is not a directory.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::tempPath();
    // QTemporaryDir replaces the trailing XXXXXX with random characters, so each object gets its
    // own folder.
    return QDir(folder).filePath(QStringLiteral("varnel-answers-XXXXXX"));
}

} // namespace

// m_language starts as a default table, so message() has something to read before setLanguage is
// called.
ProductAnswers::ProductAnswers(Parts parts)
    : m_parts(std::move(parts)), m_language(std::make_shared<LanguageTable>()),
      m_driverPictureFolder(driverPictureTemplate())
{
    // The template is built again for the log line because a folder that failed to be made has no
    // path to report.
    if (!m_driverPictureFolder.isValid())
        notice(QStringLiteral("The folder for answer pictures %1 could not be made: %2")
                   .arg(driverPictureTemplate(), m_driverPictureFolder.errorString()));
}

void ProductAnswers::setLanguage(std::shared_ptr<const LanguageTable> language)
{
    // The card answers get the table outside the lock; the mutex guards only m_language, which
    // message() reads under that same lock.
    m_parts.cards.setLanguage(language);
    const std::lock_guard lock(m_mutex);
    m_language = std::move(language);
}

void ProductAnswers::setTimings(const Timings &timings)
{
    const std::lock_guard lock(m_mutex);
    m_timings = timings;
}

// Returns a copy, so a caller sees all four timings from one moment even if setTimings runs
// meanwhile.
ProductAnswers::Timings ProductAnswers::timings() const
{
    const std::lock_guard lock(m_mutex);
    return m_timings;
}

QString ProductAnswers::message(LanguageTable::MessageSlot slot) const
{
    const std::lock_guard lock(m_mutex);
    return m_language->message(slot);
}

// Drops empty lines and does nothing when no log sink was given.
void ProductAnswers::notice(const QString &line) const
{
    if (m_parts.log && !line.isEmpty())
        m_parts.log(line);
}

// Colour names become codes through ColourCodes; the font is always the KV740 one.
void ProductAnswers::sendText(int terminalId, int x, int y, const QString &text, const QString &colour,
                              const QString &background)
{
    m_parts.ks740.EnviaTexto(terminalId, x, y, Windows1252::encode(text), QByteArray(kKv740Font),
                             ColourCodes::colourCode(colour), ColourCodes::colourCode(background));
}

// Two fixed lines, FAILA1 at y 80 and FAILB1 at y 105, black on white in the smaller font.
void ProductAnswers::sendFailure(int terminalId)
{
    const QByteArray font(kFailureFont);
    m_parts.ks740.EnviaTexto(terminalId, kFailureX, kFailureY1,
                             Windows1252::encode(message(LanguageTable::MessageSlot::FAILA1)), font,
                             ColourCodes::kBlack, ColourCodes::kWhite);
    m_parts.ks740.EnviaTexto(terminalId, kFailureX, kFailureY2,
                             Windows1252::encode(message(LanguageTable::MessageSlot::FAILB1)), font,
                             ColourCodes::kBlack, ColourCodes::kWhite);
}

// The model is read before the lookup runs. For the Other model the lookup still runs, so the
// description is returned without painting anything.
TerminalAnswers::Answer ProductAnswers::answerKs740Barcode(int, int terminalId, const QString &barcode,
                                                           const Settings &settings)
{
    const Ks740Model model = Ks740Link::modelFromCode(m_parts.ks740.modelOf(terminalId));
    const ProductLookupResult result = m_parts.lookup.fullLookup(barcode, settings);
    if (model == Ks740Model::Other)
        return {result.record.description, {}}; // gone, or a model this answer does not paint
    const bool isKv740 = model == Ks740Model::Kv740;
    if (result.outcome == ProductLookupResult::Outcome::Failed) {
        // The failure screen stays: painting an empty product over it would hide it at once. A source
        // that went away has said so once; each failed scan does not repeat it.
        if (!result.isSourceAway)
            notice(result.error);
        sendFailure(terminalId);
        return {};
    }
    // Not found paints the model's own screen and returns no description.
    if (!result.isFound()) {
        if (isKv740)
            notFoundKv740(terminalId, settings);
        else
            notFoundKv760(terminalId);
        return {};
    }

    // Works on a copy, so filling defaults does not change the lookup result. A zero coordinate
    // counts as unset, so a position of exactly 0 becomes 10, 50 or 150.
    ProductRecord record = result.record;
    if (record.descriptionX == 0)
        record.descriptionX = kDefaultDescriptionX;
    if (record.descriptionY == 0)
        record.descriptionY = kDefaultDescriptionY;
    if (record.priceX == 0)
        record.priceX = kDefaultPriceX;
    if (record.priceY == 0)
        record.priceY = kDefaultPriceY;
    if (record.descriptionColour.isEmpty())
        record.descriptionColour = QStringLiteral("blue");
    if (record.priceColour.isEmpty())
        record.priceColour = QStringLiteral("blue");
    if (record.backgroundColour.isEmpty())
        record.backgroundColour = QStringLiteral("white");
    // Centring overrides every x, including x values the product row set.
    if (settings.txtCenter) {
        record.descriptionX = centredX(record.description);
        record.priceX = centredX(record.price); // measured without the currency
    }
    if (isKv740)
        return {record.description, answerKv740(terminalId, record, settings)};
    answerKv760(terminalId, record, settings);
    return {record.description, {}};
}

// The record is taken by value because the Default page images below replace the product's own
// images.
AnswerSteps ProductAnswers::answerKv740(int terminalId, ProductRecord record, const Settings &settings)
{
    Ks740Link &ks740 = m_parts.ks740;
    const ImagesFolder &images = m_parts.screens.images();
    if (!settings.DfImg740.isEmpty())
        record.image1 = settings.DfImg740;
    if (!settings.DfAdv740.isEmpty())
        record.image2 = settings.DfAdv740;
    // -1 means no pre-image. A typed negative number also shows none, because only values >= 0 are
    // loaded.
    int preImage = -1;
    if (!record.preImage.trimmed().isEmpty()) {
        bool isNumber = false;
        preImage = record.preImage.trimmed().toInt(&isNumber);
        if (!isNumber) {
            notice(QStringLiteral("Product %1: pre-image \"%2\" is not a number; no pre-image is shown")
                       .arg(record.barcode, record.preImage));
            preImage = -1;
        }
    }

    const int white = ColourCodes::kWhite;
    // The background is chosen in order. With no image1, the pre-image or a white clear is used,
    // whatever NotBG says. An image1 on disk is sent. An image1 missing on disk falls back to the
    // pre-image, then to a white clear unless NotBG is set.
    if (record.image1.isEmpty()) {
        if (preImage >= 0)
            ks740.loadPreImage(terminalId, preImage);
        else
            ks740.ClearDisplay(terminalId, white);
    } else if (!images.existingFile(record.image1).isEmpty()) {
        m_parts.screens.SendAnswerImage(terminalId, record.image1);
    } else if (preImage >= 0) {
        ks740.loadPreImage(terminalId, preImage);
    } else if (!settings.NotBG) {
        ks740.ClearDisplay(terminalId, white); // the white background of a missing picture
    }

    // Texts go after the background so they are drawn over it.
    if (!record.description.isEmpty() && !settings.NotDesc)
        sendText(terminalId, record.descriptionX, record.descriptionY, record.description, record.descriptionColour,
                 record.backgroundColour);
    const QString priceText = settings.currency + record.price;
    // A non-empty currency makes priceText non-empty even when the product has no price.
    if (!priceText.isEmpty() && !settings.NotPrice)
        sendText(terminalId, record.priceX, record.priceY, priceText, record.priceColour, record.backgroundColour);

    const Timings wait = timings();
    AnswerSteps steps;
    // Every KV740 answer holds for the settle time, with or without an advert.
    steps.hold = ms(wait.settleMs);
    // The advert is scheduled only when it is set, not disabled, and its file exists at answer
    // time. The step captures this, so the object must outlive the pending step.
    if (!record.image2.isEmpty() && !settings.NotAdv740 && !images.existingFile(record.image2).isEmpty()) {
        // The query screen stays a while before the advert image replaces it.
        steps.later.push_back(AnswerStep{ms(wait.advertWaitMs), true, [this, terminalId, advert = record.image2] {
                                             m_parts.screens.SendAnswerImage(terminalId, advert);
                                         },
                                         record.image2.toStdString()});
    }
    return steps;
}

// The screen is cleared to white first. image1 is sent if its file exists, otherwise local media
// is shown, and local media is also used when there is no image1.
void ProductAnswers::answerKv760(int terminalId, const ProductRecord &record, const Settings &settings)
{
    Ks740Link &ks740 = m_parts.ks740;
    ks740.ClearDisplay(terminalId, ColourCodes::kWhite);
    const QByteArray localMedia = Windows1252::encode(record.localMedia);
    if (!record.image1.isEmpty()) {
        if (!m_parts.screens.images().existingFile(record.image1).isEmpty())
            m_parts.screens.SendAnswerImage(terminalId, record.image1);
        else if (!localMedia.isEmpty())
            ks740.kv_ShowLocalMedia(terminalId, localMedia);
    } else if (!localMedia.isEmpty()) {
        ks740.kv_ShowLocalMedia(terminalId, localMedia);
    }

    // One TextRecord carries the shared font, size and background; the price line reuses it,
    // overwriting only position, text and colour.
    TextRecord text;
    text.font = Windows1252::encode(record.font);
    text.fontSize = record.fontSize;
    text.backgroundColour = ColourCodes::colourCode(record.backgroundColour);
    if (!record.description.isEmpty() && !settings.NotDesc) {
        text.x = record.descriptionX;
        text.y = record.descriptionY;
        text.text = Windows1252::encode(record.description);
        text.textColour = ColourCodes::colourCode(record.descriptionColour);
        ks740.kv_sendtext(terminalId, text.toBytes());
    }
    // A product row that spells out "not found" keeps its exclamation mark and gets no currency.
    const bool isNotFoundRow = record.description == QStringLiteral("PRODUTO NÃO")
                               || record.price == QStringLiteral("ENCONTRADO!");
    const QString priceText = isNotFoundRow ? record.price + QLatin1Char('!') : settings.currency + record.price;
    if (!priceText.isEmpty() && !settings.NotPrice) {
        text.x = record.priceX;
        text.y = record.priceY;
        text.text = Windows1252::encode(priceText);
        text.textColour = ColourCodes::colourCode(record.priceColour);
        ks740.kv_sendtext(terminalId, text.toBytes());
    }
}

// With DfFail740 set, the terminal gets that image, or a white clear when the file is missing, and
// never the message text. If NotBG is also set, a missing file leaves the screen unpainted.
void ProductAnswers::notFoundKv740(int terminalId, const Settings &settings)
{
    Ks740Link &ks740 = m_parts.ks740;
    if (!settings.DfFail740.isEmpty()) {
        if (!m_parts.screens.images().existingFile(settings.DfFail740).isEmpty())
            m_parts.screens.SendAnswerImage(terminalId, settings.DfFail740);
        else if (!settings.NotBG)
            ks740.ClearDisplay(terminalId, ColourCodes::kWhite);
        return;
    }
    if (!settings.NotBG)
        ks740.ClearDisplay(terminalId, ColourCodes::kWhite);
    // Without DfFail740, the nocasd message is centred at y 80 in blue on a transparent
    // background.
    const QString text = message(LanguageTable::MessageSlot::nocasd);
    ks740.EnviaTexto(terminalId, centredX(text), kNotFoundY, Windows1252::encode(text), QByteArray(kNotFoundFont),
                     ColourCodes::kBlue, ColourCodes::kTransparent);
}

// Two lines, NotProd then Found, from one record in which only y and the text change between
// sends.
void ProductAnswers::notFoundKv760(int terminalId)
{
    Ks740Link &ks740 = m_parts.ks740;
    ks740.ClearDisplay(terminalId, ColourCodes::kWhite);
    TextRecord text;
    text.x = kCentred;
    text.y = kKv760NotFoundY1;
    text.text = Windows1252::encode(message(LanguageTable::MessageSlot::NotProd));
    text.font = QByteArray(kKv760NotFoundFont);
    text.fontSize = kKv760NotFoundSize;
    text.textColour = ColourCodes::kBlue;
    text.backgroundColour = ColourCodes::kTransparent;
    ks740.kv_sendtext(terminalId, text.toBytes());
    text.y = kKv760NotFoundY2;
    text.text = Windows1252::encode(message(LanguageTable::MessageSlot::Found));
    ks740.kv_sendtext(terminalId, text.toBytes());
}

void ProductAnswers::sendDriverPicture(int workerIndex, int terminal, const QString &key,
                                       const std::function<QImage()> &draw, int seconds)
{
    // The key and the draw function are handed to the cache rather than the picture being drawn
    // here.
    const QByteArray bmp = m_driverPictures.bmp(key, draw);
    // The driver reads the file while the call runs, and the worker stays in the call until the
    // terminal confirms: one file per worker is never read and written at once. No sync: the file
    // is thrown away after the call, and a flush would hold the worker (and the shopper) on the disk.
    const QString path = m_driverPictureFolder.filePath(QStringLiteral("answer-%1.bmp").arg(workerIndex));
    QFile file(path);
    // An empty bitmap is reported as an encoding failure, any other failure with the file's error.
    // Either way nothing is sent, so the terminal keeps its previous screen.
    if (bmp.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bmp) != bmp.size()
        || !file.flush()) {
        notice(QStringLiteral("Writing the answer picture %1 failed: %2")
                   .arg(path, bmp.isEmpty() ? QStringLiteral("the picture could not be encoded") : file.errorString()));
        return;
    }
    // The file is closed before the driver is given its path.
    file.close();
    sendDriverImageFile(terminal, path, seconds);
}

void ProductAnswers::sendDriverImageFile(int terminal, const QString &path, int seconds)
{
    // Width and height come from DriverAnswerPicture, so a file sent here must match that drawing
    // size.
    m_parts.driver->bSendImageFromFile(terminal, QFile::encodeName(path), DriverAnswerPicture::kWidth,
                                       DriverAnswerPicture::kHeight, DriverLink::kScreenSlot, /*repeat=*/0, seconds,
                                       /*hasPicture=*/1);
}

// With no driver link the scan gets an empty answer. The short lookup is enough because ks710mgr
// answers use only description, price and image1.
TerminalAnswers::Answer ProductAnswers::answerDriverBarcode(int workerIndex, int terminal, const QString &barcode,
                                                            const Settings &settings)
{
    DriverLink *driver = m_parts.driver;
    if (!driver)
        return {};
    const ProductLookupResult result = m_parts.lookup.shortLookup(barcode, settings);
    if (result.outcome == ProductLookupResult::Outcome::Failed) {
        if (!result.isSourceAway)
            notice(result.error);
        driver->bSendDisplayMsg(terminal, driverText(message(LanguageTable::MessageSlot::FAILA1)),
                                driverText(message(LanguageTable::MessageSlot::FAILB1)), kDriverFailureSeconds);
        return {};
    }
    const ProductRecord &record = result.record;
    const QString priceText = settings.currency + record.price;
    // Only terminal type 2 gets pictures; every other type gets text calls.
    const bool isGraphic = driver->iTypeTerm(terminal) == 2;
    // The display time is DfTpExib when it parses through SettingsKeys::number; otherwise it is 4,
    // and a blank key stays at 4 silently. A bad value logs a notice on every answer.
    int seconds = kDriverDefaultSeconds;
    if (!settings.DfTpExib.trimmed().isEmpty()) {
        // BD.ini's rule for the key: "-1" would hold the answer until the next one replaces it.
        if (const std::optional<int> value = SettingsKeys::number("CONFPROD", "DfTpExib", settings.DfTpExib))
            seconds = *value;
        else
            notice(QStringLiteral("Default page: DfTpExib holds \"%1\", not a number of seconds from 0 to 99; %2 "
                                  "seconds are used")
                       .arg(settings.DfTpExib)
                       .arg(kDriverDefaultSeconds));
    }
    const ImagesFolder &images = m_parts.screens.images();
    const Timings wait = timings();
    const QString notFoundText = message(LanguageTable::MessageSlot::nocasd);
    AnswerSteps steps;

    // There are four cases: found on a graphic terminal, found on a text terminal, not found on a
    // graphic terminal, and not found on a text terminal.
    if (result.isFound() && isGraphic) {
        // With DfConfImg off, image1 is ignored even when its file exists, and a picture of
        // description and price is drawn instead.
        const QString image1 = settings.DfConfImg ? images.existingFile(record.image1) : QString();
        if (!image1.isEmpty()) {
            sendDriverImageFile(terminal, image1, seconds);
        } else {
            sendDriverPicture(
                workerIndex, terminal, DriverPictureCache::answerKey(record.description, priceText),
                [&] { return DriverAnswerPicture::draw(record.description, priceText); }, seconds);
        }
        // The advert's file is looked up again when the step runs, so a file removed meanwhile
        // sends nothing. It is shown for the same seconds as the answer.
        if (!settings.DfAdv750.isEmpty() && settings.Adv750) {
            steps.later.push_back(
                AnswerStep{ms(wait.driverAdvertMs), true, [this, terminal, seconds, name = settings.DfAdv750] {
                               const QString advert = m_parts.screens.images().existingFile(name);
                               if (!advert.isEmpty())
                                   sendDriverImageFile(terminal, advert, seconds);
                           },
                           settings.DfAdv750.toStdString()});
        }
    } else if (result.isFound()) {
        // An empty description shows kConnectionProblem; any other description is cut to one
        // 20-character line.
        const QString line = record.description.isEmpty() ? kConnectionProblem
                                                          : record.description.left(kDriverTextChars);
        driver->bSendProdPrice(terminal, driverText(line), driverText(priceText));
        // Only text answers set a hold; graphic answers leave steps.hold at its default.
        steps.hold = ms(wait.driverTextMs);
    } else if (isGraphic) {
        // A DfFail750 name whose file is missing falls back to the not-found text; no DfFail750
        // draws that text as a picture.
        if (!settings.DfFail750.isEmpty()) {
            const QString path = images.existingFile(settings.DfFail750);
            if (!path.isEmpty())
                sendDriverImageFile(terminal, path, seconds);
            else
                driver->bSendProdPrice(terminal, driverText(notFoundText), QByteArray());
        } else {
            sendDriverPicture(workerIndex, terminal, DriverPictureCache::textKey(notFoundText),
                              [&] { return DriverAnswerPicture::drawText(notFoundText); }, seconds);
        }
    } else {
        driver->bSendProdPrice(terminal, driverText(notFoundText), QByteArray());
    }
    return {record.description, std::move(steps)};
}

// Returns an empty string for both not-found and failed lookups.
QString ProductAnswers::describeBarcode(int, const QString &barcode, const Settings &settings)
{
    // The short lookup: the log row needs only the description.
    const ProductLookupResult result = m_parts.lookup.shortLookup(barcode, settings);
    return result.isFound() ? result.record.description : QString();
}

// Card swipes are answered wholly by CardAnswers; the worker index is not used.
AnswerSteps ProductAnswers::answerCard(int, int terminalId, const QString &cardCode, const Settings &settings)
{
    return m_parts.cards.answer(terminalId, cardCode, settings);
}
