// The window's components as designed (CreateComponents): names, texts, sizes and enabled
// states, and how they share the window when it is resized: the tool bar's own layout, the
// status panels.
#include <QFileDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

#include "Application.h"
#include "MainWindow.h"

// The tool bar: "Speichern" on the left, the folder chooser from the divider on, then the
// check box and the three buttons, in one row 50 pixels high as designed. When the window
// is too narrow for that, the chooser leaves the divider, then the buttons go to a second
// row (and, in a very narrow window, every control to a row of its own); the bar grows by
// the rows it needs, and no control is ever cut off.
class TToolbarLayout : public QLayout {
public:
    TToolbarLayout(QWidget* panel, std::function<int()> divider) : QLayout(panel), FDivider(std::move(divider)) {
        setContentsMargins(0, 0, 0, 0);
        setSizeConstraint(QLayout::SetNoConstraint);
    }
    ~TToolbarLayout() override {
        for (QLayoutItem* item : FItems) delete item;
    }

    void addItem(QLayoutItem* item) override { FItems.append(item); }
    int count() const override { return static_cast<int>(FItems.size()); }
    QLayoutItem* itemAt(int index) const override { return FItems.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < FItems.size() ? FItems.takeAt(index) : nullptr;
    }
    QSize sizeHint() const override { return {Place(QRect(0, 0, 100000, Height(1)), false), Height(1)}; }
    QSize minimumSize() const override {
        int widest = 0;
        for (int i = 0; i < FItems.size(); ++i) widest = std::max(widest, i == Edit ? EditMinimum : Width(i));
        return {Margin + widest + Margin, Height(1)};
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        const int rows = Place(rect, true);
        // The bar's height follows its rows; the window lays itself out again.
        if (QWidget* panel = parentWidget(); panel && panel->height() != Height(rows)) panel->setFixedHeight(Height(rows));
    }
    // Places the controls again, for a divider that moved.
    void Replace() {
        if (QWidget* panel = parentWidget()) setGeometry(panel->rect());
    }

    static int Height(int rows) { return Top + rows * RowHeight + (rows - 1) * RowGap + Top; }

    // The order of the controls as added.
    enum { Save, Edit, Check, Open, Play, Properties, Album };
    static constexpr int Margin = 8, Top = 12, RowHeight = 26, RowGap = 6, EditWidth = 360, EditMinimum = 100;

private:
    // Design width of a control, or more when its text needs more.
    int Width(int i) const {
        static const int design[] = {100, EditWidth, 130, 120, 100, 110, 120};
        QWidget* widget = FItems[i]->widget();
        return std::max(design[i], widget ? widget->sizeHint().width() : 0);
    }
    static int Gap(int i) { return i == Check ? 5 : 10; }  // before control i

    // Lays the controls out in rect (only measures when !apply); returns the rows used, or
    // for a measuring call with a very wide rect, the width one row takes.
    int Place(const QRect& rect, bool apply) const {
        if (FItems.size() != 7) return 1;
        const int left = rect.left() + Margin, right = rect.right() + 1 - Margin;
        int tail = 0;  // the check box and the buttons after the chooser
        for (int i = Check; i <= Album; ++i) tail += Gap(i) + Width(i);
        auto put = [&](int i, int x, int row, int width) {
            if (apply) FItems[i]->setGeometry(QRect(x, rect.top() + Top + row * (RowHeight + RowGap), width, RowHeight));
            return x + width;
        };
        auto tailFrom = [&](int x, int row) {
            for (int i = Check; i <= Album; ++i) x = put(i, x + Gap(i), row, Width(i));
            return x;
        };
        const int afterSave = left + Width(Save) + Gap(Edit);
        // One row: the chooser at the divider if there is room, else right after "Speichern".
        for (const int editX : {std::max(afterSave, rect.left() + (FDivider ? FDivider() : 0)), afterSave}) {
            const int room = right - editX - tail;
            if (room < EditMinimum) continue;
            put(Save, left, 0, Width(Save));
            const int end = tailFrom(put(Edit, editX, 0, std::min(EditWidth, room)), 0);
            return apply ? 1 : end + Margin;
        }
        // Two rows: "Speichern", chooser and check box above, the four buttons below.
        const int buttons = Width(Open) + Gap(Play) + Width(Play) + Gap(Properties) + Width(Properties) +
                            Gap(Album) + Width(Album);
        const int editRoom = right - afterSave - Gap(Check) - Width(Check);
        if (editRoom >= EditMinimum && left + buttons <= right) {
            put(Save, left, 0, Width(Save));
            const int editWidth = std::min(EditWidth, editRoom);
            put(Check, put(Edit, afterSave, 0, editWidth) + Gap(Check), 0, Width(Check));
            int x = put(Open, left, 1, Width(Open));
            x = put(Play, x + Gap(Play), 1, Width(Play));
            x = put(Properties, x + Gap(Properties), 1, Width(Properties));
            put(Album, x + Gap(Album), 1, Width(Album));
            return 2;
        }
        // Every control where it fits, rows as needed.
        int x = left, row = 0;
        for (int i = Save; i <= Album; ++i) {
            const int width = i == Edit ? std::max(EditMinimum, std::min(EditWidth, right - left)) : Width(i);
            if (x > left && x + Gap(i) + width > right) x = left, ++row;
            x = put(i, x == left ? x : x + Gap(i), row, width);
        }
        return row + 1;
    }

