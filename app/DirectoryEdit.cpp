#include "DirectoryEdit.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>

#include "Application.h"

TDirectoryEdit::TDirectoryEdit(QWidget* parent)
    : QWidget(parent), FEdit(new QLineEdit(this)), FButton(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(FEdit, 1);
    layout->addWidget(FButton);
    FButton->setText(QStringLiteral("…"));
    FEdit->installEventFilter(this);
    FolderDialog = [](QWidget* parent, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
    };
    connect(FButton, &QToolButton::clicked, this, [this] {
        RunGuarded(this, [this] {
            if (OnButtonClick) OnButtonClick();
            RunDialog();
        });
    });
}

void TDirectoryEdit::SetText(const QString& text) {
    if (FEdit->text() != text) FEdit->setText(text);
}

void TDirectoryEdit::RunDialog() {
    QString folder = FolderDialog(window(), DialogTitle, Directory.isEmpty() ? Text() : Directory);
    if (!folder.isEmpty() && OnAcceptDirectory) OnAcceptDirectory(folder);
}

bool TDirectoryEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FEdit && event->type() == QEvent::KeyPress && OnKeyDown) {
        int key = static_cast<QKeyEvent*>(event)->key();
        OnKeyDown(key);
        if (key == 0) return true;
    }
    return QWidget::eventFilter(watched, event);
}
