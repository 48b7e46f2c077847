/*
 * Builds the pre-image page, with the string and data grids above the Send and Receive buttons.
 * Both buttons go through run(), which checks the terminal selection, asks the engine's advert
 * actions for a job and shows that job in a progress dialog. A selection or submission that is
 * refused becomes a message for the operator box instead.
 */
#include "window/PreImagePage.h"

#include "engine/AdvertActions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "window/JobDialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

PreImagePage::PreImagePage(Engine &engine, QWidget *parent)
    : Page("gbPre", QStringLiteral("Pre-Image"), parent), m_engine(engine)
{
    sgPre = gridView(this, "sgPre");
    grPre = gridView(this, "grPre");
    btPreSend = new QPushButton(QStringLiteral("Send"), this);
    btPreSend->setObjectName(QStringLiteral("btPreSend"));
    btPreRec = new QPushButton(QStringLiteral("Receive"), this);
    btPreRec->setObjectName(QStringLiteral("btPreRec"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(sgPre);
    layout->addWidget(grPre);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btPreSend);
    buttons->addWidget(btPreRec);
    layout->addLayout(buttons);
    // false sends the stored pre-images and true reads them back.
    connect(btPreSend, &QPushButton::clicked, this, [this] { run(false); });
    connect(btPreRec, &QPushButton::clicked, this, [this] { run(true); });
}

void PreImagePage::run(bool receives)
{
    const TerminalList::Selection selection = m_engine.terminalList().selection();
    // A terminal must be selected; a KV740 serves both directions, while a KV760-Mídia serves only
    // Send. Example: Receive with a KV760-Mídia selected gets the choose-a-terminal message.
    const bool isServed = selection.SelectedTermId >= 0
                          && (selection.KVSelect == QLatin1String("KV740")
                              || (!receives && selection.KVSelect == QStringLiteral("KV760-Mídia")));
    if (!isServed) {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::chooseaterminal)
                     + QStringLiteral(" KV740"));
        return;
    }
    // Both models are addressed through the Ks740 library.
    const JobTerminal terminal{JobTerminal::Library::Ks740, selection.SelectedTermId};
    const AdvertActions::Submission submission = receives ? m_engine.adverts().receivePreImages(terminal)
                                                          : m_engine.adverts().sendPreImages(terminal, std::nullopt);
    // A refused submission reports its error and opens no dialog.
    if (!submission.isAccepted()) {
        emit message(submission.error);
        return;
    }
    (new JobDialog(m_engine.jobs(), submission.job, QStringLiteral("Pre-Image"), window()))->open();
}
