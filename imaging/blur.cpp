#include "imaging/blur.h"

#include "imaging/simd.h"
#include "imaging/threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
    // Radii beyond any image side act like that side; the bound keeps the whole part an int
    // (and a NaN or negative radius means no blur).
    rho = rho > 0.0f ? std::min(rho, 1e9f) : 0.0f;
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

// Where a pass puts its rows: into a bitmap, or handed one by one to a sink.
struct TRowTarget {
    TBGRABitmap* dest = nullptr;
    const TBlurRowSink* sink = nullptr;
};

// Alpha-premultiplied channels of one pixel: blue, green, red times alpha, then alpha.
template <typename Acc> struct TChannels { Acc v[4]; };

// Blurs rows [y0, y1) of the destination. `Acc` holds column sums (exact in its width for
// the image at hand); `Real` holds the row sums, which are whole numbers well inside its
// mantissa, so additions are exact and the truncated quotient equals integer division.
template <typename Acc, typename Real> class TRowBlur {
public:
    TRowBlur(const TBGRABitmap& source, TRowTarget target, const TBoxWeights& w)
        : source_(source), target_(target), w_(w), width_(source.Width()), height_(source.Height()),
          rv_(std::min(w.radius, height_)), rh_(std::min(w.radius, width_)), pad_(rh_ + 2),
          zeroRow_(static_cast<std::size_t>(width_)), columns_(static_cast<std::size_t>(width_)),
          vertical_(static_cast<std::size_t>(width_) + 2 * static_cast<std::size_t>(pad_)),
          rowWeights_(static_cast<std::size_t>(width_)),
          rowBuffer_(target.sink != nullptr ? static_cast<std::size_t>(width_) : 0) {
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
        TBGRAPixel* out = target_.sink != nullptr ? rowBuffer_.data() : target_.dest->ScanLine(y);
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
        if (target_.sink != nullptr)
            (*target_.sink)(y, out);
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
    TRowTarget target_;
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
    std::vector<TBGRAPixel> rowBuffer_;
};

#if defined(__x86_64__)

// The fast path for sums that fit, with AVX2: column sums in 32-bit lanes, row sums and
// quotients in double lanes, one pixel's four channels per vector. The arithmetic is the
// same as TRowBlur, which serves machines without AVX2.
struct TAvx2Rows {
    const TBGRABitmap& source;
    TRowTarget target;
    TBGRAPixel* rowBuffer;
    TBoxWeights w;
    int width;
    int height;
    int rv;
    int rh;
    const TBGRAPixel* zeroRow;
    std::int32_t* columns;  // 4 per column, 4 columns of padding at the end
    std::int32_t* vertical; // 4 per column, zero padding of rh + 2 columns on both sides
    const double* rowWeights;
};

#define QV_AVX2 __attribute__((target("avx2,fma")))

const TBGRAPixel* Avx2Row(const TAvx2Rows& r, int y) {
    return (y >= 0 && y < r.height) ? r.source.ScanLine(y) : r.zeroRow;
}

// Four pixels from p, premultiplied: two vectors of two pixels' (b·a, g·a, r·a, a) each.
// The products fit 16 bits, so they are formed before widening.
QV_AVX2 inline void Premultiply4(const TBGRAPixel* p, __m256i& low, __m256i& high) {
    const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF);
    const __m256i factors = _mm256_blend_epi16(alpha, _mm256_set1_epi16(1), 0x88);
    const __m256i products = _mm256_mullo_epi16(v, factors);
    low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(products));
    high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(products, 1));
}

QV_AVX2 inline __m128i Premultiply1(TBGRAPixel p) {
    return _mm_setr_epi32(p.blue * p.alpha, p.green * p.alpha, p.red * p.alpha, p.alpha);
}

// Two columns: their weighted sums out, then the entering row in and the leaving one out.
QV_AVX2 inline void ColumnStep(std::int32_t* column, std::int32_t* out, __m256i a, __m256i l,
                               __m256i e, __m128i inShift, __m256i wOut) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<__m256i*>(column));
    const __m256i v = _mm256_add_epi32(_mm256_sll_epi32(c, inShift),
                                       _mm256_mullo_epi32(wOut, _mm256_add_epi32(a, e)));
    c = _mm256_add_epi32(c, _mm256_sub_epi32(e, l));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(column), c);
}

