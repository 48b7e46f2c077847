#pragma once

#include "core/LanguageTable.h"
#include "core/TerminalAnswers.h"
#include "queries/DriverPictureCache.h"
#include "queries/ProductRecord.h"

#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CardAnswers;
class DriverLink;
class Ks740Link;
class ProductLookup;
class ScreenImages;

// The answers to scans: KV740 and KV760-M terminals get their screen painted with the library's
// calls in a fixed order per model; ks710mgr terminals get texts or a drawn picture. Card swipes
// go to CardAnswers. A lookup the database cannot answer shows the connection-failure screen and
// leaves one log line.
//
// Each answer sends its first screen at once and returns its later sends (the advert image) with
// their waits and the terminal's hold; the answer workers keep those as deadlines.
class ProductAnswers final : public TerminalAnswers
{
public:
    using LogSink = std::function<void(const QString &line)>;

    struct Timings
    {
        int advertWaitMs = 2200; // the query screen stays this long before the advert image
        int settleMs = 800;      // a KV740 keeps its answer at least this long
        int driverTextMs = 800;  // a ks710mgr text answer, likewise
        int driverAdvertMs = 1100;
    };

    struct Parts
    {
        Ks740Link &ks740;
        DriverLink *driver; // null without ks710mgr
        ProductLookup &lookup;
        CardAnswers &cards;
        ScreenImages &screens;
        LogSink log;
    };

    explicit ProductAnswers(Parts parts);

    void setLanguage(std::shared_ptr<const LanguageTable> language);
    void setTimings(const Timings &timings);

    Answer answerKs740Barcode(int workerIndex, int terminalId, const QString &barcode,
                              const Settings &settings) override;
    Answer answerDriverBarcode(int workerIndex, int terminal, const QString &barcode,
                               const Settings &settings) override;
    AnswerSteps answerCard(int workerIndex, int terminalId, const QString &cardCode, const Settings &settings) override;
    QString describeBarcode(int workerIndex, const QString &barcode, const Settings &settings) override;

    // The drawn answers of graphic ks710mgr terminals.
    const DriverPictureCache &driverPictures() const { return m_driverPictures; }
    // Where each worker's answer picture is handed to the driver.
    QString driverPictureFolder() const { return m_driverPictureFolder.path(); }

private:
    AnswerSteps answerKv740(int terminalId, ProductRecord record, const Settings &settings);
    void answerKv760(int terminalId, const ProductRecord &record, const Settings &settings);
    void notFoundKv740(int terminalId, const Settings &settings);
    void notFoundKv760(int terminalId);
    void sendFailure(int terminalId);
    void sendText(int terminalId, int x, int y, const QString &text, const QString &colour, const QString &background);
    void sendDriverPicture(int workerIndex, int terminal, const QString &key, const std::function<QImage()> &draw,
                           int seconds);
    void sendDriverImageFile(int terminal, const QString &path, int seconds);
    QString message(LanguageTable::MessageSlot slot) const;
    Timings timings() const;
    void notice(const QString &line) const;

    Parts m_parts;
    mutable std::mutex m_mutex;
    std::shared_ptr<const LanguageTable> m_language;
    Timings m_timings;
    DriverPictureCache m_driverPictures;
    // Memory-backed where the system offers it (the runtime folder); removed with this object.
    QTemporaryDir m_driverPictureFolder;
};
