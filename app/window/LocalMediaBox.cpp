/*
 * Builds the group box that plays a file stored on the selected media terminal. Pressing in the
 * name box starts a list job and shows the emptied drop-down laid over the box; the finished job
 * fills it, and picking an entry copies it into the box and hides the list again.
 * ButtonMediaLocalClick submits a play job for the box's text. Refusals and failed jobs come out
 * as the message signal, tied to the page's.
 */
#include "window/LocalMediaBox.h"

#include "engine/Engine.h"
#include "engine/MediaActions.h"
#include "window/JobWatch.h"
#include "window/MediaTabs.h"
#include "window/Page.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>

LocalMediaBox::LocalMediaBox(Engine &engine, Page *page)
    : QGroupBox(QStringLiteral("Exibir Midia Armazenada no Terminal"), page), m_engine(engine)
{
    setObjectName(QStringLiteral("gbLocalMedia"));
    TextBoxLocalMedia = new QLineEdit(QStringLiteral("INT_MEM/MORANGO.BMP"), this);
    TextBoxLocalMedia->setObjectName(QStringLiteral("TextBoxLocalMedia"));
    cbShowLocalMedia = new QComboBox(this);
    cbShowLocalMedia->setObjectName(QStringLiteral("cbShowLocalMedia"));
    cbShowLocalMedia->hide();
    ButtonMediaLocal = new QPushButton(QStringLiteral("Enviar"), this);
    ButtonMediaLocal->setObjectName(QStringLiteral("ButtonMediaLocal"));
    auto *grid = new QGridLayout(this);
    // The drop-down lies over the text box, in the same cell.
    grid->addWidget(TextBoxLocalMedia, 0, 0);
    grid->addWidget(cbShowLocalMedia, 0, 0);
    grid->addWidget(ButtonMediaLocal, 0, 1);
    TextBoxLocalMedia->installEventFilter(this);
    cbShowLocalMedia->installEventFilter(this);
    connect(cbShowLocalMedia, &QComboBox::activated, this, [this](int index) {
        TextBoxLocalMedia->setText(cbShowLocalMedia->itemText(index));
        cbShowLocalMedia->hide();
    });
    connect(ButtonMediaLocal, &QPushButton::clicked, this, &LocalMediaBox::ButtonMediaLocalClick);
    connect(this, &LocalMediaBox::message, page, &Page::message);
}

bool LocalMediaBox::eventFilter(QObject *watched, QEvent *event)
{
    // The base filter's answer is returned, so the press still reaches the name box; a double
    // click on the drop-down only hides it.
    if (watched == TextBoxLocalMedia && event->type() == QEvent::MouseButtonPress)
        TextBoxLocalMediaClick();
    else if (watched == cbShowLocalMedia && event->type() == QEvent::MouseButtonDblClick)
        cbShowLocalMedia->hide();
    return QGroupBox::eventFilter(watched, event);
}

void LocalMediaBox::TextBoxLocalMediaClick()
{
    JobTerminal terminal;
    QString refusal;
    if (!selectedMediaTerminal(m_engine, &terminal, &refusal)) {
        emit message(refusal);
        return;
    }
    const MediaActions::Submission submission = m_engine.media().mediaList(terminal);
    if (!submission.isAccepted()) {
        emit message(submission.error);
        return;
    }
    // Remembered so that a list finishing after the operator has listed another terminal is
    // dropped by the check in the callback.
    m_listed = terminal;
    cbShowLocalMedia->clear();
    cbShowLocalMedia->show();
    m_lastJob = submission.job;
    // The group box's own title heads the dialog, which is parented to the top-level window.
    watchJob(m_engine.jobs(), submission.job, title(), window(), [this](const JobSnapshot &job) {
        if (job.terminal != m_listed)
            return;
        // Entries are added even for a failed job, from whatever its result holds under "media".
        for (const QJsonValue &name : job.result.value(QStringLiteral("media")).toArray())
            cbShowLocalMedia->addItem(name.toString());
        if (job.state == JobState::Failed)
            emit message(job.error);
    });
}

void LocalMediaBox::ButtonMediaLocalClick()
{
    JobTerminal terminal;
    QString refusal;
    if (!selectedMediaTerminal(m_engine, &terminal, &refusal)) {
        emit message(refusal);
        return;
    }
    // The box's text is sent as it stands, such as the preset "INT_MEM/MORANGO.BMP".
    const MediaActions::Submission submission = m_engine.media().play(terminal, TextBoxLocalMedia->text());
    if (!submission.isAccepted()) {
        emit message(submission.error);
        return;
    }
    m_lastJob = submission.job;
    watchJob(m_engine.jobs(), submission.job, ButtonMediaLocal->text(), window(), [this](const JobSnapshot &job) {
        if (job.state == JobState::Failed)
            emit message(job.error);
    });
}
