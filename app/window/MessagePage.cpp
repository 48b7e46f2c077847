/*
 * Builds the message page's boxes and buttons and turns their clicks into engine jobs. Text sends
 * read the two lines and the display time, and image sends read the picture kept in m_picture.
 * drawLine, loadPicture and clearPicture change that picture in place, and each change reaches the
 * ImgMsg preview through showPicture. Every send first resolves a terminal unless it goes to all,
 * then normalises the time box through DisplayTimeBox. It then passes the submission to started,
 * which reports a refusal or opens a JobDialog for the accepted job.
 */
#include "window/MessagePage.h"

#include "content/ComposerBackground.h"
#include "content/DisplayTimeBox.h"
#include "content/InstantImage.h"
#include "core/LanguageTable.h"
#include "core/Settings.h"
#include "engine/ComposerActions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "engine/TerminalList.h"
#include "window/JobDialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {
// The preview label is this many times the picture's width and height, and setScaledContents
// stretches the pixmap to fill it.
constexpr int kPreviewScale = 2;

// Sets the Qt object name and returns the same pointer, so each widget is created and named in one
// expression.
template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
} // namespace

MessagePage::MessagePage(Engine &engine, QWidget *parent)
    : Page("gbMenseger", QStringLiteral("Menseger"), parent), m_engine(engine), m_font(QStringLiteral("Arial"), 12)
{
    edLine1 = named(new QLineEdit(this), "edLine1");
    edLine2 = named(new QLineEdit(this), "edLine2");
    // Both lines are capped at kMaxLineLength characters while typing, and setUp trims loaded
    // settings to the same length.
    for (QLineEdit *line : {edLine1, edLine2})
        line->setMaxLength(kMaxLineLength);
    edLine1->setPlaceholderText(QStringLiteral("Line 1"));
    edLine2->setPlaceholderText(QStringLiteral("Line 2"));
    edMsgTimeExib = named(new QLineEdit(QStringLiteral("4"), this), "edMsgTimeExib");
    btMsgSend740 = named(new QPushButton(QStringLiteral("Send"), this), "btMsgSend740");
    btMsgSend = named(new QPushButton(QStringLiteral("Send"), this), "btMsgSend");
    ckMsgSendAll = named(new QCheckBox(QStringLiteral("To send for all terminals"), this), "ckMsgSendAll");
    ImgMsg = named(new QLabel(this), "ImgMsg");
    ImgMsg->setFixedSize(InstantImage::kWidth * kPreviewScale, InstantImage::kHeight * kPreviewScale);
    ImgMsg->setScaledContents(true);
    btSendLine1 = named(new QPushButton(QStringLiteral("Send Line 1 -->"), this), "btSendLine1");
    btSendLine2 = named(new QPushButton(QStringLiteral("Send Line 2 -->"), this), "btSendLine2");
    edMsgLoad = named(new QLineEdit(this), "edMsgLoad");
    edMsgLoad->setReadOnly(true);
    // The box is read-only, so a file is chosen only through the double-click that eventFilter
    // handles.
    edMsgLoad->installEventFilter(this);
    btMsgCls = named(new QPushButton(QStringLiteral("Clear"), this), "btMsgCls");
    btMsgFont = named(new QPushButton(QStringLiteral("Font"), this), "btMsgFont");
    btMsgSave = named(new QPushButton(QStringLiteral("Save"), this), "btMsgSave");
    btMsgImgSend = named(new QPushButton(QStringLiteral("Send"), this), "btMsgImgSend");

    auto *text = named(new QGroupBox(QStringLiteral("Instant Text"), this), "gbInstantText");
    auto *textLayout = new QGridLayout(text);
    textLayout->addWidget(edLine1, 0, 0, 1, 3);
    textLayout->addWidget(edLine2, 1, 0, 1, 3);
    textLayout->addWidget(new QLabel(QStringLiteral("Time (s)"), text), 2, 0);
    textLayout->addWidget(edMsgTimeExib, 2, 1);
    textLayout->addWidget(btMsgSend740, 2, 2);
    textLayout->addWidget(btMsgSend, 2, 2);
    textLayout->addWidget(ckMsgSendAll, 3, 0, 1, 3);
    auto *image = named(new QGroupBox(QStringLiteral("Instant Image"), this), "gbInstantImg");
    auto *imageLayout = new QGridLayout(image);
    imageLayout->addWidget(btSendLine1, 0, 0);
    imageLayout->addWidget(btSendLine2, 1, 0);
    imageLayout->addWidget(ImgMsg, 0, 1, 3, 1);
    imageLayout->addWidget(new QLabel(QStringLiteral("Double click for to choose a image:"), image), 3, 0, 1, 2);
    imageLayout->addWidget(edMsgLoad, 4, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {btMsgCls, btMsgFont, btMsgSave, btMsgImgSend})
        buttons->addWidget(button);
    imageLayout->addLayout(buttons, 5, 0, 1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(image);
    layout->addStretch();

    connect(btMsgSend740, &QPushButton::clicked, this, &MessagePage::btMsgSend740Click);
    connect(btMsgSend, &QPushButton::clicked, this, &MessagePage::btMsgSendClick);
    connect(btMsgImgSend, &QPushButton::clicked, this, &MessagePage::btMsgImgSendClick);
    connect(btSendLine1, &QPushButton::clicked, this, [this] { drawLine(1); });
    connect(btSendLine2, &QPushButton::clicked, this, [this] { drawLine(2); });
    connect(btMsgCls, &QPushButton::clicked, this, &MessagePage::clearPicture);
    connect(btMsgFont, &QPushButton::clicked, this, [this] {
        // The picture is cleared before the dialog opens, so lines drawn with the old font are
        // dropped even when the dialog is cancelled. The dialog starts from edLine2's font, not
        // from m_font.
        clearPicture();
        bool isChosen = false;
        const QFont font = QFontDialog::getFont(&isChosen, edLine2->font(), this);
        if (isChosen)
            m_font = font;
    });
    connect(btMsgSave, &QPushButton::clicked, this, [this] {
        QString path = QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("Bitmap (*.bmp)"));
        if (path.isEmpty())
            return;
        // A name typed without the extension gets .bmp appended: "msg" becomes "msg.bmp", while
        // "MSG.BMP" is kept as it is.
        if (!path.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive))
            path += QLatin1String(".bmp");
        if (!savePicture(path))
            emit message(QStringLiteral("cannot write %1").arg(path));
    });
    // Scans and other pages empty the box through the shared slot.
    connect(&m_engine.composerBackground(), &ComposerBackground::changed, this,
            [this] { edMsgLoad->setText(m_engine.composerBackground().boxText(ComposerBackground::Box::edMsgLoad)); });
    // Starts with a blank picture so the preview is never empty.
    clearPicture();
}

