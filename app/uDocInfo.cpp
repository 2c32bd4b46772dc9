/*
 * Carries the four texts of a document's info between a TDocumentInfo and the dialog's edit
 * fields: SetInfo fills the fields, Info reads them back.
 */
#include "app/uDocInfo.h"

#include "ui_uDocInfo.h"

namespace qv {

TfmDocumentInfo::TfmDocumentInfo(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TfmDocumentInfo>()) {
    ui_->setupUi(this);
}

TfmDocumentInfo::~TfmDocumentInfo() = default;

void TfmDocumentInfo::SetInfo(const TDocumentInfo& info) {
    ui_->edTitle->setText(QString::fromStdString(info.title));
    ui_->edAuthor->setText(QString::fromStdString(info.author));
    ui_->edSubject->setText(QString::fromStdString(info.subject));
    ui_->edKeywords->setText(QString::fromStdString(info.keywords));
}

TDocumentInfo TfmDocumentInfo::Info() const {
    // Trimming means a field that holds only spaces comes back as an empty string.
    const auto text = [](const QLineEdit* edit) { return edit->text().trimmed().toStdString(); };
    return {text(ui_->edTitle), text(ui_->edAuthor), text(ui_->edSubject), text(ui_->edKeywords)};
}

} // namespace qv
