/*
 * Answers a card read on a terminal with a picture plus the card's name and bonus lines, or with a
 * not-registered screen. answer() picks one of two sources. One is a database table named in the
 * settings, queried through the registry with one retry after a lost connection. The other is a
 * text table, and only the database path returns a settle hold. m_mutex guards the language table,
 * so workers read messages while setLanguage() swaps it.
 */
#include "queries/CardAnswers.h"

#include "content/ScreenImages.h"
#include "core/ColourCodes.h"
#include "core/Ks740Link.h"
#include "core/Windows1252.h"
#include "queries/DataSourceRegistry.h"
#include "queries/TxtTable.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <chrono>

namespace {

// The table path draws in the first font, the text-table path in the second.
const char kTableFont[] = "\\fonts\\wlucid12.bmp";
const char kTxtFont[] = "\\fonts\\lucida12.bmp";
// Trailing blanks overwrite what a longer previous line left on the screen.
const QString kLinePadding(24, QLatin1Char(' '));

constexpr int kLineX = 0;
constexpr int kNameY = 195;
constexpr int kBonusY = 215;
constexpr int kNotRegisteredX = 5;
constexpr int kFailureX = 15;
constexpr int kFailureY1 = 80;
constexpr int kFailureY2 = 105;

// The two sources order the last columns differently: the table has image before pre-image, the
// text table the reverse. colCode is also the query's key, since it matches the first field.
enum TableColumn { colCode = 0, colName, colBonus, colImage, colPreImage };
enum TxtColumn { txtCode = 0, txtName, txtBonus, txtPreImage, txtImage };

// The card code that a reader sends for an unreadable card: it gets the picture but no text.
const QString kUnreadableCard = QStringLiteral("e");

} // namespace

CardAnswers::CardAnswers(Ks740Link &ks740, DataSourceRegistry &registry, const TxtTable &cards, ScreenImages &screens,
                         LogSink log)
    : m_ks740(ks740), m_registry(registry), m_cards(cards), m_screens(screens), m_log(std::move(log)),
      m_language(std::make_shared<LanguageTable>())
{}

// Takes the lock shared with message(), so a message is never read from a table while it is being
// replaced.
void CardAnswers::setLanguage(std::shared_ptr<const LanguageTable> language)
{
    const std::lock_guard lock(m_mutex);
    m_language = std::move(language);
}

QString CardAnswers::message(LanguageTable::MessageSlot slot) const
{
    const std::lock_guard lock(m_mutex);
    return m_language->message(slot);
}

void CardAnswers::notice(const QString &line) const
{
    if (m_log)
        m_log(line);
}

void CardAnswers::sendText(int terminalId, int x, int y, const QString &text, const char *font, int colour,
                           int background)
{
    // Text is encoded as Windows-1252 before it goes out; colour and background are ColourCodes
    // values.
    m_ks740.EnviaTexto(terminalId, x, y, Windows1252::encode(text), QByteArray(font), colour, background);
}

AnswerSteps CardAnswers::answer(int terminalId, const QString &cardCode, const Settings &settings)
{
    // The text-table path returns empty steps with no hold; the table path returns no later steps
    // and a hold of m_settleMs.
    if (!settings.ckTxtCard)
        return answerFromTable(terminalId, cardCode, settings);
    answerFromTxt(terminalId, cardCode);
    return {};
}

