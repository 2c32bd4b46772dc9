// The main window's long commands: adding, turning, cleaning and exporting run as jobs off
// the window's thread, with the progress bar and Cancel in the status bar beside the status
// text, the commands enabled as far as they can run now, and errors shown as messages.
#include "app/uMain.h"
#include "app/uTextSettings.h"
#include "ui_uMain.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

namespace qv {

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

} // namespace qv