QV_AVX2 void Avx2StartColumns(TAvx2Rows& r, int y0) {
    std::memset(r.columns, 0, (static_cast<std::size_t>(r.width) + 4) * 4 * sizeof(std::int32_t));
    for (int j = std::max(y0 - r.rv, 0); j <= std::min(y0 + r.rv, r.height - 1); ++j) {
        const TBGRAPixel* row = r.source.ScanLine(j);
        for (int x = 0; x < r.width; ++x) {
            const TBGRAPixel p = row[x];
            std::int32_t* c = r.columns + 4 * x;
            c[0] += p.blue * p.alpha;
            c[1] += p.green * p.alpha;
            c[2] += p.red * p.alpha;
            c[3] += p.alpha;
        }
    }
}

// Weighted column sums of row y into `vertical`, then the inner window moves down a row.
// The rows hold 4 pixels of padding (zero row) or are read 4 pixels at a time up to the
// last full group; the rest goes one pixel at a time.
QV_AVX2 void Avx2VerticalStep(TAvx2Rows& r, int y) {
    const TBGRAPixel* above = Avx2Row(r, y - r.rv - 1);
    const TBGRAPixel* leaving = Avx2Row(r, y - r.rv);
    const TBGRAPixel* entering = Avx2Row(r, y + r.rv + 1);
    const __m128i inShift = _mm_cvtsi32_si128(r.w.wIn == 16 ? 4 : 0);
    const __m256i wOut = _mm256_set1_epi32(static_cast<int>(r.w.wOut));
    int x = 0;
    for (; x + 4 <= r.width; x += 4) {
        __m256i a0, a1, l0, l1, e0, e1;
        Premultiply4(above + x, a0, a1);
        Premultiply4(leaving + x, l0, l1);
        Premultiply4(entering + x, e0, e1);
        ColumnStep(r.columns + 4 * x, r.vertical + 4 * x, a0, l0, e0, inShift, wOut);
        ColumnStep(r.columns + 4 * x + 8, r.vertical + 4 * x + 8, a1, l1, e1, inShift, wOut);
    }
    for (; x < r.width; ++x) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<__m128i*>(r.columns + 4 * x));
        const __m128i a = Premultiply1(above[x]), l = Premultiply1(leaving[x]),
                      e = Premultiply1(entering[x]);
        const __m128i v =
            _mm_add_epi32(_mm_sll_epi32(c, inShift),
                          _mm_mullo_epi32(_mm256_castsi256_si128(wOut), _mm_add_epi32(a, e)));
        c = _mm_add_epi32(c, _mm_sub_epi32(e, l));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.vertical + 4 * x), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.columns + 4 * x), c);
    }
}

QV_AVX2 inline __m256d LoadColumn(const std::int32_t* vertical, int x) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vertical + 4 * x)));
}

