// What the validate battery measures: bad samples, levels, the timing of a
// response and the pitch of a tone across sample rates, texts, MIDI, its
// random numbers and its exit status.

#include "ValidateChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> Tone(double hz, double rate, std::size_t frames, bool subOctave)
{
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // A saw (its first harmonics) and, for the example instrument's sound,
        // a sine an octave below.
        double v = 0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(2 * kPi * hz * h * t) / h;
        if (subOctave)
            v += 0.8 * std::sin(kPi * hz * t);
        x[i] = static_cast<float>(0.2 * v);
    }
    return x;
}

} // namespace

TEST(ValidateChecks, FindsTheFirstSampleThatIsNotAPlainNumber)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float denormal = std::numeric_limits<float>::denorm_min() * 3;
    const struct {
        const char* what;
        std::vector<float> samples; // two channels of 4 frames
        TBadSample::TKind kind;
        std::size_t channel, frame;
    } cases[] = {
        {"plain numbers, zeros of both signs and the extremes",
         {0.0f, -0.0f, 1.0f, -1.0f, std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), 3e-30f,
          -0.5f},
         TBadSample::None, 0, 0},
        {"NaN in the second channel", {0, 0, 0, 0, 0, 0, nan, 0}, TBadSample::NaN, 1, 2},
        {"negative infinity", {0, -inf, 0, 0, 0, 0, 0, 0}, TBadSample::Infinity, 0, 1},
        {"a denormal", {0, 0, 0, 0, 0, 0, 0, -denormal}, TBadSample::Denormal, 1, 3},
        {"the first of several", {0, 0, denormal, nan, inf, 0, 0, 0}, TBadSample::Denormal, 0, 2},
    };
    for (const auto& c : cases) {
        const TBadSample bad = FindBadSample(c.samples.data(), 2, 4);
        EXPECT_EQ(bad.Kind, c.kind) << c.what;
        if (c.kind != TBadSample::None) {
            EXPECT_EQ(bad.Channel, c.channel) << c.what;
            EXPECT_EQ(bad.Frame, c.frame) << c.what;
        }
    }
    EXPECT_STREQ(BadSampleName(TBadSample::NaN), "NaN");
    EXPECT_STREQ(BadSampleName(TBadSample::Denormal), "a denormal");
}

TEST(ValidateChecks, LevelsInDecibels)
{
    const std::vector<float> x = {0.1f, -0.5f, 0.25f};
    EXPECT_DOUBLE_EQ(PeakOf(x.data(), x.size()), 0.5);
    EXPECT_EQ(PeakOf(x.data(), 0), 0.0);
    EXPECT_EQ(Decibels(0.5), "-6.0 dBFS");
    EXPECT_EQ(Decibels(1.0), "0.0 dBFS");
    EXPECT_EQ(Decibels(3.1623e-5), "-90.0 dBFS");
    EXPECT_EQ(Decibels(0), "-inf dBFS");
}

TEST(ValidateChecks, EnergyCentroidLiesWhereTheResponseHasItsEnergy)
{
    // Two channels of 1000 frames each.
    std::vector<float> r(2000, 0.0f);
    r[100] = 1.0f;
    EXPECT_DOUBLE_EQ(EnergyCentroid(r, 2, 1000), 100.0);
    r[1000 + 300] = -1.0f; // the same energy at 300 in the second channel
    EXPECT_DOUBLE_EQ(EnergyCentroid(r, 2, 1000), 200.0);
    r[1000 + 300] = 0.5f; // a quarter of the energy
    EXPECT_DOUBLE_EQ(EnergyCentroid(r, 2, 1000), (100.0 + 0.25 * 300) / 1.25);
    EXPECT_LT(EnergyCentroid(std::vector<float>(2000, 0.0f), 2, 1000), 0.0) << "no energy, no centroid";
}

TEST(ValidateChecks, PeriodOfATone)
{
    const struct {
        double hz, rate;
        bool subOctave;
        double periodHz; // what the period is the period of
    } cases[] = {
        {440, 44100, false, 440}, {440, 96000, false, 440}, {97.5, 48000, false, 97.5},
        {440, 44100, true, 220},  {440, 96000, true, 220},
    };
    for (const auto& c : cases) {
        const std::vector<float> x = Tone(c.hz, c.rate, static_cast<std::size_t>(c.rate / 8), c.subOctave);
        const double period = EstimatePeriod(x, c.rate / 4000, c.rate / 40);
        EXPECT_NEAR(c.rate / period, c.periodHz, c.periodHz * 0.002) << c.hz << " Hz at " << c.rate;
    }
    // Noise and silence have no pitch.
    TBatteryRandom random(1);
    std::vector<float> noise(6000);
    for (float& v : noise)
        v = random.Between(-1, 1);
    EXPECT_EQ(EstimatePeriod(noise, 11, 1100), 0.0);
    EXPECT_EQ(EstimatePeriod(std::vector<float>(6000, 0.0f), 11, 1100), 0.0);
}

