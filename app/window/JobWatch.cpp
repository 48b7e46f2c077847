/*
 * Opens a progress dialog for a job and calls finished once with its final snapshot, whether the
 * end is seen right away or later through the dialog's jobFinished.
 */
#include "window/JobWatch.h"

#include "engine/JobRunner.h"
#include "window/JobDialog.h"

#include <memory>

void watchJob(JobRunner &jobs, qint64 job, const QString &title, QWidget *parent,
              std::function<void(const JobSnapshot &)> finished)
{
    // Shared, so the direct call and the copy held by the connection see the same flag and a
    // second report does nothing.
    auto isReported = std::make_shared<bool>(false);
    auto report = [&jobs, job, finished, isReported] {
        const std::optional<JobSnapshot> snapshot = jobs.snapshot(job);
        if (*isReported || !snapshot || !snapshot->isFinished())
            return;
        *isReported = true;
        if (finished)
            finished(*snapshot);
    };
    auto *dialog = new JobDialog(jobs, job, title, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &JobDialog::jobFinished, parent, [report](const QString &, const QString &) { report(); });
    // The dialog looks once as it opens: a quick job may have ended before anyone listened.
    report();
    if (!*isReported)
        dialog->show();
}
