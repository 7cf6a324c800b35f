/*
 * Sends exceptions that escape event handlers to one replaceable error handler, and gives Qt's own
 * texts their German translation at start. notify and ReportError share the handler kept in a
 * function-local static, while the title is just stored.
 */
#include "Application.h"

#include <QLibraryInfo>
#include <QTranslator>

#include <exception>
#include <memory>

namespace {
// Created on first use, so it can be set or called before an application object exists.
TApplication::ErrorHandler& Handler() {
    static TApplication::ErrorHandler handler;
    return handler;
}
QString& TitleText() {
    static QString title;
    return title;
}
}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) { InstallGermanTranslation(); }

bool TApplication::InstallGermanTranslation() {
    static QTranslator* installed = nullptr;
    if (installed) return true;
    // A failed load deletes the translator, and a later call can try again.
    auto translator = std::make_unique<QTranslator>(qApp);
    if (!translator->load(GermanLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    installed = translator.release();
    return installTranslator(installed);
}

QLocale TApplication::GermanLocale() { return QLocale(QLocale::German, QLocale::Germany); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportError(receiver, QString::fromUtf8(e.what()));
    } catch (...) {
        ReportError(receiver, QStringLiteral("Unbekannter Fehler"));
    }
    // Reports the event as not handled.
    return false;
}

void TApplication::SetErrorHandler(ErrorHandler handler) { Handler() = std::move(handler); }

void TApplication::ReportError(QObject* sender, const QString& message) {
    // Without a handler the message is dropped.
    if (Handler()) Handler()(sender, message);
}

void TApplication::SetTitle(const QString& title) { TitleText() = title; }

QString TApplication::Title() { return TitleText(); }