AnswerSteps CardAnswers::answerFromTable(int terminalId, const QString &cardCode, const Settings &settings)
{
    auto failureScreen = [&] {
        sendText(terminalId, kFailureX, kFailureY1, message(LanguageTable::MessageSlot::FAILA1), kTableFont,
                 ColourCodes::kBlack, ColourCodes::kWhite);
        sendText(terminalId, kFailureX, kFailureY2, message(LanguageTable::MessageSlot::FAILB1), kTableFont,
                 ColourCodes::kBlack, ColourCodes::kWhite);
    };
    // A refusal from a reachable database is only noticed, while an unreachable source is reported
    // through the registry; both show the failure screen.
    auto failed = [&](const QString &step, const QString &text) {
        notice(QStringLiteral("Card lookup on alias \"%1\" failed for card %2: %3: %4")
                   .arg(settings.Alias, cardCode, step, text));
        failureScreen();
    };
    // The database could not be reached: the registry says so once for the source.
    auto unreachable = [&](const QString &step, const QString &text) {
        m_registry.sourceFailed(settings.Alias, step + QStringLiteral(": ") + text);
        failureScreen();
    };
    enum class Attempt { Done, ConnectionLost };
    // A connection the server closed is tried once more on a new one before the failure screen.
    auto attempt = [&](bool isLast) {
        QString openError;
        QSqlDatabase db = m_registry.open(settings.Alias, settings.User, settings.Password, QLatin1String(kPurpose),
                                          &openError);
        // An invalid or closed handle counts as unreachable and is not retried.
        if (!db.isValid() || !db.isOpen()) {
            unreachable(QStringLiteral("connecting"), openError);
            return Attempt::Done;
        }
        StatementDeadlines::Guard deadline = m_registry.deadline(db);
        // After a failed statement: the database's refusal, or the connection gone (or hung).
        auto statementFailed = [&](const QString &step, const QString &text) {
            // The deadline is released before the check. If it had not expired and
            // checkAfterFailure() finds the connection usable, the error is the database's own. An
            // expired deadline is reported as no answer within the registry's timeout. Otherwise
            // the connection counts as lost: a first attempt returns ConnectionLost to retry, and
            // the last reports it as unreachable.
            const bool hasExpired = deadline.hasExpired();
            deadline.release();
            if (!hasExpired && m_registry.checkAfterFailure(db)) {
                failed(step, text);
                return Attempt::Done;
            }
            if (hasExpired) {
                m_registry.checkAfterFailure(db);
                unreachable(QStringLiteral("no answer"),
                            QStringLiteral("the server did not answer within %1 ms").arg(m_registry.timeout().count()));
                return Attempt::Done;
            }
            if (!isLast)
                return Attempt::ConnectionLost;
            unreachable(QStringLiteral("connection lost"), text);
            return Attempt::Done;
        };
        QString table;
        const QStringList tables = db.tables(QSql::Tables) + db.tables(QSql::Views);
        // An exact name wins wherever it appears; otherwise the first case-insensitive match is
        // kept. With TbCard "Cards" and tables "CARDS" then "Cards", "Cards" is chosen.
        for (const QString &candidate : tables)
            if (candidate == settings.TbCard
                || (table.isEmpty() && candidate.compare(settings.TbCard, Qt::CaseInsensitive) == 0))
                table = candidate;
        if (table.isEmpty()) // a connection that went away lists no tables either
            return statementFailed(QStringLiteral("preparing"),
                                   QStringLiteral("the database has no table named \"%1\"").arg(settings.TbCard));
        const QSqlRecord columns = db.record(table);
        if (columns.isEmpty())
            return statementFailed(QStringLiteral("preparing"),
                                   QStringLiteral("the table \"%1\" has no columns").arg(table));
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // Matches on the table's first column whatever its name; identifiers are escaped by the
        // driver, and the card code is bound as a value.
        const QString sql = QStringLiteral("SELECT * FROM ")
                            + db.driver()->escapeIdentifier(table, QSqlDriver::TableName) + QStringLiteral(" WHERE ")
                            + db.driver()->escapeIdentifier(columns.fieldName(0), QSqlDriver::FieldName)
                            + QStringLiteral(" = ?");
        if (!query.prepare(sql)) {
            const QString text = query.lastError().text();
            // The statement is dropped before the connection is checked after the failure.
            query = QSqlQuery();
            return statementFailed(QStringLiteral("preparing"), text);
        }
        query.addBindValue(cardCode);
        if (!query.exec()) {
            const QString text = query.lastError().text();
            query = QSqlQuery();
            return statementFailed(QStringLiteral("running the query"), text);
        }
        // Success releases the deadline and tells the registry the source answered, before any row
        // is read.
        deadline.release();
        m_registry.sourceAnswered(settings.Alias);
        // Only the first row is read, and its code must equal the card code exactly; a first row
        // that differs only in case counts as not registered.
        if (query.next() && query.value(colCode).toString() == cardCode) {
            const QSqlRecord row = query.record();
            auto text = [&](int column) {
                // Missing or NULL columns read as empty text, so a table with fewer columns still
                // answers.
                return column < row.count() && !row.isNull(column) ? row.value(column).toString() : QString();
            };
            const QString image = text(colImage);
            int preImage = 0;
            const QString preImageText = text(colPreImage).trimmed();
            // An empty pre-image means 0 without a notice; " 12 " reads as 12; "x" logs a notice
            // and shows 0.
            if (!preImageText.isEmpty()) {
                bool isNumber = false;
                preImage = preImageText.toInt(&isNumber);
                if (!isNumber) {
                    notice(QStringLiteral(
                               "Card %1 in table \"%2\": column %3 holds \"%4\", not a number; pre-image 0 is shown")
                               .arg(cardCode, table, row.fieldName(colPreImage), preImageText));
                    preImage = 0;
                }
            }
            // An image file that exists is sent. Otherwise the numbered pre-image is loaded, so
            // pre-image 0 is loaded when neither is set.
            if (!m_screens.images().existingFile(image).isEmpty())
                m_screens.SendAnswerImage(terminalId, image);
            else
                m_ks740.loadPreImage(terminalId, preImage);
            // Each line gets one leading blank and kLinePadding trailing blanks.
            sendText(terminalId, kLineX, kNameY, QLatin1Char(' ') + text(colName) + kLinePadding, kTableFont,
                     ColourCodes::kYellow, ColourCodes::kBlack);
            sendText(terminalId, kLineX, kBonusY, QLatin1Char(' ') + text(colBonus) + kLinePadding, kTableFont,
                     ColourCodes::kWhite, ColourCodes::kBlack);
        } else {
            m_screens.SendAnswerImage(terminalId, QLatin1String(kNotRegisteredImage));
            // An unreadable card gets the not-registered picture without the message.
            if (cardCode != kUnreadableCard)
                sendText(terminalId, kNotRegisteredX, kBonusY, message(LanguageTable::MessageSlot::notcard), kTableFont,
                         ColourCodes::kRed, ColourCodes::kBlack);
        }
        // Dropping the prepared statement talks to the server again.
        deadline = m_registry.deadline(db);
        query.finish();
        return Attempt::Done;
    };
    // At most two attempts: only a first attempt whose connection was lost is retried.
    if (attempt(false) == Attempt::ConnectionLost)
        attempt(true);
    // The hold is the current m_settleMs, read atomically, whatever the outcome.
    return AnswerSteps{{}, std::chrono::milliseconds(m_settleMs.load())};
}

