/*
 * Offers the file size, colour mode and document information of the PDF and turns them into one
 * OutputSettings for the export. The two combo boxes hold the current choices themselves, while
 * info_ holds the texts. The constructor restores the stored choices before it connects the
 * widgets; after that a change passes through a slot or SetDocumentInfo, which writes the settings
 * and then emits Changed, so a listener can call Settings() and get the new state.
 */
#include "app/uOutput.h"

#include "ui_uOutput.h"

#include <QSettings>

#include <array>

namespace qv {

namespace {

const char* const FileSizeKey = "output/fileSize";
const char* const ColorKey = "output/color";
const char* const AuthorKey = "output/author";

// The settings' words for the choices, by list index: they stay readable and survive a
// change of the lists' order.
constexpr std::array<const char*, 4> FileSizeNames = {"original", "standard", "smaller",
                                                      "smallest"};
// SaveChoices indexes this by the ColorMode value and LoadChoices uses the position as the combo
// box index, so enum, list and array must keep one order.
constexpr std::array<const char*, 4> ColorNames = {"auto", "color", "gray", "bw"};

QSettings UserSettings() {
    return QSettings(QSettings::UserScope, QStringLiteral("quireon-varu"),
                     QStringLiteral("quireon-varu"));
}

// The index of `name` in `names`; `fallback` for a name this version does not know.
template <std::size_t N>
int IndexOf(const std::array<const char*, N>& names, const QString& name, int fallback) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return static_cast<int>(i);
    }
    return fallback;
}

} // namespace

// Fields a case does not set keep the defaults of OutputSettings: Standard sets nothing but the
// colour, and Smaller and Smallest leave keepJpeg alone.
OutputSettings OutputSettingsFor(TFileSize size, ColorMode color) {
    OutputSettings settings;
    settings.color = color;
    switch (size) {
    case TFileSize::Original:
        settings.keepJpeg = true;
        break;
    case TFileSize::Standard:
        break;
    case TFileSize::Smaller:
        settings.dpi = 200;
        settings.quality = 70;
        break;
    case TFileSize::Smallest:
        settings.dpi = 120;
        settings.quality = 55;
        break;
    }
    return settings;
}

TfrOutput::TfrOutput(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TfrOutput>()) {
    ui_->setupUi(this);
    // Must come before the connections: setting the file size would otherwise run
    // cbFileSizeChange, whose SaveChoices would overwrite the stored colour and author before they
    // are read.
    LoadChoices();
    connect(ui_->cbFileSize, &QComboBox::currentIndexChanged, this, &TfrOutput::cbFileSizeChange);
    connect(ui_->cbColor, &QComboBox::currentIndexChanged, this, &TfrOutput::cbColorChange);
    connect(ui_->bbnDocumentInfo, &QPushButton::clicked, this, &TfrOutput::bbnDocumentInfoClick);
}

TfrOutput::~TfrOutput() = default;

TFileSize TfrOutput::FileSize() const {
    // The list position is the enum value: index 2 is Smaller.
    return static_cast<TFileSize>(ui_->cbFileSize->currentIndex());
}

ColorMode TfrOutput::Color() const {
    return static_cast<ColorMode>(ui_->cbColor->currentIndex());
}

OutputSettings TfrOutput::Settings() const {
    OutputSettings settings = OutputSettingsFor(FileSize(), Color());
    settings.title = info_.title;
    settings.author = info_.author;
    settings.subject = info_.subject;
    settings.keywords = info_.keywords;
    return settings;
}

void TfrOutput::SetDocumentInfo(const TDocumentInfo& info) {
    // Accepting the dialog without an edit ends here, with no write and no Changed.
    if (info == info_)
        return;
    info_ = info;
    SaveChoices();
    emit Changed();
}

// Smallest writes the pages that can be grey or black and white so: the colour choice
// follows, and stays the user's to change back.
void TfrOutput::cbFileSizeChange() {
    if (FileSize() == TFileSize::Smallest && Color() == ColorMode::Color) {
        // Without the blocker the new index would run cbColorChange, and one choice would save and
        // emit Changed twice.
        const QSignalBlocker quiet(ui_->cbColor);
        ui_->cbColor->setCurrentIndex(static_cast<int>(ColorMode::Auto));
    }
    SaveChoices();
    emit Changed();
}

void TfrOutput::cbColorChange() {
    SaveChoices();
    emit Changed();
}

void TfrOutput::bbnDocumentInfoClick() {
    TfmDocumentInfo dialog(this);
    dialog.setObjectName(QStringLiteral("fmDocumentInfo"));
    dialog.SetInfo(info_);
    if (dialog.exec() == QDialog::Accepted)
        SetDocumentInfo(dialog.Info());
}

void TfrOutput::LoadChoices() {
    QSettings settings = UserSettings();
    // A stored "smaller" gives index 2; a setting not yet written matches no name and falls back
    // to Standard, as the colour does to Color.
    ui_->cbFileSize->setCurrentIndex(IndexOf(FileSizeNames,
                                             settings.value(QLatin1String(FileSizeKey)).toString(),
                                             static_cast<int>(TFileSize::Standard)));
    ui_->cbColor->setCurrentIndex(IndexOf(ColorNames,
                                          settings.value(QLatin1String(ColorKey)).toString(),
                                          static_cast<int>(ColorMode::Color)));
    info_.author = settings.value(QLatin1String(AuthorKey)).toString().toStdString();
}

void TfrOutput::SaveChoices() const {
    QSettings settings = UserSettings();
    settings.setValue(QLatin1String(FileSizeKey),
                      QLatin1String(FileSizeNames[static_cast<std::size_t>(FileSize())]));
    settings.setValue(QLatin1String(ColorKey),
                      QLatin1String(ColorNames[static_cast<std::size_t>(Color())]));
    settings.setValue(QLatin1String(AuthorKey), QString::fromStdString(info_.author));
}

} // namespace qv
