// The chain itself. The page (web/, Emscripten) compiles this file too, with
// BANDIX_NO_SOXR: it reads no file (the readers are sound_file.cpp and
// wave_frames.cpp), and its vector paths stay within SSE2, which that build
// turns into WebAssembly SIMD, so that the page sums as the desktop does.
#include "convert/front_end.h"

#if !defined(BANDIX_NO_SOXR)
#include <soxr.h>
#else
// Without libsoxr (the page's build) only rates with a small fraction to
// 22050 Hz are taken, and raw mode only at 22050 Hz.
struct soxr;
namespace {
void soxr_delete(soxr *) {}
}
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>

#include "convert/convert.h"
#include "engine/state.h"
#include "engine/texts.h"
#include "engine/wave_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define BANDIX_WIDE_LOW_PASS 1   // eight outputs at a time where the processor has AVX2
#endif

namespace bandix::cli {
namespace {

constexpr std::size_t FramesPerRead = 4096;
constexpr std::size_t RecentSamples = std::size_t{1} << 16;   // kept for going back a little
constexpr std::size_t LevelBlock = 2048;                       // output samples per level decision
constexpr int MostPhases = 4096;                               // beyond: libsoxr changes the rate first
constexpr double KaiserBeta = 4.5;                             // about 50 dB in the stop band
constexpr double Target = 0.5;                                 // the signal's amplitude after the level control
constexpr double LargestGain = 256;
constexpr double LargestHysteresis = 0.1;                      // of the swing's own envelope
constexpr double HumQuality = 6;                               // of the notch
constexpr std::uint64_t AgainLeadIn = 8192;                    // output samples read before a stretch read again
#if defined(BANDIX_NO_SOXR)
constexpr bool HaveSoxr = false;
#else
constexpr bool HaveSoxr = true;
#endif

// The ratio of `rate` to 22050 Hz has a fraction small enough for the
// polyphase stage alone.
bool SmallFraction(int rate) { return SampleRate / std::gcd(rate, SampleRate) <= MostPhases; }

// A sample of full scale 1.0 as an 8-bit unsigned sample.
std::uint8_t QuantizeToU8(double value) {
    double q = std::round(value * 128.0);
    q = std::clamp(q, -128.0, 127.0);
    return static_cast<std::uint8_t>(static_cast<int>(q) + 128);
}

// NaN counts as silence, an infinity as full scale.
float Finite(float v) {
    if (std::isnan(v))
        return 0;
    return std::clamp(v, -1.0f, 1.0f);
}

double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-12)
            break;
    }
    return sum;
}

// Rounds to the nearest integer (ties to even), without a library call.
inline int RoundToInt(float v) {
#if defined(__SSE2__)
    return _mm_cvtss_si32(_mm_set_ss(v));
#else
    return static_cast<int>(std::lrint(v));
#endif
}

// One output of the low-pass: the products summed in eight interleaved
// partial sums (tap j into sum j % 8), then sums l and l + 4 added, then
// (0 + 2) + (1 + 3). Every way of computing an output of a fractional ratio
// keeps this order.
[[maybe_unused]] inline float TapSum(const float *w, const float *s, std::size_t taps) {
    float part[8] = {};
    for (std::size_t j = 0; j < taps; ++j)
        part[j % 8] += w[j] * s[j];
    const float c0 = part[0] + part[4], c1 = part[1] + part[5], c2 = part[2] + part[6], c3 = part[3] + part[7];
    return (c0 + c2) + (c1 + c3);
}

// One output of the whole-ratio low-pass, whose weights are symmetric
// (tap k weighs as tap 2 * pairs - k): the inputs of taps k and 2 * pairs - k
// added, then weighed, into partial sum k % 4; the centre tap (k = pairs)
// into partial sum pairs % 4; then (0 + 2) + (1 + 3). Half the products of
// a plain sum. Every way of computing such an output keeps this order, so
// that eight outputs side by side, four and one at a time give the same bits.
inline float PairSum(const float *c, const float *s, std::size_t pairs) {
    float part[4] = {};
    const std::size_t last = 2 * pairs;
    for (std::size_t k = 0; k < pairs; ++k)
        part[k % 4] += c[k] * (s[k] + s[last - k]);
    part[pairs % 4] += c[pairs] * s[pairs];
    return (part[0] + part[2]) + (part[1] + part[3]);
}

// One output of a fractional ratio: with SSE2 the taps in two sums of four
// lanes (taps past the last eight into the first), added lane by lane, then
// lanes (0 + 2) + (1 + 3); else in the order of TapSum.
inline float Dot(const float *w, const float *s, std::size_t taps) {
#if defined(__SSE2__)
    __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
    std::size_t j = 0;
    for (; j + 8 <= taps; j += 8) {
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(w + j), _mm_loadu_ps(s + j)));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(w + j + 4), _mm_loadu_ps(s + j + 4)));
    }
    if (j < taps)
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(w + j), _mm_loadu_ps(s + j)));
    acc0 = _mm_add_ps(acc0, acc1);
    acc0 = _mm_add_ps(acc0, _mm_movehl_ps(acc0, acc0));
    acc0 = _mm_add_ss(acc0, _mm_shuffle_ps(acc0, acc0, 1));
    return _mm_cvtss_f32(acc0);
#else
    return TapSum(w, s, taps);
#endif
}

#if defined(BANDIX_WIDE_LOW_PASS)
#define BANDIX_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Pair k of the whole-ratio low-pass into `a` (eight outputs) and `b` (the
// eight after them).
BANDIX_AVX2 void WidePair(__m256 &a, __m256 &b, const float *w, const float *lo, const float *hi) {
    const __m256 c = _mm256_broadcast_ss(w);
    a = _mm256_add_ps(a, _mm256_mul_ps(c, _mm256_add_ps(_mm256_loadu_ps(lo), _mm256_loadu_ps(hi))));
    b = _mm256_add_ps(b, _mm256_mul_ps(c, _mm256_add_ps(_mm256_loadu_ps(lo + 8), _mm256_loadu_ps(hi + 8))));
}
BANDIX_AVX2 void WidePair(__m256 &a, const float *w, const float *lo, const float *hi) {
    a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_broadcast_ss(w), _mm256_add_ps(_mm256_loadu_ps(lo), _mm256_loadu_ps(hi))));
}
BANDIX_AVX2 __m256 WideTotal(__m256 a0, __m256 a1, __m256 a2, __m256 a3) {
    return _mm256_add_ps(_mm256_add_ps(a0, a2), _mm256_add_ps(a1, a3));
}

// Sixteen outputs of the whole-ratio low-pass at a time (two vectors of
// eight), then eight, in the order of PairSum (each lane its own output);
// `in[j]` is tap j's input of the first output. Returns how many were made.
__attribute__((target("avx2"))) std::size_t WidePairSums(const float *c, const float *const *in, std::size_t pairs,
                                                        float *y, std::size_t count) {
    const std::size_t last = 2 * pairs, rest = pairs % 4, whole = pairs - rest;
    std::size_t done = 0;
    for (; done + 16 <= count; done += 16) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
        for (std::size_t k = 0; k < whole; k += 4) {
            WidePair(a0, b0, c + k, in[k] + done, in[last - k] + done);
            WidePair(a1, b1, c + k + 1, in[k + 1] + done, in[last - k - 1] + done);
            WidePair(a2, b2, c + k + 2, in[k + 2] + done, in[last - k - 2] + done);
            WidePair(a3, b3, c + k + 3, in[k + 3] + done, in[last - k - 3] + done);
        }
        if (rest > 0)
            WidePair(a0, b0, c + whole, in[whole] + done, in[last - whole] + done);
        if (rest > 1)
            WidePair(a1, b1, c + whole + 1, in[whole + 1] + done, in[last - whole - 1] + done);
        if (rest > 2)
            WidePair(a2, b2, c + whole + 2, in[whole + 2] + done, in[last - whole - 2] + done);
        // The centre tap: its input once, as the pair (x + 0) would not give the same bits as x.
        const __m256 w = _mm256_broadcast_ss(c + pairs);
        const __m256 ca = _mm256_mul_ps(w, _mm256_loadu_ps(in[pairs] + done));
        const __m256 cb = _mm256_mul_ps(w, _mm256_loadu_ps(in[pairs] + done + 8));
        if (rest == 0)
            a0 = _mm256_add_ps(a0, ca), b0 = _mm256_add_ps(b0, cb);
        else if (rest == 1)
            a1 = _mm256_add_ps(a1, ca), b1 = _mm256_add_ps(b1, cb);
        else if (rest == 2)
            a2 = _mm256_add_ps(a2, ca), b2 = _mm256_add_ps(b2, cb);
        else
            a3 = _mm256_add_ps(a3, ca), b3 = _mm256_add_ps(b3, cb);
        _mm256_storeu_ps(y + done, WideTotal(a0, a1, a2, a3));
        _mm256_storeu_ps(y + done + 8, WideTotal(b0, b1, b2, b3));
    }
    for (; done + 8 <= count; done += 8) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (std::size_t k = 0; k < whole; k += 4) {
            WidePair(a0, c + k, in[k] + done, in[last - k] + done);
            WidePair(a1, c + k + 1, in[k + 1] + done, in[last - k - 1] + done);
            WidePair(a2, c + k + 2, in[k + 2] + done, in[last - k - 2] + done);
            WidePair(a3, c + k + 3, in[k + 3] + done, in[last - k - 3] + done);
        }
        if (rest > 0)
            WidePair(a0, c + whole, in[whole] + done, in[last - whole] + done);
        if (rest > 1)
            WidePair(a1, c + whole + 1, in[whole + 1] + done, in[last - whole - 1] + done);
        if (rest > 2)
            WidePair(a2, c + whole + 2, in[whole + 2] + done, in[last - whole - 2] + done);
        const __m256 ca = _mm256_mul_ps(_mm256_broadcast_ss(c + pairs), _mm256_loadu_ps(in[pairs] + done));
        if (rest == 0)
            a0 = _mm256_add_ps(a0, ca);
        else if (rest == 1)
            a1 = _mm256_add_ps(a1, ca);
        else if (rest == 2)
            a2 = _mm256_add_ps(a2, ca);
        else
            a3 = _mm256_add_ps(a3, ca);
        _mm256_storeu_ps(y + done, WideTotal(a0, a1, a2, a3));
    }
    return done;
}