void CardAnswers::answerFromTxt(int terminalId, const QString &cardCode)
{
    // The first row for the code is used; no database, deadline or retry is involved here.
    const std::optional<QStringList> row = m_cards.findFirst(cardCode);
    if (!row) {
        // This path uses the screen-image call and draws the message on a blue background.
        m_screens.SendScreenImage(terminalId, QLatin1String(kNotRegisteredImage));
        if (cardCode != kUnreadableCard)
            sendText(terminalId, kNotRegisteredX, kBonusY, message(LanguageTable::MessageSlot::notcard), kTxtFont,
                     ColourCodes::kRed, ColourCodes::kBlue);
        return;
    }
    const QStringList &cells = *row;
    // An image name wins. An empty one falls back to the pre-image number, and a pre-image that is
    // not a number shows no picture, only a notice.
    if (!cells[txtImage].isEmpty()) {
        m_screens.SendScreenImage(terminalId, cells[txtImage]);
    } else {
        bool isNumber = false;
        const int preImage = cells[txtPreImage].trimmed().toInt(&isNumber);
        if (isNumber)
            m_ks740.loadPreImage(terminalId, preImage);
        else
            notice(QStringLiteral("%1, card %2: the pre-image \"%3\" is not a number; no picture is shown")
                       .arg(QLatin1String(TxtTable::kCardFile), cardCode, cells[txtPreImage]));
    }
    sendText(terminalId, kLineX, kNameY, QLatin1Char(' ') + cells[txtName] + kLinePadding, kTxtFont,
             ColourCodes::kYellow, ColourCodes::kBlack);
    sendText(terminalId, kLineX, kBonusY, QLatin1Char(' ') + cells[txtBonus] + kLinePadding, kTxtFont,
             ColourCodes::kWhite, ColourCodes::kBlack);
}
