#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/jobrunner.h"
#include "app/pagejobs.h"
#include "app/straightenhandles.h"
#include "export/page_image.h"
#include "layout/geometry.h"
#include "pages/pagelist.h"
#include "pages/pagestore.h"

class QAction;
class QCloseEvent;
class QFileDialog;
class QIcon;
class QLabel;
class QProgressBar;
class QShortcut;
class QPushButton;
class QTimer;
class QUrl;

namespace Ui {
class TfmMain;
}

namespace qv {

class TfmAbout;
class TfrTextSettings;
class TPreviewLook;
class TSizeEstimator;

inline constexpr const char* StartStatusText = " Add some photos or images to make a PDF";
inline constexpr const char* DebugStatusText = "[This text is for debug mode only]";
inline constexpr const char* MessageCaption = "Quireon Varu";
inline constexpr const char* SaveFirstQuestion = "Save the PDF first?";

// Icons of the menus and tool bars, by their fixed index.
enum ImageIndex {
    iiQuit,
    iiAbout,
    iiSavePDF,
    iiAdd,
    iiRemove,
    iiTop,
    iiUp,
    iiDown,
    iiBottom,
    iiRotate,
    iiRotateCCW,
    iiCleanImage,
    iiStraighten,
    ImageCount
};

// The program's working window: a view of the page list with the document settings, the
// commands and the status bar. The page model, the geometry and the export do the work.
class TfmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TfmMain(QWidget* parent = nullptr);
    // With other decoding and pixel operations (tests slow them down or make them fail).
    explicit TfmMain(PageImageOperations operations, QWidget* parent = nullptr);
    ~TfmMain() override;

    // The icon width the list uses for a width computed from the screen's resolution: the
    // list holds 16, 24 and 32 pixel icons, and near sizes snap to them.
    static int ImageList1GetWidthForPPI(int width);

    // Starts adding the files; the pages arrive while the window goes on.
    void AddImageFiles(const QStringList& names);
    // `at`: the row the first page goes to (0: after the last).
    void AddImagePaths(std::vector<std::string> paths, int at = 0);
    // Adds the files as if they had been dropped on the window, once the window is shown.
    void AddFilesWhenShown(const QStringList& names);
    void RequestPreviewRedraw();

    QString StatusText() const;
    const Ui::TfmMain& Controls() const { return *ui_; }
    const PageGeometry& Geometry() const { return geometry_; }
    PageList& Pages() { return pages_; }
    const PageStore& Store() const { return store_; }
    // Redraws the preview's picture now and returns it.
    const QImage& PreviewBitmap();
    // The tool and menu icon width chosen for this window's screen.
    int IconWidth() const noexcept { return iconWidth_; }
    TPageJobs& PageJobs() noexcept { return *jobs_; }
    // The handles of Image > Straighten, while they are shown.
    const TStraightenHandles& Straightening() const noexcept { return straighten_; }
    // The export's settings of the page images and the document information, as chosen.
    OutputSettings Output() const;
    // The estimate of the PDF's size in the status bar (empty while there is none).
    QString SizeEstimateText() const;
    TSizeEstimator& SizeEstimator() noexcept { return *estimate_; }
    // Whether an add, turn, cleaning or export is running.
    bool Busy() const noexcept { return runner_ && runner_->Busy(); }
    // The files the last add could not take, with their reasons.
    const std::vector<TFailedFile>& FailedFiles() const noexcept { return failedFiles_; }
    // The files the last add took although only part of them could be decoded, and why.
    const std::vector<TFailedFile>& DamagedFiles() const noexcept { return damagedFiles_; }
    QAction* miUndo = nullptr;
    QAction* miRedo = nullptr;

