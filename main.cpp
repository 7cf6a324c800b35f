// Klingmark: start-up and message loop.
#include "Application.h"
#include "Unit1.h"

int main(int argc, char* argv[]) {
    TApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    TApplication app(argc, argv);
    TApplication::setApplicationName(QStringLiteral("klingmark"));
    TApplication::setApplicationVersion(QStringLiteral(KLINGMARK_VERSION));
    TForm1 form;
    form.show();
    return app.exec();
}
