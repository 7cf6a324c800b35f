#include "Desktop.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <QProcess>
#include <QStandardPaths>

#include "Application.h"

namespace {

const QString UriListFormat = QStringLiteral("text/uri-list");
const QString GnomeFilesFormat = QStringLiteral("x-special/gnome-copied-files");

// The type's description in German: the MIME database answers in the default locale's
// language, so German is the default for the moment of the question.
QString GermanComment(const QMimeType& type) {
    const QLocale previous;
    QLocale::setDefault(TApplication::GermanLocale());
    const QString comment = type.comment();
    QLocale::setDefault(previous);
    return comment;
}

}  // namespace

// ---- desktop defaults ----

TDesktop TDesktop::Default() {
    TDesktop d;
    d.AskSaveChanges = [](QWidget* owner, const QString& text) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Klingmark"), text, QMessageBox::NoButton, owner);
        QPushButton* save = box.addButton(QStringLiteral("Speichern"), QMessageBox::AcceptRole);
        QPushButton* discard = box.addButton(QStringLiteral("Verwerfen"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
        box.setDefaultButton(save);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() == save) return TEditPrompts::TSaveAnswer::Save;
        if (box.clickedButton() == discard) return TEditPrompts::TSaveAnswer::Discard;
        return TEditPrompts::TSaveAnswer::Cancel;
    };
    d.ShowError = [](QWidget* owner, const QString& text) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Klingmark"), text, QMessageBox::Ok, owner);
        box.exec();
    };
    d.AskYesNo = [](QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Yes | QMessageBox::No, owner);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    d.ChooseOpenPicture = [](QWidget* owner, const QString& folder) {
        QFileDialog dialog(owner, QString(), folder);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters({QStringLiteral("Grafik (*.png *.jpeg *.jpg)"), QStringLiteral("JPEG Files (*.jpeg *.jpg)"),
                               QStringLiteral("PNG Files (*.png)")});
        dialog.setViewMode(QFileDialog::Detail);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                        : QString();
    };
    d.ChooseSavePicture = SavePictureDialog;
    d.OpenDocument = OpenWithAssociatedProgram;
    d.ShowShellProperties = ShowPropertiesOverDBus;
    return d;
}

QString SavePictureDialog(QWidget* owner, const QString& folder, const QString& proposed, int filterIndex) {
    const QStringList filters{QStringLiteral("JPG Files (*.jpg)"), QStringLiteral("PNG Files (*.png)"),
                              QStringLiteral("Grafik (*.png *.jpg)")};
    // A name typed without an extension takes the one of the chosen filter; the combined
    // filter adds none, and such a name is refused with a message.
    const QStringList suffixes{QStringLiteral("jpg"), QStringLiteral("png"), QString()};
    QFileDialog dialog(owner, QString(), folder);
    dialog.setObjectName(QStringLiteral("SavePictureDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setNameFilters(filters);
    const int start = filterIndex >= 0 && filterIndex < filters.size() ? filterIndex : 2;
    dialog.selectNameFilter(filters[start]);
    dialog.setDefaultSuffix(suffixes[start]);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        dialog.setDefaultSuffix(suffixes.value(static_cast<int>(filters.indexOf(filter))));
    });
    dialog.selectFile(proposed);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                    : QString();
}

QIcon MenuIcon(const char* themeName, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(themeName), QApplication::style()->standardIcon(fallback));
}

QAction* MenuAction(QMenu* menu, const char* name, const QString& caption, const char* themeIcon,
                    QStyle::StandardPixmap fallback) {
    auto* action = new QAction(MenuIcon(themeIcon, fallback), caption, menu);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// ---- shell ----

QString PlayFailedText(const QString& caption) {
    return QStringLiteral("Kein Programm zum Abspielen von \"%1\" gefunden").arg(caption);
}

QString FileNotFoundText(const QString& path) { return QStringLiteral("Datei nicht gefunden: ") + path; }

bool OpenWithAssociatedProgram(const QString& path) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    // xdg-open finds the program in the background and says by its exit code when there is
    // none; that answer comes after the click, so it goes to the status bar through the
    // application's error handler. The process object lives until xdg-open ends.
    auto* process = new QProcess(qApp);
    process->setProgram(opener);
    process->setArguments({path});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const QString caption = QFileInfo(path).fileName();
    QObject::connect(process, &QProcess::finished, process, [process, caption](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code != 0) TApplication::ReportError(process, PlayFailedText(caption));
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, caption](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        TApplication::ReportError(process, PlayFailedText(caption));
        process->deleteLater();
    });
    process->start();
    return true;
}