// One output of a fractional ratio in the order of Dot: lanes 0..3 of the sum are its first partial sums, lanes
// 4..7 its second, and the taps past the last eight go into the first.
__attribute__((target("avx2"))) float WideDot(const float *w, const float *s, std::size_t taps) {
    __m256 acc = _mm256_setzero_ps();
    std::size_t j = 0;
    for (; j + 8 <= taps; j += 8)
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(w + j), _mm256_loadu_ps(s + j)));
    __m128 acc0 = _mm256_castps256_ps128(acc);
    const __m128 acc1 = _mm256_extractf128_ps(acc, 1);
    if (j < taps)
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(w + j), _mm_loadu_ps(s + j)));
    acc0 = _mm_add_ps(acc0, acc1);
    acc0 = _mm_add_ps(acc0, _mm_movehl_ps(acc0, acc0));
    acc0 = _mm_add_ss(acc0, _mm_shuffle_ps(acc0, acc0, 1));
    return _mm_cvtss_f32(acc0);
}

// Eight stereo frames of 16-bit samples at a time into one channel: the
// sum of both (`mix`), the right or the left one, in 32-bit integers, then as
// floats times `scale`, as SSE2 and one at a time do. Returns how many were made.
__attribute__((target("avx2"))) std::size_t WideToMono(const std::int16_t *f, float *mono, std::size_t n, bool mix,
                                                      bool right, float scale) {
    const __m256 s = _mm256_set1_ps(scale);
    const __m256i ones = _mm256_set1_epi16(1);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(f + 2 * i));
        const __m256i v = mix     ? _mm256_madd_epi16(x, ones)
                          : right ? _mm256_srai_epi32(x, 16)
                                  : _mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16);
        _mm256_storeu_ps(mono + i, _mm256_mul_ps(s, _mm256_cvtepi32_ps(v)));
    }
    return i;
}

std::atomic<bool> WideAllowed{true};

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && WideAllowed.load(std::memory_order_relaxed);
}
#endif

// The largest |y|.
float Peak(const float *y, std::size_t n) {
    float peak = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 m0 = _mm_setzero_ps(), m1 = m0;
    for (; i + 8 <= n; i += 8) {
        m0 = _mm_max_ps(m0, _mm_and_ps(_mm_loadu_ps(y + i), magnitude));
        m1 = _mm_max_ps(m1, _mm_and_ps(_mm_loadu_ps(y + i + 4), magnitude));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(m0, m1));
    peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
    for (; i < n; ++i)
        peak = std::max(peak, std::fabs(y[i]));
    return peak;
}

// What the hysteresis needs of 64 samples; bit k is sample 64 * word + k.
struct SampleFlags {
    std::uint64_t below = 0;   // under the centre line as it is (8 bits)
    std::uint64_t above = 0;   // over it
    std::uint64_t down = 0;    // past the hysteresis downwards
    std::uint64_t up = 0;      // and upwards
};

// The envelope of the samples after the level control, env[i] =
// max(|v[i]|, env[i - 1] * decay), is taken in the bit patterns of the
// positive floats, where the logarithm is (nearly) linear: multiplying by
// the decay is subtracting EnvelopeStep. Each sample's |v| plus EnvelopeStep
// times its place in a stretch then makes the envelope a running maximum,
// which four lanes take as exactly as one at a time: every way of computing
// it gives the same bits.
constexpr std::uint32_t EnvelopeStep = 878216;       // 2^23 * log2(1 / 0.93): about 0.93 a sample
constexpr std::size_t EnvelopeStretch = 512;         // its places: the sums stay below the infinities
constexpr float EnvelopeCeiling = 1e6f;              // |v| beyond counts as this

// (std::bit_cast is missing from the page's library.)
inline std::uint32_t Bits(float v) {
    std::uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
inline float FromBits(std::uint32_t b) {
    float v = 0;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Each sample after the level control (times `gain`) quantised into `out`,
// and its flags. The hysteresis is the noise's share `noise`, but at most
// `cap` of the envelope; `envelope` (its bits) carries from block to block.
void Classify(const float *y, std::size_t n, float gain, float noise, float cap, std::uint32_t &envelope,
              std::uint8_t *out, SampleFlags *flags) {
    std::size_t i = 0;
    for (std::size_t w = 0; w * 64 < n; ++w)
        flags[w] = SampleFlags{};
    std::uint32_t e = envelope;
#if defined(__SSE2__)
    const __m128 hNoise = _mm_set1_ps(noise), capping = _mm_set1_ps(cap), scale = _mm_set1_ps(128.0f);
    const __m128 g = _mm_set1_ps(gain), ceiling = _mm_set1_ps(EnvelopeCeiling);
    const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i first = _mm_setr_epi32(1, 2, 3, 4), step4 = _mm_set1_epi32(4);
    const __m128i stepping = _mm_set1_epi32(static_cast<int>(EnvelopeStep));
    auto times = [](__m128i a, __m128i b) {   // lane by lane, the low 32 bits (SSE2 has no pmulld)
        const __m128i even = _mm_mul_epu32(a, b), odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    };
    const __m128i ramp0 = times(first, stepping), rampStep = times(step4, stepping);
    while (i + 16 <= n) {
        // One stretch: the running maximum from `e` on.
        const std::size_t end = std::min(n, i + EnvelopeStretch) / 16 * 16;
        __m128i ramp = ramp0;
        __m128 carry = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(e)));
        for (; i < end; i += 16) {
            __m128i raw[4], up[4], down[4];
            for (std::size_t q = 0; q < 4; ++q) {
                const __m128 v = _mm_mul_ps(_mm_loadu_ps(y + i + 4 * q), g);
                const __m128 a = _mm_min_ps(_mm_and_ps(v, magnitude), ceiling);
                // |v| plus the ramp, the running maximum in the lanes, then with the carry.
                __m128 m = _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(a), ramp));
                m = _mm_max_ps(m, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(m), 4)));
                m = _mm_max_ps(m, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(m), 8)));
                m = _mm_max_ps(m, carry);
                carry = _mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 3, 3, 3));
                const __m128 env = _mm_castsi128_ps(_mm_sub_epi32(_mm_castps_si128(m), ramp));
                ramp = _mm_add_epi32(ramp, rampStep);
                const __m128 h = _mm_min_ps(_mm_mul_ps(capping, env), hNoise);
                up[q] = _mm_castps_si128(_mm_cmpgt_ps(v, h));
                down[q] = _mm_castps_si128(_mm_cmplt_ps(v, _mm_xor_ps(h, sign)));
                raw[q] = _mm_cvtps_epi32(_mm_mul_ps(v, scale));
                if (q == 3)
                    e = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(_mm_castps_si128(env), 0xFF)));
            }
            // Saturating to 16 and then 8 bits clamps to -128..127.
            const __m128i r = _mm_packs_epi16(_mm_packs_epi32(raw[0], raw[1]), _mm_packs_epi32(raw[2], raw[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_xor_si128(r, centre));
            auto bits = [](__m128i m) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); };
            const std::uint64_t ups = bits(_mm_packs_epi16(_mm_packs_epi32(up[0], up[1]), _mm_packs_epi32(up[2], up[3])));
            const std::uint64_t downs =
                bits(_mm_packs_epi16(_mm_packs_epi32(down[0], down[1]), _mm_packs_epi32(down[2], down[3])));
            SampleFlags &f = flags[i / 64];
            const unsigned k = i % 64;
            f.below |= bits(_mm_cmplt_epi8(r, zero)) << k;
            f.above |= bits(_mm_cmpgt_epi8(r, zero)) << k;
            f.down |= downs << k;
            f.up |= ups << k;
        }
    }
#endif
    for (; i < n; ++i) {
        const float v = y[i] * gain;
        const std::uint32_t a = Bits(std::min(std::fabs(v), EnvelopeCeiling));
        e = std::max(a, e > EnvelopeStep ? e - EnvelopeStep : 0);
        const float h = std::min(cap * FromBits(e), noise);
        const int raw = std::clamp(RoundToInt(v * 128.0f), -128, 127);
        out[i] = static_cast<std::uint8_t>(raw + 128);
        SampleFlags &f = flags[i / 64];
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        f.below |= raw < 0 ? bit : 0;
        f.above |= raw > 0 ? bit : 0;
        f.down |= v < -h ? bit : 0;
        f.up |= v > h ? bit : 0;
    }
    envelope = e;
}

