#include "FolderScan.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <exception>

#include <pthread.h>

namespace {

// Unreported events the walker may run ahead of the window by.
constexpr size_t MaxQueued = 4096;
// Files whose facts are read together, half of them on a helper thread.
constexpr qsizetype BlockSize = 16;
// How long one batch may keep the window thread before input gets its turn.
constexpr int BatchMilliseconds = 25;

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

TSearchFiles::TSearchFiles(QObject* parent) : QObject(parent) {}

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
        Walk(root, sub);
        Push({TEvent::End, {}, {}, {}});
    });
    return true;
}

void TSearchFiles::Walk(const QString& folder, bool subDirectories) {
    if (FAbort) return;
    Push({TEvent::Directory, folder, {}, {}});
    // Hidden entries stay out, and linked folders are not followed, so a link loop
    // cannot trap the walk.
    QStringList accepted;
    for (const QString& name : SortedEntries(folder, QDir::Files | QDir::NoDotAndDotDot))
        if (!FileFilter || FileFilter(name)) accepted.append(name);
    // Reading the facts is most of the work: a second thread takes half of each small block
    // of files, and the block is reported in name order when both halves are done.
    const bool twoThreads = std::thread::hardware_concurrency() > 1;
    for (qsizetype blockStart = 0; blockStart < accepted.size(); blockStart += BlockSize) {
        if (FAbort) return;
        const qsizetype n = std::min<qsizetype>(BlockSize, accepted.size() - blockStart);
        std::vector<TFileFacts> facts(static_cast<size_t>(n));
        auto read = [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to && !FAbort; ++i)
                if (FactsReader) facts[i] = FactsReader(JoinPath(folder, accepted[blockStart + i]));
        };
        const qsizetype half = twoThreads && n > 1 ? n / 2 : n;
        std::thread helper;
        if (half < n) helper = std::thread(read, half, n);
        read(0, half);
        if (helper.joinable()) helper.join();
        for (qsizetype i = 0; i < n; ++i) {
            if (FAbort) return;
            Push({TEvent::File, folder, accepted[blockStart + i], facts[i]});
        }
    }
    if (!subDirectories) return;
    for (const QString& name : SortedEntries(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (FAbort) return;
        Walk(JoinPath(folder, name), true);
    }
}

void TSearchFiles::Push(TEvent event) {
    std::unique_lock lock(FMutex);
    FRoom.wait(lock, [this] { return FQueue.size() < MaxQueued || FAbort; });
    if (FAbort && event.Type != TEvent::End) return;
    FQueue.push_back(std::move(event));
    if (!FDrainPosted) {
        FDrainPosted = true;
        QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
    }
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
    for (;;) {
        TEvent event;
        {
            std::lock_guard lock(FMutex);
            if (FQueue.empty()) {
                FDrainPosted = false;
                return;
            }
            event = std::move(FQueue.front());
            FQueue.pop_front();
        }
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
