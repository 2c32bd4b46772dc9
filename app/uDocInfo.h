#pragma once

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class TfmDocumentInfo;
}

namespace qv {

// What the PDF says about itself (its /Info), as UTF-8; an empty title keeps the program's.
struct TDocumentInfo {
    std::string title;
    std::string author;
    std::string subject;
    std::string keywords;
    friend bool operator==(const TDocumentInfo&, const TDocumentInfo&) = default;
};

// The "Document info" dialog: title, author, subject and keywords of the next PDF saved.
class TfmDocumentInfo : public QDialog {
    Q_OBJECT

public:
    explicit TfmDocumentInfo(QWidget* parent = nullptr);
    ~TfmDocumentInfo() override;

    const Ui::TfmDocumentInfo& Controls() const { return *ui_; }
    void SetInfo(const TDocumentInfo& info);
    // The texts as typed, without spaces at either end.
    TDocumentInfo Info() const;

private:
    std::unique_ptr<Ui::TfmDocumentInfo> ui_;
};

} // namespace qv
