#include "FolderScan.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>

#include "FolderWalk.h"

namespace {

// Unreported events the walker may run ahead of the window by.
constexpr size_t MaxQueued = 4096;
// Rows read in a row are reported together once there are this many of them, or when the
// last report is this long ago.
constexpr qsizetype BlockSize = 16;
constexpr int ReportMilliseconds = 25;
// How long one batch may keep the window thread before input gets its turn.
constexpr int BatchMilliseconds = 25;
// While files keep coming, the window takes them at this pace instead of one wake-up per
// block: every batch of new rows costs the list a pass over all its rows.
constexpr int DrainPauseMilliseconds = 20;

QString JoinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QDir::separator()) ? folder + name : folder + QDir::separator() + name;
}

struct TFolderNames {
    bool Readable = false;
    QStringList Files;    // regular files (or links to them) the filter accepts
    QStringList Folders;  // real folders, no links
};

// The entries of one folder in name order, hidden ones left out (see ListFolder).
TFolderNames ReadFolder(const QString& folder, const std::function<bool(const QString&)>& filter) {
    const klingmark::TFolderEntries entries = klingmark::ListFolder(
        QFile::encodeName(folder).toStdString(),
        [&filter](const std::string& name) { return !filter || filter(QFile::decodeName(name.c_str())); },
        klingmark::THiddenEntries::Skipped);
    TFolderNames names;
    names.Readable = entries.Readable;
    for (const auto& name : entries.Files) names.Files.append(QFile::decodeName(name.c_str()));
    for (const auto& name : entries.Folders) names.Folders.append(QFile::decodeName(name.c_str()));
    std::sort(names.Files.begin(), names.Files.end());
    std::sort(names.Folders.begin(), names.Folders.end());
    return names;
}

struct TEvent {
    enum Kind { Directory, File, End } Type;
    QString Folder;
    QString FileName;
    TFileFacts Facts;
};

}  // namespace

struct TSearchFiles::TWalk {
    std::function<bool(const QString& fileName)> FileFilter;
    std::function<TFileFacts(const QString& path)> FactsReader;

    std::mutex Mutex;
    std::condition_variable Room;
    std::condition_variable Ended;
    std::deque<TEvent> Queue;
    // Who is told about new events; cleared (under the lock) when the walker is left behind.
    TSearchFiles* Owner = nullptr;
    // Set while a drain is posted or the pause timer runs: the walker need not post one.
    bool DrainPosted = false;
    bool Finished = false;
    std::atomic<bool> Aborted{false};
    std::atomic<int> Unreadable{0};

    class TReadHelper;
    void Run(const QString& root, bool subDirectories);
    void Walk(const QString& folder, bool subDirectories, TReadHelper* helper);
    void ReadAndReport(const QString& folder, const QStringList& files, TReadHelper* helper);
    void Push(TEvent event);
    void Push(std::vector<TEvent>& events);
    void PostDrain();
};

