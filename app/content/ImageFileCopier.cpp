/*
 * Copies files into the Images folder on one worker thread: copyIntoImages queues jobs under
 * m_mutex and wakes the worker through m_wake, run copies them in order, and waitIdle waits on
 * m_idle until the queue is empty and m_busy is false. The destructor sets m_stopping, and the
 * worker still copies every queued job before it returns.
 */
#include "content/ImageFileCopier.h"

#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include "core/ThreadName.h"

namespace fs = std::filesystem;

// m_thread is the last member declared, so the mutex, condition variables and queue exist before
// run() starts on the new thread.
ImageFileCopier::ImageFileCopier(const QString &dataDir) : m_images(dataDir), m_thread([this] { run(); }) {}

ImageFileCopier::~ImageFileCopier()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock so the worker cannot miss the notify between its predicate check and
        // its wait.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

bool ImageFileCopier::isInFolder(const QString &path, const QString &folder)
{
    std::error_code error;
    const fs::path parent = fs::path(QFileInfo(path).absolutePath().toStdString());
    // A missing path or folder sets error, and the result is then false.
    return fs::equivalent(parent, fs::path(folder.toStdString()), error) && !error;
}

QString ImageFileCopier::copyIntoImages(const QString &sourcePath, Done done)
{
    const QString name = QFileInfo(sourcePath).fileName();
    if (isInFolder(sourcePath, m_images.path())) {
        if (done)
            done(true, QString());
        return name;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{sourcePath, m_images.filePath(name), std::move(done)});
    }
    m_wake.notify_one();
    return name;
}

void ImageFileCopier::waitIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

void ImageFileCopier::run()
{
    nameEngineThread(QStringLiteral("varnel-copy"));
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // stopping with nothing left to copy
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // m_busy stays true while the lock is released, so waitIdle cannot return between the pop
        // and the end of this copy.
        m_busy = true;
        lock.unlock();

        std::error_code error;
        const fs::path target(job.target.toStdString());
        // Example: target Images/a.png is first written as Images/.a.png.copying, so a reader
        // never sees a partly written a.png.
        const fs::path partial = target.parent_path() / ("." + target.filename().string() + ".copying");
        fs::create_directories(target.parent_path(), error);
        error.clear();
        // overwrite_existing replaces a partial file left behind by an earlier failed copy.
        bool isCopied = fs::copy_file(fs::path(job.source.toStdString()), partial, fs::copy_options::overwrite_existing,
                                      error);
        if (isCopied)
            fs::rename(partial, target, error);
        isCopied = isCopied && !error;
        QString text;
        if (!isCopied) {
            text = QStringLiteral("Copying \"%1\" into %2 failed: %3")
                       .arg(job.source, m_images.path(), QString::fromStdString(error.message()));
            std::error_code ignored;
            fs::remove(partial, ignored);
        }
        // The callback runs without the lock held, so it may queue another copy.
        if (job.done)
            job.done(isCopied, text);

        lock.lock();
        m_busy = false;
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}
