/*
 * Draws the picture tabs and keeps the text that ties each one to its frame. MPCTRL holds
 * MTabSheet pages, and each page stacks a TPictureLabel over a status line. An image given to the
 * label is kept at full size and scaled only while painting. PictureStatusText ends the status
 * line with the frame's index; StatusFrameIndex reads that number back and WithStatusFrameIndex
 * replaces it when the frame list shifts, so the three must agree on the "ID=" mark. Removing a
 * page means taking it out of the tab widget and then deleting it.
 */
#include "PictureTabs.h"

#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QTabBar>
#include <QVBoxLayout>

#include <iterator>

#include "Application.h"

// ---- TPictureLabel ----

TPictureLabel::TPictureLabel(QWidget* parent) : QLabel(parent) {
    // The text of a tab without a picture starts at the top: in a low window the reason
    // stays in sight.
    setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    setWordWrap(true);
    setIndent(6);  // text only: a picture keeps the whole label
    // Ignored in both directions: the label takes the room the layout gives it, and neither
    // picture nor text can push the pane wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

// The image does not go into QLabel's own pixmap; paintEvent draws it. A null image brings the
// label's text back.
void TPictureLabel::SetPicture(const QImage& image) {
    FPicture = image;
    update();
}

void TPictureLabel::paintEvent(QPaintEvent* event) {
    if (FPicture.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    // A 600x300 picture in a 200x200 label becomes 200x100 and is centred with 50 pixels free
    // above and below.
    QSize fitted = FPicture.size().scaled(contentsRect().size(), Qt::KeepAspectRatio);
    // Happens when the label has no area, or when a very flat picture rounds to nothing: 1000x1 in
    // a width of 200 gives a height of 0.
    if (fitted.isEmpty()) return;
    QRect target(QPoint(0, 0), fitted);
    target.moveCenter(contentsRect().center());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, FPicture);
}

// ---- MTabSheet ----

MTabSheet::MTabSheet(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    STBar = new QLabel(this);
    STBar->setObjectName(QStringLiteral("STBar"));
    STBar->setFrameShape(QFrame::StyledPanel);
    // Ignored horizontally so that a long status text does not set a minimum width for the pane.
    STBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    Image = new TPictureLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    // The stretch of 1 gives the picture all height the status line does not need.
    layout->addWidget(Image, 1);
    layout->addWidget(STBar, 0);
}

MTabSheet::~MTabSheet() {
    // Deleting a child takes it off its parent's list, so QWidget's destructor does not free it a
    // second time.
    delete Image;
    Image = nullptr;
    delete STBar;
    STBar = nullptr;
}

// ---- MPCTRL ----

MPCTRL::MPCTRL(QWidget* owner) : QTabWidget(owner) {
    // Border width 2, single border.
    setStyleSheet(QStringLiteral("QTabWidget::pane { border: 2px solid #808080; }"));
    tabBar()->setExpanding(false);
    setUsesScrollButtons(true);  // tabs stay in a single row
}

MTabSheet* MPCTRL::AddPage() { return new MTabSheet(this); }

void MPCTRL::RemoveActivePage(int Index) {
    // Also covers an empty control: with a count of 0, even Index 0 is past the end.
    if (Index > count() - 1) return;
    // Read before setCurrentIndex changes it; the page to free is the one active on entry. With
    // Index 0 the call below gets -1, which QTabWidget ignores.
    int active = currentIndex();
    setCurrentIndex(Index - 1);
    QWidget* page = widget(active);
    if (!page) return;
    // removeTab only detaches the page and does not free it, so the delete has to follow.
    removeTab(active);
    delete page;
}

void MPCTRL::RemoveAllPages() {
    while (count() > 0) {
        QWidget* page = widget(count() - 1);
        removeTab(count() - 1);
        delete page;
    }
}

void MPCTRL::paintEvent(QPaintEvent* event) {
    QTabWidget::paintEvent(event);
    // The caption is drawn over the base painting, and only while there are no tabs.
    if (count() > 0) return;
    QPainter painter(this);
    painter.drawText(rect(), Qt::AlignCenter, Caption);
}

// ---- bookkeeping ----

QString PictureStatusText(const QString& mime, int width, int height, bool inserted, int frameIndex) {
    // For example "image/png  640x480 ID=2" for a frame from the file. The number must stay last,
    // since StatusFrameIndex converts everything after "ID=".
    return mime + QStringLiteral("  ") + QString::number(width) + QLatin1Char('x') +
           QString::number(height) + (inserted ? QStringLiteral("  ID=") : QStringLiteral(" ID=")) +
           QString::number(frameIndex);
}

int StatusFrameIndex(const QString& statusText) {
    int at = statusText.indexOf(QStringLiteral("ID="));
    if (at < 0) return -1;
    bool ok = false;
    // The 3 is the length of "ID=". Anything but a number in the rest makes the conversion fail
    // and gives -1.
    int n = statusText.mid(at + 3).toInt(&ok, 10);
    return ok ? n : -1;
}

QString WithStatusFrameIndex(const QString& statusText, int frameIndex) {
    int at = statusText.indexOf(QStringLiteral("ID="));
    if (at < 0) return statusText;
    return statusText.left(at + 3) + QString::number(frameIndex);
}

QString ProposedPictureName(const QString& rowCaption, const QString& statusText,
                            const QString& tabCaption) {
    // "Song.MP3" with a JPEG status and the tab "Pic 1" gives "Song-Pic 1.jpg". If the status
    // names neither format, the bare name is returned without an ending.
    QString name = rowCaption;
    QString suffix = QFileInfo(rowCaption).suffix();
    if (!suffix.isEmpty()) {
        int at = rowCaption.toLower().indexOf(QLatin1Char('.') + suffix.toLower());
        if (at >= 0) name = rowCaption.left(at);
    }
    QString status = statusText.toLower();
    if (status.contains(QStringLiteral("jpg")) || status.contains(QStringLiteral("jpeg")))
        name += QLatin1Char('-') + tabCaption + QStringLiteral(".jpg");
    if (status.contains(QStringLiteral("png")))
        name += QLatin1Char('-') + tabCaption + QStringLiteral(".png");
    return name;
}

QString UnshownPictureText(int pictureType, const QString& description, qint64 size, const QString& reason) {
    const QString type = pictureType < 0 ? QStringLiteral("unbekannt")
                                         : QStringLiteral("%1 (%2)").arg(pictureType).arg(PictureTypeName(pictureType));
    // A frame read only in part (pictureType -1) says nothing reliable about its description.
    const QString shownDescription = pictureType < 0         ? QStringLiteral("unbekannt")
                                     : description.isEmpty() ? QStringLiteral("(keine)")
                                                             : description;
    // Numbers as the window writes them: German digit grouping.
    const QLocale german = TApplication::GermanLocale();
    // The four texts go in through one arg call, which replaces the places in a single pass; with
    // chained calls a "%2" inside a description would be taken for a place of its own.
    return QStringLiteral("Das Bild lässt sich nicht anzeigen: %1\nBildtyp: %2\nBeschreibung: %3\nGröße: %4 Byte")
        .arg(reason, type, shownDescription, german.toString(size));
}
