// Klingmark: start-up and message loop.
#include <QApplication>

#include "Unit1.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("klingmark");
    QApplication::setApplicationVersion(KLINGMARK_VERSION);
    TForm1 form;
    form.show();
    return app.exec();
}
