// Klingmark: start-up and message loop.
#include "Application.h"
#include "CommandLineFiles.h"
#include "MainWindow.h"

int main(int argc, char* argv[]) {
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