// Sliding weighted sum along the row, then the rounded averages. Two facts keep this
// short and exact. (n + floor(d / 2)) div d equals floor((n + d / 2) / d) for whole n and d,
// because no multiple of d lies in the half-open step (n, n + 1/2]; the numerators are
// then below 2^47 with one binary place and the divisors below 2^39, so the truncated
// double quotient is the exact one. And Sa < (Sw + 1) div 2 holds exactly when the alpha
// quotient (Sa + Sw div 2) div Sw is 0, so a pixel whose alpha comes out 0 is cleared.
QV_AVX2 void Avx2HorizontalStep(TAvx2Rows& r, int y, std::uint32_t* out) {
    const std::int32_t* v = r.vertical;
    const int rh = r.rh;
    const __m256d wIn = _mm256_set1_pd(r.w.wIn);
    const __m256d wOut = _mm256_set1_pd(r.w.wOut);
    const __m256d half = _mm256_set1_pd(0.5);
    const double columnWeight = static_cast<double>(AxisWeight(r.w, y, r.height));
    __m256d inner = _mm256_setzero_pd();
    for (int j = -rh - 1; j <= rh - 1; ++j)
        inner = _mm256_add_pd(inner, LoadColumn(v, j));
    for (int x = 0; x < r.width; ++x) {
        const __m128i left =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4 * (x - rh - 1)));
        const __m128i entering =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4 * (x + rh)));
        inner = _mm256_add_pd(inner, _mm256_cvtepi32_pd(_mm_sub_epi32(entering, left)));
        const __m256d ring = _mm256_add_pd(_mm256_cvtepi32_pd(left), LoadColumn(v, x + rh + 1));
        const __m256d s = _mm256_fmadd_pd(inner, wIn, _mm256_mul_pd(ring, wOut));
        const __m256d denominator = _mm256_blend_pd(
            _mm256_permute4x64_pd(s, 0xFF), _mm256_set1_pd(columnWeight * r.rowWeights[x]), 0x8);
        const __m256d numerator = _mm256_fmadd_pd(denominator, half, s);
        const __m128i q = _mm256_cvttpd_epi32(_mm256_div_pd(numerator, denominator));
        const std::uint32_t packed = static_cast<std::uint32_t>(
            _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(q, q), q)));
        out[x] = packed < 0x01000000u ? 0u : packed;
    }
}

QV_AVX2 void Avx2RunRows(TAvx2Rows& r, int y0, int y1) {
    Avx2StartColumns(r, y0);
    for (int y = y0; y < y1; ++y) {
        Avx2VerticalStep(r, y);
        TBGRAPixel* out = r.target.sink != nullptr ? r.rowBuffer : r.target.dest->ScanLine(y);
        Avx2HorizontalStep(r, y, reinterpret_cast<std::uint32_t*>(out));
        if (r.target.sink != nullptr)
            (*r.target.sink)(y, out);
    }
}

#undef QV_AVX2

// The buffers of one thread's share of a pass, made before the work starts so that nothing
// can fail once rows are being written.
class TAvx2RowBlur {
public:
    TAvx2RowBlur(const TBGRABitmap& source, TRowTarget target, const TBoxWeights& w)
        : source_(source), target_(target), w_(w), rh_(std::min(w.radius, source.Width())),
          pad_(static_cast<std::size_t>(rh_) + 2), zeroRow_(Columns() + 4),
          columnSums_(4 * (Columns() + 4)), vertical_(4 * (Columns() + 2 * pad_)),
          rowWeights_(Columns()), rowBuffer_(target.sink != nullptr ? Columns() : 0) {
        for (int x = 0; x < source.Width(); ++x)
            rowWeights_[static_cast<std::size_t>(x)] =
                static_cast<double>(AxisWeight(w, x, source.Width()));
    }

    void Run(int y0, int y1) {
        TAvx2Rows rows{source_,
                       target_,
                       rowBuffer_.data(),
                       w_,
                       source_.Width(),
                       source_.Height(),
                       std::min(w_.radius, source_.Height()),
                       rh_,
                       zeroRow_.data(),
                       columnSums_.data(),
                       vertical_.data() + 4 * pad_,
                       rowWeights_.data()};
        Avx2RunRows(rows, y0, y1);
    }

private:
    std::size_t Columns() const { return static_cast<std::size_t>(source_.Width()); }

    const TBGRABitmap& source_;
    TRowTarget target_;
    TBoxWeights w_;
    int rh_;
    std::size_t pad_;
    std::vector<TBGRAPixel> zeroRow_;
    std::vector<std::int32_t> columnSums_;
    std::vector<std::int32_t> vertical_;
    std::vector<double> rowWeights_;
    std::vector<TBGRAPixel> rowBuffer_;
};

#else

using TAvx2RowBlur = TRowBlur<std::int64_t, long double>;

#endif

// Below this many pixels a pass stays on the calling thread.
constexpr std::size_t ParallelPixels = 1 << 16;

