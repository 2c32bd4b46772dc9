#include "app/uMain.h"

#include "app/artwork.h"
#include "app/localpath.h"
#include "app/preview.h"
#include "app/previewlook.h"
#include "app/sizeestimate.h"
#include "app/uAbout.h"
#include "app/uTextSettings.h"
#include "export/export.h"
#include "imaging/thumbnail.h"
#include "layout/paper.h"
#include "ui_uMain.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QItemSelection>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <ctime>
#include <exception>
#include <filesystem>
#include <utility>

namespace qv {

namespace {

constexpr int MinimumWidth = 798;
constexpr int MinimumHeight = 568;

const char* const AddFileFilter =
    "All supported files|*.jpg;*.jpeg;*.gif;*.bmp;*.png;*.tif;*.tiff;*.heic;*.heif;*.hif;*.avif;"
    "*.jxl|JPEG images|*.jpg;*.jpeg|GIF images|*.gif|BMP images|*.bmp|PNG images|*.png|"
    "TIFF images|*.tif;*.tiff|HEIF images|*.heic;*.heif;*.hif|AVIF images|*.avif|"
    "JPEG XL images|*.jxl|All files|*.*";
const char* const SavePdfFilter = "PDF file (*.pdf)|*.pdf";

// The settings keys of the folders the file dialogs were last used in.
const char* const AddFolderKey = "dialogs/addFolder";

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
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        }
        const QString& description = parts[i];
        result << (description.contains(QLatin1Char('('))
                       ? description
                       : QStringLiteral("%1 (%2)").arg(description,
                                                       patterns.join(QLatin1Char(' '))));
    }
    return result;
}

// A page's small picture as the list shows it; its pixels are in Qt's ARGB32 order already.
QIcon ThumbnailIcon(const TBGRABitmap& thumbnail) {
    const QImage image(reinterpret_cast<const uchar*>(thumbnail.Data()), thumbnail.Width(),
                       thumbnail.Height(), thumbnail.Width() * 4, QImage::Format_ARGB32);
    return QIcon(QPixmap::fromImage(image.copy()));
}

// The item data that says which thumbnail an item shows, so that only changed ones are made
// again.
constexpr int ThumbnailRole = Qt::UserRole + 1;

std::vector<std::string> ToPaths(const QStringList& names) {
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names)
        paths.push_back(LocalPath(name));
    return paths;
}

} // namespace

TfmMain::TfmMain(QWidget* parent) : TfmMain(DefaultPageImageOperations(), parent) {}

TfmMain::TfmMain(PageImageOperations operations, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TfmMain>()), pages_(store_, operations),
      jobs_(std::make_unique<TPageJobs>(pages_, store_)), runner_(std::make_unique<TJobRunner>()),
      previewRunner_(std::make_unique<TJobRunner>()) {
    ui_->setupUi(this);
    textSettings_ = new TfrTextSettings(ui_->pnPageList);
    ui_->pnPageListLayout->insertWidget(ui_->pnPageListLayout->indexOf(ui_->pnMakePDF),
                                        textSettings_);
    setWindowIcon(WindowIcon());
    OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    SetUpStatusBar();
    SetUpUndo();
    SetUpIdleRelease();
    SetUpImageList();
    SetUpDialogs();
    SetUpGrid();
    for (int i = 0; i < PaperSizeCount; ++i)
        ui_->cbPaperSize->addItem(
            QString::fromUtf8(PaperTable[i].ComboItem.data(),
                              static_cast<qsizetype>(PaperTable[i].ComboItem.size())));
    FormCreate();
    ConnectCommands();
    SetUpOutput();
    UpdateCommands();
    CentreOnScreen(*this);
}

TfmMain::~TfmMain() {
    // Work still running reads the model: stop it before the pages go.
    runner_.reset();
    previewRunner_.reset();
    estimate_.reset();
    look_.reset();
    FormDestroy();
}