inline std::uint64_t Below(unsigned k) { return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1; }

// The hysteresis over the quantised samples of a block, `above` the side
// of the swing in progress; returns the side at the end. A swing turns
// only where the signal goes past the hysteresis on the other side; it then
// turned where the signal crossed the centre line, so the samples of the
// other sign just before keep their values. Samples of the other sign that
// go back without passing it come out on the centre line (128), which
// continues the swing in progress; so do those still waiting at the end.
bool Hysteresis(const SampleFlags *flags, std::size_t n, bool above, std::uint8_t *out) {
    bool pending = false;          // a run of the other sign reaches into this word from before
    std::size_t pendingFrom = 0;   // where it began
    auto centre = [&](std::size_t to) {
        std::memset(out + pendingFrom, 128, to - pendingFrom);
        pending = false;
    };
    for (std::size_t w = 0; w * 64 < n; ++w) {
        const unsigned m = static_cast<unsigned>(std::min<std::size_t>(64, n - w * 64));
        const SampleFlags &f = flags[w];
        const std::size_t base = w * 64;
        std::uint64_t marks = 0;
        unsigned pos = 0;
        if (pending && !((above ? f.below : f.above) & 1))
            centre(base);
        for (;;) {
            const std::uint64_t other = above ? f.below : f.above;
            const std::uint64_t from = Below(m) & ~Below(pos);
            const std::uint64_t cross = other & (above ? f.down : f.up) & from;
            if (cross == 0) {
                const std::uint64_t rest = other & from;
                if (m > 0 && (rest >> (m - 1)) & 1) {
                    // A run of the other sign at the end of the word waits.
                    const std::uint64_t gaps = ~other & Below(m - 1);
                    const unsigned runFrom = gaps ? 64 - static_cast<unsigned>(std::countl_zero(gaps)) : 0;
                    marks |= rest & Below(runFrom);
                    if (runFrom > 0 || !pending) {
                        if (pending)
                            centre(base);
                        pending = true;
                        pendingFrom = base + runFrom;
                    }
                } else {
                    marks |= rest;
                    if (pending)
                        centre(base);
                }
                break;
            }
            const auto at = static_cast<unsigned>(std::countr_zero(cross));
            const std::uint64_t gaps = ~other & Below(at);
            const unsigned runFrom = gaps ? 64 - static_cast<unsigned>(std::countl_zero(gaps)) : 0;
            marks |= other & from & Below(runFrom);
            if (pending) {
                if (runFrom > 0)
                    centre(base);
                pending = false;
            }
            above = !above;
            pos = at + 1;
        }
        for (; marks; marks &= marks - 1)
            out[base + static_cast<std::size_t>(std::countr_zero(marks))] = 128;
    }
    if (pending)
        centre(n);
    return above;
}

#if defined(BANDIX_WIDE_LOW_PASS)
// The high-pass and the notch over `x` eight samples a step (HumAndLowCut's
// out8 and next8), from the states `s` on; returns how many were taken.
// Each output lane sums as a lane of the four-wide halves does.
__attribute__((target("avx2"))) std::size_t WideHumAndLowCut(const float (*o)[8], const float (*t)[4], float *x,
                                                            std::size_t n, __m128 &state) {
    __m128 s = state;
    __m256 c[12];
    __m128 d[12];
    for (std::size_t k = 0; k < 12; ++k)
        c[k] = _mm256_load_ps(o[k]), d[k] = _mm_load_ps(t[k]);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 s0 = _mm_shuffle_ps(s, s, 0x00), s1 = _mm_shuffle_ps(s, s, 0x55);
        const __m128 s2 = _mm_shuffle_ps(s, s, 0xAA), s3 = _mm_shuffle_ps(s, s, 0xFF);
        const __m256 w0 = _mm256_broadcastss_ps(s0), w1 = _mm256_broadcastss_ps(s1);
        const __m256 w2 = _mm256_broadcastss_ps(s2), w3 = _mm256_broadcastss_ps(s3);
        __m256 xs[8];
        __m128 xn[8];
        for (std::size_t k = 0; k < 8; ++k)
            xs[k] = _mm256_broadcast_ss(x + i + k), xn[k] = _mm256_castps256_ps128(xs[k]);
        const __m256 fromS = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c[0], w0), _mm256_mul_ps(c[1], w1)),
                                           _mm256_add_ps(_mm256_mul_ps(c[2], w2), _mm256_mul_ps(c[3], w3)));
        const __m256 fromX = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c[4], xs[0]), _mm256_mul_ps(c[5], xs[1])),
                          _mm256_add_ps(_mm256_mul_ps(c[6], xs[2]), _mm256_mul_ps(c[7], xs[3]))),
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c[8], xs[4]), _mm256_mul_ps(c[9], xs[5])),
                          _mm256_add_ps(_mm256_mul_ps(c[10], xs[6]), _mm256_mul_ps(c[11], xs[7]))));
        const __m128 ss = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d[0], s0), _mm_mul_ps(d[1], s1)),
                                     _mm_add_ps(_mm_mul_ps(d[2], s2), _mm_mul_ps(d[3], s3)));
        const __m128 sx = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(d[4], xn[0]), _mm_mul_ps(d[5], xn[1])),
                                                _mm_add_ps(_mm_mul_ps(d[6], xn[2]), _mm_mul_ps(d[7], xn[3]))),
                                     _mm_add_ps(_mm_add_ps(_mm_mul_ps(d[8], xn[4]), _mm_mul_ps(d[9], xn[5])),
                                                _mm_add_ps(_mm_mul_ps(d[10], xn[6]), _mm_mul_ps(d[11], xn[7]))));
        _mm256_storeu_ps(x + i, _mm256_add_ps(fromS, fromX));
        s = _mm_add_ps(ss, sx);
    }
    state = s;
    return i;
}
#endif

// A second-order section (transposed direct form II), in double precision.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    void set(double n0, double n1, double n2, double d0, double d1, double d2) {
        b0 = n0 / d0, b1 = n1 / d0, b2 = n2 / d0, a1 = d1 / d0, a2 = d2 / d0;
    }
    // Second-order Butterworth high-pass at f (RBJ's cookbook).
    void highPass(double f, double rate) {
        const double w0 = 2 * M_PI * f / rate, cw = std::cos(w0), alpha = std::sin(w0) / (2 * M_SQRT1_2);
        set((1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha);
    }
    // A notch at f with quality q.
    void notch(double f, double q, double rate) {
        const double w0 = 2 * M_PI * f / rate, cw = std::cos(w0), alpha = std::sin(w0) / (2 * q);
        set(1, -2 * cw, 1, 1 + alpha, -2 * cw, 1 - alpha);
    }
};

// The high-pass and the notch in series, as one linear system of four states
// (the sections' z1, z2), taken four samples at a time:
//   y[0..3] = C s + D x[0..3],  s' = A s + B x[0..3].
// The recursion then waits on one product per four samples, not on every
// sample, and the products are four wide.
struct HumAndLowCut {
    // Column k of each matrix, four rows: columns 0..3 weigh the states,
    // 4..7 the inputs. out: the four outputs; next: the four states after.
    alignas(16) float out[8][4] = {};
    alignas(16) float next[8][4] = {};
    // The same for eight samples a step: columns 0..3 weigh the states,
    // 4..11 the inputs; out8 has the eight outputs, next8 the four states after.
    alignas(32) float out8[12][8] = {};
    alignas(16) float next8[12][4] = {};
    // The same for a single sample (the end of a block).
    double one[5][5] = {};   // [column][row]: rows 0..3 the states after, 4 the output

    // One step of the two sections in double precision.
    static void Step(const Biquad &p, const Biquad &q, double state[4], double in, double &y) {
        const double v = p.b0 * in + state[0];
        const double p1 = p.b1 * in - p.a1 * v + state[1];
        const double p2 = p.b2 * in - p.a2 * v;
        const double w = q.b0 * v + state[2];
        const double q1 = q.b1 * v - q.a1 * w + state[3];
        const double q2 = q.b2 * v - q.a2 * w;
        state[0] = p1, state[1] = p2, state[2] = q1, state[3] = q2;
        y = w;
    }

    // The matrices of `Width` samples a step: column k the response to state
    // k (k < 4) or to input k - 4 alone.
    template <std::size_t Width>
    static void DesignSteps(const Biquad &p, const Biquad &q, float (&outputs)[Width + 4][Width],
                            float (&states)[Width + 4][4]) {
        for (std::size_t k = 0; k < Width + 4; ++k) {
            double state[4] = {}, x[Width] = {};
            if (k < 4)
                state[k] = 1;
            else
                x[k - 4] = 1;
            for (std::size_t i = 0; i < Width; ++i) {
                double y = 0;
                Step(p, q, state, x[i], y);
                outputs[k][i] = static_cast<float>(y);
            }
            for (std::size_t i = 0; i < 4; ++i)
                states[k][i] = static_cast<float>(state[i]);
        }
    }