// Runs a pass with the row blur `Blur`, on two threads for a large image. Each half starts
// its own column sums, so the split does not change a single bit. Both halves get their
// buffers before either starts, and the sink must not throw: once rows are written, the
// pass runs to its end.
template <typename Blur>
void RunPass(const TBGRABitmap& source, TRowTarget target, const TBoxWeights& w) {
    const int height = source.Height();
    Blur top(source, target, w);
    if (source.PixelCount() < ParallelPixels || height < 2) {
        top.Run(0, height);
        return;
    }
    const int middle = height / 2;
    Blur bottom(source, target, w);
    RunBoth([&] { bottom.Run(middle, height); }, [&] { top.Run(0, middle); });
}

void CopyRows(const TBGRABitmap& source, TRowTarget target) {
    if (target.sink == nullptr) {
        std::memcpy(target.dest->Data(), source.Data(), source.PixelCount() * sizeof(TBGRAPixel));
        return;
    }
    for (int y = 0; y < source.Height(); ++y)
        (*target.sink)(y, source.ScanLine(y));
}

void BoxPass(const TBGRABitmap& source, TRowTarget target, float radius) {
    const TBoxWeights w = WeightsOf(radius);
    if (source.Empty())
        return;
    if (w.radius == 0 && w.wOut == 0) {
        CopyRows(source, target);
        return;
    }
    // Column sums must fit a signed 32-bit integer and the weight total must leave the
    // channel sums far inside a double's mantissa; otherwise take the wide types.
    const std::uint64_t columnMax = MaxAxisWeight(w, source.Height()) * 65025;
    const std::uint64_t weightMax =
        MaxAxisWeight(w, source.Height()) * MaxAxisWeight(w, source.Width());
    const bool narrow =
        columnMax < (std::uint64_t{1} << 31) && weightMax < (std::uint64_t{1} << 30);
    // The plain code's wide sums are exact for any image, so machines without AVX2 share it.
    if (narrow && UseAvx2())
        RunPass<TAvx2RowBlur>(source, target, w);
    else
        RunPass<TRowBlur<std::int64_t, long double>>(source, target, w);
}

// The fast blur as four box passes into `target`. The first three go through two
// temporaries; the last one writes to the target, so a sink never needs the whole result.
// With `spare`, the temporary the last pass does not read is handed over before that pass.
void FastBlur(const TBGRABitmap& source, float radius, TRowTarget target,
              TBGRABitmap* spare = nullptr) {
    const float r = std::nearbyint(radius * 10.0f) * 0.1f;
    if (r <= 0.0f || source.Empty()) {
        if (spare != nullptr)
            spare->SetSize(source.Width(), source.Height());
        if (!source.Empty())
            CopyRows(source, target);
        return;
    }
    TBGRABitmap first;
    first.SetSize(source.Width(), source.Height());
    TBGRABitmap second;
    second.SetSize(source.Width(), source.Height());
    const double rd = r;
    BoxPass(source, {&first, nullptr}, static_cast<float>(rd / 3.2));
    BoxPass(first, {&second, nullptr}, static_cast<float>(rd / 2.9));
    BoxPass(second, {&first, nullptr}, static_cast<float>(rd / 3.2));
    if (spare != nullptr)
        *spare = std::move(second);
    BoxPass(first, target, static_cast<float>(rd / 2.3));
}

} // namespace

void BoxBlurPass(const TBGRABitmap& source, TBGRABitmap& dest, float radius) {
    BoxPass(source, {&dest, nullptr}, radius);
}

TBGRABitmap BlurBitmap(const TBGRABitmap& source, float radius, TRadialBlurType kind) {
    if (kind != rbFast)
        throw std::invalid_argument("BlurBitmap: only rbFast is implemented");
    TBGRABitmap result;
    result.SetSize(source.Width(), source.Height());
    FastBlur(source, radius, {&result, nullptr});
    return result;
}

void BlurBitmapRows(const TBGRABitmap& source, float radius, TRadialBlurType kind,
                    const TBlurRowSink& sink, TBGRABitmap& spare) {
    if (kind != rbFast)
        throw std::invalid_argument("BlurBitmap: only rbFast is implemented");
    FastBlur(source, radius, {nullptr, &sink}, &spare);
}

} // namespace qv