void TfmMain::FormCreate() {
    ui_->BGRAVirtualScreen1->Color = QColor::fromRgb(PreviewBackground);
    ui_->cbPaperSize->setCurrentIndex(InitialPaperIndex);
    geometry_.ApplyPaperSize(InitialPaperIndex);
    geometry_.MarginLeft = geometry_.MarginTop = geometry_.MarginRight = geometry_.MarginBottom =
        10;
    ui_->tbnDebugOnly->hide();
    ui_->tbnDebugDivider->hide();
    SetStatusText(QString::fromLatin1(StartStatusText));
}

void TfmMain::FormDestroy() {
    store_.ReleaseAll();
}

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
    const int buttonSide = std::max(26, iconWidth_ + 10);
    for (const auto& [button, index] : buttonIcons) {
        button->setIcon(icons[index]);
        button->setIconSize(iconSize);
        if (button != ui_->bbnSavePDF)
            button->setFixedSize(buttonSide, buttonSide);
    }
    ui_->tbPages->setFixedHeight(buttonSide);
    ui_->tbImage->setFixedHeight(buttonSide);
}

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
    sdSavePDF->setDefaultSuffix(QStringLiteral("pdf"));
    sdSavePDF->setViewMode(QFileDialog::Detail);
    sdSavePDF->setSizeGripEnabled(true);
    sdSavePDF->setOption(QFileDialog::DontConfirmOverwrite, false);
}

void TfmMain::SetUpGrid() {
    QTableWidget* grid = ui_->sgPages;
    grid->setHorizontalHeaderLabels(PageColumnTitles());
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->setColumnWidth(ColumnPage, 40);
    grid->setColumnWidth(ColumnImage, 190);
    grid->setColumnWidth(ColumnIndex, 0);
    grid->setColumnHidden(ColumnIndex, true);
    // A long name loses its middle: the extension and a page's place in its file stay.
    grid->setTextElideMode(Qt::ElideMiddle);
    // Each page's picture beside its name: rows tall enough for it.
    grid->setIconSize(QSize(ThumbnailSide, ThumbnailSide));
    grid->verticalHeader()->setDefaultSectionSize(
        std::max(grid->fontMetrics().height() + 8, ThumbnailSide + 6));
    // Tab leaves the list for the next control; the arrow keys move the selection.
    grid->setTabKeyNavigation(false);
    grid->setRowCount(0);
}

void TfmMain::ConnectCommands() {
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
    for (QSpinBox* edit :
         {ui_->seMarginTop, ui_->seMarginLeft, ui_->seMarginRight, ui_->seMarginBottom})
        connect(edit, &QSpinBox::valueChanged, this, &TfmMain::seMarginTopChange);
    connect(ui_->sgPages, &QTableWidget::itemSelectionChanged, this, &TfmMain::sgPagesSelection);
    connect(ui_->sgPages, &TPageGrid::RowsDropped, this, &TfmMain::sgPagesRowsDropped);
    connect(ui_->sgPages, &TPageGrid::FilesDropped, this, &TfmMain::sgPagesFilesDropped);
    connect(runner_.get(), &TJobRunner::ProgressChanged, this, &TfmMain::JobProgress);
}

// --- status, errors, grid

QString TfmMain::StatusText() const {
    return statusPanel_->text();
}

void TfmMain::SetStatusText(const QString& text) {
    statusPanel_->setText(text);
    // The details of failed files belong to the add that reported them.
    statusPanel_->setToolTip({});
    bbnFailedFiles_->hide();
    // So do the buttons of the PDF the last save wrote.
    bbnOpenPdf_->hide();
    bbnShowFolder_->hide();
    emit StatusChanged(text);
}

void TfmMain::Guard(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& error) {
        SyncGrid();
        UpdateCommands();
        QMessageBox::critical(this, QString::fromLatin1(MessageCaption),
                              QString::fromUtf8(error.what()));
        return;
    }
    SyncGrid();
    UpdateCommands();
}