    void design(const Biquad &p, const Biquad &q) {
        DesignSteps<4>(p, q, out, next);
        DesignSteps<8>(p, q, out8, next8);
        for (int k = 0; k < 5; ++k) {
            double state[4] = {};
            double y = 0;
            if (k < 4)
                state[k] = 1;
            Step(p, q, state, k < 4 ? 0.0 : 1.0, y);
            for (int i = 0; i < 4; ++i)
                one[k][i] = state[i];
            one[k][4] = y;
        }
    }

    void run(Biquad &p, Biquad &q, float *x, std::size_t n) const {
        std::size_t i = 0;
#if defined(__SSE2__)
        __m128 s = _mm_setr_ps(static_cast<float>(p.z1), static_cast<float>(p.z2), static_cast<float>(q.z1),
                               static_cast<float>(q.z2));
        __m128 o[8], t[8];
        for (int k = 0; k < 8; ++k)
            o[k] = _mm_load_ps(out[k]), t[k] = _mm_load_ps(next[k]);
#if defined(BANDIX_WIDE_LOW_PASS)
        if (HasAvx2())
            i = WideHumAndLowCut(out8, next8, x, n, s);
#endif
        for (; i + 8 <= n; i += 8) {
            // Eight at a time, in two halves of four outputs; each lane sums as
            // a lane of WideHumAndLowCut does.
            const __m128 s0 = _mm_shuffle_ps(s, s, 0x00), s1 = _mm_shuffle_ps(s, s, 0x55);
            const __m128 s2 = _mm_shuffle_ps(s, s, 0xAA), s3 = _mm_shuffle_ps(s, s, 0xFF);
            __m128 xs[8];
            for (std::size_t k = 0; k < 8; ++k)
                xs[k] = _mm_set1_ps(x[i + k]);
            auto half = [&](const float (*m)[8], std::size_t r) {
                auto c = [&](std::size_t k) { return _mm_load_ps(m[k] + r); };
                const __m128 fromS = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c(0), s0), _mm_mul_ps(c(1), s1)),
                                                _mm_add_ps(_mm_mul_ps(c(2), s2), _mm_mul_ps(c(3), s3)));
                const __m128 fromX =
                    _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(c(4), xs[0]), _mm_mul_ps(c(5), xs[1])),
                                          _mm_add_ps(_mm_mul_ps(c(6), xs[2]), _mm_mul_ps(c(7), xs[3]))),
                               _mm_add_ps(_mm_add_ps(_mm_mul_ps(c(8), xs[4]), _mm_mul_ps(c(9), xs[5])),
                                          _mm_add_ps(_mm_mul_ps(c(10), xs[6]), _mm_mul_ps(c(11), xs[7]))));
                return _mm_add_ps(fromS, fromX);
            };
            const __m128 low = half(out8, 0), high = half(out8, 4);
            auto tc = [&](std::size_t k) { return _mm_load_ps(next8[k]); };
            const __m128 ss = _mm_add_ps(_mm_add_ps(_mm_mul_ps(tc(0), s0), _mm_mul_ps(tc(1), s1)),
                                         _mm_add_ps(_mm_mul_ps(tc(2), s2), _mm_mul_ps(tc(3), s3)));
            const __m128 sx = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(tc(4), xs[0]), _mm_mul_ps(tc(5), xs[1])),
                                                    _mm_add_ps(_mm_mul_ps(tc(6), xs[2]), _mm_mul_ps(tc(7), xs[3]))),
                                         _mm_add_ps(_mm_add_ps(_mm_mul_ps(tc(8), xs[4]), _mm_mul_ps(tc(9), xs[5])),
                                                    _mm_add_ps(_mm_mul_ps(tc(10), xs[6]), _mm_mul_ps(tc(11), xs[7]))));
            _mm_storeu_ps(x + i, low);
            _mm_storeu_ps(x + i + 4, high);
            s = _mm_add_ps(ss, sx);
        }
        for (; i + 4 <= n; i += 4) {
            const __m128 in = _mm_loadu_ps(x + i);
            const __m128 s0 = _mm_shuffle_ps(s, s, 0x00), s1 = _mm_shuffle_ps(s, s, 0x55);
            const __m128 s2 = _mm_shuffle_ps(s, s, 0xAA), s3 = _mm_shuffle_ps(s, s, 0xFF);
            const __m128 x0 = _mm_shuffle_ps(in, in, 0x00), x1 = _mm_shuffle_ps(in, in, 0x55);
            const __m128 x2 = _mm_shuffle_ps(in, in, 0xAA), x3 = _mm_shuffle_ps(in, in, 0xFF);
            // The inputs' share first: it does not wait on the states.
            const __m128 yx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(o[4], x0), _mm_mul_ps(o[5], x1)),
                                         _mm_add_ps(_mm_mul_ps(o[6], x2), _mm_mul_ps(o[7], x3)));
            const __m128 sx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(t[4], x0), _mm_mul_ps(t[5], x1)),
                                         _mm_add_ps(_mm_mul_ps(t[6], x2), _mm_mul_ps(t[7], x3)));
            const __m128 ys = _mm_add_ps(_mm_add_ps(_mm_mul_ps(o[0], s0), _mm_mul_ps(o[1], s1)),
                                         _mm_add_ps(_mm_mul_ps(o[2], s2), _mm_mul_ps(o[3], s3)));
            const __m128 ss = _mm_add_ps(_mm_add_ps(_mm_mul_ps(t[0], s0), _mm_mul_ps(t[1], s1)),
                                         _mm_add_ps(_mm_mul_ps(t[2], s2), _mm_mul_ps(t[3], s3)));
            _mm_storeu_ps(x + i, _mm_add_ps(ys, yx));
            s = _mm_add_ps(ss, sx);
        }
        alignas(16) float last[4];
        _mm_store_ps(last, s);
        double state[4] = {last[0], last[1], last[2], last[3]};
#else
        double state[4] = {p.z1, p.z2, q.z1, q.z2};
        for (; i + 4 <= n; i += 4) {
            float sf[4], y[4] = {}, sn[4] = {};
            for (int k = 0; k < 4; ++k)
                sf[k] = static_cast<float>(state[k]);
            for (int k = 0; k < 8; ++k) {
                const float c = k < 4 ? sf[k] : x[i + static_cast<std::size_t>(k - 4)];
                for (int r = 0; r < 4; ++r)
                    y[r] += out[k][r] * c, sn[r] += next[k][r] * c;
            }
            for (int r = 0; r < 4; ++r)
                x[i + static_cast<std::size_t>(r)] = y[r], state[r] = sn[r];
        }
#endif
        for (; i < n; ++i) {   // the last few, one at a time
            double after[5] = {};
            for (int k = 0; k < 5; ++k) {
                const double c = k < 4 ? state[k] : static_cast<double>(x[i]);
                for (int r = 0; r < 5; ++r)
                    after[r] += one[k][r] * c;
            }
            for (int r = 0; r < 4; ++r)
                state[r] = after[r];
            x[i] = static_cast<float>(after[4]);
        }
        // Denormals in a long silence would only cost time.
        auto flush = [](double z) { return std::fabs(z) < 1e-30 ? 0.0 : z; };
        p.z1 = flush(state[0]), p.z2 = flush(state[1]), q.z1 = flush(state[2]), q.z2 = flush(state[3]);
    }
};

struct SoxrCloser {
    void operator()(soxr *s) const { soxr_delete(s); }
};

} // namespace

// Everything between the frames and the output samples.
struct RecordingSource::Chain {
    std::string path;               // names the recording in messages
    FrontEndOptions options;
    std::unique_ptr<FrameReader> reader;   // none when the frames are fed (FrontEnd)
    int rate = SampleRate, channels = 1;
    bool failed = false;
    bool inputEnded = false;

    std::vector<float> frames;      // interleaved, as read
    std::vector<std::int16_t> frames16;   // the same for 8- and 16-bit recordings
    bool narrow = false;            // read as 16-bit integers
    std::vector<float> mono;        // the chosen channel
    std::unique_ptr<soxr, SoxrCloser> resampler;   // raw mode, and rates without a small fraction
    std::vector<float> soxrOut;
    bool soxrDrained = false;

    // The polyphase low-pass: output k lies at input time k * down / up.
    int up = 1, down = 1, half = 1, taps = 4;
    std::vector<float> table;       // up rows of `taps` coefficients
    std::vector<float> history;     // input samples from historyBase on
    std::int64_t historyBase = 0;   // input index of history[0]
    std::uint64_t inputCount = 0;   // input samples taken (after libsoxr, if used)
    std::int64_t at = 0;            // the input index n of the next output
    int phase = 0;                  // and its phase
    std::uint64_t outputs = 0, outputsTotal = 0;
    // With a whole ratio (up == 1) four outputs are made side by side; the
    // input is split into its `down` interleaved rows for that.
    std::vector<float> rows;        // row r: history[r], history[r + down], ...
    std::vector<const float *> tapInput;   // per tap: where its input of the first output lies
    std::vector<float> broadcast;   // each coefficient four times

    // The high-pass, and the notch for the mains hum.
    Biquad highPass, hum;
    HumAndLowCut lowCut;            // the two as one system