// A second thread that lends the walker a hand with the files of each folder.
class TSearchFiles::TWalk::TReadHelper {
public:
    TReadHelper() : FThread([this] { Loop(); }) {}
    ~TReadHelper() {
        {
            std::lock_guard lock(FMutex);
            FQuit = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    // Starts job on the helper; the caller works on beside it and calls Wait before job or
    // anything it uses goes.
    void Start(const std::function<void()>& job) {
        {
            std::lock_guard lock(FMutex);
            FJob = &job;
            FDone = false;
            ++FRound;
        }
        FWake.notify_all();
    }
    // Whether the job has ended, waiting for it at most timeout.
    bool Wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(FMutex);
        if (!FFinished.wait_for(lock, timeout, [this] { return FDone; })) return false;
        FJob = nullptr;
        return true;
    }

private:
    void Loop() {
        unsigned seen = 0;
        std::unique_lock lock(FMutex);
        for (;;) {
            FWake.wait(lock, [&] { return FQuit || FRound != seen; });
            if (FQuit) return;
            seen = FRound;
            const std::function<void()>* job = FJob;
            lock.unlock();
            (*job)();
            lock.lock();
            FDone = true;
            FFinished.notify_all();
        }
    }

    std::mutex FMutex;
    std::condition_variable FWake;
    std::condition_variable FFinished;
    const std::function<void()>* FJob = nullptr;
    unsigned FRound = 0;
    bool FDone = true;
    bool FQuit = false;
    std::thread FThread;  // last: started once everything it uses is in place
};

TSearchFiles::TSearchFiles(QObject* parent) : QObject(parent) {
    FDrainPause.setSingleShot(true);
    FDrainPause.setInterval(DrainPauseMilliseconds);
    connect(&FDrainPause, &QTimer::timeout, this, &TSearchFiles::Drain);
}

TSearchFiles::~TSearchFiles() { StopThread(); }

bool TSearchFiles::Execute() {
    if (Running() || FromPath.isEmpty() || !QFileInfo(FromPath).isDir()) return false;
    ++FGeneration;
    FUnreadableFolders = 0;
    auto walk = std::make_shared<TWalk>();
    walk->FileFilter = FileFilter;
    walk->FactsReader = FactsReader;
    walk->Owner = this;
    FWalk = walk;
    // Detached: the walk's state lives as long as its thread needs it, and the window
    // decides how long it waits for the end (see StopThread).
    std::thread([walk, root = FromPath, sub = SubDirectories] { walk->Run(root, sub); }).detach();
    return true;
}

void TSearchFiles::TWalk::Run(const QString& root, bool subDirectories) {
    pthread_setname_np(pthread_self(), "klingmark-scan");
    {
        std::optional<TReadHelper> helper;
        if (std::thread::hardware_concurrency() > 1) helper.emplace();
        Walk(root, subDirectories, helper ? &*helper : nullptr);
    }
    Push({TEvent::End, {}, {}, {}});
    std::lock_guard lock(Mutex);
    Finished = true;
    Ended.notify_all();
}

void TSearchFiles::TWalk::Walk(const QString& folder, bool subDirectories, TReadHelper* helper) {
    if (Aborted) return;
    Push({TEvent::Directory, folder, {}, {}});
    const TFolderNames entries = ReadFolder(folder, FileFilter);
    if (!entries.Readable) ++Unreadable;
    ReadAndReport(folder, entries.Files, helper);
    if (Aborted) return;
    if (!subDirectories) return;
    for (const QString& name : entries.Folders) {
        if (Aborted) return;
        Walk(JoinPath(folder, name), true, helper);
    }
}

void TSearchFiles::TWalk::ReadAndReport(const QString& folder, const QStringList& files, TReadHelper* helper) {
    // Reading the facts is most of the work: both threads take the folder's files one by one
    // in name order, and whatever is read without a gap in front of it is reported in small
    // batches (at most ReportMilliseconds apart), by whichever thread is free to: a file that
    // takes long to read holds back only the rows behind it. Neither thread waits for the
    // other before the end of the folder.
    const qsizetype n = files.size();
    if (n == 0) return;
    std::vector<TFileFacts> facts(static_cast<size_t>(n));
    const auto ready = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(n));
    std::atomic<qsizetype> next{0};

    std::mutex reporting;     // held by the thread that reports; guards the three below
    qsizetype readUpTo = 0;   // files [0, readUpTo) are read
    qsizetype reported = 0;   // files [0, reported) are reported
    auto lastReport = std::chrono::steady_clock::now();
    const auto reportWhatIsRead = [&](bool all) {
        std::unique_lock lock(reporting, std::defer_lock);
        if (all) lock.lock();
        else if (!lock.try_lock()) return;  // the other thread is at it
        while (readUpTo < n && ready[readUpTo].load(std::memory_order_acquire)) ++readUpTo;
        const auto now = std::chrono::steady_clock::now();
        if (readUpTo == reported || Aborted ||
            (!all && readUpTo - reported < BlockSize && now - lastReport < std::chrono::milliseconds(ReportMilliseconds)))
            return;
        std::vector<TEvent> events;
        events.reserve(static_cast<size_t>(readUpTo - reported));
        for (; reported < readUpTo; ++reported)
            events.push_back({TEvent::File, folder, files[reported], std::move(facts[reported])});
        Push(events);
        lastReport = now;
    };
    const std::function<void()> readAll = [&] {
        for (qsizetype i; (i = next++) < n && !Aborted;) {
            if (FactsReader) facts[i] = FactsReader(JoinPath(folder, files[i]));
            ready[i].store(true, std::memory_order_release);
            reportWhatIsRead(false);
        }
    };
    if (helper) helper->Start(readAll);
    readAll();
    // The helper may still be reading a slow file: what is read in front of it shows meanwhile.
    if (helper)
        while (!helper->Wait(std::chrono::milliseconds(ReportMilliseconds))) reportWhatIsRead(false);
    reportWhatIsRead(true);
}