TEST(ValidateChecks, TimingComparedAcrossSampleRates)
{
    const struct {
        const char* what;
        double samplesA, rateA, samplesB, rateB;
        TTimingVerdict verdict;
    } cases[] = {
        {"50 ms at both rates", 2205, 44100, 4800, 96000, TTimingVerdict::FollowsRate},
        {"within the tolerance", 2205, 44100, 4500, 96000, TTimingVerdict::FollowsRate},
        {"the same samples at another rate", 2205, 44100, 2205, 96000, TTimingVerdict::FixedInSamples},
        {"nearly the same samples", 2205, 44100, 2300, 96000, TTimingVerdict::FixedInSamples},
        {"both under 2 ms", 10, 44100, 100, 96000, TTimingVerdict::Instantaneous},
        {"neither in time nor in samples", 2205, 44100, 9000, 96000, TTimingVerdict::Unclear},
        {"rates too close to tell", 2205, 44100, 2205, 48000, TTimingVerdict::FollowsRate},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareTiming(c.samplesA, c.rateA, c.samplesB, c.rateB), c.verdict) << c.what;
    // A pitch is never instantaneous, and its tolerance is tighter.
    EXPECT_EQ(CompareTiming(200.45, 44100, 436.4, 96000, 0.0, 0.03), TTimingVerdict::FollowsRate);
    EXPECT_EQ(CompareTiming(200.45, 44100, 420, 96000, 0.0, 0.03), TTimingVerdict::Unclear);
    EXPECT_EQ(CompareTiming(200.45, 44100, 200.45, 96000, 0.0, 0.03), TTimingVerdict::FixedInSamples);
}

TEST(ValidateChecks, PrintableTextsAndWellFormedMidi)
{
    EXPECT_TRUE(PrintableText("Gain"));
    EXPECT_TRUE(PrintableText(""));
    EXPECT_TRUE(PrintableText("Caf\xe9 -3 dB"));
    EXPECT_FALSE(PrintableText("Ga\tin"));
    EXPECT_FALSE(PrintableText("bar\x7f"));
    EXPECT_FALSE(PrintableText(std::string("a\0b", 3)));

    const struct {
        std::uint32_t packed;
        bool ok;
    } midi[] = {
        {0x643C90, true},    // note on
        {0x003C80, true},    // note off
        {0x7F40E0, true},    // pitch bend
        {0x05C0, true},      // program change: one data byte
        {0xFF05C0, true},    // what follows its one data byte is not read
        {0xF8, true},        // clock
        {0x803C90, false},   // a velocity of 0x80
        {0x3C, false},       // no status byte
        {0x7E7DF0, false},   // system exclusive does not travel as a message
        {0x8005C0, true},
        {0x80C0, false},     // the program number 0x80
    };
    for (const auto& m : midi)
        EXPECT_EQ(WellFormedMidi(m.packed), m.ok) << std::hex << m.packed;
}

TEST(ValidateChecks, RandomNumbersRepeatWithTheirSeedAndSpreadEvenly)
{
    TBatteryRandom a(42), b(42), c(43);
    std::vector<std::uint64_t> first, second, other;
    for (int i = 0; i < 8; ++i) {
        first.push_back(a.Next());
        second.push_back(b.Next());
        other.push_back(c.Next());
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    // The first value of seed 0 is fixed for every build: runs repeat across builds.
    EXPECT_EQ(TBatteryRandom(0).Next(), 0xE220A8397B1DCDAFull);

    TBatteryRandom r(7);
    double sum = 0;
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 20000; ++i) {
        const float v = r.Between(-0.5f, 0.5f);
        ASSERT_GE(v, -0.5f);
        ASSERT_LT(v, 0.5f);
        sum += v;
        const std::uint32_t k = r.Below(10);
        ASSERT_LT(k, 10u);
        seen.insert(k);
    }
    EXPECT_NEAR(sum / 20000, 0.0, 0.01);
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(r.Below(0), 0u);
}

TEST(ValidateChecks, ExitStatusCountsFailuresUpToAHundred)
{
    EXPECT_EQ(ValidateExitCode(0), 0);
    EXPECT_EQ(ValidateExitCode(3), 3);
    EXPECT_EQ(ValidateExitCode(100), 100);
    EXPECT_EQ(ValidateExitCode(250), 100);
    EXPECT_NE(kValidateCouldNotRun, ValidateExitCode(1000)) << "a run that could not start is told apart";
}
