#include "app/artwork.h"
#include "app/uAbout.h"
#include "app/uMain.h"
#include "app/uSplash.h"
#include "cli/batch.h"
#include "imaging/bitmap.h"
#include "pages/spool.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Errors that escape an event handler are shown with their text, and the program goes on.
// The commands catch their own; this is the net under everything else.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            QMessageBox::critical(activeWindow(), QStringLiteral("Quireon Varu"),
                                  QString::fromUtf8(error.what()));
        }
        return false;
    }
};

int UsageError(const qv::EBatchUsage& error) {
    std::fprintf(stderr, "quireon-varu: %s\n\n%s", error.what(), qv::BatchUsageText().c_str());
    return qv::BatchExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    qv::KeepFreedMemoryForReuse();
    // A command-line run needs no display: decide before any Qt object exists. So does a
    // usage error: QApplication would abort where there is no display before saying it.
    if (qv::IsBatchInvocation(argc, argv))
        return qv::RunBatch(argc, argv);
    try {
        qv::CheckWindowArguments(argc, argv);
    } catch (const qv::EBatchUsage& error) {
        return UsageError(error);
    }
    // The spool copies of a run that died are removed now, not at the first add.
    qv::ProcessSpool();
    TApplication application(argc, argv);
    // The application's title as the desktop shows it for the running program. (Not the
    // display name: Qt would append that to the main window's caption.)
    QApplication::setApplicationName(QStringLiteral("Quireon Varu"));
    QApplication::setWindowIcon(qv::WindowIcon());
    // Files on the command line (a file manager's "Open with") are added as if dropped on the
    // window. Qt has taken its own options out of the arguments by now.
    QStringList filesToOpen;
    try {
        filesToOpen = qv::OpenWithFileNames(QApplication::arguments());
    } catch (const qv::EBatchUsage& error) {
        return UsageError(error);
    }

    std::unique_ptr<qv::TfmMain> fmMain;
    std::unique_ptr<qv::TfmAbout> fmAbout;
    try {
        // The splash goes away when this block is left, whether the windows were built or not.
        auto fmSplash = std::make_unique<qv::TfmSplash>();
        fmSplash->show();
        fmSplash->repaint();
        QApplication::processEvents();

        fmMain = std::make_unique<qv::TfmMain>();
        fmAbout = std::make_unique<qv::TfmAbout>(fmMain.get());
        fmMain->fmAbout = fmAbout.get();

        // The timer tick can only be handled here, so the splash stays its full time even
        // when the windows were quick to build, and goes at once when they were slow.
        while (!fmSplash->SplashDone)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        fmSplash->hide();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quireon-varu: %s\n", error.what());
        return 1;
    }

    fmMain->AddFilesWhenShown(filesToOpen);
    fmMain->show();
    const int result = QApplication::exec();
    fmAbout.reset();
    fmMain.reset();
    return result;
}
