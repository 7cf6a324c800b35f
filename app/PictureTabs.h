// The picture area: a page control (MPCTRL) with one tab (MTabSheet) per picture frame of
// the selected file's tag. A tab shows its picture scaled to fit and, in a status line, the
// MIME text, the size in pixels and the index of its frame in the tag.
#pragma once

#include <QImage>
#include <QLabel>
#include <QString>
#include <QTabWidget>
#include <QWidget>

#include "PictureFormat.h"

namespace klingmark {
class TID3v2Frame;
}

// The picture of a tab: centred, proportions kept, scaled up and down to fit the label. A tab
// without a picture shows the label's text instead: why there is none.
class TPictureLabel : public QLabel {
    Q_OBJECT
public:
    explicit TPictureLabel(QWidget* parent = nullptr);

    void SetPicture(const QImage& image);
    const QImage& Picture() const { return FPicture; }

    QSize sizeHint() const override { return {16, 16}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage FPicture;
};

class MTabSheet : public QWidget {
    Q_OBJECT
public:
    explicit MTabSheet(QWidget* parent = nullptr);
    ~MTabSheet() override;

    QLabel* STBar;          // the status line: PictureStatusText
    TPictureLabel* Image;   // the shown picture
    // The picture frame of the selected file's tag this tab shows; the status line's
    // "ID=" number is for the eye only.
    const klingmark::TID3v2Frame* Frame = nullptr;

    QString StatusText() const { return STBar->text(); }
    void SetStatusText(const QString& text) { STBar->setText(text); }
};

class MPCTRL : public QTabWidget {
    Q_OBJECT
public:
    explicit MPCTRL(QWidget* owner = nullptr);

    // A new tab owned by the page control; the caller inserts it (addTab).
    MTabSheet* AddPage();
    // Frees the active page after moving the active index to Index - 1; an Index past the
    // last page does nothing.
    void RemoveActivePage(int Index);
    // Frees every page.
    void RemoveAllPages();

    MTabSheet* Page(int index) const { return qobject_cast<MTabSheet*>(widget(index)); }
    MTabSheet* ActivePage() const { return qobject_cast<MTabSheet*>(currentWidget()); }

    // Shown while the area holds no tab.
    QString Caption = QStringLiteral("Hier Bild einfügen");

protected:
    void paintEvent(QPaintEvent* event) override;
};

// ---- the toolkit-free bookkeeping of the tabs ----

// MIME text, two blanks, width "x" height, then " ID=" for tabs built from the file or
// "  ID=" for inserted pictures, then the frame's index in the tag.
QString PictureStatusText(const QString& mime, int width, int height, bool inserted, int frameIndex);
// The decimal number after the first "ID=" of a status text; -1 when there is none.
int StatusFrameIndex(const QString& statusText);
// The status text with the number after its first "ID=" replaced by frameIndex.
QString WithStatusFrameIndex(const QString& statusText, int frameIndex);

// The name proposed for saving a tab's picture: the row's caption up to its extension,
// then "-" + tab caption + ".jpg" (status text naming JPEG) and/or ".png" (naming PNG).
QString ProposedPictureName(const QString& rowCaption, const QString& statusText,
                            const QString& tabCaption);

// What a tab whose picture cannot be shown says in its place: the picture type (-1 when the
// frame could not be read completely; its description is not shown then), the description,
// the size of the stored bytes and the reason.
QString UnshownPictureText(int pictureType, const QString& description, qint64 size, const QString& reason);
