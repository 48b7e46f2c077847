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

void JobDialog::showFileProgress()
{
    if (m_fileProgress)
        return;
    m_progress->setObjectName(QStringLiteral("pbStatusGeral"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_fileLabel = new QLabel(this);
    m_fileLabel->setObjectName(QStringLiteral("LStatusFile"));
    m_fileProgress = new QProgressBar(this);
    m_fileProgress->setObjectName(QStringLiteral("pbStatusFile"));
    m_fileProgress->setRange(0, 100);
    m_fileProgress->setValue(0);
    auto *box = static_cast<QVBoxLayout *>(layout());
    box->insertWidget(box->indexOf(m_progress) + 1, m_fileLabel);
    box->insertWidget(box->indexOf(m_fileLabel) + 1, m_fileProgress);
}

void JobDialog::refresh()
{
    const std::optional<JobSnapshot> job = m_jobs.snapshot(m_jobId);
    if (!job) {
        m_refresh.stop();
        close();
        return;
    }
    if (m_fileProgress) {
        // A file's own percentage counts until the runner counts the file as done; the bars never
        // go back (between a file's 100 and the count there is an instant where they would).
        const int percent = job->percent >= 0 && job->percent < 100 ? job->percent : 0;
        const int overall = job->total > 0 ? qMin(100, (job->done * 100 + percent) / job->total) : 0;
        m_progress->setValue(qMax(m_progress->value(), overall));
        if (!job->currentFile.isEmpty() && job->currentFile != m_fileLabel->text()) {
            m_fileLabel->setText(job->currentFile);
            m_fileProgress->setValue(0);
        }
        if (job->percent >= 0)
            m_fileProgress->setValue(qMax(m_fileProgress->value(), job->percent));
    } else {
        m_progress->setRange(0, qMax(1, job->total));
        m_progress->setValue(job->done);
    }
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