    QList<QLayoutItem*> FItems;
    std::function<int()> FDivider;
};

namespace {

// Gives a component its design name, the name tests and accessibility tools find it by.
template <typename T>
T* Named(T* component, const char* name) {
    component->setObjectName(QLatin1String(name));
    return component;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, bool enabled) {
    auto* button = Named(new QPushButton(text, parent), name);
    button->setEnabled(enabled);
    return button;
}

// A status bar panel that shows as much of its text as fits, ending in "…", and the whole
// text as its tool tip when it does not fit.
class TStatusPanel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                              ElidedPanelText(this), foregroundRole());
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            const QString shown = ElidedPanelText(this);
            if (shown != text()) QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
            else QToolTip::hideText();
            return true;
        }
        return QLabel::event(event);
    }
};

}  // namespace

QString ElidedPanelText(const QLabel* panel) {
    return panel->fontMetrics().elidedText(panel->text(), Qt::ElideRight, panel->contentsRect().width());
}

void TForm1::PairSplitterSide1Resize() {
    // The tool bar's controls follow the divider; "Speichern" keeps its place on the left.
    if (FToolbar) FToolbar->Replace();
}

void TForm1::CreateComponents() {
    setObjectName(QStringLiteral("Form1"));
    // Design position and size; the settings file moves the window when it exists.
    move(309, 80);
    resize(1218, 879);
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    // Made in tab order: the tool bar from left to right, then the panes.
    Panel1 = Named(new QWidget(central), "Panel1");
    column->addWidget(Panel1);
    Button1 = MakeButton(Panel1, "Button1", QStringLiteral("Speichern"), false);
    DirectoryEdit1 = Named(new TDirectoryEdit(Panel1), "DirectoryEdit1");
    CheckBox1 = Named(new QCheckBox(QStringLiteral("mit Unterordner"), Panel1), "CheckBox1");
    Button3 = MakeButton(Panel1, "Button3", QStringLiteral("Datei(en) öffnen"), true);
    Button4 = MakeButton(Panel1, "Button4", QStringLiteral("Abspielen"), false);
    Button5 = MakeButton(Panel1, "Button5", QStringLiteral("Eigenschaften"), false);
    Button6 = MakeButton(Panel1, "Button6", QStringLiteral("Mehrere Dateien…"), true);
    SetUpToolbar();

    PairSplitter1 = Named(new QSplitter(Qt::Horizontal, central), "PairSplitter1");
    column->addWidget(PairSplitter1, 1);
    // The left pane stays empty until the tag editor and the picture area are placed in it.
    PairSplitterSide1 = Named(new QWidget(PairSplitter1), "PairSplitterSide1");
    PairSplitterSide2 = Named(new QWidget(PairSplitter1), "PairSplitterSide2");
    SetUpPanes();
    ListView1 = Named(new QTreeView(PairSplitterSide2), "ListView1");
    FileList = Named(new TFileListModel(&ImageList1, this), "FileListModel");
    SetUpFileList();

    PopupMenu2 = Named(new QMenu(this), "PopupMenu2");
    MenuItem6 = Named(PopupMenu2->addAction(QStringLiteral("Ordner öffnen")), "MenuItem6");
    MenuItem7 = Named(PopupMenu2->addAction(QStringLiteral("Datei(en) öffnen")), "MenuItem7");
    MenuItem15 = Named(PopupMenu2->addAction(QStringLiteral("Mehrere Dateien bearbeiten…")), "MenuItem15");
    MenuItem15->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    MenuItem16 = Named(PopupMenu2->addAction(QStringLiteral("Letzte Änderung rückgängig")), "MenuItem16");
    MenuItem16->setShortcut(QKeySequence::Undo);
    // The shortcuts work wherever the focus is in the window, not only in the open menu; a
    // cell or field being edited keeps Ctrl+Z for its own text.
    for (QAction* action : {MenuItem15, MenuItem16}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }

    StatusBar1 = Named(new QStatusBar(this), "StatusBar1");
    for (int i = 0; i < 2; ++i) StatusPanels[i] = Named(new TStatusPanel(StatusBar1), i == 0 ? "StatusBar1Panel0" : "StatusBar1Panel1");
    SetUpStatusBar();

    Timer1 = Named(new QTimer(this), "Timer1");
    Timer1->setInterval(200);
    FScanPaintThrottle = new QTimer(this);
    FScanPaintThrottle->setSingleShot(true);
    FScanPaintThrottle->setInterval(100);
    SearchFiles1 = Named(new TSearchFiles(this), "SearchFiles1");
    OpenFilesDialog = [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, title, start, filter);
    };

    ConnectEvents();
}