// Refills the boxes from the engine's settings and discards any drawn or loaded picture.
void MessagePage::setUp()
{
    const Settings &settings = m_engine.settings();
    edLine1->setText(settings.line1.left(kMaxLineLength));
    edLine2->setText(settings.line2.left(kMaxLineLength));
    edMsgTimeExib->setText(settings.edMsgTimeExib);
    clearPicture();
}

bool MessagePage::eventFilter(QObject *watched, QEvent *event)
{
    // Only a double-click on edMsgLoad is taken. It is consumed even when the dialog is cancelled,
    // and the current picture stays. Every other event goes on to Page.
    if (watched == edMsgLoad && event->type() == QEvent::MouseButtonDblClick) {
        const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                          QStringLiteral("Pictures (*.bmp *.png *.jpg *.jpeg *.gif)"));
        if (!path.isEmpty())
            loadPicture(path);
        return true;
    }
    return Page::eventFilter(watched, event);
}

void MessagePage::showPicture() { ImgMsg->setPixmap(QPixmap::fromImage(m_picture)); }

void MessagePage::clearPicture()
{
    m_picture = InstantImage::blank();
    showPicture();
}

void MessagePage::drawLine(int line)
{
    // Draws onto the current picture rather than a fresh one, so both lines build up until
    // cleared. Any value other than 1 draws edLine2's text at the second line's centre, and the
    // font is m_font, not the box's.
    InstantImage::drawLine(&m_picture, (line == 1 ? edLine1 : edLine2)->text(), m_font,
                           line == 1 ? InstantImage::kLine1CentreY : InstantImage::kLine2CentreY);
    showPicture();
}

