// The folder walker behind the scan: walks a folder (and its subfolders) on a thread of its
// own, in name order, and reports to the window thread in small batches: a directory event
// per folder, a file event per accepted file (with its facts already read), and at the end
// the terminate event, preceded by the abort event when the walk was aborted.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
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
    // When a walk runs: stops it, waits until its thread has ended, drops what it found but
    // did not report yet, and raises the abort and terminate events. Otherwise nothing.
    void Abort();
    bool Running() const { return FThread.joinable(); }

private:
    struct TEvent {
        enum Kind { Directory, File, End } Type;
        QString Folder;
        QString FileName;
        TFileFacts Facts;
    };

    Q_INVOKABLE void Drain();
    class TReadHelper;
    void Walk(const QString& folder, bool subDirectories, TReadHelper* helper);
    void Push(TEvent event);
    void Push(std::vector<TEvent>& events);
    void PostDrain();
    void StopThread();
    template <typename F>
    void Raise(F&& handler);

    std::thread FThread;
    std::mutex FMutex;
    std::condition_variable FRoom;
    std::deque<TEvent> FQueue;
    // Set while a drain is posted or the pause timer runs: the walker need not post one.
    bool FDrainPosted = false;
    // The pause between two drains while events keep coming (see Drain).
    QTimer FDrainPause;
    std::atomic<bool> FAbort{false};
    unsigned FGeneration = 0;
};
