// The window's folder scan, measured offscreen: how long a folder takes from the request to
// the end of the scan, how long the event loop was kept from answering input meanwhile, and
// what the rows cost in memory.
//
//   scan_bench FOLDER [--runs N] [--sort COLUMN] [--subfolders]
//
// Prints one line per run and a summary; the rows are sorted on insert when --sort names a
// column (clicked once, ascending, before the scan).
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "Application.h"
#include "MainWindow.h"

namespace {

long RssKilobytes() {
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Reports every event whose handling (with everything nested in it) took long, when
// SCAN_BENCH_SLOW_EVENTS is set: where the event loop's gaps come from.
class TBenchApplication : public TApplication {
public:
    using TApplication::TApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!FReport || FDepth > 0) return TApplication::notify(receiver, event);
        ++FDepth;
        QElapsedTimer t;
        t.start();
        timespec cpu0{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        const int type = event->type();
        const QByteArray name = receiver->metaObject()->className() + QByteArray("/") + receiver->objectName().toUtf8();
        const bool result = TApplication::notify(receiver, event);
        --FDepth;
        timespec cpu1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        const double cpuMs = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
        LongestCpuMs = std::max(LongestCpuMs, cpuMs);
        CpuByType[{type, name}] += cpuMs;
        ++CountByType[{type, name}];
        if (FPrint && t.elapsed() > 30)
            std::printf("  slow event %d to %s: %lld ms wall, %.1f ms CPU\n", type, name.constData(),
                        static_cast<long long>(t.elapsed()), cpuMs);
        return result;
    }
    bool FReport = true;
    bool FPrint = !qEnvironmentVariableIsEmpty("SCAN_BENCH_SLOW_EVENTS");
    double LongestCpuMs = 0;
    std::map<std::pair<int, QByteArray>, double> CpuByType;  // (event type, receiver) -> CPU milliseconds
    std::map<std::pair<int, QByteArray>, int> CountByType;   // (event type, receiver) -> events
    int FDepth = 0;
};

// CPU time (user + system) in milliseconds of the calling thread or of the whole process.
double CpuMilliseconds(int who) {
    rusage r{};
    getrusage(who, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TBenchApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_bench FOLDER [--runs N] [--sort COLUMN] [--subfolders]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    int runs = 3;
    int sortColumn = -1;
    bool subfolders = false;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--sort") && i + 1 < argc) sortColumn = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--subfolders")) subfolders = true;
    }

    QTemporaryDir settings;  // never the user's own settings file
    TForm1 form(nullptr, settings.path());
    form.show();
    QElapsedTimer wait;
    wait.start();
    while (form.Timer1->isActive() && wait.elapsed() < 2000) app.processEvents(QEventLoop::AllEvents, 50);
    form.CheckBox1->setChecked(subfolders);
    if (sortColumn >= 0) form.ListView1ColumnClick(sortColumn);

    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const long rssBefore = RssKilobytes();
        // The event loop's pulse: a 5 ms timer; the longest gap between two beats is the
        // longest time input would have waited.
        QElapsedTimer beat;
        qint64 longestGap = 0;
        QTimer pulse;
        pulse.setInterval(5);
        std::vector<std::pair<qint64, int>> longGaps;  // gap, rows listed by then
        QObject::connect(&pulse, &QTimer::timeout, [&] {
            const qint64 gap = beat.restart();
            longestGap = std::max(longestGap, gap);
            if (gap > 50) longGaps.emplace_back(gap, form.FileList->Count());
        });
        QElapsedTimer clock;
        clock.start();
        const double windowCpu0 = CpuMilliseconds(RUSAGE_THREAD), processCpu0 = CpuMilliseconds(RUSAGE_SELF);
        app.LongestCpuMs = 0;
        beat.start();
        pulse.start();
        QString f = folder;
        form.DirectoryEdit1AcceptDirectory(f);
        // Sleeps until something happens, as the window's own event loop does (the pulse
        // wakes it at least every 5 ms). processEvents with a time limit would never sleep
        // and would take a core from the scan.
        while (form.SearchFiles1->Running()) app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const double elapsed = clock.nsecsElapsed() / 1e9;
        const double windowCpu = CpuMilliseconds(RUSAGE_THREAD) - windowCpu0;
        const double processCpu = CpuMilliseconds(RUSAGE_SELF) - processCpu0;
        pulse.stop();
        const long rssAfter = RssKilobytes();
        const int rows = form.FileList->Count();
        seconds.push_back(elapsed);
        std::printf("run %d: %d rows in %.3f s (%.0f rows/s), longest event-loop gap %lld ms, RSS %ld -> %ld KB "
                    "(%.0f bytes/row incl. icons), longest single event %.1f ms CPU, CPU %.0f ms (window thread %.0f ms), "
                    "panel: %s\n",
                    run + 1, rows, elapsed, rows / elapsed, static_cast<long long>(longestGap), rssBefore, rssAfter,
                    rows ? (rssAfter - rssBefore) * 1024.0 / rows : 0.0, app.LongestCpuMs, processCpu, windowCpu, qPrintable(form.PanelText(0)));
        if (app.FPrint)
            for (const auto& [key, ms] : app.CpuByType)
                if (ms > 10)
                    std::printf("  event type %d to %s: %.0f ms CPU in %d events\n", key.first, key.second.constData(), ms,
                                app.CountByType[key]);
        app.CpuByType.clear();
        app.CountByType.clear();
        for (const auto& [gap, rows] : longGaps) std::printf("  gap of %lld ms at %d rows\n", static_cast<long long>(gap), rows);
        std::fflush(stdout);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("median %.3f s over %d runs\n", seconds[seconds.size() / 2], runs);
    return 0;
}
