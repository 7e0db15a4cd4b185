// The command-line host with our VST3 test modules: plain module files,
// bundle folders, modules with several classes; the instrument playing MIDI,
// the effect processing a file, parameters set before processing.

#include "CliRunner.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const std::string kVst3 = std::string(PELORIN_BUILD_DIR) + "/fixtures/vst3/";

std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

bool Has(const TRun& r, const std::string& text)
{
    return r.Out.find(text) != std::string::npos;
}

TWavData LoadWav(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    TWavData w;
    std::string err;
    EXPECT_TRUE(ReadFileBytes(path, bytes) && ParseWav(bytes, w, err)) << path << ": " << err;
    return w;
}

// The frequency of a channel between two times, from its upward zero crossings.
double FrequencyOf(const TWavData& w, int channel, double from, double to)
{
    // Channel is chosen by index with no bounds check on channel itself, so callers pass only
    // channels they have already checked exist.
    const auto& c = w.Channels[static_cast<std::size_t>(channel)];
    // Times in seconds become frame indices by truncation. For example, 0.02 s at 44100 Hz is
    // frame 882 and 0.12 s is frame 5292.
    const std::size_t a = static_cast<std::size_t>(from * w.SampleRate), b = static_cast<std::size_t>(to * w.SampleRate);
    double first = -1, last = -1;
    int crossings = 0;
    // The loop starts at a + 1 because each step compares frame f with frame f - 1. The bound on
    // c.size() keeps a window that runs past the end from reading out of range.
    for (std::size_t f = a + 1; f < b && f < c.size(); ++f)
        if (c[f - 1] < 0.0f && c[f] >= 0.0f) {
            // Linear interpolation places the crossing between the two frames. For example, with
            // c[f-1] = -0.2 and c[f] = 0.2 it lands at f - 1 + 0.5, so the measured pitch is finer
            // than one frame.
            const double at = static_cast<double>(f - 1) + c[f - 1] / (c[f - 1] - c[f]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    // Counted crossings span one period fewer than their count, so the frequency is those periods
    // over the frames between the first and last crossing, times the rate. For example, 11
    // crossings about 3371 frames apart at 44100 Hz give 10 * 44100 / 3371 ≈ 130.8 Hz. Fewer than
    // two crossings give 0.
    return crossings > 1 ? (crossings - 1) * w.SampleRate / (last - first) : 0.0;
}

double RmsOf(const TWavData& w, int channel, double from, double to)
{
    const auto& c = w.Channels[static_cast<std::size_t>(channel)];
    double sum = 0;
    std::size_t n = 0;
    // Times are truncated to frames as in FrequencyOf. n counts only the frames actually summed,
    // so a window past the end shrinks instead of reading beyond the channel, and an empty window
    // returns 0 instead of dividing by zero.
    for (std::size_t f = static_cast<std::size_t>(from * w.SampleRate); f < static_cast<std::size_t>(to * w.SampleRate) && f < c.size(); ++f, ++n)
        sum += static_cast<double>(c[f]) * c[f];
    return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

} // namespace

TEST(CommandLineHostVst3, DescribesEachModuleFromAFileOrABundleFolder)
{
    // Each case pairs a command line with substrings that must all appear in the host's output.
    // The --tone case expects 2205 frames, which is 0.05 s at the default 44100 Hz rate. The
    // trailing-separator case checks that a bundle path ending in "/" is still accepted.
    const struct {
        const char* what;
        std::string args;
        std::vector<std::string> lines;
    } cases[] = {
        {"plain module file", Quoted(kVst3 + "PelorinEcho.vst3"),
         {"Plugin:     Pelorin Echo", "Vendor:     Pelorin Test Works", "Category:   Fx|Delay",
          "Latency:    64 samples", "Parameters: 2", "Gain", "0.50 #100", "Input buses:  1", "Output buses: 1"}},
        {"bundle folder", Quoted(kVst3 + "PelorinSynth.vst3"),
         {"Plugin:     Pelorin Synth", " instrument", "Parameters: 3", "5000 Hz", "Programs:   3", "Lead",
          "Output buses: 2", "Aux Out", "Event inputs: 1", "MIDI In", "16 channel(s)", "Event outputs: 1"}},
        {"bundle folder with a trailing separator", Quoted(kVst3 + "PelorinSynth.vst3/"),
         {"Plugin:     Pelorin Synth"}},
        {"kind given explicitly", "--kind vst3 " + Quoted(kVst3 + "PelorinEcho.vst3"),
         {"Plugin:     Pelorin Echo"}},
        {"two thousand parameters", Quoted(kVst3 + "PelorinMany.vst3"), {"Parameters: 2000", "Param 1999"}},
        {"shell, first class by default", Quoted(kVst3 + "PelorinDuo.vst3"), {"Plugin:     Pelorin Echo"}},
        {"shell, class by position", "--class 1 " + Quoted(kVst3 + "PelorinDuo.vst3"),
         {"Plugin:     Pelorin Synth", "Event inputs: 1"}},
        {"shell, class by name", "--class \"pelorin synth\" " + Quoted(kVst3 + "PelorinDuo.vst3"),
         {"Plugin:     Pelorin Synth"}},
        {"audio blocks pass through the bridge", "--tone 0.05 " + Quoted(kVst3 + "PelorinSynth.vst3"), {"Processed 2205 frames"}},
    };
    // Cases run one after another in separate host runs. A failing case does not stop the rest,
    // because only EXPECT checks are used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each run is a fresh host process, so no case sees state left by another.
        const TRun r = RunHost(c.args);
        EXPECT_EQ(r.ExitCode, 0u) << r.Out;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Has(r, line)) << line << "\n" << r.Out;
    }
}

