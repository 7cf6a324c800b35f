// Files named on the command line (`klingmark a.mp3 b.mp3`, as a desktop entry's %F passes
// the files the user opened Klingmark with).
#pragma once

#include <QStringList>

class TForm1;

// The file arguments of a command line as QCoreApplication::arguments() gives it: every
// argument after the program's name that does not begin with "-", and every one after
// "--"; as absolute paths.
QStringList CommandLineFiles(const QStringList& arguments);

// Opens files in the window as "Datei(en) öffnen" opens the chosen ones: every existing .mp3
// file becomes a row (a listed one is selected again), and the last one is selected. When
// a file was opened, the start-up scan of the remembered folder is called off, since it
// would clear the list again.
void OpenCommandLineFiles(TForm1& form, const QStringList& files);
