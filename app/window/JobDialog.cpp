#include "window/JobDialog.h"

#include "engine/JobRunner.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

JobDialog::JobDialog(JobRunner &jobs, qint64 jobId, const QString &title, QWidget *parent)
    : QDialog(parent), m_jobs(jobs), m_jobId(jobId)
{
    setObjectName(QStringLiteral("JobDialog"));
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    m_state = new QLabel(this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("btJobCancel"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_state);
    layout->addWidget(m_progress);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_jobs.cancel(m_jobId);
        m_cancel->setEnabled(false);
    });
    m_refresh.setInterval(kRefreshIntervalMs);
    connect(&m_refresh, &QTimer::timeout, this, &JobDialog::refresh);
    m_refresh.start();
    // The first look waits for the event loop, so whoever connects to jobFinished right after
    // construction also hears of a job that has already ended.
    QTimer::singleShot(0, this, &JobDialog::refresh);
}

void JobDialog::refresh()
{
    const std::optional<JobSnapshot> job = m_jobs.snapshot(m_jobId);
    if (!job) {
        m_refresh.stop();
        close();
        return;
    }
    m_progress->setRange(0, qMax(1, job->total));
    m_progress->setValue(job->done);
    QString text = QStringLiteral("%1: %2 of %3").arg(jobStateName(job->state)).arg(job->done).arg(job->total);
    if (job->totalBytes > 0)
        text += QStringLiteral(" (%1 of %2 bytes)").arg(job->bytes).arg(job->totalBytes);
    m_state->setText(text);
    if (!job->isCancellable)
        m_cancel->setEnabled(false); // the job has begun sending what must arrive whole
    if (job->isFinished()) {
        m_refresh.stop();
        emit jobFinished(jobStateName(job->state), job->error);
        close();
    }
}
