/*
 * Builds the font upload frame and turns its two buttons into jobs: choosing a file may copy it,
 * or every TrueType file beside it, into the Fonts folder, and sending submits one upload per
 * target terminal. Both clicks empty lastJobs first, and watch records each accepted job there and
 * opens its progress dialog. Refused submissions and failed jobs become message signals, forwarded
 * to the Page parent when there is one. The file dialog and the question box go through chooseFile
 * and ask, so whatever is set there answers instead.
 */
#include "window/FontUploadBox.h"

#include "core/Ks740Link.h"
#include "core/LanguageTable.h"
#include "engine/Engine.h"
#include "engine/FontActions.h"
#include "engine/JobRunner.h"
#include "engine/TerminalList.h"
#include "window/JobWatch.h"
#include "window/Page.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr int kModelKv760M = 760;

// Names the widget and hands it back, so creating and naming fit in one expression.
template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// One title for the label, the question box and every job dialog this frame opens.
QString title() { return QStringLiteral("Enviar Fontes para o Terminal"); }
} // namespace

FontUploadBox::FontUploadBox(Engine &engine, QWidget *parent) : QFrame(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("pnSendFont"));
    setFrameShape(QFrame::StyledPanel);
    lbSendFont = named(new QLabel(title(), this), "lbSendFont");
    // The Fonts folder, where the uploads read from.
    tbFontSend = named(new QLineEdit(engine.fonts().registry().folder() + QLatin1Char('/'), this), "tbFontSend");
    btFontChoose = named(new QPushButton(QStringLiteral("Procurar"), this), "btFontChoose");
    btFontSend = named(new QPushButton(QStringLiteral("Enviar"), this), "btFontSend");
    cbSendDirFont = named(new QCheckBox(QStringLiteral("Enviar todo as fontes do Diretório"), this), "cbSendDirFont");
    cbSendFontAllTerm = named(
        new QCheckBox(QStringLiteral("Enviar para todos os terminais KV760 Mídia  conectados"), this),
        "cbSendFontAllTerm");
    cbSendDirFont->setChecked(true);
    cbSendFontAllTerm->setChecked(true);

    auto *grid = new QGridLayout(this);
    grid->addWidget(lbSendFont, 0, 0, 1, 3);
    grid->addWidget(tbFontSend, 1, 0);
    grid->addWidget(btFontChoose, 1, 1);
    grid->addWidget(btFontSend, 1, 2);
    grid->addWidget(cbSendDirFont, 2, 0, 1, 3);
    grid->addWidget(cbSendFontAllTerm, 3, 0, 1, 3);

    // The default opens the real dialog, limited to .ttf files, starting in the Fonts folder.
    chooseFile = [this](const QString &folder) {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Abrir"), folder,
                                            QStringLiteral("Fonts (*.ttf *.TTF)"));
    };
    ask = [this](const QString &question) {
        return QMessageBox::information(this, title(), question,
                                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    };
    connect(btFontChoose, &QPushButton::clicked, this, &FontUploadBox::btFontChooseClick);
    connect(btFontSend, &QPushButton::clicked, this, &FontUploadBox::btFontSendClick);
    if (auto *page = qobject_cast<Page *>(parent))
        connect(this, &FontUploadBox::message, page, &Page::message);
}

void FontUploadBox::btFontChooseClick()
{
    m_lastJobs.clear();
    FontActions &fonts = m_engine.fonts();
    const QString folder = fonts.registry().folder();
    const QString chosen = chooseFile(folder);
    if (chosen.isEmpty())
        return;
    const bool isWholeFolder = cbSendDirFont->isChecked();
    if (!fonts.registry().isInFolder(chosen)) {
        const QString question =
            isWholeFolder ? QStringLiteral("Esses Arquivos estão fora do diretório padrão! Deseja mover os arquivos?")
                          : QStringLiteral("Esse Arquivo está fora do diretório padrão! Deseja mover o arquivo?");
        // Only Yes goes on; No and Cancel both leave the box as it was.
        if (ask(question) != QMessageBox::Yes)
            return;
        QStringList sources{chosen};
        if (isWholeFolder) {
            // Every TrueType file beside the chosen one; the originals stay where they are.
            sources.clear();
            // Sorted by name; the chosen file is among them only if its own name passes
            // isTrueTypeName.
            const QFileInfoList entries = QFileInfo(chosen).absoluteDir().entryInfoList(QDir::Files, QDir::Name);
            for (const QFileInfo &entry : entries)
                if (FontRegistry::isTrueTypeName(entry.fileName()))
                    sources.append(entry.absoluteFilePath());
        }
        watch({fonts.copyIntoFolder(sources)});
    }
    // Set as soon as the copy is submitted, not when it ends: folder "/f" and chosen "/tmp/A.ttf"
    // give "/f/A.ttf", and a whole folder gives just "/f/".
    tbFontSend->setText(folder + QLatin1Char('/') + (isWholeFolder ? QString() : QFileInfo(chosen).fileName()));
}

void FontUploadBox::btFontSendClick()
{
    m_lastJobs.clear();
    FontActions &fonts = m_engine.fonts();
    const QString box = tbFontSend->text();
    const bool isWholeFolder = cbSendDirFont->isChecked();
    QList<JobActions::Submission> submissions;
    if (cbSendFontAllTerm->isChecked()) {
        // Every connected KV760-M, each from the Fonts folder.
        for (const int id : fonts.connectedMediaTerminals()) {
            const JobTerminal terminal{JobTerminal::Library::Ks740, id};
            // Only the file name of the box's path is kept, so the font is taken by name from the
            // Fonts folder: "/tmp/A.ttf" sends "A.ttf". With no connected terminal the list stays
            // empty and the click does nothing.
            submissions.append(isWholeFolder ? fonts.sendFolder(terminal)
                                             : fonts.sendFonts(terminal, {QFileInfo(box).fileName()}));
        }
    } else {
        const int id = m_engine.terminalList().selection().SelectedTermId;
        // A negative id means no terminal is selected; a terminal whose model is not kModelKv760M
        // gets the same message.
        if (id < 0 || m_engine.ks740().modelOf(id) != kModelKv760M) {
            emit message(m_engine.language().message(LanguageTable::MessageSlot::chooseaterminal)
                         + QStringLiteral(" KV760-Mídia"));
            return;
        }
        const JobTerminal terminal{JobTerminal::Library::Ks740, id};
        // One font goes from the box's path as it stands; the folder from the Fonts folder.
        submissions.append(isWholeFolder ? fonts.sendFolder(terminal) : fonts.sendFile(terminal, box));
    }
    watch(submissions);
}

void FontUploadBox::watch(const QList<JobActions::Submission> &submissions)
{
    for (const JobActions::Submission &submission : submissions) {
        // A refused submission is reported as its field and error, and the remaining ones still go
        // ahead.
        if (!submission.isAccepted()) {
            emit message(submission.field + QStringLiteral(": ") + submission.error);
            continue;
        }
        m_lastJobs.append(submission.job);
        watchJob(m_engine.jobs(), submission.job, title(), this, [this](const JobSnapshot &job) {
            // Only a failure is reported; a done or cancelled job ends silently.
            if (job.state == JobState::Failed)
                emit message(QStringLiteral("Erro no envio: ") + job.error);
        });
    }
}