    // Level and hysteresis.
    std::vector<float> block;       // filtered, before the level control
    double level = 0;               // smoothed amplitude
    double noise = 0;               // smoothed noise
    bool positive = true;           // the side of the swing in progress
    std::uint32_t envelope = 0;     // the bits of the envelope's last value (Classify)
    // For the statistics.
    double levelSum = 0, noiseSum = 0, hysteresisSum = 0;
    std::uint64_t blocks = 0;
    std::uint64_t decided = 0;      // output samples the level was set for
    bool keepSpans = false;
    std::vector<FrontEndSpan> spans;

    std::vector<SampleFlags> flags; // of the block, 64 samples each
    std::vector<std::uint8_t> out;  // the block produced last

    bool take(std::string &message, int &errorCode);
    void design();
    bool prepare(std::string &message, int &errorCode);
    std::size_t readInput();
    void toMono(const float *f, std::size_t n);
    void toMono(const std::int16_t *f, std::size_t n);
    bool resample(const float *x, std::size_t n, std::size_t &taken, std::size_t &produced);
    void produceRaw();
    void produceFiltered();
    void processRaw(std::size_t n);
    void processFiltered(std::size_t n);
    void filterPolyphase(const float *x, std::size_t n, bool flush);
    std::size_t filterWhole(std::size_t count);
    void decide(bool flush);
};

// Takes the reader's rate and channel count, or refuses them.
bool RecordingSource::Chain::take(std::string &message, int &errorCode) {
    if (channels < 1 || channels > MostChannels || !FrontEndTakesRate(rate) ||
        (options.raw && rate != SampleRate && !HaveSoxr)) {
        errorCode = ErrNotSupported;
        message = WaveErrorMessage(errorCode, path);
        return false;
    }
    narrow = !options.raw && reader && reader->shortSamples();
    return true;
}

// Takes the rate and channels and designs the filters; false with the
// German message when either cannot be done.
bool RecordingSource::Chain::prepare(std::string &message, int &errorCode) {
    if (!take(message, errorCode))
        return false;
    design();
    if (failed) {
        errorCode = ErrNotSupported;
        message = WaveErrorMessage(errorCode, path);
        return false;
    }
    return true;
}

void RecordingSource::Chain::design() {
    const bool odd = !SmallFraction(rate);
    if (options.raw || odd || rate == SampleRate) {
        if (rate != SampleRate) {
#if !defined(BANDIX_NO_SOXR)
            soxr_error_t error = nullptr;
            soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            resampler.reset(soxr_create(rate, SampleRate, 1, &error, &io, &quality, nullptr));
            if (error || !resampler)
                failed = true;
#else
            failed = true;
#endif
            soxrOut.resize(static_cast<std::size_t>(static_cast<double>(FramesPerRead) * SampleRate / rate) + 64);
        }
        up = down = 1;
    } else {
        const int g = std::gcd(rate, SampleRate);
        up = SampleRate / g;
        down = rate / g;
    }
    if (options.raw)
        return;
    // The low-pass, at the input rate of the polyphase stage.
    const double inRate = resampler || up == down ? SampleRate : rate;
    double cutoff = std::min(options.highHz, 0.45 * std::min(inRate, double{SampleRate}));
    cutoff = std::max(cutoff, 100.0);
    half = std::max(2, static_cast<int>(std::ceil(1.46 * inRate / std::clamp(options.transitionHz, 500.0, 8000.0))));
    taps = (2 * half + 3) / 4 * 4;
    table.assign(static_cast<std::size_t>(up) * static_cast<std::size_t>(taps), 0.0f);
    const double fc = cutoff / inRate;
    const double i0 = BesselI0(KaiserBeta);
    for (int p = 0; p < up; ++p) {
        float *row = table.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(taps);
        double sum = 0;
        std::vector<double> c(static_cast<std::size_t>(taps), 0.0);
        for (int j = 0; j < 2 * half; ++j) {
            // Tap j weighs x[n - half + 1 + j]; the output lies at n + p / up.
            const double d = static_cast<double>(p) / up + half - 1 - j;
            const double r = d / half;
            if (r <= -1 || r >= 1)
                continue;
            const double x = 2 * fc * d;
            const double sinc = x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x);
            const double value = sinc * BesselI0(KaiserBeta * std::sqrt(1 - r * r)) / i0;
            c[static_cast<std::size_t>(j)] = value;
            sum += value;
        }
        for (int j = 0; j < taps; ++j)
            row[j] = static_cast<float>(c[static_cast<std::size_t>(j)] / sum);
        if (up == 1)   // symmetric about tap half - 1, bit for bit (filterWhole adds the pairs first)
            for (int j = 0; j < half - 1; ++j)
                row[2 * half - 2 - j] = row[j];
    }
    history.assign(static_cast<std::size_t>(half - 1), 0.0f);
    historyBase = -(half - 1);
    if (options.lowHz > 0)   // else the section passes everything
        highPass.highPass(std::clamp(options.lowHz, 5.0, 2000.0), SampleRate);
    if (options.humHz > 0)   // else the notch stays a section that passes everything
        hum.notch(std::clamp(options.humHz, 10.0, 2000.0), HumQuality, SampleRate);
    lowCut.design(highPass, hum);
}

// Reads the next frames into `mono`; 0 at the end of the frames.
std::size_t RecordingSource::Chain::readInput() {
    const auto width = static_cast<std::size_t>(channels);
    if (narrow && width <= 2) {
        frames16.resize(FramesPerRead * width);
        const std::size_t n = reader->readShort(frames16.data(), FramesPerRead);
        if (n == 0) {
            failed = failed || reader->failed();
            return 0;
        }
        toMono(frames16.data(), n);
        return n;
    }
    frames.resize(FramesPerRead * width);
    const std::size_t n = reader->readFloat(frames.data(), FramesPerRead);
    if (n == 0) {
        failed = failed || reader->failed();
        return 0;
    }
    toMono(frames.data(), n);
    return n;
}

// The chosen channel of 8- and 16-bit frames (one or two channels).
void RecordingSource::Chain::toMono(const std::int16_t *f, std::size_t n) {
    // Integers need no check for NaN; the sum of two fits a float exactly.
    mono.resize(std::max(n, FramesPerRead));
    const float sign = options.invert ? -1.0f : 1.0f;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four frames at a time, in 32-bit integers: the channel, or the sum of
    // both, then as a float, exactly as one at a time below.
    const auto *in = reinterpret_cast<const __m128i *>(f);
    if (channels == 1) {
        const __m128 scale = _mm_set1_ps(sign / 32768.0f);
        for (; i + 8 <= n; i += 8) {
            const __m128i x = _mm_loadu_si128(in + i / 8);
            const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
            const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
            _mm_storeu_ps(mono.data() + i, _mm_mul_ps(scale, _mm_cvtepi32_ps(lo)));
            _mm_storeu_ps(mono.data() + i + 4, _mm_mul_ps(scale, _mm_cvtepi32_ps(hi)));
        }
    } else {
        const bool mix = options.channel == Channel::Mix, right = options.channel == Channel::Right;
        const __m128 scale = _mm_set1_ps(sign / (mix ? 65536.0f : 32768.0f));
        const __m128i ones = _mm_set1_epi16(1);
#if defined(BANDIX_WIDE_LOW_PASS)
        if (HasAvx2())
            i = WideToMono(f, mono.data(), n, mix, right, sign / (mix ? 65536.0f : 32768.0f));
#endif
        for (; i + 4 <= n; i += 4) {
            const __m128i x = _mm_loadu_si128(in + i / 4);
            const __m128i v = mix     ? _mm_madd_epi16(x, ones)
                              : right ? _mm_srai_epi32(x, 16)
                                      : _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
            _mm_storeu_ps(mono.data() + i, _mm_mul_ps(scale, _mm_cvtepi32_ps(v)));
        }
    }
#endif
    if (channels == 1) {
        const float scale = sign / 32768.0f;
        for (; i < n; ++i)
            mono[i] = scale * static_cast<float>(f[i]);
    } else if (options.channel != Channel::Mix) {
        const float scale = sign / 32768.0f;
        const std::size_t c = options.channel == Channel::Right ? 1 : 0;
        for (; i < n; ++i)
            mono[i] = scale * static_cast<float>(f[2 * i + c]);
    } else {
        const float scale = sign / 65536.0f;
        for (; i < n; ++i)
            mono[i] = scale * static_cast<float>(f[2 * i] + f[2 * i + 1]);
    }
}

