// The main window's long commands: adding, turning, cleaning and exporting run as jobs off
// the window's thread, with the progress bar and Cancel in the status bar, and the commands
// enabled as far as they can run now.
#include "app/localpath.h"
#include "app/uMain.h"
#include "app/uTextSettings.h"
#include "export/export.h"
#include "ui_uMain.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <exception>
#include <filesystem>
#include <utility>

namespace qv {

namespace {

const char* const SaveFolderKey = "dialogs/saveFolder";

QUrl LocalFileUrl(const std::string& path) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path)));
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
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

// The status panel keeps the whole width; the work's progress, its Cancel button and the
// details of files that could not be added sit at its right, shown only when they apply.
void TfmMain::SetUpStatusBar() {
    QStatusBar* bar = ui_->StatusBar1;
    statusPanel_ = new QLabel(bar);
    statusPanel_->setObjectName(QStringLiteral("StatusPanel"));
    bar->addWidget(statusPanel_, 1);
    bbnFailedFiles_ = new QPushButton(QStringLiteral("Details"), bar);
    bbnFailedFiles_->setObjectName(QStringLiteral("bbnFailedFiles"));
    bbnFailedFiles_->setToolTip(
        QStringLiteral("The files that were not added or were added only in part, and why"));
    pbProgress_ = new QProgressBar(bar);
    pbProgress_->setObjectName(QStringLiteral("pbProgress"));
    pbProgress_->setFormat(QStringLiteral("%v / %m"));
    // Inside the bar: beside it, some styles leave the text too little room and cut its
    // first digits off.
    pbProgress_->setAlignment(Qt::AlignCenter);
    pbProgress_->setMaximumWidth(180);
    bbnCancel_ = new QPushButton(QStringLiteral("Cancel"), bar);
    bbnCancel_->setObjectName(QStringLiteral("bbnCancel"));
    bbnCancel_->setToolTip(QStringLiteral("Stop the running work (Esc)"));
    bbnOpenPdf_ = new QPushButton(QStringLiteral("Open PDF"), bar);
    bbnOpenPdf_->setObjectName(QStringLiteral("bbnOpenPdf"));
    bbnOpenPdf_->setToolTip(QStringLiteral("Open the PDF just saved"));
    bbnShowFolder_ = new QPushButton(QStringLiteral("Show folder"), bar);
    bbnShowFolder_->setObjectName(QStringLiteral("bbnShowFolder"));
    bbnShowFolder_->setToolTip(QStringLiteral("Show the folder of the PDF just saved"));
    for (QWidget* widget :
         {static_cast<QWidget*>(bbnOpenPdf_), static_cast<QWidget*>(bbnShowFolder_),
          static_cast<QWidget*>(bbnFailedFiles_), static_cast<QWidget*>(pbProgress_),
          static_cast<QWidget*>(bbnCancel_)}) {
        widget->setMaximumHeight(21);
        widget->hide();
        bar->addPermanentWidget(widget);
    }
    bbnFailedFiles_->setFocusPolicy(Qt::NoFocus);
    bbnOpenPdf_->setFocusPolicy(Qt::NoFocus);
    bbnShowFolder_->setFocusPolicy(Qt::NoFocus);
    bbnCancel_->setFocusPolicy(Qt::NoFocus);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (straighten_.Active())
            StraightenEnd();
        else
            bbnCancelClick();
    });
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

