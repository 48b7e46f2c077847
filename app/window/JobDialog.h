#pragma once

#include <QDialog>
#include <QTimer>

class JobRunner;
class QLabel;
class QProgressBar;
class QPushButton;

// Shows one job while it runs: window-modal, so the rest of the program keeps working; progress
// as steps (and bytes) done of the total; Cancel asks the runner to stop before the next step.
// Closes itself when the job has finished. The job runs on the runner's workers; this only reads.
//
// GUI thread.
class JobDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kRefreshIntervalMs = 100;

    JobDialog(JobRunner &jobs, qint64 jobId, const QString &title, QWidget *parent);

    qint64 jobId() const { return m_jobId; }
    QProgressBar *progress() const { return m_progress; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *stateLabel() const { return m_state; }

signals:
    // The job's last state ("done", "failed", "cancelled") and its error text.
    void jobFinished(const QString &state, const QString &error);

private:
    void refresh();

    JobRunner &m_jobs;
    qint64 m_jobId;
    QLabel *m_state;
    QProgressBar *m_progress;
    QPushButton *m_cancel;
    QTimer m_refresh;
};
