#include "FolderScan.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <optional>

#include <pthread.h>

namespace {

// Unreported events the walker may run ahead of the window by.
constexpr size_t MaxQueued = 4096;
// Files whose facts are read together, half of them on a helper thread.
constexpr qsizetype BlockSize = 16;
// How long one batch may keep the window thread before input gets its turn.
constexpr int BatchMilliseconds = 25;
// While files keep coming, the window takes them at this pace instead of one wake-up per
// block: every batch of new rows costs the list a pass over all its rows.
constexpr int DrainPauseMilliseconds = 20;

QString JoinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QDir::separator()) ? folder + name : folder + QDir::separator() + name;
}

QStringList SortedEntries(const QString& folder, QDir::Filters filters) {
    QStringList names;
    QDirIterator it(folder, filters);
    while (it.hasNext()) names.append(it.nextFileInfo().fileName());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A second thread that lends the walker a hand with each block of files.
class TSearchFiles::TReadHelper {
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
    // Runs job on the calling thread and on the helper at once; returns when both are done.
    void RunWith(const std::function<void()>& job) {
        {
            std::lock_guard lock(FMutex);
            FJob = &job;
            FDone = false;
            ++FRound;
        }
        FWake.notify_all();
        job();
        std::unique_lock lock(FMutex);
        FFinished.wait(lock, [this] { return FDone; });
        FJob = nullptr;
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
    FAbort = false;
    {
        std::lock_guard lock(FMutex);
        FQueue.clear();
    }
    const QString root = FromPath;
    const bool sub = SubDirectories;
    FThread = std::thread([this, root, sub] {
        pthread_setname_np(pthread_self(), "klingmark-scan");
        std::optional<TReadHelper> helper;
        if (std::thread::hardware_concurrency() > 1) helper.emplace();
        Walk(root, sub, helper ? &*helper : nullptr);
        helper.reset();
        Push({TEvent::End, {}, {}, {}});
    });
    return true;
}

void TSearchFiles::Walk(const QString& folder, bool subDirectories, TReadHelper* helper) {
    if (FAbort) return;
    Push({TEvent::Directory, folder, {}, {}});
    // Hidden entries stay out, and linked folders are not followed, so a link loop
    // cannot trap the walk.
    QStringList accepted;
    for (const QString& name : SortedEntries(folder, QDir::Files | QDir::NoDotAndDotDot))
        if (!FileFilter || FileFilter(name)) accepted.append(name);
    // Reading the facts is most of the work: both threads take files of each small block
    // in turn, and the block is reported in name order when all are read.
    for (qsizetype blockStart = 0; blockStart < accepted.size(); blockStart += BlockSize) {
        if (FAbort) return;
        const qsizetype n = std::min<qsizetype>(BlockSize, accepted.size() - blockStart);
        std::vector<TFileFacts> facts(static_cast<size_t>(n));
        std::atomic<qsizetype> next{0};
        const std::function<void()> read = [&] {
            for (qsizetype i; (i = next++) < n && !FAbort;)
                if (FactsReader) facts[i] = FactsReader(JoinPath(folder, accepted[blockStart + i]));
        };
        if (helper) helper->RunWith(read);
        else read();
        if (FAbort) return;
        std::vector<TEvent> events;
        events.reserve(static_cast<size_t>(n));
        for (qsizetype i = 0; i < n; ++i)
            events.push_back({TEvent::File, folder, accepted[blockStart + i], std::move(facts[i])});
        Push(events);
    }
    if (!subDirectories) return;
    for (const QString& name : SortedEntries(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (FAbort) return;
        Walk(JoinPath(folder, name), true, helper);
    }
}

void TSearchFiles::Push(TEvent event) {
    std::vector<TEvent> events;
    events.push_back(std::move(event));
    Push(events);
}

void TSearchFiles::Push(std::vector<TEvent>& events) {
    std::unique_lock lock(FMutex);
    FRoom.wait(lock, [this] { return FQueue.size() < MaxQueued || FAbort; });
    for (TEvent& event : events)
        if (!FAbort || event.Type == TEvent::End) FQueue.push_back(std::move(event));
    PostDrain();
}

void TSearchFiles::PostDrain() {
    if (FDrainPosted || FQueue.empty()) return;
    FDrainPosted = true;
    QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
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
        TEvent event;
        {
            std::lock_guard lock(FMutex);
            if (FQueue.empty()) {
                // Events that arrive soon after this batch wait for the pause to end and
                // come as one batch; once a pause passes without any, the next event is
                // taken at once.
                if (handled && FThread.joinable()) FDrainPause.start();
                else FDrainPosted = false;
                return;
            }
            event = std::move(FQueue.front());
            FQueue.pop_front();
        }
        handled = true;
        FRoom.notify_one();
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
    if (!FThread.joinable()) return;
    {
        // Under the lock, so that a walker about to wait for room cannot miss it.
        std::lock_guard lock(FMutex);
        FAbort = true;
    }
    FRoom.notify_all();
    FThread.join();
    FDrainPause.stop();
    std::lock_guard lock(FMutex);
    FQueue.clear();
    FDrainPosted = false;
}

void TSearchFiles::Abort() {
    if (!Running()) return;
    StopThread();
    ++FGeneration;
    if (OnAbort) Raise([&] { OnAbort(); });
    if (OnTerminate) Raise([&] { OnTerminate(); });
}
