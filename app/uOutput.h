#pragma once

#include <QWidget>

#include <memory>

#include "app/uDocInfo.h"
#include "export/page_image.h"

namespace Ui {
class TfrOutput;
}

namespace qv {

// The window's choices of file size, in the order the list shows them.
enum class TFileSize { Original, Standard, Smaller, Smallest };

// The output settings of a file size and a colour mode, as the batch mode would take them:
// Original keeps JPEG files (--keep-jpeg), Standard is the program's export, Smaller 200 ppi
// at quality 70, Smallest 120 ppi at quality 55.
OutputSettings OutputSettingsFor(TFileSize size, ColorMode color);

// The settings of the PDF's images and information beside the page list: the file size, the
// colour mode and the document info dialog. The two choices and the author are kept between
// runs; the title, subject and keywords belong to one document and are not.
class TfrOutput : public QWidget {
    Q_OBJECT

public:
    explicit TfrOutput(QWidget* parent = nullptr);
    ~TfrOutput() override;

    const Ui::TfrOutput& Controls() const { return *ui_; }
    TFileSize FileSize() const;
    ColorMode Color() const;
    const TDocumentInfo& DocumentInfo() const noexcept { return info_; }
    void SetDocumentInfo(const TDocumentInfo& info);
    // Everything together, for the export.
    OutputSettings Settings() const;

signals:
    // A choice or the document information changed.
    void Changed();

public slots:
    void cbFileSizeChange();
    void cbColorChange();
    void bbnDocumentInfoClick();

private:
    void LoadChoices();
    void SaveChoices() const;

    std::unique_ptr<Ui::TfrOutput> ui_;
    TDocumentInfo info_;
};

} // namespace qv
