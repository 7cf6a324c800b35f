// The window's "Mehrere Dateien bearbeiten" without the window: the dialog's runner previews
// a "Felder" job (album, artist, year) over the files listed in LISTFILE and then runs it,
// as "Vorschau" and "Ausführen" do. Prints the bytes read by the preview and by the run
// (/proc/self/io rchar) and what the job did.
//
//   album_job_bench LISTFILE ROUND
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "JobModels.h"

namespace {

long long BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: album_job_bench LISTFILE ROUND\n";
        return 2;
    }
    QStringList paths;
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) paths << QFile::decodeName(QByteArray::fromStdString(line));
    const std::string round = argv[2];

    klingmark::TFieldsJob fields;
    fields.Values[1] = "Artist " + round;                          // Artist
    fields.Values[2] = "Album " + round;                           // Album
    fields.Values[5] = std::to_string(1990 + std::stoi(round) % 30);  // Year
    auto job = std::make_shared<const klingmark::TAlbumJob>(fields, klingmark::TJobOptions{});

    TJobRunner runner;
    long long start = BytesRead(), afterPreview = 0;
    QObject::connect(&runner, &TJobRunner::Finished, &app, [&](bool run) {
        if (!run) {
            afterPreview = BytesRead();
            runner.StartRun();
            return;
        }
        size_t written = 0, other = 0;
        for (const auto& f : runner.Files()) (f.State == klingmark::TJobState::Written ? written : other)++;
        std::printf("files %lld, written %zu, other %zu; read by the preview %lld bytes, by the run %lld bytes\n",
                    static_cast<long long>(paths.size()), written, other, afterPreview - start,
                    BytesRead() - afterPreview);
        app.exit(other == 0 ? 0 : 1);
    });
    runner.StartPreview(job, paths);
    return app.exec();
}