void TSearchFiles::TWalk::Push(TEvent event) {
    std::vector<TEvent> events;
    events.push_back(std::move(event));
    Push(events);
}

void TSearchFiles::TWalk::Push(std::vector<TEvent>& events) {
    std::unique_lock lock(Mutex);
    Room.wait(lock, [this] { return Queue.size() < MaxQueued || Aborted; });
    bool end = false;
    for (TEvent& event : events) {
        end = end || event.Type == TEvent::End;
        if (!Aborted || event.Type == TEvent::End) Queue.push_back(std::move(event));
    }
    // The end of the walk does not wait for the pause between two drains: the last rows and
    // the end of the scan show at once.
    if (end && DrainPosted && Owner) QMetaObject::invokeMethod(Owner, "Drain", Qt::QueuedConnection);
    PostDrain();
}

void TSearchFiles::TWalk::PostDrain() {
    if (DrainPosted || Queue.empty() || !Owner) return;
    DrainPosted = true;
    QMetaObject::invokeMethod(Owner, "Drain", Qt::QueuedConnection);
}

template <typename F>
void TSearchFiles::Raise(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        if (OnError) OnError(QString::fromUtf8(e.what()));
    } catch (...) {
        if (OnError) OnError(QStringLiteral("Unbekannter Fehler"));
    }
}

void TSearchFiles::Drain() {
    const unsigned generation = FGeneration;
    QElapsedTimer clock;
    clock.start();
    bool handled = false;
    for (;;) {
        // A drain posted for a walk that has been stopped since finds nothing to do.
        const std::shared_ptr<TWalk> walk = FWalk;
        if (!walk) return;
        TEvent event;
        {
            std::lock_guard lock(walk->Mutex);
            if (walk->Queue.empty()) {
                // Events that arrive soon after this batch wait for the pause to end and
                // come as one batch; once a pause passes without any, the next event is
                // taken at once.
                if (handled) FDrainPause.start();
                else walk->DrainPosted = false;
                return;
            }
            event = std::move(walk->Queue.front());
            walk->Queue.pop_front();
        }
        handled = true;
        walk->Room.notify_one();
        switch (event.Type) {
        case TEvent::Directory:
            if (OnDirectory) Raise([&] { OnDirectory(event.Folder); });
            break;
        case TEvent::File:
            if (OnFile) Raise([&] { OnFile(event.Folder, event.FileName, event.Facts); });
            break;
        case TEvent::End:
            StopThread();
            ++FGeneration;
            if (OnTerminate) Raise([&] { OnTerminate(); });
            break;
        }
        // An event handler aborted this walk or started another: this batch is over.
        if (generation != FGeneration) return;
        if (clock.elapsed() >= BatchMilliseconds) {
            QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
            return;
        }
    }
}

void TSearchFiles::StopThread() {
    if (!FWalk) return;
    const std::shared_ptr<TWalk> walk = std::move(FWalk);
    FUnreadableFolders = walk->Unreadable;
    FDrainPause.stop();
    std::unique_lock lock(walk->Mutex);
    walk->Aborted = true;
    walk->Room.notify_all();
    // A walker stops at its next step; one stuck in a read that does not return is left
    // behind: it no longer reaches this object and ends whenever the read does.
    walk->Ended.wait_for(lock, std::chrono::milliseconds(StopWaitMilliseconds), [&] { return walk->Finished; });
    walk->Owner = nullptr;
    walk->Queue.clear();
    walk->DrainPosted = false;
}

void TSearchFiles::Abort() {
    if (!Running()) return;
    StopThread();
    ++FGeneration;
    if (OnAbort) Raise([&] { OnAbort(); });
    if (OnTerminate) Raise([&] { OnTerminate(); });
}