TEST(CommandLineHostVst3, ListsTheClassesOfAModule)
{
    // On a module with two classes, each class's ID is printed as the hex text checked below. The
    // missing "Controller" and "Parameters:" show that listing classes prints no full plugin
    // description.
    const TRun shell = RunHost("--list-classes " + Quoted(kVst3 + "PelorinDuo.vst3"));
    EXPECT_EQ(shell.ExitCode, 0u) << shell.Out;
    EXPECT_TRUE(Has(shell, "Classes:    2")) << shell.Out;
    EXPECT_TRUE(Has(shell, "Pelorin Echo")) << shell.Out;
    EXPECT_TRUE(Has(shell, "50454C4F52494E314543483000000001")) << shell.Out;
    EXPECT_TRUE(Has(shell, "instrument")) << shell.Out;
    EXPECT_TRUE(Has(shell, "50454C4F52494E3253594E3000000002")) << shell.Out;
    EXPECT_FALSE(Has(shell, "Controller")) << shell.Out;
    EXPECT_FALSE(Has(shell, "Parameters:")) << shell.Out;

    // A module with a single class still gets a class listing with a count of 1.
    const TRun single = RunHost("--list-classes " + Quoted(kVst3 + "PelorinSynth.vst3"));
    EXPECT_EQ(single.ExitCode, 0u) << single.Out;
    EXPECT_TRUE(Has(single, "Classes:    1")) << single.Out;
    EXPECT_TRUE(Has(single, "50454C4F52494E3253594E3000000002")) << single.Out;
}

