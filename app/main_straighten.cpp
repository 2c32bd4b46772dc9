// The window's Straighten: the corners of a page's sheet placed on the preview, and the
// straightening of pages as they are added.
#include "app/uMain.h"
#include "straighten/straighten.h"
#include "ui_uMain.h"

#include <QApplication>
#include <QShortcut>

namespace qv {

namespace {

// Where the handles start on a page with no sheet to be found: a little inside its edges,
// where they are easy to take.
SheetCorners InsetCorners(const TBGRABitmap& pixels) {
    const double w = pixels.Width(), h = pixels.Height(), x = 0.05 * w, y = 0.05 * h;
    return {{{x, y}, {w - x, y}, {w - x, h - y}, {x, h - y}}};
}

} // namespace

void TfmMain::SetUpStraighten() {
    TPreviewScreen* preview = ui_->BGRAVirtualScreen1;
    preview->OnPress = [this](QPointF point) {
        if (straighten_.Press(point))
            RequestPreviewRedraw();
    };
    preview->OnDrag = [this](QPointF point) {
        if (straighten_.Move(point))
            RequestPreviewRedraw();
    };
    preview->OnRelease = [this] {
        straighten_.Release();
        RequestPreviewRedraw();
    };
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // Only while the handles are shown: Enter keeps its meaning everywhere else.
        shortcut->setEnabled(false);
        connect(shortcut, &QShortcut::activated, this, &TfmMain::StraightenApply);
        straightenKeys_.push_back(shortcut);
    }
}

void TfmMain::miStraightenClick() {
    if (Busy() || pages_.Selected() < 1)
        return;
    Guard([this] {
        const int row = pages_.Selected();
        // A page straightened before starts from its corners, on the pixels they were placed on.
        const std::optional<PageStep> last = pages_.LastStraighten(row);
        PageEdit edit = pages_.BeginStraighten(row, last ? last->Corners : SheetCorners{});
        QApplication::setOverrideCursor(Qt::WaitCursor);
        BitmapCache::Bitmap pixels;
        SheetCorners corners{};
        try {
            pixels = pages_.Render(edit.Input);
            const std::optional<SheetCorners> found =
                last ? std::nullopt : FindStraightening(*pixels);
            corners = last ? last->Corners : found ? *found : InsetCorners(*pixels);
        } catch (...) {
            QApplication::restoreOverrideCursor();
            throw;
        }
        QApplication::restoreOverrideCursor();
        straighten_.Begin(std::move(edit), std::move(pixels), corners);
        for (QShortcut* key : straightenKeys_)
            key->setEnabled(true);
        SetStatusText(QStringLiteral(" Drag the corners onto the sheet's; Enter straightens page "
                                     "%1, Esc leaves it")
                          .arg(row));
        RequestPreviewRedraw();
    });
}

void TfmMain::StraightenEnd() {
    if (!straighten_.Active())
        return;
    straighten_.End();
    for (QShortcut* key : straightenKeys_)
        key->setEnabled(false);
    SetStatusText(QString());
    RequestPreviewRedraw();
}

void TfmMain::StraightenApply() {
    if (!straighten_.Active() || Busy())
        return;
    PageEdit edit = straighten_.Placed();
    const int row = edit.Row;
    StraightenEnd();
    Guard([&] {
        std::vector<PageEdit> edits;
        edits.push_back(std::move(edit));
        StartJob(jkImage,
                 jobs_->Edit(std::move(edits),
                             [this, row](bool changed) {
                                 ImageJobDone(changed);
                                 SetStatusText(
                                     changed ? QStringLiteral(" Page %1 is straightened").arg(row)
                                             : QStringLiteral(" Page %1 is unchanged").arg(row));
                             }),
                 0);
        SetStatusText(QStringLiteral(" Straightening page %1").arg(row));
    });
}

void TfmMain::StraightenAdded(int entries) {
    if (Busy())
        return;
    std::vector<PageEdit> edits;
    for (int row = 1; row <= pages_.PageCount(); ++row)
        if (pages_.StoreIndexOf(row) > entries)
            edits.push_back(pages_.BeginStraighten(row, {}));
    if (edits.empty())
        return;
    const int count = static_cast<int>(edits.size());
    Guard([&] {
        StartJob(jkImage,
                 jobs_->Edit(
                     std::move(edits),
                     [this](bool changed) {
                         ImageJobDone(changed);
                         if (changed)
                             SetStatusText(QStringLiteral(" The photos of paper are straightened"));
                     },
                     // The corners are found on the worker, on each page's own pixels; a page
                     // with nothing to straighten is left out.
                     [this](PageEdit& edit) {
                         const std::optional<SheetCorners> found =
                             FindStraightening(*pages_.Render(edit.Input));
                         if (found)
                             edit.Step = PageStep(*found);
                         return found.has_value();
                     }),
                 0);
        SetStatusText(QStringLiteral(" Straightening %1 pages").arg(count));
    });
}

} // namespace qv
