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

    // Jobs that send files one at a time: the first bar becomes the whole upload in percent (files
    // done and the current file's share) and a second bar and label follow the file on its way.
    void showFileProgress();

    qint64 jobId() const { return m_jobId; }
    QProgressBar *progress() const { return m_progress; }
    QProgressBar *fileProgress() const { return m_fileProgress; } // null unless showFileProgress()
    QLabel *fileLabel() const { return m_fileLabel; }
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
    QProgressBar *m_fileProgress = nullptr;
    QLabel *m_fileLabel = nullptr;
    QTimer m_refresh;
};
