// The window's components as designed: names, texts, sizes and enabled states.
#include <QFileDialog>
#include <QHeaderView>
#include <QVBoxLayout>

#include "Application.h"
#include "Unit1.h"

namespace {

// The parent owns the button. The x of 0 is only a starting value: no layout manages Panel1's
// children, so a button stays there until something moves it, as Button1 is moved to 8 below.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int width, bool enabled) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(0, 12, width, 26);
    button->setEnabled(enabled);
    return button;
}

}  // namespace

// Builds the window in two passes: first the components, then the connections, so nothing set
// during construction reaches a handler. The order matters in the first pass too: the header has
// its columns, and the list its selection model, only after setModel. Meant to run once, since
// another call would build a second set.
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

    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(50);
    column->addWidget(Panel1);

    Button1 = MakeButton(Panel1, "Button1", QStringLiteral("Speichern"), 100, false);
    Button1->move(8, 12);
    DirectoryEdit1 = new TDirectoryEdit(Panel1);
    DirectoryEdit1->setObjectName(QStringLiteral("DirectoryEdit1"));
    DirectoryEdit1->setGeometry(328, 12, 360, 26);
    DirectoryEdit1->DialogTitle = QStringLiteral("Ordner auswählen");
    DirectoryEdit1->Edit()->setPlaceholderText(QStringLiteral("Ordner auswählen"));
    DirectoryEdit1->Button()->setToolTip(QStringLiteral("Ordner auswählen"));
    CheckBox1 = new QCheckBox(QStringLiteral("mit Unterordner"), Panel1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(0, 12, 130, 26);
    Button3 = MakeButton(Panel1, "Button3", QStringLiteral("Datei(en) öffnen"), 120, true);
    Button4 = MakeButton(Panel1, "Button4", QStringLiteral("Abspielen"), 100, false);
    Button5 = MakeButton(Panel1, "Button5", QStringLiteral("Eigenschaften"), 110, false);

    PairSplitter1 = new QSplitter(Qt::Horizontal, central);
    PairSplitter1->setObjectName(QStringLiteral("PairSplitter1"));
    // Neither pane can be dragged shut to zero width.
    PairSplitter1->setChildrenCollapsible(false);
    column->addWidget(PairSplitter1, 1);
    // The left pane is the tag editor's and the picture area's; it stays empty until they
    // are placed in it.
    PairSplitterSide1 = new QWidget(PairSplitter1);
    PairSplitterSide1->setObjectName(QStringLiteral("PairSplitterSide1"));
    PairSplitterSide1->installEventFilter(this);
    PairSplitterSide2 = new QWidget(PairSplitter1);
    PairSplitterSide2->setObjectName(QStringLiteral("PairSplitterSide2"));
    PairSplitter1->addWidget(PairSplitterSide1);
    PairSplitter1->addWidget(PairSplitterSide2);
    // Extra width goes to the list alone: when the window grows by 200 pixels, the left pane keeps
    // its width and the right one takes all 200.
    PairSplitter1->setStretchFactor(0, 0);
    PairSplitter1->setStretchFactor(1, 1);
    // The design width split in two: 328 for the left pane, which ends where DirectoryEdit1
    // begins, and 1218 - 328 = 890 for the list.
    PairSplitter1->setSizes({328, 1218 - 328});

    auto* right = new QVBoxLayout(PairSplitterSide2);
    right->setContentsMargins(0, 0, 0, 0);
    ListView1 = new QTreeView(PairSplitterSide2);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    right->addWidget(ListView1);
    // A view doesn't own its model, so the window is made its parent.
    FileList = new TFileListModel(&ImageList1, this);
    FileList->setObjectName(QStringLiteral("FileListModel"));
    ListView1->setModel(FileList);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    // Lets the view measure one row and use that height for all, which keeps long lists quick; it
    // holds only while every row has the same height.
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
    // Has to follow setSortingEnabled(false), which switches off both clickable sections and the
    // sort arrow. Clicks are needed for ListView1ColumnClick, the arrow for ShowSortIndicator.
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Column -1 means that no header shows an arrow yet.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    static const int designWidths[COL_COUNT] = {300, 100, 100, 60, 200, 80, 80, 80, 80};
    // One width per column, 1080 in total, so at the design size the list is wider than its pane
    // of 890 and scrolls sideways. A column added without a width here would get 0.
    for (int c = 0; c < COL_COUNT; ++c) header->resizeSection(c, designWidths[c]);

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    MenuItem6 = PopupMenu2->addAction(QStringLiteral("Ordner öffnen"));
    MenuItem6->setObjectName(QStringLiteral("MenuItem6"));
    MenuItem7 = PopupMenu2->addAction(QStringLiteral("Datei(en) öffnen"));
    MenuItem7->setObjectName(QStringLiteral("MenuItem7"));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(true);
    const int panelWidths[2] = {250, 500};
    for (int i = 0; i < 2; ++i) {
        StatusPanels[i] = new QLabel(StatusBar1);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        // One line of text in a panel of fixed size: a new text then repaints the panel
        // without laying out the whole window again (a scan sets one for every file).
        StatusPanels[i]->setText(QStringLiteral("Äg"));
        // The height is taken while the sample text is still set; after clear() the hint would no
        // longer measure a line of text.
        StatusPanels[i]->setFixedSize(panelWidths[i], StatusPanels[i]->sizeHint().height());
        StatusPanels[i]->clear();
        StatusBar1->addWidget(StatusPanels[i]);
    }
    setStatusBar(StatusBar1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Only the interval is set; the timer isn't started here.
    Timer1->setInterval(200);

    FScanPaintThrottle = new QTimer(this);
    FScanPaintThrottle->setSingleShot(true);
    FScanPaintThrottle->setInterval(100);
    connect(FScanPaintThrottle, &QTimer::timeout, this, &TForm1::EndScanPaintThrottle);

    SearchFiles1 = new TSearchFiles(this);
    SearchFiles1->setObjectName(QStringLiteral("SearchFiles1"));

    // Returns an empty list when the user cancels.
    OpenFilesDialog = [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, title, start, filter);
    };

    // ---- events ----
    auto guarded = [this](auto handler) { return [this, handler] { RunGuarded(this, [&] { (this->*handler)(); }); }; };
    // The slot made by guarded takes no arguments, so those of a signal, such as the checked state
    // of clicked, are dropped.
    connect(Timer1, &QTimer::timeout, this, guarded(&TForm1::Timer1Timer));
    connect(Button3, &QPushButton::clicked, this, guarded(&TForm1::Button3Click));
    connect(MenuItem6, &QAction::triggered, this, guarded(&TForm1::MenuItem6Click));
    connect(MenuItem7, &QAction::triggered, this, guarded(&TForm1::Button3Click));
    // The position arrives in viewport coordinates; mapping it from ListView1 itself would put the
    // menu too high by the header's height.
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu2->popup(ListView1->viewport()->mapToGlobal(at)); });
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { RunGuarded(this, [&] { ListView1ColumnClick(column); }); });
    // Caps a column at its maximum, where 0 means no limit. With a maximum of 250, a drag to 300
    // calls resizeSection(250), which raises this signal again; 250 > 250 is false, so the
    // recursion ends there.
    connect(header, &QHeaderView::sectionResized, this, [this, header](int column, int, int width) {
        if (FMaxColumnWidth[column] > 0 && width > FMaxColumnWidth[column])
            header->resizeSection(column, FMaxColumnWidth[column]);
    });
    connect(FileList, &TFileListModel::IndicatorsChanged, this, &TForm1::ShowSortIndicator);
    // One handler for every change of rows or selection. It isn't told what changed and may run
    // several times for one action, so it has to work from the list's present state.
    auto change = guarded(&TForm1::ListView1Change);
    connect(FileList, &QAbstractItemModel::rowsInserted, this, change);
    connect(FileList, &QAbstractItemModel::rowsRemoved, this, change);
    connect(FileList, &QAbstractItemModel::modelReset, this, change);
    connect(FileList, &QAbstractItemModel::dataChanged, this, change);
    connect(FileList, &QAbstractItemModel::layoutChanged, this, change);
    // Tied to the selection model that setModel created; setting another model later would need
    // this connection made anew.
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this, change);

    DirectoryEdit1->OnButtonClick = [this] { DirectoryEdit1ButtonClick(); };
    // The folder, like the key below, is passed by reference, so the handler can change the
    // caller's value.
    DirectoryEdit1->OnAcceptDirectory = [this](QString& folder) { DirectoryEdit1AcceptDirectory(folder); };
    DirectoryEdit1->OnKeyDown = [this](int& key) { RunGuarded(this, [&] { DirectoryEdit1KeyDown(key); }); };

    // Runs on the walking thread, so it must not touch the window; it captures nothing. Only the
    // file's extension is lowered, so AcceptedExtension has to be lower case itself.
    SearchFiles1->FileFilter = [](const QString& name) { return ExtensionOf(name).toLower() == AcceptedExtension; };
    // Can run on the walking thread and its helper at the same moment, for two different files, so
    // it must not rely on unprotected shared state.
    SearchFiles1->FactsReader = &ReadFileFacts;
    // The walker's events need no RunGuarded: Raise catches what they throw and hands the message
    // to OnError.
    SearchFiles1->OnDirectory = [this](const QString& folder) { SearchFiles1ValidateDirectory(folder); };
    // The references are valid only during the call, as the event is a local of Drain; whatever is
    // kept must be copied.
    SearchFiles1->OnFile = [this](const QString& folder, const QString& name, const TFileFacts& facts) {
        SearchFiles1ValidateFile(folder, name, facts);
    };
    SearchFiles1->OnAbort = [this] { SearchFiles1Abort(); };
    // The thread has already been joined here, so Running() is false and a new walk could start.
    SearchFiles1->OnTerminate = [this] { SearchFiles1Terminate(); };
    SearchFiles1->OnError = [this](const QString& message) { CatchErr(SearchFiles1, message); };
}
