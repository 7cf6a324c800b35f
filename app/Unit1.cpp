/*
 * Names the main window, titles it with the version and sizes it.
 */
#include "Unit1.h"

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    setObjectName("Form1");
    setWindowTitle(QStringLiteral("Klingmark V. ") + QStringLiteral(KLINGMARK_VERSION));
    resize(1000, 700);
}
