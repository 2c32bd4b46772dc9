// The main window as a whole: its making and the wiring of its commands, the icons, the file
// dialogs and the folders they remember, and the window's own events. What the commands do
// lives beside it, a file per concern: main_pages, main_preview, main_straighten, main_save,
// main_jobs and main_settings.
#include "app/uMain.h"
#include "app/artwork.h"
#include "app/preview.h"
#include "app/previewlook.h"
#include "app/sizeestimate.h"
#include "app/uAbout.h"
#include "app/uTextSettings.h"
#include "layout/paper.h"
#include "ui_uMain.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QSettings>
#include <QShowEvent>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace qv {

namespace {

// Both limits are in Qt's window units and FormResize applies each on its own; it is the only
// reader here.
constexpr int MinimumWidth = 798;
constexpr int MinimumHeight = 568;

// Descriptions and patterns alternate, parted by "|". A new image format goes in twice: in the
// patterns of the first entry and as an entry of its own.
const char* const AddFileFilter =
    "All supported files|*.jpg;*.jpeg;*.gif;*.bmp;*.png;*.tif;*.tiff;*.heic;*.heif;*.hif;*.avif;"
    "*.jxl|JPEG images|*.jpg;*.jpeg|GIF images|*.gif|BMP images|*.bmp|PNG images|*.png|"
    "TIFF images|*.tif;*.tiff|HEIF images|*.heic;*.heif;*.hif|AVIF images|*.avif|"
    "JPEG XL images|*.jxl|All files|*.*";
const char* const SavePdfFilter = "PDF file (*.pdf)|*.pdf";

// Indexed by ImageIndex, so the order here must match that enum exactly. A missing path would
// leave a null pointer at the end, since the array's size is fixed by ImageCount.
const char* const ImageFiles[ImageCount] = {
    ":/icons/quit.svg",       ":/icons/about.svg",  ":/icons/savepdf.svg",   ":/icons/add.svg",
    ":/icons/remove.svg",     ":/icons/top.svg",    ":/icons/up.svg",        ":/icons/down.svg",
    ":/icons/bottom.svg",     ":/icons/rotate.svg", ":/icons/rotateccw.svg", ":/icons/clean.svg",
    ":/icons/straighten.svg",
};

// "Description|pattern;pattern|..." as the file dialogs take it: "Description (pattern pattern)".
// A description that already shows its patterns is kept as it is, and "*.*" becomes "*",
// since on this system a file name need not have a dot.
QStringList NameFilters(const QString& filter) {
    // Empty parts are kept here, unlike in the pattern split below, so that descriptions stay at
    // even indexes and patterns at odd ones.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList result;
    // Takes one pair per turn: "PNG images|*.png" splits into two parts and gives "PNG images
    // (*.png)". A last description without patterns is dropped, and an empty filter gives an empty
    // list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        }
        const QString& description = parts[i];
        // For "PDF file (*.pdf)" the separate patterns go unused, as Qt reads them from the
        // brackets. Both values go into one arg call, so a "%2" inside a description would not be
        // taken for a placeholder.
        result << (description.contains(QLatin1Char('('))
                       ? description
                       : QStringLiteral("%1 (%2)").arg(description,
                                                       patterns.join(QLatin1Char(' '))));
    }
    return result;
}

} // namespace

TfmMain::TfmMain(QWidget* parent) : TfmMain(DefaultPageImageOperations(), parent) {}

// The initialisers follow the order of declaration in the class: store_ exists before pages_ takes
// it, and both before jobs_ does. Moving those members in the header would change that.
TfmMain::TfmMain(PageImageOperations operations, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TfmMain>()), pages_(store_, operations),
      jobs_(std::make_unique<TPageJobs>(pages_, store_)), runner_(std::make_unique<TJobRunner>()),
      previewRunner_(std::make_unique<TJobRunner>()) {
    // Comes first because the steps below use the widgets it makes.
    ui_->setupUi(this);
    textSettings_ = new TfrTextSettings(ui_->pnPageList);
    // Inserting at the index of pnMakePDF puts the settings directly above or before that panel,
    // wherever the form places it.
    ui_->pnPageListLayout->insertWidget(ui_->pnPageListLayout->indexOf(ui_->pnMakePDF),
                                        textSettings_);
    setWindowIcon(WindowIcon());
    OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The SetUp steps come before ConnectCommands because miUndo, miRedo and the buttons such as
    // bbnCancel_ start as null pointers, and a null sender cannot be connected.
    SetUpStatusBar();
    SetUpUndo();
    SetUpIdleRelease();
    SetUpImageList();
    SetUpDialogs();
    SetUpGrid();
    // Entries go in by table order, so a combo index is also a PaperTable index. The length is
    // passed along, so the text need not end in a null character.
    for (int i = 0; i < PaperSizeCount; ++i)
        ui_->cbPaperSize->addItem(
            QString::fromUtf8(PaperTable[i].ComboItem.data(),
                              static_cast<qsizetype>(PaperTable[i].ComboItem.size())));
    // Runs before the signals are connected, so the starting values set no change handlers off.
    FormCreate();
    ConnectCommands();
    SetUpOutput();
    UpdateCommands();
    CentreOnScreen(*this);
}

