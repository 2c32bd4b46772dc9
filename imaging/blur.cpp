#include "imaging/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv {

namespace {

// Weights of one axis: wIn for offsets up to `radius`, wOut at radius + 1. With no
// sixteenths the window has plain unit weights (the scale matters for the rounding).
struct TBoxWeights {
    int radius = 0;
    std::uint32_t wIn = 1;
    std::uint32_t wOut = 0;
};

TBoxWeights WeightsOf(float rho) {
    const float s = rho + 1.0f / 32.0f;
    TBoxWeights w;
    w.radius = static_cast<int>(s);
    const int f = static_cast<int>(16.0f * (s - static_cast<float>(w.radius)));
    if (f > 0) {
        w.wIn = 16;
        w.wOut = static_cast<std::uint32_t>(f);
    }
    return w;
}

// Sum of the weights of the offsets that land inside [0, n) around position i.
std::uint64_t AxisWeight(const TBoxWeights& w, std::int64_t i, std::int64_t n) {
    const std::int64_t r = w.radius;
    const std::int64_t inner = std::min(i + r, n - 1) - std::max(i - r, std::int64_t{0}) + 1;
    const std::int64_t ring = (i - r - 1 >= 0 ? 1 : 0) + (i + r + 1 < n ? 1 : 0);
    return w.wIn * static_cast<std::uint64_t>(inner) + w.wOut * static_cast<std::uint64_t>(ring);
}

// Largest axis weight over a dimension of n pixels.
std::uint64_t MaxAxisWeight(const TBoxWeights& w, std::int64_t n) {
    const std::int64_t span = std::min<std::int64_t>(2 * std::int64_t{w.radius} + 1, n);
    return w.wIn * static_cast<std::uint64_t>(span) + 2 * w.wOut;
}

// Alpha-premultiplied channels of one pixel: blue, green, red times alpha, then alpha.
template <typename Acc> struct TChannels { Acc v[4]; };

// Blurs rows [y0, y1) of the destination. `Acc` holds column sums (exact in its width for
// the image at hand); `Real` holds the row sums, which are whole numbers well inside its
// mantissa, so additions are exact and the truncated quotient equals integer division.
template <typename Acc, typename Real> class TRowBlur {
public:
    TRowBlur(const TBGRABitmap& source, TBGRABitmap& dest, const TBoxWeights& w)
        : source_(source), dest_(dest), w_(w), width_(source.Width()), height_(source.Height()),
          rv_(std::min(w.radius, height_)), rh_(std::min(w.radius, width_)), pad_(rh_ + 2),
          zeroRow_(static_cast<std::size_t>(width_)), columns_(static_cast<std::size_t>(width_)),
          vertical_(static_cast<std::size_t>(width_) + 2 * static_cast<std::size_t>(pad_)),
          rowWeights_(static_cast<std::size_t>(width_)) {
        std::memset(static_cast<void*>(vertical_.data()), 0,
                    vertical_.size() * sizeof(vertical_[0]));
        for (int x = 0; x < width_; ++x)
            rowWeights_[static_cast<std::size_t>(x)] = static_cast<Real>(AxisWeight(w_, x, width_));
    }

    void Run(int y0, int y1) {
        StartColumns(y0);
        for (int y = y0; y < y1; ++y) {
            VerticalStep(y);
            HorizontalStep(y);
        }
    }

private:
    const TBGRAPixel* Row(int y) const {
        return (y >= 0 && y < height_) ? source_.ScanLine(y) : zeroRow_.data();
    }

    static TChannels<Acc> Premultiplied(TBGRAPixel p) {
        const Acc a = p.alpha;
        return {{static_cast<Acc>(p.blue * a), static_cast<Acc>(p.green * a),
                 static_cast<Acc>(p.red * a), a}};
    }

    // Column sums of the inner window around row y0.
    void StartColumns(int y0) {
        std::memset(static_cast<void*>(columns_.data()), 0, columns_.size() * sizeof(columns_[0]));
        for (int j = std::max(y0 - rv_, 0); j <= std::min(y0 + rv_, height_ - 1); ++j) {
            const TBGRAPixel* row = source_.ScanLine(j);
            for (int x = 0; x < width_; ++x) {
                const TChannels<Acc> p = Premultiplied(row[x]);
                for (int c = 0; c < 4; ++c)
                    columns_[static_cast<std::size_t>(x)].v[c] += p.v[c];
            }
        }
    }

    // Weighted column sums for row y, then the inner window moves down one row.
    void VerticalStep(int y) {
        const TBGRAPixel* above = Row(y - rv_ - 1);
        const TBGRAPixel* leaving = Row(y - rv_);
        const TBGRAPixel* entering = Row(y + rv_ + 1);
        const Acc wIn = static_cast<Acc>(w_.wIn);
        const Acc wOut = static_cast<Acc>(w_.wOut);
        TChannels<Acc>* out = vertical_.data() + pad_;
        TChannels<Acc>* columns = columns_.data();
        for (int x = 0; x < width_; ++x) {
            const TChannels<Acc> a = Premultiplied(above[x]);
            const TChannels<Acc> l = Premultiplied(leaving[x]);
            const TChannels<Acc> e = Premultiplied(entering[x]);
            for (int c = 0; c < 4; ++c) {
                out[x].v[c] = wIn * columns[x].v[c] + wOut * (a.v[c] + e.v[c]);
                columns[x].v[c] += e.v[c] - l.v[c];
            }
        }
    }

    // Sliding weighted sum along the row (zero padding stands for the columns outside the
    // image), then the rounded averages of step 5.
    void HorizontalStep(int y) {
        const TChannels<Acc>* v = vertical_.data() + pad_;
        const Real wIn = static_cast<Real>(w_.wIn);
        const Real wOut = static_cast<Real>(w_.wOut);
        const Real columnWeight = static_cast<Real>(AxisWeight(w_, y, height_));
        Real inner[4] = {0, 0, 0, 0};
        for (int j = -rh_ - 1; j <= rh_ - 1; ++j)
            for (int c = 0; c < 4; ++c)
                inner[c] += static_cast<Real>(v[j].v[c]);
        TBGRAPixel* out = dest_.ScanLine(y);
        for (int x = 0; x < width_; ++x) {
            const TChannels<Acc>& leftRing = v[x - rh_ - 1];
            const TChannels<Acc>& rightRing = v[x + rh_ + 1];
            const TChannels<Acc>& entering = v[x + rh_];
            Real s[4];
            for (int c = 0; c < 4; ++c) {
                inner[c] += static_cast<Real>(entering.v[c] - leftRing.v[c]);
                s[c] = wIn * inner[c] + wOut * (static_cast<Real>(leftRing.v[c]) +
                                                static_cast<Real>(rightRing.v[c]));
            }
            const Real sw = columnWeight * rowWeights_[static_cast<std::size_t>(x)];
            out[x] = Average(s, sw);
        }
    }

    static TBGRAPixel Average(const Real s[4], Real sw) {
        const Real sa = s[3];
        if (sa < std::floor((sw + 1) * Real(0.5)))
            return BGRATransparent;
        const Real half = std::floor(sa * Real(0.5));
        return {static_cast<std::uint8_t>((s[0] + half) / sa),
                static_cast<std::uint8_t>((s[1] + half) / sa),
                static_cast<std::uint8_t>((s[2] + half) / sa),
                static_cast<std::uint8_t>((sa + std::floor(sw * Real(0.5))) / sw)};
    }

    const TBGRABitmap& source_;
    TBGRABitmap& dest_;
    TBoxWeights w_;
    int width_;
    int height_;
    int rv_;
    int rh_;
    int pad_;
    std::vector<TBGRAPixel> zeroRow_;
    std::vector<TChannels<Acc>> columns_;
    std::vector<TChannels<Acc>> vertical_;
    std::vector<Real> rowWeights_;
};

// Below this many pixels a pass stays on the calling thread.
constexpr std::size_t ParallelPixels = 1 << 16;

template <typename Acc, typename Real>
void RunPass(const TBGRABitmap& source, TBGRABitmap& dest, const TBoxWeights& w) {
    const int height = source.Height();
    if (source.PixelCount() < ParallelPixels || height < 2) {
        TRowBlur<Acc, Real>(source, dest, w).Run(0, height);
        return;
    }
    // Each half restarts its column sums, so the split does not change a single bit.
    const int middle = height / 2;
    TRowBlur<Acc, Real> top(source, dest, w);
    TRowBlur<Acc, Real> bottom(source, dest, w);
    std::thread other([&] { bottom.Run(middle, height); });
    top.Run(0, middle);
    other.join();
}

} // namespace

