#include "Application.h"

#include <exception>

namespace {
TApplication::ErrorHandler& Handler() {
    static TApplication::ErrorHandler handler;
    return handler;
}
QString& TitleText() {
    static QString title;
    return title;
}
}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportError(receiver, QString::fromUtf8(e.what()));
    } catch (...) {
        ReportError(receiver, QStringLiteral("Unbekannter Fehler"));
    }
    return false;
}

void TApplication::SetErrorHandler(ErrorHandler handler) { Handler() = std::move(handler); }

void TApplication::ReportError(QObject* sender, const QString& message) {
    if (Handler()) Handler()(sender, message);
}

void TApplication::SetTitle(const QString& title) { TitleText() = title; }

QString TApplication::Title() { return TitleText(); }