TfmMain::~TfmMain() {
    // Work still running reads the model: stop it before the pages go.
    runner_.reset();
    // Reset by hand because members are destroyed only after this body ends, which would be after
    // FormDestroy has emptied the store.
    previewRunner_.reset();
    estimate_.reset();
    look_.reset();
    FormDestroy();
}

void TfmMain::FormCreate() {
    ui_->BGRAVirtualScreen1->Color = QColor::fromRgb(PreviewBackground);
    ui_->cbPaperSize->setCurrentIndex(InitialPaperIndex);
    // The geometry is told directly: cbPaperSizeChange is not connected yet and does not hear of
    // the index set above. Both lines must use the same index.
    geometry_.ApplyPaperSize(InitialPaperIndex);
    // Sets the geometry only; the margin spin boxes are not written here and keep the values the
    // form gives them.
    geometry_.MarginLeft = geometry_.MarginTop = geometry_.MarginRight = geometry_.MarginBottom =
        10;
    ui_->tbnDebugOnly->hide();
    ui_->tbnDebugDivider->hide();
    SetStatusText(QString::fromLatin1(StartStatusText));
}

void TfmMain::FormDestroy() {
    store_.ReleaseAll();
}

// Snaps 20 to 24 up to 24 and 30 to 36 to 32; other widths pass unchanged. At 120 dpi the computed
// width is 20 and becomes 24, at 192 dpi it is 32 and stays, at 168 dpi it is 28 and stays 28.
int TfmMain::ImageList1GetWidthForPPI(int width) {
    if (width >= 20 && width <= 24)
        return 24;
    if (width >= 30 && width <= 36)
        return 32;
    return width;
}

void TfmMain::SetUpImageList() {
    ImageList1 = std::make_unique<std::array<QIcon, ImageCount>>();
    for (int i = 0; i < ImageCount; ++i)
        (*ImageList1)[i] = QIcon(QString::fromLatin1(ImageFiles[i]));
    // 16 pixels at 96 dpi, scaled to the screen and rounded before snapping: 144 dpi gives 24.
    iconWidth_ = ImageList1GetWidthForPPI(qRound(16.0 * logicalDpiX() / 96.0));

    const auto& icons = *ImageList1;
    const std::pair<QAction*, int> menuIcons[] = {
        {ui_->miSavePDF, iiSavePDF},
        {ui_->miQuit, iiQuit},
        {ui_->miAdd, iiAdd},
        {ui_->miTop, iiTop},
        {ui_->miUp, iiUp},
        {ui_->miDown, iiDown},
        {ui_->miBottom, iiBottom},
        {ui_->miRemove, iiRemove},
        {ui_->miRotate, iiRotate},
        {ui_->miRotateCCW, iiRotateCCW},
        {ui_->miCleanImage, iiCleanImage},
        {ui_->miStraighten, iiStraighten},
        {ui_->miAbout, iiAbout},
    };
    for (const auto& [action, index] : menuIcons)
        action->setIcon(icons[index]);
    const std::pair<QAbstractButton*, int> buttonIcons[] = {
        {ui_->tbnAdd, iiAdd},
        {ui_->tbnTop, iiTop},
        {ui_->tbnUp, iiUp},
        {ui_->tbnDown, iiDown},
        {ui_->tbnBottom, iiBottom},
        {ui_->tbnRemove, iiRemove},
        {ui_->tbnDebugOnly, iiAbout},
        {ui_->tbnRotate, iiRotate},
        {ui_->tbnRotateCCW, iiRotateCCW},
        {ui_->tbnCleanImage, iiCleanImage},
        {ui_->tbnStraighten, iiStraighten},
        {ui_->bbnSavePDF, iiSavePDF},
    };
    const QSize iconSize(iconWidth_, iconWidth_);
    // Leaves 10 pixels around the icon and never goes below 26: a 16 pixel icon gives 26, a 24
    // pixel one 34.
    const int buttonSide = std::max(26, iconWidth_ + 10);
    for (const auto& [button, index] : buttonIcons) {
        button->setIcon(icons[index]);
        button->setIconSize(iconSize);
        // The save button takes the icon and its size but keeps its own dimensions; the square is
        // for the tool buttons.
        if (button != ui_->bbnSavePDF)
            button->setFixedSize(buttonSide, buttonSide);
    }
    // Both bars get the height of their buttons, so larger icons are not cut off.
    ui_->tbPages->setFixedHeight(buttonSide);
    ui_->tbImage->setFixedHeight(buttonSide);
}