QString DeleteQuestionText(const QString& caption) {
    return QStringLiteral("Möchten Sie die Datei ") + QLatin1Char('"') + caption + QLatin1Char('"') +
           QStringLiteral(" entgültig löschen?");
}

bool ShowPropertiesOverDBus(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon) return false;
    if (!daemon->isServiceRegistered(service).value()) {
        // A file manager that the bus starts on demand answers as well.
        QDBusReply<QStringList> activatable = daemon->call(QStringLiteral("ListActivatableNames"));
        if (!activatable.isValid() || !activatable.value().contains(service)) return false;
    }
    QDBusInterface manager(service, QStringLiteral("/org/freedesktop/FileManager1"), service, bus);
    if (!manager.isValid()) return false;
    manager.setTimeout(5000);
    QDBusMessage reply = manager.call(QStringLiteral("ShowItemProperties"),
                                      QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)}, QString());
    return reply.type() == QDBusMessage::ReplyMessage;
}

QDialog* ShowPropertiesDialog(QWidget* owner, const QString& path) {
    const QFileInfo info(path);
    auto* dialog = new QDialog(owner);
    dialog->setObjectName(QStringLiteral("PropertiesDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Eigenschaften von %1").arg(info.fileName()));
    auto* layout = new QVBoxLayout(dialog);
    auto* form = new QFormLayout;
    // The dialog speaks German, dates and numbers included.
    const QLocale locale = TApplication::GermanLocale();
    auto row = [&](const QString& label, const QString& value) {
        auto* text = new QLabel(value, dialog);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(label, text);
    };
    row(QStringLiteral("Name:"), info.fileName());
    row(QStringLiteral("Ordner:"), QDir::toNativeSeparators(info.absolutePath()));
    if (info.exists()) {
        row(QStringLiteral("Typ:"), GermanComment(QMimeDatabase().mimeTypeForFile(info)));
        row(QStringLiteral("Größe:"), QStringLiteral("%1 (%2 Bytes)")
                                          .arg(locale.formattedDataSize(info.size()), locale.toString(info.size())));
        row(QStringLiteral("Geändert:"), locale.toString(info.lastModified(), QLocale::LongFormat));
        row(QStringLiteral("Zugriff:"), info.isWritable() ? QStringLiteral("Lesen und Schreiben")
                                                           : QStringLiteral("Nur Lesen"));
    } else {
        row(QStringLiteral("Status:"), QStringLiteral("Die Datei existiert nicht."));
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Schließen"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->show();
    return dialog;
}

// ---- clipboard ----

QMimeData* FileListMimeData(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    QByteArray gnome("copy");
    for (const QString& path : paths) {
        const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        urls << url;
        gnome += '\n' + url.toEncoded();
    }
    data->setUrls(urls);
    data->setData(GnomeFilesFormat, gnome);
    return data;
}

QStringList FilesOfMimeData(const QMimeData* data) {
    QStringList files;
    if (!data) return files;
    QList<QUrl> urls;
    if (data->hasFormat(UriListFormat)) {
        urls = data->urls();
    } else if (data->hasFormat(GnomeFilesFormat)) {
        const QList<QByteArray> lines = data->data(GnomeFilesFormat).split('\n');
        for (const QByteArray& line : lines) {
            const QByteArray entry = line.trimmed();
            if (entry.isEmpty() || entry == "copy" || entry == "cut") continue;
            urls << QUrl::fromEncoded(entry);
        }
    }
    for (const QUrl& url : urls)
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

bool MimeDataHasFiles(const QMimeData* data) { return !FilesOfMimeData(data).isEmpty(); }

void CopyFileToClipboard(const QString& Path) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setMimeData(FileListMimeData({Path}));
}

void GetClipboardFiles(QStringList& List) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) List << FilesOfMimeData(clipboard->mimeData());
}

bool ClipboardHasFiles() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard && MimeDataHasFiles(clipboard->mimeData());
}

bool ClipboardHasPicture() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    return data && data->hasImage();
}

QImage ClipboardPicture() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->image() : QImage();
}
