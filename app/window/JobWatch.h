#pragma once

#include "engine/Job.h"

#include <QString>

#include <functional>

class JobRunner;
class QWidget;

// Shows a job in its progress dialog and calls `finished` exactly once with its final state, also
// for a job that ended before the dialog could report it.
//
// GUI thread.
void watchJob(JobRunner &jobs, qint64 job, const QString &title, QWidget *parent,
              std::function<void(const JobSnapshot &)> finished);
