#include "CommandLineFiles.h"

#include <QDir>
#include <QFileInfo>

#include "FileList.h"
#include "MainWindow.h"

QStringList CommandLineFiles(const QStringList& arguments) {
    QStringList files;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsEnded && argument == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.startsWith(QLatin1Char('-'))) continue;
        files << QFileInfo(argument).absoluteFilePath();
    }
    return files;
}

void OpenCommandLineFiles(TForm1& form, const QStringList& files) {
    int last = -1;
    bool opened = false;
    for (const QString& file : files) {
        if (!HasAcceptedExtension(file) || !QFileInfo(file).isFile()) continue;
        if (!opened) {
            form.Timer1->stop();
            form.OpenDialog1.FileName = file;
            opened = true;
        }
        last = form.AddFileToList(QDir::toNativeSeparators(file), true);
    }
    if (last >= 0) form.MakeCurrent(last);
}