// The chosen channel (or the mean of all) of float frames, made finite.
void RecordingSource::Chain::toMono(const float *f, std::size_t n) {
    mono.resize(std::max(n, FramesPerRead));
    const auto width = static_cast<std::size_t>(channels);
    const float sign = options.invert ? -1.0f : 1.0f;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four frames at a time of one or two channels, made finite as Finite does.
    const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f);
    auto finite = [&](__m128 v) { return _mm_min_ps(_mm_max_ps(_mm_and_ps(v, _mm_cmpord_ps(v, v)), low), high); };
    if (width == 1) {
        const __m128 k = _mm_set1_ps(sign);
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps(mono.data() + i, _mm_mul_ps(k, finite(_mm_loadu_ps(f + i))));
    } else if (width == 2) {
        const bool mix = options.channel == Channel::Mix, right = options.channel == Channel::Right;
        const __m128 k = _mm_set1_ps(mix ? sign * 0.5f : sign);
        for (; i + 4 <= n; i += 4) {
            const __m128 a = _mm_loadu_ps(f + 2 * i), b = _mm_loadu_ps(f + 2 * i + 4);
            const __m128 l = finite(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128 r = finite(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm_storeu_ps(mono.data() + i, _mm_mul_ps(k, mix ? _mm_add_ps(l, r) : right ? r : l));
        }
    }
#endif
    if (width == 1) {
        for (; i < n; ++i)
            mono[i] = sign * Finite(f[i]);
    } else if (options.channel != Channel::Mix) {
        const std::size_t c = options.channel == Channel::Right ? 1 : 0;
        for (; i < n; ++i)
            mono[i] = sign * Finite(f[i * width + c]);
    } else if (width == 2) {
        for (; i < n; ++i)
            mono[i] = sign * 0.5f * (Finite(f[2 * i]) + Finite(f[2 * i + 1]));
    } else {
        const float scale = sign / static_cast<float>(width);
        for (; i < n; ++i) {
            float sum = 0;
            for (std::size_t c = 0; c < width; ++c)
                sum += Finite(f[i * width + c]);
            mono[i] = scale * sum;
        }
    }
}

// libsoxr over n samples of `x` (none: drain); false when it failed.
bool RecordingSource::Chain::resample(const float *x, std::size_t n, std::size_t &taken, std::size_t &produced) {
    taken = produced = 0;
#if !defined(BANDIX_NO_SOXR)
    return !soxr_process(resampler.get(), x, n, &taken, soxrOut.data(), soxrOut.size(), &produced);
#else
    (void)x, (void)n;
    return false;
#endif
}

// Raw mode: libsoxr (when the rate differs) and quantisation.
void RecordingSource::Chain::produceRaw() {
    out.clear();
    while (out.empty() && !inputEnded)
        processRaw(readInput());
}

// Raw mode over the n samples of `mono` (0: the end), appended to `out`.
void RecordingSource::Chain::processRaw(std::size_t n) {
    if (!resampler) {
        if (n == 0) {
            inputEnded = true;
            return;
        }
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(QuantizeToU8(mono[i]));
        return;
    }
    std::size_t used = 0;
    do {
        std::size_t taken = 0, produced = 0;
        if (!resample(n ? mono.data() + used : nullptr, n - used, taken, produced)) {
            failed = true;
            inputEnded = true;
            return;
        }
        used += taken;
        for (std::size_t i = 0; i < produced; ++i)
            out.push_back(QuantizeToU8(soxrOut[i]));
        if (n == 0 && produced == 0) {
            inputEnded = true;
            break;
        }
    } while (used < n || (n == 0 && !inputEnded));
}

// The polyphase low-pass over new input samples; with `flush` the input has
// ended and the outputs up to its end are made.
void RecordingSource::Chain::filterPolyphase(const float *x, std::size_t n, bool flush) {
    history.insert(history.end(), x, x + n);
    inputCount += n;
    if (flush) {
        // Silence behind the end lets the last outputs be made.
        history.insert(history.end(), static_cast<std::size_t>(half + taps), 0.0f);
        outputsTotal = (inputCount * static_cast<std::uint64_t>(up) + static_cast<std::uint64_t>(down) - 1) /
                       static_cast<std::uint64_t>(down);
    }
    const std::int64_t end = historyBase + static_cast<std::int64_t>(history.size());
    const auto stride = static_cast<std::size_t>(taps);
    const std::int64_t reach = taps - half;   // the taps of output n reach input n + reach
    const std::int64_t step = down / up;      // the input moves on by down / up each output
    const int rest = down % up;
    if (up == 1) {
        std::size_t count = 0;
        if (flush) {
            count = outputsTotal > outputs ? static_cast<std::size_t>(outputsTotal - outputs) : 0;
        } else {
            // Output k from here on needs at + k * down + reach < end.
            const std::int64_t room = end - reach - at;
            count = room > 0 ? static_cast<std::size_t>((room + down - 1) / down) : 0;
        }
        filterWhole(count);
    }
#if defined(BANDIX_WIDE_LOW_PASS)
    const bool wide = HasAvx2();
#endif
    for (; up != 1;) {
        // An output is made once its last tap's input is there (index
        // at + reach below end), or, at the end, for every output up to it.
        if (flush ? outputs >= outputsTotal : at + reach >= end)
            break;
        const float *w = table.data() + static_cast<std::size_t>(phase) * stride;
        const float *s = history.data() + (at - half + 1 - historyBase);
#if defined(BANDIX_WIDE_LOW_PASS)
        block.push_back(wide ? WideDot(w, s, stride) : Dot(w, s, stride));
#else
        block.push_back(Dot(w, s, stride));
#endif
        ++outputs;
        at += step;
        phase += rest;
        if (phase >= up) {
            phase -= up;
            ++at;
        }
    }
    // Drop the input no longer needed.
    const std::int64_t keepFrom = std::min(at - half + 1, end);
    if (keepFrom > historyBase) {
        const auto drop = static_cast<std::size_t>(keepFrom - historyBase);
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
        historyBase = keepFrom;
    }
}

// `count` outputs of a whole ratio from `at` on (their input is all in
// `history`), appended to `block`. Four (or eight) are made side by side:
// each tap's input for them lies together in one of the `down` rows the
// input is split into.
std::size_t RecordingSource::Chain::filterWhole(std::size_t count) {
    if (count == 0)
        return 0;
    const auto d = static_cast<std::size_t>(down);
    const auto pairs = static_cast<std::size_t>(half - 1);
    const std::size_t last = 2 * pairs;   // the last tap with a weight
    const auto first = static_cast<std::size_t>(at - half + 1 - historyBase);   // history index of tap 0
    const std::size_t start = block.size();
    block.resize(start + count);
    float *y = block.data() + start;
    const float *c = table.data();
    std::size_t done = 0;
#if defined(__SSE2__)
    const std::size_t groups = count / 4 * 4;
    if (groups > 0) {
        // Row r holds history[first + r + d * q]; tap j of output i reads
        // history[first + d * i + j], which is row j % d at q = i + j / d.
        const std::size_t length = groups + last / d + 1;
        const float *h = history.data() + first;
        const float *rowBase = h;
        if (d > 1) {
            // The last places of a row may lie past the input; no tap reads them.
            const std::size_t have = history.size() - first;
            rows.resize(d * length);
            std::size_t q = 0;
            if (d == 2) {
                float *even = rows.data(), *odd = rows.data() + length;
                for (; q + 4 <= length && 2 * q + 8 <= have; q += 4) {
                    const __m128 x0 = _mm_loadu_ps(h + 2 * q), x1 = _mm_loadu_ps(h + 2 * q + 4);
                    _mm_storeu_ps(even + q, _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0)));
                    _mm_storeu_ps(odd + q, _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1)));
                }
            } else if (d == 4) {
                float *r0 = rows.data(), *r1 = r0 + length, *r2 = r1 + length, *r3 = r2 + length;
                for (; q + 4 <= length && 4 * q + 16 <= have; q += 4) {
                    __m128 x0 = _mm_loadu_ps(h + 4 * q), x1 = _mm_loadu_ps(h + 4 * q + 4);
                    __m128 x2 = _mm_loadu_ps(h + 4 * q + 8), x3 = _mm_loadu_ps(h + 4 * q + 12);
                    _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
                    _mm_storeu_ps(r0 + q, x0), _mm_storeu_ps(r1 + q, x1);
                    _mm_storeu_ps(r2 + q, x2), _mm_storeu_ps(r3 + q, x3);
                }
            }
            for (std::size_t r = 0; r < d; ++r) {
                float *row = rows.data() + r * length;
                for (std::size_t k = q; k < length; ++k)
                    row[k] = r + d * k < have ? h[r + d * k] : 0.0f;
            }
            rowBase = rows.data();
        }
        tapInput.resize(last + 1);
        for (std::size_t j = 0; j <= last; ++j)
            tapInput[j] = d > 1 ? rowBase + (j % d) * length + j / d : rowBase + j;
        if (broadcast.size() != 4 * (pairs + 1)) {
            broadcast.resize(4 * (pairs + 1));
            for (std::size_t j = 0; j < broadcast.size(); ++j)
                broadcast[j] = c[j / 4];
        }
        const float *b = broadcast.data();
        const float *const *in = tapInput.data();
#if defined(BANDIX_WIDE_LOW_PASS)
        if (HasAvx2())
            done = WidePairSums(c, in, pairs, y, groups);