void TForm1::SetUpToolbar() {
    Panel1->setFixedHeight(TToolbarLayout::Height(1));
    DirectoryEdit1->DialogTitle = QStringLiteral("Ordner auswählen");
    DirectoryEdit1->Edit()->setPlaceholderText(QStringLiteral("Ordner auswählen"));
    // The shortcuts of the tool bar's commands are named where the mouse rests.
    DirectoryEdit1->Button()->setToolTip(QStringLiteral("Ordner auswählen (F5: neu einlesen, Esc: Suche abbrechen)"));
    DirectoryEdit1->Edit()->setToolTip(QStringLiteral("Ordner (Enter: einlesen, F5: neu einlesen, Esc: Suche abbrechen)"));
    Button1->setToolTip(QStringLiteral("Speichern (Strg+S)"));
    Button4->setToolTip(QStringLiteral("Abspielen (Doppelklick in der Dateiliste)"));
    Button6->setToolTip(QStringLiteral("Mehrere Dateien bearbeiten (Strg+M)"));
    // Screen readers and test tools name the controls as the user sees them.
    DirectoryEdit1->setAccessibleName(QStringLiteral("Ordner"));
    DirectoryEdit1->Edit()->setAccessibleName(QStringLiteral("Ordner"));
    DirectoryEdit1->Button()->setAccessibleName(QStringLiteral("Ordner auswählen"));
    FToolbar = new TToolbarLayout(Panel1, [this] { return PairSplitterSide1 ? PairSplitterSide1->width() : 328; });
    for (QWidget* control : std::initializer_list<QWidget*>{Button1, DirectoryEdit1, CheckBox1, Button3, Button4, Button5,
                                                             Button6})
        FToolbar->addWidget(control);
}

void TForm1::SetUpPanes() {
    PairSplitter1->setChildrenCollapsible(false);
    // Lower than the left pane's contents would ask for: in a low window the picture area
    // below the grid gives way (TTagEditor::PairSplitterSide1Resize), the pane keeps the
    // width the user gave it.
    PairSplitter1->setMinimumHeight(160);
    PairSplitterSide1->installEventFilter(this);
    PairSplitter1->addWidget(PairSplitterSide1);
    PairSplitter1->addWidget(PairSplitterSide2);
    PairSplitter1->setStretchFactor(0, 0);
    PairSplitter1->setStretchFactor(1, 1);
    PairSplitter1->setSizes({FDivider, 1218 - FDivider});
    auto* right = new QVBoxLayout(PairSplitterSide2);  // for the file list
    right->setContentsMargins(0, 0, 0, 0);
}

void TForm1::SetUpFileList() {
    PairSplitterSide2->layout()->addWidget(ListView1);
    ListView1->setAccessibleName(QStringLiteral("Dateiliste"));
    ListView1->setModel(FileList);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setIconSize(QSize(16, 16));
    ListView1->setSortingEnabled(false);  // the list sorts itself on header clicks
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = ListView1->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(8);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    static const int designWidths[COL_COUNT] = {300, 100, 100, 60, 200, 80, 80, 80, 80};
    for (int c = 0; c < COL_COUNT; ++c) header->resizeSection(c, designWidths[c]);
    // The date and time in full, however long this desktop writes them.
    header->resizeSection(COL_MODIFIED, std::max(designWidths[COL_MODIFIED], DateColumnWidth()));
}