// Each dialog is made once, as a child of the window, which deletes it. The folder is not chosen
// here, since it can change between uses.
void TfmMain::SetUpDialogs() {
    odAddFile = new QFileDialog(this, QStringLiteral("Select images to make a PDF"));
    odAddFile->setObjectName(QStringLiteral("odAddFile"));
    odAddFile->setAcceptMode(QFileDialog::AcceptOpen);
    odAddFile->setFileMode(QFileDialog::ExistingFiles);
    odAddFile->setNameFilters(NameFilters(QString::fromLatin1(AddFileFilter)));
    odAddFile->setViewMode(QFileDialog::Detail);
    odAddFile->setSizeGripEnabled(true);

    sdSavePDF = new QFileDialog(this, QStringLiteral("Save images as PDF"));
    sdSavePDF->setObjectName(QStringLiteral("sdSavePDF"));
    sdSavePDF->setAcceptMode(QFileDialog::AcceptSave);
    sdSavePDF->setFileMode(QFileDialog::AnyFile);
    sdSavePDF->setNameFilters(NameFilters(QString::fromLatin1(SavePdfFilter)));
    // Added when the typed name has no suffix: "scan" becomes "scan.pdf".
    sdSavePDF->setDefaultSuffix(QStringLiteral("pdf"));
    sdSavePDF->setViewMode(QFileDialog::Detail);
    sdSavePDF->setSizeGripEnabled(true);
    // With this option off, the dialog itself asks before an existing file is replaced.
    sdSavePDF->setOption(QFileDialog::DontConfirmOverwrite, false);
}

void TfmMain::ConnectCommands() {
    // The callback only marks the grid and schedules the sync; it does not touch the grid while
    // the page list is still in the middle of its change.
    pages_.OnChanged = [this] {
        gridOutOfDate_ = true;
        ScheduleSync();
    };
    pages_.OnPreviewRedraw = [this] { ui_->BGRAVirtualScreen1->RedrawBitmap(); };
    pages_.OnStatus = [this](const std::string& text) {
        SetStatusText(QString::fromStdString(text));
    };
    ui_->BGRAVirtualScreen1->OnRedraw = [this](QImage& bitmap, double scale) {
        BGRAVirtualScreen1Redraw(bitmap, scale);
    };
    ui_->BGRAVirtualScreen1->OnResize = [this] { BGRAVirtualScreen1Resize(); };
    SetUpStraighten();

    // A tool button shares the handler of its menu item.
    const std::pair<QAction*, void (TfmMain::*)()> menuCommands[] = {
        {ui_->miSavePDF, &TfmMain::bbnSavePDFClick},
        {ui_->miQuit, &TfmMain::miQuitClick},
        {ui_->miAdd, &TfmMain::miAddClick},
        {ui_->miTop, &TfmMain::miTopClick},
        {ui_->miUp, &TfmMain::miUpClick},
        {ui_->miDown, &TfmMain::miDownClick},
        {ui_->miBottom, &TfmMain::miBottomClick},
        {ui_->miRemove, &TfmMain::miRemoveClick},
        {ui_->miRotate, &TfmMain::miRotateClick},
        {ui_->miRotateCCW, &TfmMain::miRotateCCWClick},
        {ui_->miCleanImage, &TfmMain::miCleanImageClick},
        {ui_->miStraighten, &TfmMain::miStraightenClick},
        {ui_->miAbout, &TfmMain::miAboutClick},
        {miUndo, &TfmMain::miUndoClick},
        {miRedo, &TfmMain::miRedoClick},
    };
    // The handlers take no arguments, so Qt drops the checked flag that triggered carries. The
    // same holds for clicked below.
    for (const auto& [action, slot] : menuCommands)
        connect(action, &QAction::triggered, this, slot);
    const std::pair<QAbstractButton*, void (TfmMain::*)()> buttonCommands[] = {
        {ui_->tbnAdd, &TfmMain::miAddClick},
        {ui_->tbnTop, &TfmMain::miTopClick},
        {ui_->tbnUp, &TfmMain::miUpClick},
        {ui_->tbnDown, &TfmMain::miDownClick},
        {ui_->tbnBottom, &TfmMain::miBottomClick},
        {ui_->tbnRemove, &TfmMain::miRemoveClick},
        {ui_->tbnRotate, &TfmMain::miRotateClick},
        {ui_->tbnRotateCCW, &TfmMain::miRotateCCWClick},
        {ui_->tbnCleanImage, &TfmMain::miCleanImageClick},
        {ui_->tbnStraighten, &TfmMain::miStraightenClick},
        {ui_->tbnDebugOnly, &TfmMain::tbnDebugOnlyClick},
        {ui_->bbnSavePDF, &TfmMain::bbnSavePDFClick},
        {bbnCancel_, &TfmMain::bbnCancelClick},
        {bbnFailedFiles_, &TfmMain::bbnFailedFilesClick},
        {bbnOpenPdf_, &TfmMain::bbnOpenPdfClick},
        {bbnShowFolder_, &TfmMain::bbnShowFolderClick},
    };
    for (const auto& [button, slot] : buttonCommands)
        connect(button, &QAbstractButton::clicked, this, slot);

    // The setting is the page list's: an add takes it as it begins.
    connect(ui_->miAutoOrient, &QAction::toggled, this,
            [this](bool on) { pages_.SetAutoOrient(on); });
    connect(ui_->cbPaperSize, &QComboBox::currentIndexChanged, this, &TfmMain::cbPaperSizeChange);
    connect(ui_->chkPageNo, &QCheckBox::toggled, this, &TfmMain::chkPageNoChange);
    // One handler serves all four margins and is not told which one changed.
    for (QSpinBox* edit :
         {ui_->seMarginTop, ui_->seMarginLeft, ui_->seMarginRight, ui_->seMarginBottom})
        connect(edit, &QSpinBox::valueChanged, this, &TfmMain::seMarginTopChange);
    connect(ui_->sgPages, &QTableWidget::itemSelectionChanged, this, &TfmMain::sgPagesSelection);
    connect(ui_->sgPages, &TPageGrid::RowsDropped, this, &TfmMain::sgPagesRowsDropped);
    connect(ui_->sgPages, &TPageGrid::FilesDropped, this, &TfmMain::sgPagesFilesDropped);
    // Only this runner drives the progress display; previewRunner_ is not connected to it here.
    connect(runner_.get(), &TJobRunner::ProgressChanged, this, &TfmMain::JobProgress);
}