void TfmMain::SyncGrid() {
    if (!gridOutOfDate_)
        return;
    gridOutOfDate_ = false;
    syncingGrid_ = true;
    QTableWidget* grid = ui_->sgPages;
    grid->setRowCount(pages_.PageCount());
    for (int row = 1; row <= pages_.PageCount(); ++row) {
        for (int column = 0; column < PageColumnCount; ++column) {
            const QString text = PageCellText(pages_.Row(row), row, column);
            QTableWidgetItem* item = grid->item(row - 1, column);
            if (!item) {
                item = new QTableWidgetItem(text);
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                grid->setItem(row - 1, column, item);
            } else if (item->text() != text) {
                item->setText(text);
            }
        }
        QTableWidgetItem* image = grid->item(row - 1, ColumnImage);
        BitmapCache::Bitmap thumbnail;
        try {
            thumbnail = store_.Thumbnail(pages_.StoreIndexOf(row));
        } catch (const std::exception&) {
            // A row made through the primitives may name no entry: it has no picture.
        }
        const auto shown = static_cast<qulonglong>(reinterpret_cast<quintptr>(thumbnail.get()));
        if (image->data(ThumbnailRole).toULongLong() != shown) {
            image->setData(ThumbnailRole, shown);
            image->setIcon(thumbnail ? ThumbnailIcon(*thumbnail) : QIcon());
        }
    }
    if (pages_.Selected() >= 1) {
        QItemSelection selection;
        for (const int row : pages_.SelectedRows())
            selection.select(grid->model()->index(row - 1, 0),
                             grid->model()->index(row - 1, PageColumnCount - 1));
        const QModelIndex current = grid->model()->index(pages_.Selected() - 1, ColumnImage);
        grid->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
        grid->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        grid->scrollTo(current);
    } else {
        grid->clearSelection();
    }
    syncingGrid_ = false;
}

// --- page commands

void TfmMain::AddImageFiles(const QStringList& names) {
    AddImagePaths(ToPaths(names));
}

void TfmMain::AddFilesWhenShown(const QStringList& names) {
    filesWhenShown_ = names;
}

void TfmMain::miAddClick() {
    odAddFile->setDirectory(DialogFolder(AddFolderKey));
    if (odAddFile->exec() != QDialog::Accepted || odAddFile->selectedFiles().isEmpty())
        return;
    RememberFolder(AddFolderKey, odAddFile->selectedFiles().first());
    AddImageFiles(odAddFile->selectedFiles());
}

namespace {

// Only the file dialogs' folders are kept between runs.
std::unique_ptr<QSettings> UserSettings() {
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("quireon-varu"),
                                       QStringLiteral("quireon-varu"));
}

} // namespace

QString TfmMain::DialogFolder(const char* key) {
    const QString last = UserSettings()->value(QLatin1String(key)).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

void TfmMain::RememberFolder(const char* key, const QString& fileName) {
    UserSettings()->setValue(QLatin1String(key), QFileInfo(fileName).absolutePath());
}

void TfmMain::FormDropFiles(const QStringList& names) {
    AddImageFiles(names);
}

bool TfmMain::ConfirmRemove() {
    const int count = static_cast<int>(pages_.SelectedRows().size());
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(MessageCaption),
                    QString::fromStdString(RemoveQuestion(count)),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void TfmMain::miRemoveClick() {
    if (Busy())
        return;
    Guard([this] { pages_.RemoveSelectedPage([this] { return ConfirmRemove(); }); });
}

void TfmMain::miTopClick() {
    if (!Busy())
        Guard([this] { pages_.MoveToTop(); });
}
void TfmMain::miUpClick() {
    if (!Busy())
        Guard([this] { pages_.MoveUp(); });
}
void TfmMain::miDownClick() {
    if (!Busy())
        Guard([this] { pages_.MoveDown(); });
}
void TfmMain::miBottomClick() {
    if (!Busy())
        Guard([this] { pages_.MoveToBottom(); });
}

void TfmMain::sgPagesSelection() {
    if (syncingGrid_)
        return;
    const QModelIndexList selected = ui_->sgPages->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    std::vector<int> rows;
    for (const QModelIndex& index : selected)
        rows.push_back(index.row() + 1);
    std::sort(rows.begin(), rows.end());
    // The current page is the one last clicked or moved to, while it is selected.
    const int currentRow = ui_->sgPages->currentRow() + 1;
    const int current =
        std::find(rows.begin(), rows.end(), currentRow) != rows.end() ? currentRow : rows.front();
    Guard([this, rows, current] {
        if (rows.size() == 1)
            pages_.SelectRow(current);
        else
            pages_.SelectRows(rows, current);
    });
    // The handles belong to the page they were placed on.
    if (straighten_.Active() && pages_.Selected() != straighten_.Row())
        StraightenEnd();
}

void TfmMain::sgPagesRowsDropped(int gap) {
    if (!Busy())
        Guard([this, gap] { pages_.MoveRows(pages_.SelectedRows(), gap + 1); });
}

void TfmMain::sgPagesFilesDropped(const QList<QUrl>& urls, int gap) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            paths.push_back(LocalPathOfUrl(url));
    }
    AddImagePaths(std::move(paths), gap + 1);
}

