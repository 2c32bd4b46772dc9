#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "export/page_image.h"
#include "layout/geometry.h"
#include "pages/bitmapcache.h"

namespace qv {

class TJobRunner;

// The selected page as the PDF will show it in grey or black and white: the conversion the
// export makes, at the resolution it makes it at, worked out off the window's thread. In
// colour (also a page that the automatic choice leaves in colour) the page's own pixels.
class TPreviewLook : public QObject {
    Q_OBJECT

public:
    explicit TPreviewLook(QObject* parent = nullptr);
    ~TPreviewLook() override;

    // What the preview shows of `page` with `output`'s colour mode and resolution limit
    // placed by `geometry`: the page itself in colour, else its look once made; null while
    // it is being made (Ready is then signalled).
    BitmapCache::Bitmap Look(const BitmapCache::Bitmap& page, const PageGeometry& geometry,
                             const OutputSettings& output);

signals:
    // The look asked for last is made: the preview can be drawn again.
    void Ready();

private:
    struct TKey {
        const TBGRABitmap* page = nullptr;
        ColorMode mode = ColorMode::Color;
        PixelSize size;
        friend bool operator==(const TKey&, const TKey&) = default;
    };

    std::unique_ptr<TJobRunner> runner_;
    TKey key_;
    // The page the look is made from, kept so that its address names no other bitmap.
    BitmapCache::Bitmap page_;
    BitmapCache::Bitmap look_;
    bool making_ = false;
};

} // namespace qv
