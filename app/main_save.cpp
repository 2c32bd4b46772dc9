// The main window's saving: the save dialog, the export job and its outcome, the buttons that
// open what it wrote, and the question on quitting with pages not saved.
#include "app/localpath.h"
#include "app/uMain.h"
#include "app/uTextSettings.h"
#include "export/export.h"
#include "ui_uMain.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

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

} // namespace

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