// --- settings

void TfmMain::cbPaperSizeChange() {
    geometry_.ApplyPaperSize(ui_->cbPaperSize->currentIndex());
    RequestPreviewRedraw();
}

void TfmMain::chkPageNoChange() {
    RequestPreviewRedraw();
}

void TfmMain::seMarginTopChange() {
    geometry_.MarginLeft = ui_->seMarginLeft->value();
    geometry_.MarginRight = ui_->seMarginRight->value();
    geometry_.MarginTop = ui_->seMarginTop->value();
    geometry_.MarginBottom = ui_->seMarginBottom->value();
    RequestPreviewRedraw();
}

// --- small commands

void TfmMain::miQuitClick() {
    close();
}

std::vector<BitmapCache::Key> TfmMain::PageKeys() const {
    std::vector<BitmapCache::Key> keys;
    keys.reserve(static_cast<std::size_t>(pages_.PageCount()));
    for (int row = 1; row <= pages_.PageCount(); ++row)
        keys.push_back(pages_.SnapshotOf(row).Key());
    return keys;
}

// An empty list has nothing to save, whatever was saved before.
bool TfmMain::WorkWouldBeLost() const {
    return jobKind_ == jkExport || (pages_.PageCount() > 0 && PageKeys() != savedPages_);
}

