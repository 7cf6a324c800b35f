// Klingmark: start-up and message loop.
#include <csignal>

#include "Application.h"
#include "CommandLineFiles.h"
#include "MainWindow.h"

int main(int argc, char* argv[]) {
    // A save past the file size limit (ulimit -f) fails with a message instead of ending the
    // window with the user's edits.
    std::signal(SIGXFSZ, SIG_IGN);
    TApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    TApplication app(argc, argv);
    TApplication::setApplicationName(QStringLiteral("klingmark"));
    TApplication::setApplicationVersion(QStringLiteral(KLINGMARK_VERSION));
    // The installed desktop entry: its icon and name stand for the window in task bars.
    TApplication::setDesktopFileName(QStringLiteral("klingmark"));
    TForm1 form;
    form.show();
    // `klingmark a.mp3 b.mp3`, as the desktop entry starts it with the files the user opened.
    OpenCommandLineFiles(form, CommandLineFiles(TApplication::arguments()));
    return app.exec();
}
