#pragma once
// What the validate battery measures in a plugin's output and description:
// samples that are not finite or denormal, levels, the timing of a response
// and the pitch of a tone compared across sample rates, printable texts, and
// the battery's random numbers. Pure: no Windows header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Random numbers of the battery: one seed gives the same values on every
// build and bitness (a run is repeated with --seed).
class TBatteryRandom {
public:
    explicit TBatteryRandom(std::uint64_t Seed) : State(Seed) {}
    std::uint64_t Next();
    // Uniform in [0, 1).
    double Unit();
    // Uniform in [Low, High).
    float Between(float Low, float High);
    // Uniform in [0, Count); 0 when Count is 0.
    std::uint32_t Below(std::uint32_t Count);

private:
    std::uint64_t State;
};

// The first sample of a block that is NaN, infinite or denormal.
struct TBadSample {
    enum TKind { None, NaN, Infinity, Denormal } Kind = None;
    std::size_t Channel = 0;
    std::size_t Frame = 0;
};

// Channels one after the other, Frames samples each.
TBadSample FindBadSample(const float* Samples, std::size_t Channels, std::size_t Frames);
const char* BadSampleName(TBadSample::TKind Kind); // "NaN", "infinity", "a denormal"

// The largest magnitude of the samples (0 for none).
double PeakOf(const float* Samples, std::size_t Count);
// A level as text: "-6.0 dBFS", "-inf dBFS" for 0.
std::string Decibels(double Level);

// Where the energy of a response lies: the mean of the frame numbers
// weighted by the squares of the samples, over all channels (each channel
// Frames long, one after the other). -1 for a response without energy.
double EnergyCentroid(const std::vector<float>& Samples, std::size_t Channels, std::size_t Frames);

// The period in samples (with a fraction) of the steadiest tone in x, found
// as the highest peak of the normalised autocorrelation between MinPeriod
// and MaxPeriod; 0 when no lag reaches MinCorrelation.
double EstimatePeriod(const std::vector<float>& x, double MinPeriod, double MaxPeriod, double MinCorrelation = 0.8);

// How a time measured at two sample rates behaves: the same in seconds
// (follows the rate), the same in samples while the rates differ (fixed at
// one rate: the plugin ignored the change), or neither.
enum class TTimingVerdict { Instantaneous, FollowsRate, FixedInSamples, Unclear };

// SamplesA at RateA against SamplesB at RateB. Instantaneous: both under
// InstantMs. The two are taken as the same within Tolerance (relative).
TTimingVerdict CompareTiming(double SamplesA, double RateA, double SamplesB, double RateB, double InstantMs = 2.0,
                             double Tolerance = 0.1);

// True when the text holds no control character (below 0x20, or 0x7F);
// characters of the code page above 0x7F are printable.
bool PrintableText(const std::string& Text);

// A well-formed MIDI message of the bridge's packed form (status in bits 0
// to 7, data bytes above): a status byte and data bytes below 0x80 for as
// many data bytes as the status takes. System-exclusive bytes do not
// travel this way and are refused.
bool WellFormedMidi(std::uint32_t Packed);

// The exit status of a validate run with Failures failed tests.
inline constexpr int kValidateMaxFailures = 100;
inline constexpr int kValidateCouldNotRun = 125;
int ValidateExitCode(int Failures);