void TfmMain::closeEvent(QCloseEvent* event) {
    if (!WorkWouldBeLost()) {
        QMainWindow::closeEvent(event);
        return;
    }
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(MessageCaption),
                    QString::fromLatin1(SaveFirstQuestion),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    // The same words on every desktop, with keys to press.
    box.button(QMessageBox::Save)->setText(QStringLiteral("&Save"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("&Discard"));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    if (answer == QMessageBox::Discard) {
        // A save still running stops and leaves its file as it was.
        if (Busy())
            runner_->Cancel();
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (answer != QMessageBox::Save)
        return;
    quitWhenSaved_ = true;
    if (jobKind_ == jkExport)
        return; // the running save writes the pages as they are
    // Whatever else runs would end with the window: it stops now, and what is there is saved.
    if (Busy())
        bbnCancelClick();
    bbnSavePDFClick();
    if (jobKind_ != jkExport)
        quitWhenSaved_ = false; // no file chosen, or refused: the window stays
}

void TfmMain::miAboutClick() {
    if (!fmAbout)
        fmAbout = new TfmAbout(this);
    fmAbout->exec();
}

void TfmMain::tbnDebugOnlyClick() {
    SetStatusText(QString::fromLatin1(DebugStatusText));
}

// --- preview

void TfmMain::RequestPreviewRedraw() {
    ui_->BGRAVirtualScreen1->RedrawBitmap();
}

const QImage& TfmMain::PreviewBitmap() {
    return ui_->BGRAVirtualScreen1->Bitmap();
}

void TfmMain::BGRAVirtualScreen1Resize() {
    RequestPreviewRedraw();
}

// A page whose pixels left the cache is decoded and replayed off the window's thread; the
// preview shows the sheet without it until a first picture arrives (a photo decoded at about
// the size shown), and that picture until the page's own pixels do. A newer request cancels
// the one under way, whose pictures are then dropped.
BitmapCache::Bitmap TfmMain::PreviewImage(int row, ImageSize& placed, ImageSize shown) {
    const PageSnapshot snapshot = pages_.SnapshotOf(row);
    const BitmapCache::Key key = snapshot.Key();
    // A render of another page is of no more use.
    if (previewRunner_->Busy() && renderingKey_ != key)
        previewRunner_->Cancel();
    if (previewImage_ && previewKey_ == key)
        return previewImage_;
    if (BitmapCache::Bitmap cached = store_.Cache().Find(key)) {
        previewKey_ = key;
        previewImage_ = cached;
        return cached;
    }
    if (!previewRunner_->Busy()) {
        renderingKey_ = key;
        previewRunner_->Start(jobs_->Render(
            snapshot, shown, [this, key](BitmapCache::Bitmap bitmap, bool exact, ImageSize full) {
                if (exact) {
                    previewKey_ = key;
                    previewImage_ = std::move(bitmap);
                    quickImage_.reset();
                } else {
                    quickKey_ = key;
                    quickImage_ = std::move(bitmap);
                    quickPlaced_ = full;
                }
                RequestPreviewRedraw();
            }));
    }
    if (!quickImage_ || quickKey_ != key)
        return nullptr;
    placed = quickPlaced_;
    return quickImage_;
}

void TfmMain::BGRAVirtualScreen1Redraw(QImage& bitmap, double canvasScale) {
    PreviewPage page;
    page.selectedRow = pages_.Selected();
    page.pageCount = pages_.PageCount();
    page.pageNumbers = ui_->chkPageNo->isChecked();
    BitmapCache::Bitmap image;
    if (page.selectedRow >= 1 && !straighten_.Active()) {
        // The page's size as its bitmap will have it: the source's, turned by the steps.
        const PageEntry& entry = store_.Entry(pages_.StoreIndexOf(page.selectedRow));
        const bool across =
            std::count_if(entry.Steps.begin(), entry.Steps.end(),
                          [](char step) { return step != static_cast<char>(RecipeStep::Clean); }) %
                2 ==
            1;
        const QRect target = ComputePreviewLayout(bitmap.width(), bitmap.height(), geometry_,
                                                  across ? entry.Height : entry.Width,
                                                  across ? entry.Width : entry.Height)
                                 .image;
        ImageSize placed;
        image = PreviewImage(page.selectedRow, placed, {target.width(), target.height()});
        page.placedWidth = placed.width;
        page.placedHeight = placed.height;
    }
    // In grey or black and white the page as the PDF will show it.
    const BitmapCache::Bitmap shown = look_ ? look_->Look(image, geometry_, Output()) : image;
    page.image = straighten_.Active() ? straighten_.Pixels() : shown.get();
    PaintPreview(bitmap, canvasScale, geometry_, page);
    if (straighten_.Active())
        straighten_.Paint(
            bitmap,
            ComputePreviewLayout(bitmap.width(), bitmap.height(), geometry_, page.image).image,
            canvasScale);
}

// --- window events

void TfmMain::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && !Busy())
        event->acceptProposedAction();
}

void TfmMain::dropEvent(QDropEvent* event) {
    if (Busy())
        return;
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.push_back(LocalPathOfUrl(url));
    }
    event->acceptProposedAction();
    AddImagePaths(std::move(paths));
}

void TfmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (filesWhenShown_.isEmpty())
        return;
    // Queued, so that the window is on the screen before the files are decoded.
    QMetaObject::invokeMethod(
        this, [this, names = std::exchange(filesWhenShown_, {})] { FormDropFiles(names); },
        Qt::QueuedConnection);
}

void TfmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TfmMain::FormResize() {
    // The minimum size normally stops the drag; this catches a window manager that ignores it.
    if (width() < MinimumWidth || height() < MinimumHeight)
        resize(std::max(width(), MinimumWidth), std::max(height(), MinimumHeight));
}

} // namespace qv