namespace {

// Only the file dialogs' folders are kept between runs.
std::unique_ptr<QSettings> UserSettings() {
    // A fresh object for each use: QSettings writes its pending changes when it is destroyed, so a
    // caller's temporary saves at the end of its statement.
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("quireon-varu"),
                                       QStringLiteral("quireon-varu"));
}

} // namespace

QString TfmMain::DialogFolder(const char* key) {
    const QString last = UserSettings()->value(QLatin1String(key)).toString();
    // The remembered folder may have been deleted or unmounted since, so it counts only while it
    // is still a directory. The pictures folder gets the same test, and the home folder is the
    // last resort.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

// Stores the folder, not the file: "/data/scans/a.pdf" is kept as "/data/scans". A relative name
// is resolved against the current directory.
void TfmMain::RememberFolder(const char* key, const QString& fileName) {
    UserSettings()->setValue(QLatin1String(key), QFileInfo(fileName).absolutePath());
}

// --- small commands

void TfmMain::miQuitClick() {
    // Goes through closeEvent, so quitting asks the same question as closing the window.
    close();
}

void TfmMain::miAboutClick() {
    // Normally set from outside; otherwise made on first use and kept, with the window as its
    // owner.
    if (!fmAbout)
        fmAbout = new TfmAbout(this);
    fmAbout->exec();
}

void TfmMain::tbnDebugOnlyClick() {
    SetStatusText(QString::fromLatin1(DebugStatusText));
}

// --- window events

void TfmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window can be shown more than once. The exchange below empties the list, so later shows
    // stop here and the files are added a single time.
    if (filesWhenShown_.isEmpty())
        return;
    // Queued, so that the window is on the screen before the files are decoded.
    QMetaObject::invokeMethod(
        this, [this, names = std::exchange(filesWhenShown_, {})] { FormDropFiles(names); },
        Qt::QueuedConnection);
}

void TfmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A resize made in FormResize brings another resize event, but by then both limits are met and
    // it ends there.
    FormResize();
}

// Raises only the side that is too small: 700 by 600 becomes 798 by 600.
void TfmMain::FormResize() {
    // The minimum size normally stops the drag; this catches a window manager that ignores it.
    if (width() < MinimumWidth || height() < MinimumHeight)
        resize(std::max(width(), MinimumWidth), std::max(height(), MinimumHeight));
}

} // namespace qv
