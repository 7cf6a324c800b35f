#include "CommandLineFiles.h"

#include <QDir>
#include <QFileInfo>

#include "FileList.h"
#include "FileCommands.h"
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
    QStringList existing;
    for (const QString& file : files)
        if (HasAcceptedExtension(file) && QFileInfo(file).isFile()) existing << QDir::toNativeSeparators(file);
    if (existing.isEmpty()) return;
    form.Timer1->stop();
    form.OpenDialog1.FileName = QDir::fromNativeSeparators(existing.first());
    // As "Datei(en) öffnen" does: every file listed, only the last one selected and read.
    form.Commands->AddFiles(existing);
}
