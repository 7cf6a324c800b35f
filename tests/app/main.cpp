// The window tests run in one program with a QApplication; offscreen unless told otherwise.
#include "Application.h"
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Two screens of desktop size instead of the offscreen default of one 800x600 screen, so
    // the window keeps its design size and the tests can place it on either screen.
    QTemporaryDir screens;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screens.isValid()) {
        QFile config(screens.filePath(QStringLiteral("screens.json")));
        if (config.open(QIODevice::WriteOnly)) {
            config.write(R"({"screens": [
                {"name": "Screen1", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96},
                {"name": "Screen2", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96}]})");
            config.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
        }
    }
    // The program's own application object, so that escaping exceptions reach the window.
    TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