    QFileDialog* odAddFile = nullptr;
    QFileDialog* sdSavePDF = nullptr;
    // Shown by the About command; created by the program entry.
    TfmAbout* fmAbout = nullptr;
    // Opens a saved PDF or its folder with the desktop's handler; tests look instead.
    std::function<void(const QUrl&)> OpenUrl;

public slots:
    void miAddClick();
    void FormDropFiles(const QStringList& names);
    void miRemoveClick();
    void miTopClick();
    void miUpClick();
    void miDownClick();
    void miBottomClick();
    void miRotateClick();
    void miRotateCCWClick();
    void miCleanImageClick();
    // Shows the corners of the current page's sheet as handles on the preview; Enter
    // straightens the page with them, Esc leaves it.
    void miStraightenClick();
    void sgPagesSelection();
    // Rows dragged within the list, and files dropped on it, at the gap before grid row `gap`.
    void sgPagesRowsDropped(int gap);
    void sgPagesFilesDropped(const QList<QUrl>& urls, int gap);
    void bbnSavePDFClick();
    void cbPaperSizeChange();
    void chkPageNoChange();
    void seMarginTopChange();
    void miQuitClick();
    void miAboutClick();
    void tbnDebugOnlyClick();
    void miUndoClick();
    void miRedoClick();
    // Stops the running add, turn, cleaning or export (the Cancel button and Escape).
    void bbnCancelClick();
    // The files the last add did not take, or took only in part, one line each with the reason.
    void bbnFailedFilesClick();
    void bbnOpenPdfClick();
    void bbnShowFolderClick();

signals:
    void StatusChanged(const QString& text);
    // A long command has ended and the window has taken its results.
    void JobEnded();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Quitting and closing the window ask first when the pages would be lost unsaved.
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void FormResize();
    void SetUpImageList();
    void SetUpDialogs();
    void SetUpGrid();
    void ConnectCommands();
    void SetUpStatusBar();
    void SetUpUndo();
    void SetUpIdleRelease();
    // The file size, colour and document info choices, the size estimate and the preview's
    // look in grey or black and white.
    void SetUpOutput();
    enum TJobKind { jkNone, jkAdd, jkImage, jkExport };
    // Runs a long command off the window's thread with the progress bar and Cancel shown.
    void StartJob(TJobKind kind, TJob job, int total);
    void JobProgress(int done, int total);
    void ImageJobDone(bool changed);
    void EditSelected(RecipeStep step);
    void AddDone(const TAddReport& report);
    void SetUpStraighten();
    void StraightenApply();
    void StraightenEnd();
    // Straightens the pages of store entries after `entries` that have a sheet or a tilted
    // text to go by (the setting for adds), as one step of the history.
    void StraightenAdded(int entries);
    // The selected page's pixels when they are at hand; otherwise they are made on a worker
    // and the preview is drawn again when they are ready, with a picture decoded at the size
    // shown until then. `placed`: the size of the bitmap the picture stands for.
    BitmapCache::Bitmap PreviewImage(int row, ImageSize& placed, ImageSize shown);
    void RecordUprightTurns(const std::vector<std::pair<int, int>>& turned);
    void ExportDone(const std::string& fileName, const TExportReport& report,
                    std::exception_ptr error, bool cancelled);
    // Enables what can run now: nothing that conflicts with running work, nothing that
    // would do nothing.
    void UpdateCommands();
    void ScheduleSync();
    bool IsOnPageList(const std::string& fileName) const;
    void BGRAVirtualScreen1Resize();
    void BGRAVirtualScreen1Redraw(QImage& bitmap, double canvasScale);
    void SetStatusText(const QString& text);
    // Runs a command; any error it raises is shown in a message box with its text.
    void Guard(const std::function<void()>& command);
    // Brings the grid in line with the page list after a command.
    void SyncGrid();
    bool ConfirmRemove();
    // The folder a file dialog starts in: the one last used with it (`key`), else the
    // user's pictures.
    static QString DialogFolder(const char* key);
    static void RememberFolder(const char* key, const QString& fileName);
    // What the pages are made of, in list order: equal lists make equal PDFs.
    std::vector<BitmapCache::Key> PageKeys() const;
    // Whether quitting would lose work: the pages changed since the last save (or, never
    // saved, there are pages), or a save is running.
    bool WorkWouldBeLost() const;

    std::unique_ptr<Ui::TfmMain> ui_;
    PageGeometry geometry_;
    PageStore store_;
    PageList pages_;
    std::unique_ptr<std::array<QIcon, ImageCount>> ImageList1;
    QLabel* statusPanel_ = nullptr;
    int iconWidth_ = 16;
    bool gridOutOfDate_ = false;
    bool syncingGrid_ = false;
    QStringList filesWhenShown_;
    QProgressBar* pbProgress_ = nullptr;
    QPushButton* bbnCancel_ = nullptr;
    QPushButton* bbnFailedFiles_ = nullptr;
    std::vector<TFailedFile> failedFiles_;
    std::vector<TFailedFile> damagedFiles_;
    TJobKind jobKind_ = jkNone;
    bool syncScheduled_ = false;
    QPushButton* bbnOpenPdf_ = nullptr;
    QPushButton* bbnShowFolder_ = nullptr;
    // The PDF the last save wrote, for the buttons beside its status.
    std::string savedPdf_;
    // The pages as the last save wrote them, and as the running save is writing them.
    std::vector<BitmapCache::Key> savedPages_;
    std::vector<BitmapCache::Key> exportingPages_;
    // Text recognition and upright turns of the save, below the page list.
    TfrTextSettings* textSettings_ = nullptr;
    // The user chose Save on quitting: the window closes once the save has written its file.
    bool quitWhenSaved_ = false;
    std::unique_ptr<TPageJobs> jobs_;
    // After the model, so that they go first: they wait for work that reads the model.
    std::unique_ptr<TJobRunner> runner_;
    std::unique_ptr<TJobRunner> previewRunner_;
    QTimer* idleRelease_ = nullptr;
    BitmapCache::Key previewKey_;
    BitmapCache::Bitmap previewImage_;
    // The picture decoded small shown until a page's own bitmap is ready, and that bitmap's
    // size.
    BitmapCache::Key quickKey_;
    BitmapCache::Bitmap quickImage_;
    ImageSize quickPlaced_;
    BitmapCache::Key renderingKey_;
    // The corners of a straighten being placed on the preview.
    TStraightenHandles straighten_;
    std::vector<QShortcut*> straightenKeys_; // Enter and Return, while placing
    std::unique_ptr<TSizeEstimator> estimate_;
    std::unique_ptr<TPreviewLook> look_;
};

} // namespace qv
