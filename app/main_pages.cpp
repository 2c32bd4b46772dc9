// The main window's page list: the grid that shows it, adding files (by the dialog or by
// dropping them), removing and reordering pages, turning and cleaning them, and undo.
#include "app/localpath.h"
#include "app/uMain.h"
#include "imaging/thumbnail.h"
#include "ui_uMain.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QItemSelection>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace qv {

namespace {

// The settings key of the folder the add's file dialog was last used in.
const char* const AddFolderKey = "dialogs/addFolder";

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

// One line per file: its path, once, and the reason.
QStringList DetailLines(const std::vector<TFailedFile>& files) {
    QStringList lines;
    for (const TFailedFile& file : files)
        lines << DisplayPath(file.path) + QStringLiteral(": ") + QString::fromUtf8(file.reason);
    return lines;
}

// A list as wide as its longest line, so that no reason is cut or wrapped mid-phrase; past
// most of the screen's width a line scrolls instead.
QListWidget* DetailList(const QString& name, const QStringList& lines, QWidget* parent,
                        const QScreen* screen) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->addItems(lines);
    list->setWordWrap(false);
    list->setTextElideMode(Qt::ElideNone);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, list->fontMetrics().horizontalAdvance(line));
    // Room for the frame, the item's own margins and a vertical scroll bar.
    const int chrome = 2 * list->frameWidth() + 16 + list->verticalScrollBar()->sizeHint().width();
    const int most = screen ? screen->availableGeometry().width() * 9 / 10 : widest + chrome;
    list->setMinimumWidth(std::min(widest + chrome, most));
    const int rows = static_cast<int>(std::min<qsizetype>(lines.size(), 12));
    list->setMinimumHeight(rows * list->sizeHintForRow(0) + 2 * list->frameWidth() +
                           list->horizontalScrollBar()->sizeHint().height());
    return list;
}

} // namespace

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

// Undo and redo live in the Image menu, after the commands they take back.
void TfmMain::SetUpUndo() {
    miUndo = new QAction(QStringLiteral("&Undo"), this);
    miUndo->setObjectName(QStringLiteral("miUndo"));
    miUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    miRedo = new QAction(QStringLiteral("Re&do"), this);
    miRedo->setObjectName(QStringLiteral("miRedo"));
    miRedo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    ui_->miImage->addSeparator();
    ui_->miImage->addAction(miUndo);
    ui_->miImage->addAction(miRedo);
}

// Pages that arrive from running work change the list outside any command: the grid follows
// once the events of the moment have been handled.
void TfmMain::ScheduleSync() {
    if (syncScheduled_)
        return;
    syncScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        syncScheduled_ = false;
        SyncGrid();
        UpdateCommands();
    });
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

// --- adding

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

void TfmMain::FormDropFiles(const QStringList& names) {
    AddImageFiles(names);
}

void TfmMain::AddImagePaths(std::vector<std::string> paths, int at) {
    if (Busy())
        return;
    const int total = static_cast<int>(paths.size());
    const int entries = store_.EntryCount();
    Guard([&] {
        StartJob(jkAdd,
                 jobs_->Add(
                     std::move(paths),
                     [this, entries](const TAddReport& report, std::exception_ptr error) {
                         AddDone(report);
                         if (ui_->miStraightenOnAdd->isChecked() && report.added > 0)
                             // Once the add has ended: it is a job of its own.
                             QTimer::singleShot(0, this,
                                                [this, entries] { StraightenAdded(entries); });
                         if (error)
                             std::rethrow_exception(error);
                     },
                     at),
                 total);
        if (total > 0)
            SetStatusText(total > 1 ? QStringLiteral(" Adding %1 files").arg(total)
                                    : QStringLiteral(" Adding 1 file"));
    });
}

