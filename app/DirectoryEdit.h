// The folder chooser: an edit field with a button that opens a folder dialog.
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include <functional>

class TDirectoryEdit : public QWidget {
    Q_OBJECT
public:
    explicit TDirectoryEdit(QWidget* parent = nullptr);

    QString Text() const { return FEdit->text(); }
    void SetText(const QString& text);
    // The folder the dialog starts in.
    QString Directory;
    QString DialogTitle;

    QLineEdit* Edit() const { return FEdit; }
    QToolButton* Button() const { return FButton; }

    // Shows the folder dialog and raises OnAcceptDirectory with the chosen folder.
    void RunDialog();
    // The dialog itself; replaceable so the chooser works without a desktop.
    std::function<QString(QWidget* parent, const QString& title, const QString& start)> FolderDialog;

    // Raised before the dialog opens when the button is clicked.
    std::function<void()> OnButtonClick;
    std::function<void(QString& folder)> OnAcceptDirectory;
    std::function<void(int& key)> OnKeyDown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* FEdit;
    QToolButton* FButton;
};
