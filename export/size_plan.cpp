#include "export/size_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

#include "imaging/decoders.h"
#include "imaging/jpeg_encode.h"
#include "imaging/scale.h"

namespace qv {

namespace {

// Resolutions tried below a page's own, in pixels per inch where placed.
constexpr int PlanDpis[] = {240, 200, 150, 120, 100, 80, 60, 45, 30};
// What the loss is judged at: a file made small is read on screens and office prints.
constexpr int ReferenceDpi = 200;
// Rows of JPEG sample per strip (two MCU rows) and pixels sampled per level at most.
constexpr int StripRows = 32;
constexpr std::int64_t SamplePixels = 120000;
// The estimate of a page's size codes one strip of EstimateStripRows in every EstimateEvery.
constexpr int EstimateStripRows = 16;
constexpr int EstimateEvery = 8;

double Mse(const TBGRABitmap& a, const TBGRABitmap& b) {
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y) {
        const TBGRAPixel* p = a.ScanLine(y);
        const TBGRAPixel* q = b.ScanLine(y);
        for (int x = 0; x < a.Width(); ++x) {
            const double db = p[x].blue - q[x].blue;
            const double dg = p[x].green - q[x].green;
            const double dr = p[x].red - q[x].red;
            sum += db * db + dg * dg + dr * dr;
        }
    }
    return sum / (3.0 * a.Width() * a.Height());
}

// `strips` strips of `rows` rows spread evenly over the bitmap, stacked into one bitmap.
TBGRABitmap Strips(const TBGRABitmap& level, int rows, int strips) {
    TBGRABitmap sample;
    sample.SetSize(level.Width(), strips * rows);
    for (int s = 0; s < strips; ++s) {
        const int top =
            static_cast<int>((std::int64_t(level.Height() - rows) * (2 * s + 1)) / (2 * strips));
        for (int y = 0; y < rows; ++y)
            std::copy_n(level.ScanLine(top + y), level.Width(), sample.ScanLine(s * rows + y));
    }
    return sample;
}

// Strips of whole MCU rows, about SamplePixels in all.
TBGRABitmap Sample(const TBGRABitmap& level) {
    const int rows = std::min(level.Height(), StripRows);
    const std::int64_t wanted =
        std::max<std::int64_t>(1, SamplePixels / (std::int64_t(rows) * level.Width()));
    return Strips(level, rows,
                  static_cast<int>(std::min<std::int64_t>(wanted, level.Height() / rows)));
}

// The mean squared error of `level` made back to the reference's size (bilinear), over rows
// spread over the reference.
double ResolutionMse(const TBGRABitmap& reference, const TBGRABitmap& level) {
    if (level.Width() == reference.Width() && level.Height() == reference.Height())
        return 0;
    const double fx = double(level.Width()) / reference.Width();
    const double fy = double(level.Height()) / reference.Height();
    const int step = std::max(1, reference.Height() / 64);
    double sum = 0;
    std::int64_t count = 0;
    for (int y = step / 2; y < reference.Height(); y += step) {
        const double ly = std::clamp((y + 0.5) * fy - 0.5, 0.0, level.Height() - 1.0);
        const int y0 = static_cast<int>(ly);
        const int y1 = std::min(y0 + 1, level.Height() - 1);
        const double wy = ly - y0;
        const TBGRAPixel* r = reference.ScanLine(y);
        for (int x = 0; x < reference.Width(); ++x) {
            const double lx = std::clamp((x + 0.5) * fx - 0.5, 0.0, level.Width() - 1.0);
            const int x0 = static_cast<int>(lx);
            const int x1 = std::min(x0 + 1, level.Width() - 1);
            const double wx = lx - x0;
            const auto at = [&](auto channel) {
                const double top =
                    (1 - wx) * channel(level.At(x0, y0)) + wx * channel(level.At(x1, y0));
                const double bottom =
                    (1 - wx) * channel(level.At(x0, y1)) + wx * channel(level.At(x1, y1));
                return (1 - wy) * top + wy * bottom;
            };
            const double db = at([](const TBGRAPixel& p) { return p.blue; }) - r[x].blue;
            const double dg = at([](const TBGRAPixel& p) { return p.green; }) - r[x].green;
            const double dr = at([](const TBGRAPixel& p) { return p.red; }) - r[x].red;
            sum += db * db + dg * dg + dr * dr;
            count += 3;
        }
    }
    return count > 0 ? sum / double(count) : 0;
}

// Bytes of a JPEG file that do not grow with its pixels, at each quality.
void EncodeAs(JpegEncoder& encoder, bool gray, const TBGRABitmap& bitmap,
              std::vector<std::uint8_t>& out, int quality) {
    if (gray)
        encoder.EncodeGray(bitmap, out, quality);
    else
        encoder.Encode(bitmap, out, quality);
}

double HeaderBytes(JpegEncoder& encoder, bool gray, int quality) {
    TBGRABitmap tiny(8, 8, BGRAWhite);
    std::vector<std::uint8_t> out;
    EncodeAs(encoder, gray, tiny, out, quality);
    return static_cast<double>(out.size());
}

void MeasureCoding(const TBGRABitmap& level, JpegEncoder& encoder, bool gray,
                   PageCurve::Level& result) {
    const TBGRABitmap sample = Sample(level);
    const double pixels = double(sample.Width()) * sample.Height();
    std::vector<std::uint8_t> jpeg;
    for (const int quality : PlanQualities()) {
        jpeg.clear();
        EncodeAs(encoder, gray, sample, jpeg, quality);
        std::istringstream in(std::string(jpeg.begin(), jpeg.end()));
        TBGRABitmap decoded;
        DecodeJpeg(in, decoded);
        result.bytesPerPixel.push_back(
            std::max(0.0, double(jpeg.size()) - HeaderBytes(encoder, gray, quality)) / pixels);
        result.codingMse.push_back(Mse(sample, decoded));
    }
}

struct Option {
    std::size_t level;
    int quality;
    double bytes;
    double psnr;
};

double Psnr(double mse) {
    return mse <= 1e-9 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double MseOf(double psnr) {
    return 255.0 * 255.0 / std::pow(10.0, psnr / 10.0);
}

// Every level at every quality from 5 to 100 in steps of 5, between the measured qualities
// interpolated (bytes on a log scale).
std::vector<Option> Options(const PageCurve& page, double scale) {
    const std::vector<int>& qs = PlanQualities();
    std::vector<Option> options;
    for (std::size_t l = 0; l < page.levels.size(); ++l) {
        const PageCurve::Level& level = page.levels[l];
        const double pixels = double(level.size.width) * level.size.height;
        for (int q = 5; q <= 100; q += 5) {
            std::size_t k = 0;
            while (k + 2 < qs.size() && qs[k + 1] < q)
                ++k;
            const double t = std::clamp(double(q - qs[k]) / (qs[k + 1] - qs[k]), 0.0, 1.0);
            const double b0 = std::log(std::max(level.bytesPerPixel[k], 1e-4));
            const double b1 = std::log(std::max(level.bytesPerPixel[k + 1], 1e-4));
            const double bpp = std::exp(b0 + t * (b1 - b0));
            const double mse =
                level.codingMse[k] + t * (level.codingMse[k + 1] - level.codingMse[k]);
            const double header = 620;
            options.push_back(
                {l, q, scale * (bpp * pixels + header), Psnr(level.resolutionMse + mse)});
        }
    }
    return options;
}

} // namespace

const std::vector<int>& PlanQualities() {
    static const std::vector<int> qualities = {5, 20, 40, 60, 80, 95};
    return qualities;
}

PageCurve MeasurePage(const TBGRABitmap& page, const PageGeometry& geometry, int dpiCap,
                      ColorMode mode) {
    PageCurve curve;
    curve.color = PageColorMode(page, geometry, dpiCap, mode);
    if (curve.color == ColorMode::Bw) {
        OutputSettings bits;
        bits.dpi = dpiCap;
        bits.color = ColorMode::Bw;
        std::vector<std::uint8_t> out;
        EncodePageImage(page, geometry, bits, out);
        curve.bitsDpi = dpiCap;
        curve.bitsBytes = out.size();
        return curve;
    }
    const bool gray = curve.color == ColorMode::Gray;
    // A grey page is measured on its grey, which is what its JPEG holds.
    std::optional<TBGRABitmap> grey;
    if (gray)
        grey = PreviewInColorMode(page, ColorMode::Gray);
    const TBGRABitmap& bitmap = grey ? *grey : page;
    JpegEncoder encoder;
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    const RectF placed = FitImage(geometry.PrintableAreaMm(), width, height);
    curve.area = std::clamp(double(placed.width) * placed.height /
                                (double(geometry.PaperWidthMm) * geometry.PaperHeightMm),
                            0.0, 1.0);
    const PixelSize referenceSize = SizeForDpi(geometry, width, height, ReferenceDpi);
    const TBGRABitmap reference = ScaleDown(bitmap, referenceSize.width, referenceSize.height);
    // Each level is made from the one before: a smaller image costs less to scale.
    const TBGRABitmap* finer = &bitmap;
    TBGRABitmap previous;
    // Levels finer than the reference lose nothing more by the measure and cost more: the
    // finest level is the reference's (or the cap's, or the page's own when coarser).
    std::vector<int> dpis;
    const double ppi = PlacedPpi(geometry, width, height);
    const int finest = dpiCap > 0 ? std::min(dpiCap, ReferenceDpi) : ReferenceDpi;
    if (ppi <= finest)
        dpis.push_back(0);
    else
        dpis.push_back(finest);
    for (const int dpi : PlanDpis)
        if (dpi < ppi && dpi < finest)
            dpis.push_back(dpi);
    for (const int dpi : dpis) {
        PageCurve::Level level;
        level.dpi = dpi;
        level.size = SizeForDpi(geometry, width, height, dpi);
        TBGRABitmap scaled;
        const TBGRABitmap* pixels = finer;
        if (level.size != PixelSize{finer->Width(), finer->Height()}) {
            scaled = ScaleDown(*finer, level.size.width, level.size.height);
            pixels = &scaled;
        }
        level.resolutionMse =
            level.size.width >= reference.Width() ? 0 : ResolutionMse(reference, *pixels);
        MeasureCoding(*pixels, encoder, gray, level);
        curve.levels.push_back(std::move(level));
        if (pixels == &scaled) {
            previous = std::move(scaled);
            finer = &previous;
        }
    }
    return curve;
}

std::uint64_t EstimatePageBytes(const TBGRABitmap& bitmap, const PageGeometry& geometry,
                                const OutputSettings& settings) {
    const std::optional<TBGRABitmap> scaled = ScaledForDpi(bitmap, geometry, settings.dpi);
    const TBGRABitmap& pixels = scaled ? *scaled : bitmap;
    const ColorMode mode = ResolveColorMode(pixels, settings.color);
    if (mode == ColorMode::Bw) {
        OutputSettings bits;
        bits.color = ColorMode::Bw;
        std::vector<std::uint8_t> out;
        EncodePageImage(pixels, geometry, bits, out);
        return out.size();
    }
    const bool gray = mode == ColorMode::Gray;
    thread_local JpegEncoder encoder;
    // One MCU row in every EstimateEvery, spread evenly: a page's sky and its busy parts
    // are both in it, in their share.
    const int rows = std::min(pixels.Height(), EstimateStripRows);
    const TBGRABitmap sample =
        Strips(pixels, rows, std::max(1, pixels.Height() / (rows * EstimateEvery)));
    std::vector<std::uint8_t> jpeg;
    EncodeAs(encoder, gray, sample, jpeg, settings.quality);
    if (sample.Height() == pixels.Height())
        return jpeg.size(); // the sample is the whole image
    const double header = HeaderBytes(encoder, gray, settings.quality);
    const double perPixel =
        std::max(0.0, double(jpeg.size()) - header) / (double(sample.Width()) * sample.Height());
    return static_cast<std::uint64_t>(
        std::llround(header + perPixel * double(pixels.Width()) * pixels.Height()));
}

std::uint64_t EstimatedOverhead(std::size_t pageCount, bool pageNumbers) {
    return 1200 + pageCount * (pageNumbers ? 560 : 480);
}

SizePlan PlanForSize(const std::vector<PageCurve>& pages, std::uint64_t budget, bool pageNumbers,
                     double scale) {
    std::vector<std::vector<Option>> options;
    for (const PageCurve& page : pages)
        options.push_back(Options(page, scale));
    const double overhead = double(EstimatedOverhead(pages.size(), pageNumbers));
    // For a price of a byte in squared error: each page's option of the least loss (its
    // error over the sheet) plus bytes at that price; an infinite price gives each page its
    // cheapest option.
    const auto choose = [&](double price, SizePlan& result) {
        result.pages.clear();
        double total = overhead;
        double least = 1e9;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (pages[i].color == ColorMode::Bw) {
                // Known to the byte: not scaled, and no loss to weigh.
                result.pages.push_back({pages[i].bitsDpi, DefaultJpegQuality, ColorMode::Bw});
                total += double(pages[i].bitsBytes);
                continue;
            }
            const Option* best = nullptr;
            double bestCost = 0;
            for (const Option& o : options[i]) {
                const double loss = pages[i].area * MseOf(o.psnr);
                const bool better =
                    !best ||
                    (std::isinf(price)
                         ? o.bytes < best->bytes || (o.bytes == best->bytes && o.psnr > best->psnr)
                         : loss + price * o.bytes < bestCost);
                if (better) {
                    best = &o;
                    bestCost = std::isinf(price) ? 0 : loss + price * o.bytes;
                }
            }
            if (!best) {
                result.pages.push_back({});
                continue;
            }
            result.pages.push_back(
                {pages[i].levels[best->level].dpi, best->quality, pages[i].color});
            total += best->bytes;
            least = std::min(least, best->psnr);
        }
        result.estimatedBytes = static_cast<std::uint64_t>(total);
        result.psnr = least;
        return total;
    };
    SizePlan plan;
    if (choose(std::numeric_limits<double>::infinity(), plan) > double(budget)) {
        plan.fits = false;
        return plan;
    }
    plan.fits = true;
    // The lowest price (the least loss) whose file fits, found on a log scale.
    double cheap = std::log(1e-9); // may not fit
    double dear = std::log(1e6);   // fits, as good as every page at its cheapest
    if (choose(std::exp(cheap), plan) <= double(budget))
        return plan;
    for (int i = 0; i < 60; ++i) {
        const double middle = (cheap + dear) / 2;
        SizePlan trial;
        if (choose(std::exp(middle), trial) <= double(budget))
            dear = middle;
        else
            cheap = middle;
    }
    if (choose(std::exp(dear), plan) > double(budget))
        choose(std::numeric_limits<double>::infinity(), plan);
    return plan;
}

} // namespace qv
