// The application object: every exception that escapes an event handler ends here and is
// handed to the error handler the main window installs, instead of ending the program.
#pragma once

#include <QApplication>
#include <QLocale>

#include <exception>
#include <functional>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The handler for escaping exceptions: (sender, message).
    using ErrorHandler = std::function<void(QObject* sender, const QString& message)>;
    static void SetErrorHandler(ErrorHandler handler);
    // Passes an exception caught elsewhere (a signal handler) to the same handler.
    static void ReportError(QObject* sender, const QString& message);

    // The program's name as the desktop shows it for the running program: "Klingmark", or
    // the selected file's name.
    static void SetTitle(const QString& title);
    static QString Title();

    // The window speaks German, so Qt's own dialogs and buttons do too, whatever the
    // system's language: Qt's German translation, installed by the constructor. False when
    // the translation files are missing (Debian: qt6-translations-l10n).
    static bool InstallGermanTranslation();
    // The conventions for the dates and numbers the program writes in its own texts.
    static QLocale GermanLocale();
};

// Runs a handler and reports whatever it throws through TApplication::ReportError; used for
// slots, where an exception must not travel through the toolkit's signal machinery.
template <typename F>
void RunGuarded(QObject* sender, F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        TApplication::ReportError(sender, QString::fromUtf8(e.what()));
    } catch (...) {
        TApplication::ReportError(sender, QStringLiteral("Unbekannter Fehler"));
    }
}

// Runs an action that shows its own failures: the message of an error it raises goes to
// report (a status panel), and the action ends there.
template <typename F, typename R>
void RunReporting(F&& action, R&& report) {
    try {
        action();
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
    }
}
