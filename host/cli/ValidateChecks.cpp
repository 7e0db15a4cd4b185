/*
 * Measurements that the validate battery makes on plugin output and descriptions, as free
 * functions with no shared state except TBatteryRandom. Each Next() call advances its State one
 * step, so one seed replays the same sequence. Blocks are read channel after channel, Frames
 * samples each, and the timing and pitch checks compare results taken at two sample rates.
 */
#include "ValidateChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

std::uint64_t TBatteryRandom::Next()
{
    // SplitMix64: small, fast and the same everywhere.
    State += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = State;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double TBatteryRandom::Unit()
{
    // Keeps the top 53 bits of Next(), which a double holds exactly, and scales them so the result
    // stays below 1.
    return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
}

float TBatteryRandom::Between(float low, float high)
{
    return low + static_cast<float>(Unit()) * (high - low);
}

std::uint32_t TBatteryRandom::Below(std::uint32_t count)
{
    return count == 0 ? 0 : static_cast<std::uint32_t>(Next() % count);
}

TBadSample FindBadSample(const float* samples, std::size_t channels, std::size_t frames)
{
    TBadSample bad;
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t f = 0; f < frames; ++f) {
            // Samples are channel-major, with channel c starting at c * frames. The scan stops at
            // the first bad sample in that order, and a block with none returns Kind None.
            const float v = samples[c * frames + f];
            const int kind = std::fpclassify(v);
            if (kind == FP_NORMAL || kind == FP_ZERO)
                continue;
            bad.Kind = kind == FP_NAN ? TBadSample::NaN : kind == FP_INFINITE ? TBadSample::Infinity
                                                                              : TBadSample::Denormal;
            bad.Channel = c;
            bad.Frame = f;
            return bad;
        }
    return bad;
}

const char* BadSampleName(TBadSample::TKind kind)
{
    switch (kind) {
    case TBadSample::NaN: return "NaN";
    case TBadSample::Infinity: return "infinity";
    case TBadSample::Denormal: return "a denormal";
    default: return "nothing";
    }
}

double PeakOf(const float* samples, std::size_t count)
{
    double peak = 0;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(samples[i])));
    return peak;
}

std::string Decibels(double level)
{
    // The negated test also sends negative levels and NaN to "-inf dBFS"; 0.5 gives 20 *
    // log10(0.5), printed as "-6.0 dBFS".
    if (!(level > 0))
        return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(level));
    return text;
}

double EnergyCentroid(const std::vector<float>& samples, std::size_t channels, std::size_t frames)
{
    double energy = 0, moment = 0;
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t f = 0; f < frames && c * frames + f < samples.size(); ++f) {
            const double v = samples[c * frames + f];
            energy += v * v;
            moment += v * v * static_cast<double>(f);
        }
    return energy > 0 ? moment / energy : -1.0;
}

double EstimatePeriod(const std::vector<float>& x, double minPeriod, double maxPeriod, double minCorrelation)
{
    const std::size_t n = x.size();
    // lo of at least 2 keeps lo - 1 a valid lag, and hi of at most n / 2 leaves each lag enough
    // products. Fewer than three candidate lags gives 0.
    const std::size_t lo = static_cast<std::size_t>(std::max(2.0, std::floor(minPeriod)));
    const std::size_t hi = static_cast<std::size_t>(std::min(std::ceil(maxPeriod), static_cast<double>(n) / 2));
    if (lo + 2 > hi)
        return 0;
    std::vector<double> r(hi + 2, 0.0);
    for (std::size_t lag = lo - 1; lag <= hi + 1 && lag < n; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = 0; i + lag < n; ++i) {
            const double a = x[i], b = x[i + lag];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        r[lag] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
    }
    double best = 0;
    for (std::size_t lag = lo; lag <= hi; ++lag)
        best = std::max(best, r[lag]);
    if (best < minCorrelation)
        return 0;
    // The shortest lag that is a peak nearly as high as the best: a tone
    // correlates as well at two and three periods.
    for (std::size_t lag = lo; lag <= hi; ++lag) {
        if (r[lag] < 0.9 * best || r[lag] < r[lag - 1] || r[lag] < r[lag + 1])
            continue;
        // A parabola through the three points places the peak between samples. For example, a =
        // 0.8, b = 1.0 and c = 0.9 give bend -0.3 and shift 0.167, toward the higher neighbour;
        // the clamp keeps the shift within half a sample.
        const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
        const double bend = a - 2 * b + c;
        const double shift = bend < 0 ? 0.5 * (a - c) / bend : 0.0;
        return static_cast<double>(lag) + std::clamp(shift, -0.5, 0.5);
    }
    return 0;
}

namespace {

double Relative(double a, double b)
{
    const double larger = std::max(std::fabs(a), std::fabs(b));
    return larger > 0 ? std::fabs(a - b) / larger : 0.0;
}

} // namespace

TTimingVerdict CompareTiming(double samplesA, double rateA, double samplesB, double rateB, double instantMs,
                             double tolerance)
{
    const double msA = 1000.0 * samplesA / rateA, msB = 1000.0 * samplesB / rateB;
    // Checked first, so two near-zero times are not judged by their relative difference, which can
    // be large.
    if (std::fabs(msA) < instantMs && std::fabs(msB) < instantMs)
        return TTimingVerdict::Instantaneous;
    if (Relative(msA, msB) <= tolerance)
        return TTimingVerdict::FollowsRate;
    // 480 samples at 48000 Hz (10 ms) against 480 at 96000 Hz (5 ms): the times differ by 0.5, but
    // the samples match and the rates differ, so the verdict is FixedInSamples.
    if (Relative(samplesA, samplesB) <= tolerance && Relative(rateA, rateB) > tolerance)
        return TTimingVerdict::FixedInSamples;
    return TTimingVerdict::Unclear;
}

bool PrintableText(const std::string& text)
{
    for (char ch : text) {
        // Cast to unsigned so bytes above 0x7F are not seen as negative and refused; an empty text
        // is printable.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool WellFormedMidi(std::uint32_t packed)
{
    const std::uint32_t status = packed & 0xFF;
    if (status < 0x80)
        return false;
    int dataBytes = 0;
    // Statuses 0x80–0xBF and 0xE0–0xEF take two data bytes and 0xC0–0xDF take one. Statuses not
    // listed, such as 0xF6 and 0xF8 upward, take none and pass on the status alone.
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0))
        dataBytes = 2;
    else if (status < 0xE0)
        dataBytes = 1;
    else if (status == 0xF1 || status == 0xF3)
        dataBytes = 1;
    else if (status == 0xF2)
        dataBytes = 2;
    else if (status == 0xF0 || status == 0xF4 || status == 0xF5 || status == 0xF7)
        return false; // system exclusive, or undefined
    // Only the bytes the status takes are checked: 0x00403C90 has status 0x90 and data 0x3C and
    // 0x40, so it passes.
    for (int i = 1; i <= dataBytes; ++i)
        if (((packed >> (8 * i)) & 0xFF) >= 0x80)
            return false;
    return true;
}

int ValidateExitCode(int failures)
{
    return std::clamp(failures, 0, kValidateMaxFailures);
}