#endif
        const std::size_t rest = pairs % 4, whole = pairs - rest;
        for (; done < groups; done += 4) {
            __m128 p0 = _mm_setzero_ps(), p1 = p0, p2 = p0, p3 = p0;
            auto pair = [&](__m128 &acc, std::size_t k) {
                const __m128 v = _mm_add_ps(_mm_loadu_ps(in[k] + done), _mm_loadu_ps(in[last - k] + done));
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(b + 4 * k), v));
            };
            for (std::size_t k = 0; k < whole; k += 4)
                pair(p0, k), pair(p1, k + 1), pair(p2, k + 2), pair(p3, k + 3);
            if (rest > 0)
                pair(p0, whole);
            if (rest > 1)
                pair(p1, whole + 1);
            if (rest > 2)
                pair(p2, whole + 2);
            __m128 &p = rest == 0 ? p0 : rest == 1 ? p1 : rest == 2 ? p2 : p3;
            p = _mm_add_ps(p, _mm_mul_ps(_mm_loadu_ps(b + 4 * pairs), _mm_loadu_ps(in[pairs] + done)));
            _mm_storeu_ps(y + done, _mm_add_ps(_mm_add_ps(p0, p2), _mm_add_ps(p1, p3)));
        }
    }
#endif
    for (; done < count; ++done)
        y[done] = PairSum(c, history.data() + first + d * done, pairs);
    at += static_cast<std::int64_t>(count * d);
    outputs += count;
    return count;
}

