#pragma once

#include "content/ImagesFolder.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Copies files the operator picks outside the Images folder into it, on a worker thread of its own
// ("varnel-copy"), so a large video never blocks the window. Each copy goes to a temporary name
// first and is renamed when complete: an answer never sends half a picture.
//
// copyIntoImages(): any thread. The callback runs on the worker thread.
class ImageFileCopier
{
public:
    using Done = std::function<void(bool isCopied, const QString &error)>;

    explicit ImageFileCopier(const QString &dataDir);
    ~ImageFileCopier();
    ImageFileCopier(const ImageFileCopier &) = delete;
    ImageFileCopier &operator=(const ImageFileCopier &) = delete;

    // The bare name the file has in the Images folder. A file already in the folder is not
    // copied (done is called with true at once); otherwise the copy is queued.
    QString copyIntoImages(const QString &sourcePath, Done done = {});
    // Returns once every queued copy has finished.
    void waitIdle();

    static bool isInFolder(const QString &path, const QString &folder);

private:
    struct Job
    {
        QString source;
        QString target;
        Done done;
    };
    void run();

    ImagesFolder m_images;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};