void MessagePage::loadPicture(const QString &path)
{
    // The path is shown before any check, so a missing or unreadable file still appears in the box
    // while the picture stays unchanged.
    edMsgLoad->setText(path);
    if (!QFileInfo::exists(path))
        return;
    const QImage loaded = QImageReader(path).read();
    if (loaded.isNull())
        return;
    m_picture = InstantImage::fromPicture(loaded);
    showPicture();
}

bool MessagePage::savePicture(const QString &path) const
{
    QSaveFile file(path);
    // Each step runs only if the one before it succeeded. The target file is replaced only by
    // commit, so a failed open or encode leaves any existing file untouched.
    return file.open(QIODevice::WriteOnly) && m_picture.save(&file, "BMP") && file.commit();
}

bool MessagePage::selectedTerminal(JobTerminal *terminal) const
{
    // A KS740 terminal id above zero wins, otherwise a ks710mgr id above zero. With neither,
    // terminal is left untouched and false is returned.
    const TerminalList::Selection selection = m_engine.terminalList().selection();
    if (selection.SelectedTermId > 0)
        *terminal = JobTerminal{JobTerminal::Library::Ks740, selection.SelectedTermId};
    else if (selection.SelectedDriverTerm > 0)
        *terminal = JobTerminal{JobTerminal::Library::Driver, selection.SelectedDriverTerm};
    else
        return false;
    return true;
}

void MessagePage::started(qint64 job, const QString &error, const QString &title)
{
    // A job id of zero or less means the engine refused the request, and error carries its reason.
    if (job <= 0) {
        emit message(error);
        return;
    }
    m_lastJob = job;
    // The dialog deletes itself on close, and m_lastJob changes only for accepted jobs.
    auto *dialog = new JobDialog(m_engine.jobs(), job, title, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void MessagePage::btMsgSend740Click() { sendText(); }
void MessagePage::btMsgSendClick() { sendText(); }

void MessagePage::sendText()
{
    const bool isToAll = ckMsgSendAll->isChecked();
    JobTerminal terminal;
    // A terminal is needed only when the send is not to all.
    if (!isToAll && !selectedTerminal(&terminal)) {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::chooseterminal));
        return;
    }
    const DisplayTimeBox::Reading time = DisplayTimeBox::read(edMsgTimeExib->text(), DisplayTimeBox::Send::Text);
    // The box is rewritten with the normalised text before the range check, so even a rejected
    // value shows as DisplayTimeBox read it.
    edMsgTimeExib->setText(time.boxText);
    if (time.seconds < 0) {
        emit message(QStringLiteral("\"%1\" is not a display time in seconds (0 to 65535)").arg(time.boxText));
        return;
    }
    const QStringList lines{edLine1->text(), edLine2->text()};
    ComposerActions &actions = m_engine.composerActions();
    const auto submission = isToAll ? actions.sendMessageToAll(lines, time.seconds)
                                    : actions.sendMessage(terminal, lines, time.seconds);
    started(submission.job, submission.error, QStringLiteral("Instant Text"));
}

void MessagePage::btMsgImgSendClick()
{
    const bool isToAll = ckMsgSendAll->isChecked();
    JobTerminal terminal;
    // A send to all still wants a selection, as the button always did.
    if (!selectedTerminal(&terminal)) {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::chooseterminal));
        return;
    }
    const DisplayTimeBox::Reading time = DisplayTimeBox::read(edMsgTimeExib->text(), DisplayTimeBox::Send::Picture);
    edMsgTimeExib->setText(time.boxText);
    if (time.seconds < 0) {
        emit message(QStringLiteral("\"%1\" is not a display time in seconds (0 to 65535)").arg(time.boxText));
        return;
    }
    ComposerActions &actions = m_engine.composerActions();
    const auto submission = isToAll ? actions.sendInstantImageToAll(m_picture, time.seconds)
                                    : actions.sendInstantImage(terminal, m_picture, time.seconds);
    // The shared background is cleared only for an accepted job, so a refused send keeps it.
    if (submission.job > 0)
        m_engine.composerBackground().clear();
    started(submission.job, submission.error, QStringLiteral("Instant Image"));
}

void MessagePage::addPanel(QWidget *panel)
{
    // Relies on layout() being the QVBoxLayout the constructor built, whose last item is the
    // closing stretch.
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->insertWidget(column->count() - 1, panel); // above the closing stretch
}
