#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "export/page_image.h"
#include "export/size_plan.h"
#include "pages/pipeline.h"
#include "pages/recipe.h"

namespace qv {

// The file's bytes into `out` and what they are, when the page can go into the PDF as it is:
// a JPEG a reader shows as it is, the first image of its file, with no step to replay, no
// orientation to apply and within `dpi` (0: any) where placed. Only its markers are read;
// whether the colour mode leaves it as it is, the caller decides (JpegKeepsMode). Leaves
// `out` empty when not.
std::optional<KeptJpeg> KeepableSource(const PageSource& source, const Recipe& steps,
                                       const PageGeometry& geometry, int dpi,
                                       std::vector<std::uint8_t>& out);

// How one page is written: at `chosen`'s resolution, quality and colour mode, its file kept
// as it is when `keepJpeg` allows and the mode leaves it unchanged.
struct PageOutputChoice {
    PagePlan chosen;
    bool keepJpeg = false;
    // The pixels are needed even for a file that could go in as it is: straightening and
    // turning upright by the text may change them, and the text is read off them.
    bool needsPixels = false;
};

// Fills `page` (Jpeg, Format, Width, Height) with the page's image as `choice` says. `make`
// gives the page's pixels, or null when it could not make them (it then says why in `page`),
// and sets its flag when it changed them beyond the page's steps (a file is then never kept);
// it is called at most once, and not at all for a file kept as it is whose mode needs no
// look at the pixels. `written` (may be empty) is shown the pixels as they are written, with
// page.Width and page.Height already set. `encodeAsAlways` writes the program's default colour
// JPEG: pages whose choice is the default (full size, colour, quality 75) go through it, so that
// they keep the bytes they always had. Throws what `make` and the encoders throw.
void ProduceOutputPage(
    const PageSource& source, const Recipe& steps, const PageGeometry& geometry,
    const PageOutputChoice& choice, const std::function<const TBGRABitmap*(bool& changed)>& make,
    const std::function<void(const TBGRABitmap&, std::vector<std::uint8_t>&)>& encodeAsAlways,
    PipelinePage& page, const WrittenPixelsSink& written = {});

} // namespace qv