TEST(CommandLineHostVst3, FailuresEndWithAMessageAndANonZeroStatus)
{
    // Every case here must end with status 1 and its message. These are refusals after the command
    // line parsed, unlike the status 2 given to lines the parser rejects.
    const struct {
        const char* what;
        std::string args;
        const char* message;
    } cases[] = {
        {"class position past the end", "--class 2 " + Quoted(kVst3 + "PelorinDuo.vst3"), "has no class"},
        {"unknown class name", "--class Nothing " + Quoted(kVst3 + "PelorinDuo.vst3"), "has no class \"Nothing\""},
        {"folder without a module", "--kind vst3 " + Quoted(std::string(PELORIN_BUILD_DIR) + "/fixtures/vst3"), "holds no module"},
        {"module that faults", Quoted(kVst3 + "PelorinFault.vst3"), "could not load"},
        {"class choice for VST2", "--class 1 --kind vst2 " + Quoted(kVst3 + "PelorinEcho.vst3"), "VST3 modules only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TRun r = RunHost(c.args);
        EXPECT_EQ(r.ExitCode, 1u) << r.Out;
        EXPECT_TRUE(Has(r, c.message)) << r.Out;
    }
}

TEST(CommandLineHostVst3, TheInstrumentPlaysTheArpeggio)
{
    // The output file is removed at the end only if no ASSERT ended the test first.
    const std::string out = Temp("vst3-synth.wav");
    const TRun r = RunHost("--quiet --block 256 --midi " + Quoted(std::string(PELORIN_BUILD_DIR) + "/../../examples/arpeggio.txt") +
                           " --out " + Quoted(out) + " " + Quoted(kVst3 + "PelorinSynth.vst3"));
    // ASSERT is used here because every check below reads the file this run should have written.
    ASSERT_EQ(r.ExitCode, 0u) << r.Out;
    EXPECT_TRUE(Has(r, "3 out channels")) << r.Out;
    const TWavData w = LoadWav(out);
    ASSERT_EQ(w.Channels.size(), 3u); // main stereo and the mono aux
    // Each note at its pitch: C3 (MIDI 48), then E4 (64), then A2 (45).
    const struct {
        double from, to, hz;
    } notes[] = {{0.02, 0.12, 130.81}, {0.62, 0.72, 329.63}, {1.22, 1.32, 110.0}};
    for (const auto& n : notes) {
        SCOPED_TRACE(n.hz);
        // The tolerance is 1% of the expected pitch, for example about ±1.3 Hz for C3.
        EXPECT_NEAR(FrequencyOf(w, 0, n.from, n.to), n.hz, n.hz * 0.01);
        EXPECT_GT(RmsOf(w, 0, n.from, n.to), 0.02);
        // This is an exact float comparison of one frame on the two main channels. The stereo pair
        // must carry the same sample at the start of each window.
        EXPECT_EQ(w.Channels[0][static_cast<std::size_t>(n.from * w.SampleRate)],
                  w.Channels[1][static_cast<std::size_t>(n.from * w.SampleRate)]);
    }
    // The peak of channel 0 is taken over the whole file, so no sample anywhere may reach full
    // scale.
    double peak = 0;
    for (float v : w.Channels[0])
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    EXPECT_LT(peak, 1.0);
    // The window starts 0.05 s before the last frame. The 1e9 end stands for "to the end", since
    // RmsOf stops at the channel size.
    EXPECT_LT(RmsOf(w, 0, w.Frames() / static_cast<double>(w.SampleRate) - 0.05, 1e9), 1e-4)
        << "silent once every note is released";
    // An RMS of exactly 0 requires every aux sample to be zero.
    EXPECT_EQ(RmsOf(w, 2, 0, 1e9), 0.0) << "nothing on the aux output";
    DeleteFileA(out.c_str());
}

TEST(CommandLineHostVst3, TheEffectProcessesAFileWithAParameterSetBeforehand)
{
    // The two channels carry different sines at different levels, so a swapped or shifted channel
    // fails the per-frame comparison. 12345 frames = 41 * 300 + 45, so the last 300-frame block is
    // partial.
    TWavData in;
    in.SampleRate = 48000;
    in.Channels.assign(2, std::vector<float>(12345));
    for (std::size_t f = 0; f < in.Frames(); ++f) {
        in.Channels[0][f] = 0.8f * static_cast<float>(std::sin(0.01 * static_cast<double>(f)));
        in.Channels[1][f] = 0.3f * static_cast<float>(std::cos(0.037 * static_cast<double>(f)));
    }
    const std::string inPath = Temp("vst3-in.wav"), outPath = Temp("vst3-out.wav");
    ASSERT_TRUE(WriteFileBytes(inPath, BuildFloatWav(in)));
    // Parameter ID 100 is set before any audio is processed, so every output frame is expected to
    // reflect it.
    const TRun r = RunHost("--in " + Quoted(inPath) + " --out " + Quoted(outPath) + " --block 300 --param 100=0.25 " +
                           Quoted(kVst3 + "PelorinEcho.vst3"));
    ASSERT_EQ(r.ExitCode, 0u) << r.Out;
    EXPECT_TRUE(Has(r, "Parameter ID 100 (Gain) set to 0.250000, reads 0.250000")) << r.Out;
    const TWavData out = LoadWav(outPath);
    ASSERT_EQ(out.Channels.size(), 2u);
    ASSERT_EQ(out.Frames(), in.Frames());
    EXPECT_EQ(out.SampleRate, 48000);
    // Every output sample must equal half its input sample within 1e-6. The first failing frame
    // ends the test, which avoids thousands of repeated messages.
    for (int c = 0; c < 2; ++c)
        for (std::size_t f = 0; f < in.Frames(); ++f)
            ASSERT_NEAR(out.Channels[c][f], in.Channels[c][f] * 0.5f, 1e-6f) << c << " " << f;
    DeleteFileA(inPath.c_str());
    DeleteFileA(outPath.c_str());
}

TEST(CommandLineHostVst3, ParametersOfBothFormatsAreSetByIdOrIndexAndMistakesEndTheRun)
{
    // The VST2 fixture has no parameter IDs, so the same --param number is taken as an index for
    // it.
    const std::string vst2Gain = Quoted(std::string(PELORIN_BUILD_DIR) + "/fixtures/vst2_gain.dll");
    // The status is 0 on success, 1 when the loaded plugin lacks the ID or index, and 2 for values
    // the command-line parser refuses. The first two cases share one command line, checking in
    // turn that each of the two settings was applied and read back.
    const struct {
        const char* what;
        std::string args;
        unsigned exitCode;
        const char* message;
    } cases[] = {
        {"VST3, two settings by ID", "--param 102=0.75 --param 100=1 " + Quoted(kVst3 + "PelorinProbe.vst3"), 0,
         "Parameter ID 100 (Gain) set to 1.000000, reads 1.000000"},
        {"VST3, the first of two", "--param 102=0.75 --param 100=1 " + Quoted(kVst3 + "PelorinProbe.vst3"), 0,
         "Parameter ID 102 (Volume) set to 0.750000, reads 0.750000"},
        {"VST3, an ID the plugin does not have", "--param 7=0.5 " + Quoted(kVst3 + "PelorinEcho.vst3"), 1,
         "no parameter with ID 7"},
        {"VST2, by index", "--param 0=0.25 " + vst2Gain, 0, "Parameter index 0 (Gain) set to 0.250000"},
        {"VST2, an index past the parameters", "--param 3=0.25 " + vst2Gain, 1, "no parameter with index 3"},
        {"a value outside 0..1", "--param 100=2 " + Quoted(kVst3 + "PelorinEcho.vst3"), 2, "expected ID=VALUE"},
        {"no value", "--param 100 " + Quoted(kVst3 + "PelorinEcho.vst3"), 2, "expected ID=VALUE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TRun r = RunHost(c.args);
        EXPECT_EQ(r.ExitCode, c.exitCode) << r.Out;
        EXPECT_TRUE(Has(r, c.message)) << r.Out;
    }
}
