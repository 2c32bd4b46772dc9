/*
 * Shows the choices for text recognition and upright turns and reports them as PageTextSettings.
 * The constructor fills the language list and disables what the installed data cannot support;
 * Update then ties the language box to the searchable check box, and Settings() reads the widgets
 * afresh on each call.
 */
#include "app/uTextSettings.h"

#include "ocr/languages.h"
#include "ui_uTextSettings.h"

namespace qv {

namespace {

constexpr const char* PreferredLanguage = "eng";

} // namespace

TfrTextSettings::TfrTextSettings(QWidget* parent)
    : QFrame(parent), ui_(std::make_unique<Ui::TfrTextSettings>()) {
    ui_->setupUi(this);
    for (const std::string& code : InstalledOcrLanguages())
        ui_->cbLanguage->addItem(QString::fromStdString(code));
    // findText gives -1 when this language is not in the list; the box then stays on its first
    // entry.
    const int preferred = ui_->cbLanguage->findText(QString::fromLatin1(PreferredLanguage));
    if (preferred >= 0)
        ui_->cbLanguage->setCurrentIndex(preferred);
    // Without the data the commands cannot work; they say why.
    if (ui_->cbLanguage->count() == 0) {
        ui_->chkSearchable->setEnabled(false);
        ui_->chkSearchable->setToolTip(
            QStringLiteral("No language of the text recognition is installed (tesseract-ocr-eng)"));
    }
    if (!OrientationDataInstalled()) {
        ui_->chkUpright->setEnabled(false);
        ui_->chkUpright->setToolTip(QStringLiteral(
            "The orientation data of the text recognition is not installed (tesseract-ocr-osd)"));
    }
    connect(ui_->chkSearchable, &QCheckBox::toggled, this, [this] { Update(); });
    Update();
}

TfrTextSettings::~TfrTextSettings() = default;

void TfrTextSettings::Update() {
    ui_->cbLanguage->setEnabled(ui_->chkSearchable->isEnabled() && ui_->chkSearchable->isChecked());
}

PageTextSettings TfrTextSettings::Settings() const {
    PageTextSettings settings;
    // A disabled check box can still be ticked, so both states are tested; otherwise Languages
    // keeps its default.
    if (ui_->chkSearchable->isEnabled() && ui_->chkSearchable->isChecked())
        settings.Languages = ui_->cbLanguage->currentText().toStdString();
    settings.Upright = ui_->chkUpright->isEnabled() && ui_->chkUpright->isChecked();
    return settings;
}

} // namespace qv