void TForm1::SetUpStatusBar() {
    StatusBar1->setSizeGripEnabled(true);
    for (QLabel* panel : StatusPanels) {
        panel->setText(QStringLiteral("Äg"));
        panel->setFixedHeight(panel->sizeHint().height());
        panel->clear();
    }
    // Panel 0 keeps its 250 pixels: one line of text in a panel of fixed size, so a new
    // text repaints the panel without laying out the whole window again (a scan sets one
    // for every file). Panel 1 takes the rest of the bar, at least its 500 pixels where
    // the window is wide enough, and grows with the window.
    StatusPanels[0]->setFixedWidth(250);
    StatusPanels[1]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    StatusPanels[1]->setMinimumWidth(80);
    StatusBar1->addWidget(StatusPanels[0]);
    StatusBar1->addWidget(StatusPanels[1], 1);
    setStatusBar(StatusBar1);
}

void TForm1::ConnectEvents() {
    // Handlers run guarded: what one raises goes to panel 1 instead of through the toolkit.
    auto guarded = [this](void (TForm1::*handler)()) {
        return [this, handler] { RunGuarded(this, [&] { (this->*handler)(); }); };
    };
    connect(Timer1, &QTimer::timeout, this, guarded(&TForm1::Timer1Timer));
    connect(Button3, &QPushButton::clicked, this, guarded(&TForm1::Button3Click));
    connect(MenuItem6, &QAction::triggered, this, guarded(&TForm1::MenuItem6Click));
    connect(MenuItem7, &QAction::triggered, this, guarded(&TForm1::Button3Click));
    connect(MenuItem15, &QAction::triggered, this, guarded(&TForm1::MenuItem15Click));
    connect(MenuItem16, &QAction::triggered, this, guarded(&TForm1::MenuItem16Click));
    connect(Button6, &QPushButton::clicked, this, guarded(&TForm1::MenuItem15Click));
    connect(FScanPaintThrottle, &QTimer::timeout, this, &TForm1::EndScanPaintThrottle);
    connect(PairSplitter1, &QSplitter::splitterMoved, this, [this](int position) { FDivider = position; });

    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu2->popup(ListView1->viewport()->mapToGlobal(at)); });
    QHeaderView* header = ListView1->header();
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { RunGuarded(this, [&] { ListView1ColumnClick(column); }); });
    connect(header, &QHeaderView::sectionResized, this, [this, header](int column, int, int width) {
        if (FMaxColumnWidth[column] > 0 && width > FMaxColumnWidth[column])
            header->resizeSection(column, FMaxColumnWidth[column]);
    });
    connect(FileList, &TFileListModel::IndicatorsChanged, this, &TForm1::ShowSortIndicator);
    // Every change of the rows or of the selection is one ListView1Change.
    auto change = guarded(&TForm1::ListView1Change);
    connect(FileList, &QAbstractItemModel::rowsInserted, this, change);
    connect(FileList, &QAbstractItemModel::rowsRemoved, this, change);
    connect(FileList, &QAbstractItemModel::modelReset, this, change);
    connect(FileList, &QAbstractItemModel::dataChanged, this, change);
    connect(FileList, &QAbstractItemModel::layoutChanged, this, change);
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this, change);

    DirectoryEdit1->OnButtonClick = [this] { DirectoryEdit1ButtonClick(); };
    DirectoryEdit1->OnAcceptDirectory = [this](QString& folder) { DirectoryEdit1AcceptDirectory(folder); };
    DirectoryEdit1->OnKeyDown = [this](int& key) { RunGuarded(this, [&] { DirectoryEdit1KeyDown(key); }); };

    SearchFiles1->FileFilter = &HasAcceptedExtension;
    SearchFiles1->FactsReader = &ReadListedRowFacts;
    SearchFiles1->OnDirectory = [this](const QString& folder) { SearchFiles1ValidateDirectory(folder); };
    SearchFiles1->OnFile = [this](const QString& folder, const QString& name, const TFileFacts& facts) {
        SearchFiles1ValidateFile(folder, name, facts);
    };
    SearchFiles1->OnAbort = [this] { SearchFiles1Abort(); };
    SearchFiles1->OnTerminate = [this] { SearchFiles1Terminate(); };
    SearchFiles1->OnError = [this](const QString& message) { CatchErr(SearchFiles1, message); };
}
