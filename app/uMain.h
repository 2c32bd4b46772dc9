#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pages/pagelist.h"
#include "pages/pagestore.h"
#include "layout/geometry.h"

class QFileDialog;
class QIcon;
class QLabel;

namespace Ui {
class TfmMain;
}

namespace qv {

class TfmAbout;

inline constexpr const char* StartStatusText = " Add some photos or images to make a PDF";
inline constexpr const char* DebugStatusText = "[This text is for debug mode only]";
inline constexpr const char* MessageCaption = "Quireon Varu";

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
    ImageCount
};

// The image files named on the command line (the arguments after the program's name) as a
// file manager's "Open with" passes them, paths or file URLs, made absolute as a drop gives
// them. "--" ends the options; an option before it throws EBatchUsage, since every option
// belongs to the batch mode.
QStringList OpenWithFileNames(const QStringList& arguments);

// The program's working window: a view of the page list with the document settings, the
// commands and the status bar. The page model, the geometry and the export do the work.
class TfmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // The icon width the list uses for a width computed from the screen's resolution: the
    // list holds 16, 24 and 32 pixel icons, and near sizes snap to them.
    static int ImageList1GetWidthForPPI(int width);

    void AddImageFiles(const QStringList& names);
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

    QFileDialog* odAddFile = nullptr;
    QFileDialog* sdSavePDF = nullptr;
    // Shown by the About command; created by the program entry.
    TfmAbout* fmAbout = nullptr;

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
    void sgPagesSelection();
    void bbnSavePDFClick();
    void cbPaperSizeChange();
    void chkPageNoChange();
    void seMarginTopChange();
    void miQuitClick();
    void miAboutClick();
    void tbnDebugOnlyClick();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void FormResize();
    void SetUpImageList();
    void SetUpDialogs();
    void SetUpGrid();
    void ConnectCommands();
    void BGRAVirtualScreen1Resize();
    void BGRAVirtualScreen1Redraw(QImage& bitmap, double canvasScale);
    void SetStatusText(const QString& text);
    // Runs a command; any error it raises is shown in a message box with its text.
    void Guard(const std::function<void()>& command);
    // Brings the grid in line with the page list after a command.
    void SyncGrid();
    bool ConfirmRemove();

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
};

} // namespace qv