// The level control and the hysteresis over the block of filtered samples.
void RecordingSource::Chain::decide(bool flush) {
    if (block.empty() || (!flush && block.size() < LevelBlock))
        return;
    const std::size_t n = block.size();
    float *y = block.data();
    lowCut.run(highPass, hum, y, n);
    // The amplitude: the median of |y|; the noise: the spread of |y| around it.
    const float peak = Peak(y, n);
    constexpr int Bins = 64;
    std::uint32_t histogram[Bins] = {};
    std::size_t counted = 0;
    if (peak > 1e-7f) {   // below: silence
        const float scale = static_cast<float>(Bins - 1) / peak, top = Bins - 1;
        // Four histograms taken in turn, so that a run of samples in one bin
        // does not wait on its own count.
        std::uint32_t part[4][Bins] = {};
        std::size_t i = 0;
#if defined(__SSE2__)
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 scaling = _mm_set1_ps(scale), highest = _mm_set1_ps(top);
        alignas(16) std::int32_t bins[4];
        for (; i + 8 <= n; i += 8) {
            const __m128 even = _mm_shuffle_ps(_mm_loadu_ps(y + i), _mm_loadu_ps(y + i + 4), _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 v = _mm_min_ps(_mm_mul_ps(_mm_and_ps(even, magnitude), scaling), highest);
            _mm_store_si128(reinterpret_cast<__m128i *>(bins), _mm_cvttps_epi32(v));
            ++part[0][bins[0]], ++part[1][bins[1]], ++part[2][bins[2]], ++part[3][bins[3]];
            counted += 4;
        }
#endif
        auto bin = [&](std::size_t k) { return static_cast<int>(std::min(std::fabs(y[k]) * scale, top)); };
        for (; i + 6 < n; i += 8) {
            ++part[0][bin(i)], ++part[1][bin(i + 2)], ++part[2][bin(i + 4)], ++part[3][bin(i + 6)];
            counted += 4;
        }
        for (; i < n; i += 2, ++counted)
            ++part[0][bin(i)];
        for (int k = 0; k < Bins; ++k)
            histogram[k] = part[0][k] + part[1][k] + part[2][k] + part[3][k];
    }
    double amplitude = 0, spread = 0;
    if (counted > 0) {
        const double binWidth = peak / (Bins - 1);
        std::size_t sum = 0;
        int median = 0;
        for (; median < Bins; ++median) {
            sum += histogram[median];
            if (2 * sum >= counted)
                break;
        }
        amplitude = (median + 0.5) * binWidth;
        std::uint32_t distances[Bins] = {};
        for (int k = 0; k < Bins; ++k)
            distances[std::abs(k - median)] += histogram[k];
        sum = 0;
        int mad = 0;
        for (; mad < Bins; ++mad) {
            sum += distances[mad];
            if (2 * sum >= counted)
                break;
        }
        spread = 1.4826 * (mad + 0.5) * binWidth;
    }
    if (blocks == 0 || amplitude > level)
        level = amplitude;
    else
        level = 0.75 * level + 0.25 * amplitude;
    noise = blocks == 0 ? spread : 0.75 * noise + 0.25 * spread;
    const double gain = level > 0 ? std::min(Target / level, LargestGain) : 1;
    const double wanted = options.hysteresis * noise * gain;
    levelSum += amplitude;
    noiseSum += spread;
    const double hysteresisUsed = std::min(wanted, LargestHysteresis * Target) / gain;
    hysteresisSum += hysteresisUsed;
    ++blocks;
    if (keepSpans)
        spans.push_back({decided, static_cast<float>(amplitude), static_cast<float>(spread),
                         static_cast<float>(hysteresisUsed)});
    decided += block.size();

    // Each sample after the level control as it is, and what the hysteresis needs to know of it.
    out.resize(n);
    flags.resize(n / 64 + 1);
    Classify(y, n, static_cast<float>(gain), static_cast<float>(wanted), static_cast<float>(LargestHysteresis),
             envelope, out.data(), flags.data());
    positive = Hysteresis(flags.data(), n, positive, out.data());
    block.clear();
}

void RecordingSource::Chain::produceFiltered() {
    out.clear();
    while (out.empty() && !inputEnded)
        processFiltered(readInput());
}

// The filters over the n samples of `mono` (0: the end); a finished block
// of output goes to `out`.
void RecordingSource::Chain::processFiltered(std::size_t n) {
    const float *x = mono.data();
    if (resampler) {
        std::size_t used = 0, produced = 0;
        bool drained = false;
        std::vector<float> converted;
        do {
            std::size_t taken = 0;
            if (!resample(n ? mono.data() + used : nullptr, n - used, taken, produced)) {
                failed = true;
                n = 0;
                drained = true;
                break;
            }
            used += taken;
            converted.insert(converted.end(), soxrOut.begin(), soxrOut.begin() + static_cast<std::ptrdiff_t>(produced));
            if (n == 0 && produced == 0)
                drained = true;
        } while (used < n || (n == 0 && !drained));
        filterPolyphase(converted.data(), converted.size(), n == 0);
    } else {
        filterPolyphase(x, n, n == 0);
    }
    if (n == 0)
        inputEnded = true;
    decide(inputEnded);
}

FrontEndOptions ReadingSetting(const FrontEndOptions &own, int setting) {
    FrontEndOptions o = own;
    switch (setting) {
    case 1:   // a drop-out keeps its centre line: nothing remembers the louder signal before it
        o.lowHz = 0;
        o.humHz = 0;
        break;
    case 2:
        o.hysteresis = 0;
        break;
    case 3:
        o.invert = !o.invert;
        break;
    case 4:
        o.lowHz = 0;
        o.humHz = 0;
        o.invert = !o.invert;
        break;
    case 5:
        o.lowHz = 200;
        break;
    case 6:
        o.highHz = 6000;
        break;
    default:
        break;
    }
    return o;
}

const char *ReadingSettingName(int setting) {
    static const char *const names[ReadingSettings] = {
        "wie zuerst",     "ohne Hochpass",   "ohne Hysterese",  "umgepolt", "ohne Hochpass, umgepolt",
        "Hochpass 200 Hz", "Band bis 6 kHz"};
    return setting >= 0 && setting < ReadingSettings ? names[setting] : "";
}

RecordingSource::RecordingSource(std::unique_ptr<Chain> chain) : chain_(std::move(chain)) {}
RecordingSource::~RecordingSource() = default;

std::unique_ptr<RecordingSource> RecordingSource::open(std::unique_ptr<FrameReader> reader, const std::string &name,
                                                       const FrontEndOptions &options, std::string &message,
                                                       int &errorCode) {
    message.clear();
    errorCode = 0;
    try {
        auto chain = std::make_unique<Chain>();
        chain->path = name;
        chain->options = options;
        chain->rate = reader->rate();
        chain->channels = reader->channels();
        chain->reader = std::move(reader);
        if (!chain->prepare(message, errorCode))
            return nullptr;
        std::unique_ptr<RecordingSource> source(new RecordingSource(std::move(chain)));
        source->recent_.resize(RecentSamples);
        return source;
    } catch (const std::bad_alloc &) {
        errorCode = ErrNotSupported;
        message = std::string(TextUtf8(116));
        return nullptr;
    }
}

bool RecordingSource::throughFrontEnd() const { return !chain_->options.raw; }

bool RecordingSource::produce() {
    if (ended_)
        return false;
    try {
        if (chain_->options.raw)
            chain_->produceRaw();
        else
            chain_->produceFiltered();
    } catch (const std::bad_alloc &) {
        chain_->failed = true;
        chain_->out.clear();
    }
    if (chain_->out.empty()) {
        ended_ = true;
        return false;
    }
    const std::uint8_t *v = chain_->out.data();
    for (std::size_t left = chain_->out.size(); left > 0;) {
        const auto at = static_cast<std::size_t>(produced_ % RecentSamples);
        const std::size_t k = std::min(left, RecentSamples - at);
        std::memcpy(recent_.data() + at, v, k);
        v += k, left -= k, produced_ += k;
    }
    return true;
}

void RecordingSource::restart() {
    auto chain = std::make_unique<Chain>();
    chain->path = chain_->path;
    chain->options = chain_->options;
    chain->rate = chain_->rate;
    chain->channels = chain_->channels;
    chain->reader = std::move(chain_->reader);
    chain->keepSpans = chain_->keepSpans;
    std::string message;
    int code = 0;
    if (chain->reader->rewind() && chain->take(message, code))
        chain->design();
    else
        chain->failed = true;
    chain_ = std::move(chain);
    produced_ = 0;
    ended_ = chain_->failed;
}

bool RecordingSource::produceAgain() {
    againBase_ += again_->out.size();
    try {
        again_->produceFiltered();
    } catch (const std::bad_alloc &) {
        again_->out.clear();
    }
    return !again_->out.empty();
}

std::size_t RecordingSource::read(std::uint8_t *dest, std::size_t n) {
    std::size_t done = 0;
    while (again_ && done < n) {
        const std::uint64_t end = againBase_ + again_->out.size();
        if (pos_ >= againUntil_ || pos_ < againBase_) {
            again_.reset();   // the own samples take over
        } else if (pos_ >= end) {
            if (!produceAgain())
                again_.reset();
        } else {
            const auto k = static_cast<std::size_t>(std::min<std::uint64_t>({n - done, end - pos_, againUntil_ - pos_}));
            std::memcpy(dest + done, again_->out.data() + (pos_ - againBase_), k);
            done += k;
            pos_ += k;
        }
    }
    if (pos_ + RecentSamples < produced_)
        restart();   // too far back: the samples are made again
    while (done < n) {
        if (pos_ < produced_) {
            const auto at = static_cast<std::size_t>(pos_ % RecentSamples);
            const std::size_t k = std::min({n - done, static_cast<std::size_t>(produced_ - pos_), RecentSamples - at});
            std::memcpy(dest + done, recent_.data() + at, k);
            done += k;
            pos_ += k;
            continue;
        }
        if (!produce())
            break;
    }
    return done;
}

std::uint64_t RecordingSource::size() const {
    if (ended_)
        return produced_;
    const std::uint64_t frames = chain_->reader ? chain_->reader->frames() : 0;
    const auto rate = static_cast<std::uint64_t>(chain_->rate);
    if (frames == 0 || rate == 0)
        return 0;
    return (frames * SampleRate + rate - 1) / rate;
}

bool RecordingSource::seek(std::uint64_t offset) {
    again_.reset();
    pos_ = offset;
    return true;
}

int RecordingSource::settings() const { return chain_->options.raw ? 1 : ReadingSettings; }

bool RecordingSource::readAgain(std::uint64_t from, std::uint64_t until, int setting) {
    if (setting < 0 || setting >= settings() || until < from)
        return false;
    if (setting == 0) {
        again_.reset();
        pos_ = from;
        return true;
    }
    try {
        auto chain = std::make_unique<Chain>();
        chain->path = chain_->path;
        chain->options = ReadingSetting(chain_->options, setting);
        chain->rate = chain_->rate;
        chain->channels = chain_->channels;
        chain->design();
        if (chain->failed || !chain_->reader)
            return false;
        // The chain begins a little before the stretch, where an output
        // sample falls on an input frame, so that its filters and its level
        // control have settled when the stretch begins.
        const auto rate = static_cast<std::uint64_t>(chain->rate);
        std::uint64_t begin = from > AgainLeadIn ? from - AgainLeadIn : 0;
        std::uint64_t frame = 0;
        if (chain->resampler) {
            frame = begin * rate / SampleRate;
            begin = frame * SampleRate / rate;
        } else {
            const auto up = static_cast<std::uint64_t>(chain->up), down = static_cast<std::uint64_t>(chain->down);
            begin -= begin % up;
            frame = begin / up * down;
        }
        chain->reader = chain_->reader->openAt(frame);
        std::string message;
        int code = 0;
        if (!chain->reader || !chain->take(message, code))
            return false;
        again_ = std::move(chain);
        againBase_ = begin;
        againUntil_ = until;
        while (againBase_ + again_->out.size() <= from)
            if (!produceAgain()) {
                again_.reset();
                return false;
            }
    } catch (const std::bad_alloc &) {
        again_.reset();
        return false;
    }
    pos_ = from;
    return true;
}

namespace {
FrontEndStats StatsOf(const RecordingSource::Chain &c) {
    FrontEndStats s;
    s.used = !c.options.raw;
    if (c.blocks == 0)
        return s;
    const auto n = static_cast<double>(c.blocks);
    s.level = c.levelSum / n;
    s.noise = c.noiseSum / n;
    s.hysteresis = c.hysteresisSum / n;
    s.snrDb = s.noise > 0 ? 20 * std::log10(s.level / s.noise) : 99;
    s.spans = c.spans;
    return s;
}
} // namespace

FrontEndStats RecordingSource::stats() const { return StatsOf(*chain_); }

void RecordingSource::keepSpans() { chain_->keepSpans = true; }

FrontEndStats StatsBetween(const FrontEndStats &stats, std::uint64_t from, std::uint64_t to) {
    FrontEndStats s;
    double level = 0, noise = 0, hysteresis = 0;
    std::size_t n = 0;
    for (const FrontEndSpan &span : stats.spans) {
        if (span.start < from || span.start >= to)
            continue;
        level += span.level, noise += span.noise, hysteresis += span.hysteresis;
        ++n;
    }
    if (!stats.used || n == 0)
        return s;
    s.used = true;
    s.level = level / static_cast<double>(n);
    s.noise = noise / static_cast<double>(n);
    s.hysteresis = hysteresis / static_cast<double>(n);
    s.snrDb = s.noise > 0 ? 20 * std::log10(s.level / s.noise) : 99;
    return s;
}

const FrontEndOptions &RecordingSource::options() const { return chain_->options; }
bool RecordingSource::failed() const { return chain_->failed; }

// --- the chain fed by hand -------------------------------------------------------

void UseWideVectors(bool use) {
#if defined(BANDIX_WIDE_LOW_PASS)
    WideAllowed.store(use, std::memory_order_relaxed);
#else
    (void)use;
#endif
}

bool FrontEndTakesRate(int rate) {
    return rate >= LowestRate && rate <= HighestRate && (HaveSoxr || SmallFraction(rate));
}

std::size_t FrameReader::readShort(std::int16_t *, std::size_t) { return 0; }

FrontEnd::~FrontEnd() = default;

std::unique_ptr<FrontEnd> FrontEnd::create(int rate, int channels, const FrontEndOptions &options,
                                           const std::string &name, std::string &message, int &errorCode) {
    message.clear();
    errorCode = 0;
    try {
        auto chain = std::make_unique<RecordingSource::Chain>();
        chain->path = name;
        chain->options = options;
        chain->rate = rate;
        chain->channels = channels;
        if (!chain->prepare(message, errorCode))
            return nullptr;
        std::unique_ptr<FrontEnd> frontEnd(new FrontEnd);
        frontEnd->pending_.resize(FramesPerRead * static_cast<std::size_t>(channels));
        frontEnd->chain_ = std::move(chain);
        return frontEnd;
    } catch (const std::bad_alloc &) {
        errorCode = ErrNotSupported;
        message = std::string(TextUtf8(116));
        return nullptr;
    }
}

// The frames are taken in whole pieces of the reader's size, so that the
// blocks of the level control fall where they fall when a reader is read.
void FrontEnd::feed(const float *frames, std::size_t count, std::vector<std::uint8_t> &out) {
    const auto width = static_cast<std::size_t>(chain_->channels);
    while (count > 0 && !chain_->inputEnded) {
        const std::size_t k = std::min(count, FramesPerRead - pendingFrames_);
        std::copy_n(frames, k * width, pending_.data() + pendingFrames_ * width);
        pendingFrames_ += k;
        frames += k * width;
        count -= k;
        if (pendingFrames_ == FramesPerRead)
            run(out);
    }
}

// 16-bit frames give the same samples as their float values: the chain's
// integer path differs only in speed.
void FrontEnd::feed(const std::int16_t *frames, std::size_t count, std::vector<std::uint8_t> &out) {
    const auto width = static_cast<std::size_t>(chain_->channels);
    float converted[1024];
    const std::size_t step = std::max<std::size_t>(1, std::size(converted) / width);
    while (count > 0) {
        const std::size_t k = std::min(count, step);
        for (std::size_t i = 0; i < k * width; ++i)
            converted[i] = static_cast<float>(frames[i]) / 32768.0f;
        feed(converted, k, out);
        frames += k * width;
        count -= k;
    }
}

void FrontEnd::finish(std::vector<std::uint8_t> &out) {
    if (pendingFrames_ > 0)
        run(out);
    while (!chain_->inputEnded) {
        run(out);
    }
}

// One piece of frames (none: the end) through the chain.
void FrontEnd::run(std::vector<std::uint8_t> &out) {
    RecordingSource::Chain &c = *chain_;
    const std::size_t n = pendingFrames_;
    pendingFrames_ = 0;
    try {
        c.toMono(pending_.data(), n);
        c.out.clear();
        if (c.options.raw)
            c.processRaw(n);
        else
            c.processFiltered(n);
        out.insert(out.end(), c.out.begin(), c.out.end());
    } catch (const std::bad_alloc &) {
        c.failed = true;
        c.inputEnded = true;
    }
}

FrontEndStats FrontEnd::stats() const { return StatsOf(*chain_); }
bool FrontEnd::failed() const { return chain_->failed; }

} // namespace bandix::cli