// The memory that the C library keeps for the next photo decoded goes back to the system once
// the window has done nothing for a while: a window left open holds only its pages' cache.
void TfmMain::SetUpIdleRelease() {
    constexpr int IdleMilliseconds = 20000;
    idleRelease_ = new QTimer(this);
    idleRelease_->setObjectName(QStringLiteral("tmIdleRelease"));
    idleRelease_->setSingleShot(true);
    idleRelease_->setInterval(IdleMilliseconds);
    connect(idleRelease_, &QTimer::timeout, this, [this] {
        if (Busy() || previewRunner_->Busy())
            idleRelease_->start();
        else
            ReleaseFreedMemory();
    });
    for (TJobRunner* runner : {runner_.get(), previewRunner_.get()})
        connect(runner, &TJobRunner::Finished, idleRelease_, qOverload<>(&QTimer::start));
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

void TfmMain::UpdateCommands() {
    const bool idle = !Busy();
    const int selected = pages_.Selected();
    const int count = pages_.PageCount();
    const bool onPage = idle && selected >= 1;
    const auto enable = [](bool on, std::initializer_list<QObject*> controls) {
        for (QObject* control : controls) {
            if (auto* action = qobject_cast<QAction*>(control))
                action->setEnabled(on);
            else
                static_cast<QWidget*>(control)->setEnabled(on);
        }
    };
    const Ui::TfmMain& c = *ui_;
    enable(idle, {c.miAdd, c.tbnAdd});
    enable(onPage, {c.miRemove, c.tbnRemove, c.miRotate, c.tbnRotate, c.miRotateCCW, c.tbnRotateCCW,
                    c.miCleanImage, c.tbnCleanImage, c.miStraighten, c.tbnStraighten});
    enable(onPage && selected > 1, {c.miTop, c.tbnTop, c.miUp, c.tbnUp});
    enable(onPage && selected < count, {c.miDown, c.tbnDown, c.miBottom, c.tbnBottom});
    enable(idle && count > 0, {c.miSavePDF, c.bbnSavePDF});
    // The export has taken its settings; changing them now would show a preview that the
    // file does not match.
    enable(jobKind_ != jkExport, {c.cbPaperSize, c.chkPageNo, c.seMarginTop, c.seMarginLeft,
                                  c.seMarginRight, c.seMarginBottom});
    textSettings_->setEnabled(jobKind_ != jkExport);
    c.pnOutput->setEnabled(jobKind_ != jkExport);
    // The list takes drops only when an add could start.
    c.sgPages->DropsAllowed = idle;
    miUndo->setEnabled(idle && jobs_->CanUndo());
    miRedo->setEnabled(idle && jobs_->CanRedo());
}

void TfmMain::StartJob(TJobKind kind, TJob job, int total) {
    job.finished = [this, finished = std::move(job.finished)](std::exception_ptr error,
                                                              bool cancelled) {
        jobKind_ = jkNone;
        pbProgress_->hide();
        bbnCancel_->hide();
        Guard([&] { finished(error, cancelled); });
        emit JobEnded();
    };
    runner_->Start(std::move(job));
    jobKind_ = kind;
    pbProgress_->setRange(0, std::max(total, 1));
    pbProgress_->setValue(0);
    // A single file or a page's image is quick enough to need no bar, but may be stopped.
    pbProgress_->setVisible(kind == jkExport || (kind == jkAdd && total > 1));
    bbnCancel_->setEnabled(true);
    bbnCancel_->show();
    UpdateCommands();
}

void TfmMain::JobProgress(int done, int total) {
    pbProgress_->setRange(0, std::max(total, 1));
    pbProgress_->setValue(done);
}

void TfmMain::bbnCancelClick() {
    if (!Busy())
        return;
    // Work that still reads the pages ends at its next check; until then it cannot be
    // stopped twice.
    bbnCancel_->setEnabled(false);
    runner_->Cancel();
}

void TfmMain::ImageJobDone(bool) {
    RequestPreviewRedraw();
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

void TfmMain::bbnSavePDFClick() {
    if (pages_.PageCount() == 0 || Busy())
        return;
    sdSavePDF->setDirectory(DialogFolder(SaveFolderKey));
    sdSavePDF->selectFile(QString::fromStdString(DefaultPdfFileName(LocalNow())));
    if (sdSavePDF->exec() != QDialog::Accepted || sdSavePDF->selectedFiles().isEmpty())
        return;
    RememberFolder(SaveFolderKey, sdSavePDF->selectedFiles().first());
    const std::string fileName = LocalPath(sdSavePDF->selectedFiles().first());
    if (IsOnPageList(fileName)) {
        QMessageBox::warning(this, QString::fromLatin1(MessageCaption),
                             QStringLiteral("The PDF cannot replace \"%1\": it is an image on "
                                            "the page list.")
                                 .arg(DisplayPath(fileName)));
        return;
    }
    TExportRequest request{geometry_, ui_->cbPaperSize->currentIndex(), ui_->chkPageNo->isChecked(),
                           fileName,  textSettings_->Settings(),        Output()};
    const auto status = request.text.Languages.empty() ? &WritingPageText : &ReadTextPageText;
    exportingPages_ = PageKeys();
    Guard([&] {
        StartJob(
            jkExport,
            jobs_->Export(
                std::move(request),
                [this, status](int page) { SetStatusText(QString::fromStdString(status(page))); },
                [this, fileName](const TExportReport& report, std::exception_ptr error,
                                 bool cancelled) {
                    ExportDone(fileName, report, error, cancelled);
                }),
            pages_.PageCount());
    });
}

void TfmMain::ExportDone(const std::string& fileName, const TExportReport& report,
                         std::exception_ptr error, bool cancelled) {
    const bool quit = std::exchange(quitWhenSaved_, false);
    if (error) {
        QString text;
        try {
            std::rethrow_exception(error);
        } catch (const EExportPageError& e) {
            // The user sees which page stops the export.
            pages_.SelectRow(e.PageNumber());
            text = QString::fromUtf8(e.what());
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        }
        // The status no longer claims a page is being written.
        SetStatusText(QStringLiteral(" PDF is not generated: ") + text);
        QMessageBox::critical(this, QString::fromLatin1(MessageCaption), text);
        return;
    }
    if (cancelled && report.written == 0) {
        SetStatusText(QStringLiteral(" PDF is not generated: cancelled, \"%1\" is unchanged")
                          .arg(DisplayPath(fileName)));
        return;
    }
    SetStatusText(QString::fromStdString(GeneratedText(report.written)) +
                  QStringLiteral(": \"%1\"").arg(DisplayPath(fileName)));
    savedPdf_ = fileName;
    bbnOpenPdf_->show();
    bbnShowFolder_->show();
    RecordUprightTurns(report.turned);
    savedPages_ = std::move(exportingPages_);
    if (quit)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// The file holds the pages as turned upright by their text: the list records the turns, one
// step that Undo takes back, and counts them as saved.
void TfmMain::RecordUprightTurns(const std::vector<std::pair<int, int>>& turned) {
    std::vector<std::pair<int, Recipe>> turns;
    for (const auto& [page, quarters] : turned) {
        BitmapCache::Key& key = exportingPages_.at(static_cast<std::size_t>(page));
        turns.emplace_back(key.first, UprightSteps(quarters));
        key.second += turns.back().second;
    }
    pages_.RecordTurns(turns);
}

void TfmMain::bbnOpenPdfClick() {
    if (!savedPdf_.empty() && OpenUrl)
        OpenUrl(LocalFileUrl(savedPdf_));
}

void TfmMain::bbnShowFolderClick() {
    if (!savedPdf_.empty() && OpenUrl)
        OpenUrl(LocalFileUrl(std::filesystem::path(savedPdf_).parent_path().string()));
}

// The same file, also when reached through a link: replacing it would lose a page's source.
bool TfmMain::IsOnPageList(const std::string& fileName) const {
    for (int row = 1; row <= pages_.PageCount(); ++row) {
        std::error_code error;
        if (std::filesystem::equivalent(store_.Entry(pages_.StoreIndexOf(row)).FileName, fileName,
                                        error))
            return true;
    }
    return false;
}

} // namespace qv
