// The folder walker behind the scan: walks a folder (and its subfolders) on a thread of its
// own, in name order, and reports to the window thread in small batches: a directory event
// per folder, a file event per accepted file (with its facts already read), and at the end
// the terminate event, preceded by the abort event when the walk was aborted.
//
// Only regular files are reported (a FIFO or a device named like an MP3 file would block
// whoever opens it), links to folders are not followed, and hidden entries stay out. The
// window never waits long for a walker: one that does not stop soon after being told to
// (a read that hangs on a dead network share) is left to end on its own.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "FileList.h"

class TSearchFiles : public QObject {
    Q_OBJECT
public:
    explicit TSearchFiles(QObject* parent = nullptr);
    ~TSearchFiles() override;

    QString FromPath;
    bool SubDirectories = true;
    // Runs on the walking thread: whether a file name is reported, and what is read for it.
    std::function<bool(const QString& fileName)> FileFilter;
    std::function<TFileFacts(const QString& path)> FactsReader;

    // Raised on the window thread.
    std::function<void(const QString& folder)> OnDirectory;
    std::function<void(const QString& folder, const QString& fileName, const TFileFacts& facts)> OnFile;
    std::function<void()> OnAbort;
    std::function<void()> OnTerminate;
    // An exception that escaped one of the events above.
    std::function<void(const QString& message)> OnError;

    // Starts the walk and returns true; does nothing and returns false when a walk is
    // running or FromPath is empty or not an existing folder.
    bool Execute();
    // When a walk runs: stops it, waits a short while for its thread to end (and no
    // longer), drops what it found but did not report yet, and raises the abort and
    // terminate events. Otherwise nothing.
    void Abort();
    bool Running() const { return FWalk != nullptr; }
    // Folders of the last walk that could not be listed (no permission, gone meanwhile);
    // known when its terminate event is raised.
    int UnreadableFolders() const { return FUnreadableFolders; }

    // How long Abort and the destructor wait for a walker to stop.
    static constexpr int StopWaitMilliseconds = 300;

private:
    struct TWalk;

    Q_INVOKABLE void Drain();
    void StopThread();
    template <typename F>
    void Raise(F&& handler);

    // The running walk's state, shared with its thread: a walker left behind keeps it alive
    // until it ends, and never reaches this object again.
    std::shared_ptr<TWalk> FWalk;
    // The pause between two drains while events keep coming (see Drain).
    QTimer FDrainPause;
    unsigned FGeneration = 0;
    int FUnreadableFolders = 0;
};
