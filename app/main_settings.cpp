// The main window's settings of the PDF: the paper, margins and page numbers, and the file size,
// colour and document info choices beside the page list. They reach the export, the preview
// shows the pages in the colour mode chosen, and the status bar tells the size the PDF would
// have, again whenever the pages or the settings change.
#include "app/previewlook.h"
#include "app/sizeestimate.h"
#include "app/uMain.h"
#include "app/uOutput.h"
#include "ui_uMain.h"

#include <algorithm>

namespace qv {

void TfmMain::cbPaperSizeChange() {
    geometry_.ApplyPaperSize(ui_->cbPaperSize->currentIndex());
    RequestPreviewRedraw();
}

void TfmMain::chkPageNoChange() {
    RequestPreviewRedraw();
}

void TfmMain::seMarginTopChange() {
    geometry_.MarginLeft = ui_->seMarginLeft->value();
    geometry_.MarginRight = ui_->seMarginRight->value();
    geometry_.MarginTop = ui_->seMarginTop->value();
    geometry_.MarginBottom = ui_->seMarginBottom->value();
    RequestPreviewRedraw();
}

OutputSettings TfmMain::Output() const {
    return ui_->pnOutput->Settings();
}

QString TfmMain::SizeEstimateText() const {
    return estimate_->Text();
}

void TfmMain::SetUpOutput() {
    // Owned here, to go before the pages they read; children too, for the tests to find.
    look_ = std::make_unique<TPreviewLook>(this);
    connect(look_.get(), &TPreviewLook::Ready, this, &TfmMain::RequestPreviewRedraw);
    estimate_ = std::make_unique<TSizeEstimator>(ui_->StatusBar1);
    estimate_->Input = [this]() -> std::optional<TEstimateInput> {
        // Running work changes the pages (or, saving, must not be slowed): asked again when
        // it ends.
        if (Busy())
            return std::nullopt;
        TEstimateInput input;
        input.pages = pages_.Snapshot();
        input.settings.Geometry = geometry_;
        input.settings.PaperIndex = ui_->cbPaperSize->currentIndex();
        input.settings.PageNumbers = ui_->chkPageNo->isChecked();
        input.settings.Output = Output();
        input.keys = PageKeys();
        for (int row = 1; row <= pages_.PageCount(); ++row) {
            const PageEntry& entry = store_.Entry(pages_.StoreIndexOf(row));
            const Recipe& steps = input.pages.Pages[static_cast<std::size_t>(row - 1)].Steps;
            const auto turns = std::count_if(steps.begin(), steps.end(), [](char step) {
                return step == static_cast<char>(RecipeStep::TurnClockwise) ||
                       step == static_cast<char>(RecipeStep::TurnCounterClockwise);
            });
            input.sizes.push_back(turns % 2 ? PixelSize{entry.Height, entry.Width}
                                            : PixelSize{entry.Width, entry.Height});
        }
        return input;
    };
    const auto schedule = [this] { estimate_->Schedule(); };
    // After the view's own reaction to the list's changes.
    pages_.OnChanged = [this, changed = std::move(pages_.OnChanged)] {
        if (changed)
            changed();
        if (estimate_)
            estimate_->Schedule();
    };
    connect(this, &TfmMain::JobEnded, this, schedule);
    connect(ui_->pnOutput, &TfrOutput::Changed, this, [this] {
        estimate_->Schedule();
        RequestPreviewRedraw();
    });
    connect(ui_->cbPaperSize, &QComboBox::currentIndexChanged, this, schedule);
    connect(ui_->chkPageNo, &QCheckBox::toggled, this, schedule);
    for (QSpinBox* edit :
         {ui_->seMarginTop, ui_->seMarginLeft, ui_->seMarginRight, ui_->seMarginBottom})
        connect(edit, &QSpinBox::valueChanged, this, schedule);
}

} // namespace qv