void BoxBlurPass(const TBGRABitmap& source, TBGRABitmap& dest, float radius) {
    const TBoxWeights w = WeightsOf(radius);
    if (source.Empty())
        return;
    if (w.radius == 0 && w.wOut == 0) {
        std::memcpy(dest.Data(), source.Data(), source.PixelCount() * sizeof(TBGRAPixel));
        return;
    }
    // Column sums must fit a signed 32-bit integer and the weight total must leave the
    // channel sums far inside a double's mantissa; otherwise take the wide types.
    const std::uint64_t columnMax = MaxAxisWeight(w, source.Height()) * 65025;
    const std::uint64_t weightMax =
        MaxAxisWeight(w, source.Height()) * MaxAxisWeight(w, source.Width());
    if (columnMax < (std::uint64_t{1} << 31) && weightMax < (std::uint64_t{1} << 30))
        RunPass<std::int32_t, double>(source, dest, w);
    else
        RunPass<std::int64_t, long double>(source, dest, w);
}

TBGRABitmap BlurBitmap(const TBGRABitmap& source, float radius, TRadialBlurType kind) {
    if (kind != rbFast)
        throw std::invalid_argument("BlurBitmap: only rbFast is implemented");
    const float r = std::nearbyint(radius * 10.0f) * 0.1f;
    TBGRABitmap result;
    result.SetSize(source.Width(), source.Height());
    if (r <= 0.0f || source.Empty()) {
        if (!source.Empty())
            std::memcpy(result.Data(), source.Data(), source.PixelCount() * sizeof(TBGRAPixel));
        return result;
    }
    TBGRABitmap temp;
    temp.SetSize(source.Width(), source.Height());
    const double rd = r;
    BoxBlurPass(source, temp, static_cast<float>(rd / 3.2));
    BoxBlurPass(temp, result, static_cast<float>(rd / 2.9));
    BoxBlurPass(result, temp, static_cast<float>(rd / 3.2));
    BoxBlurPass(temp, result, static_cast<float>(rd / 2.3));
    return result;
}

} // namespace qv