void TfmMain::AddDone(const TAddReport& report) {
    SetStatusText(QString::fromStdString(AddReportText(report)));
    failedFiles_ = report.failures;
    damagedFiles_ = report.damagedFiles;
    const QStringList lines = DetailLines(failedFiles_) + DetailLines(damagedFiles_);
    statusPanel_->setToolTip(lines.join(QLatin1Char('\n')));
    bbnFailedFiles_->setVisible(!lines.isEmpty());
}

void TfmMain::bbnFailedFilesClick() {
    QDialog box(this);
    box.setObjectName(QStringLiteral("fmFileDetails"));
    box.setWindowTitle(QString::fromLatin1(MessageCaption));
    auto* layout = new QVBoxLayout(&box);
    const auto group = [&](const char* heading, const char* name,
                           const std::vector<TFailedFile>& files) {
        if (files.empty())
            return;
        layout->addWidget(new QLabel(QString::fromLatin1(heading), &box));
        layout->addWidget(
            DetailList(QString::fromLatin1(name), DetailLines(files), &box, screen()));
    };
    group("These files were not added:", "lbNotAdded", failedFiles_);
    group("These files were added, but only in part:", "lbAddedInPart", damagedFiles_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    box.exec();
}

void TfmMain::sgPagesFilesDropped(const QList<QUrl>& urls, int gap) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            paths.push_back(LocalPathOfUrl(url));
    }
    AddImagePaths(std::move(paths), gap + 1);
}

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

// --- removing and reordering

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

// --- turning, cleaning, undo

void TfmMain::ImageJobDone(bool) {
    RequestPreviewRedraw();
}

// The image commands work on the selected pages off the window's thread; the pages keep
// their pixels until the new ones are ready.
void TfmMain::EditSelected(RecipeStep step) {
    if (Busy() || pages_.Selected() < 1)
        return;
    if (step != RecipeStep::Clean) {
        Guard([&] {
            StartJob(jkImage, jobs_->EditSelected(step, [this](bool c) { ImageJobDone(c); }), 0);
        });
        return;
    }
    // A cleaning takes long enough to be watched: a busy bar, since the filter cannot tell
    // how far it is, and a status naming the page (or how many).
    const int row = pages_.Selected();
    const int count = static_cast<int>(pages_.SelectedRows().size());
    const auto text = [row, count](const char* one, const char* several) {
        return count > 1 ? QString::fromLatin1(several).arg(count)
                         : QString::fromLatin1(one).arg(row);
    };
    Guard([&] {
        TJob job = jobs_->EditSelected(step, [this, text](bool changed) {
            ImageJobDone(changed);
            SetStatusText(changed ? text(" Page %1 is cleaned", " %1 pages are cleaned")
                                  : text(" Cleaning is cancelled, page %1 is unchanged",
                                         " Cleaning is cancelled, the %1 pages are unchanged"));
        });
        // A failure is shown in a message; the status no longer claims the page is being
        // cleaned.
        job.finished = [this, text, finished = std::move(job.finished)](std::exception_ptr error,
                                                                        bool cancelled) {
            if (error)
                SetStatusText(text(" Page %1 is not cleaned", " The %1 pages are not cleaned"));
            finished(error, cancelled);
        };
        StartJob(jkImage, std::move(job), 0);
        pbProgress_->setRange(0, 0);
        pbProgress_->show();
        SetStatusText(text(" Cleaning page %1", " Cleaning %1 pages"));
    });
}

void TfmMain::miRotateClick() {
    EditSelected(RecipeStep::TurnClockwise);
}

void TfmMain::miRotateCCWClick() {
    EditSelected(RecipeStep::TurnCounterClockwise);
}

void TfmMain::miCleanImageClick() {
    EditSelected(RecipeStep::Clean);
}

// Taking a step back or forth changes the list or the pages' recipes at once; the pixels come
// from the cache or are made for the preview off the window's thread.
void TfmMain::miUndoClick() {
    if (!Busy())
        Guard([this] { pages_.Undo(); });
}

void TfmMain::miRedoClick() {
    if (!Busy())
        Guard([this] { pages_.Redo(); });
}

} // namespace qv
