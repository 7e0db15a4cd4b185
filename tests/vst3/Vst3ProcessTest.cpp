// VST3 processing in this process: TVST3Plugin with our test modules, its
// blocks, event operations, host-state setters and Idle called as the
// bridge calls them. The probe module writes what its processor was handed
// into its "Trace" output (Vst3Probe.h).

#include "VST3Plug.h"

#include "Vst3Journal.h"
#include "Vst3Probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vst3;

namespace {

// Reset by SetUp before every test and checked for zero live objects in TearDown, so each test
// starts from an empty journal and must release every object it counts.
TVst3Journal gJournal;

} // namespace

// Exported from the test executable under an unmangled name, so code outside it can look the
// shared journal up by that name.
extern "C" __declspec(dllexport) TVst3Journal* Vst3FixtureJournal()
{
    return &gJournal;
}

namespace {

// The path is built from the build directory at compile time, so the fixture modules must exist
// under fixtures/vst3 there before the tests run.
const std::string kFixtures = std::string(PELORIN_BUILD_DIR) + "/fixtures/vst3/";
const std::string kEffect = kFixtures + "PelorinEcho.vst3";
const std::string kProbe = kFixtures + "PelorinProbe.vst3";
const std::string kRestless = kFixtures + "PelorinRestless.vst3";

// The first three values are the rate, block size and tempo that later checks compute with (48
// kHz, 512 frames, 120 BPM). The last three match the time format {16, 4, 960}, which the context
// test expects to come back as 4/4.
const TPluginSettings kSettings = {48000, 512, 120.0, 16, 4, 960};

// Answers the time record a test sets and records what the plugin reports.
class TProcessHost : public TBaseAudioPluginHost {
public:
    // Hands back whatever the test last stored in Time, so each case controls the position, clock
    // step and cycle the plugin sees.
    void GetTimeInfo(std::int32_t, THostTimeInfo& Info) override { Info = Time; }
    void ParamChanged(std::int32_t Index, float Value) override { Changes.push_back({Index, Value}); }
    void LatencyChanged(std::int32_t) override { ++LatencyChanges; }
    void IOChanged() override { ++IoChanges; }
    void UpdateDisplay(std::int32_t, bool) override { ++DisplayUpdates; }
    // Counts every report for one index, repeats included. This lets a test tell "reported once"
    // from "reported on every idle pass".
    int ChangesOf(std::int32_t index) const
    {
        return static_cast<int>(std::count_if(Changes.begin(), Changes.end(),
                                              [&](const std::pair<std::int32_t, float>& c) { return c.first == index; }));
    }

    THostTimeInfo Time{};
    std::vector<std::pair<std::int32_t, float>> Changes;
    // Plain counters: tests only compare them with zero before Idle and with at least one after
    // it.
    int LatencyChanges = 0, IoChanges = 0, DisplayUpdates = 0;
};

// Leaves FileName zero-filled beyond the copy. Copying at most size minus one bytes keeps the last
// byte zero, so the name stays terminated and an over-long path is cut short.
std::unique_ptr<TVST3Plugin> Load(TAudioPluginHostIf* host, const std::string& path)
{
    TPluginDescription d{};
    d.Kind = kKindVst3Effect;
    std::strncpy(d.FileName, path.c_str(), sizeof d.FileName - 1);
    auto plugin = std::make_unique<TVST3Plugin>(host, &d, kSettings);
    // A non-fatal check, so an invalid plugin is still returned and the test goes on to fail on
    // its first use.
    EXPECT_TRUE(plugin->IsValid) << path;
    return plugin;
}

// The channels of one block, per channel as the bridge passes them: two
// inputs, then the outputs (two, and the probe's trace).
class TBlock {
public:
    // The default of three outputs includes the probe's trace channel. The effect test passes two
    // because the echo module writes only audio.
    explicit TBlock(int frames, int outputs = 3) : Frames(frames), In(2, std::vector<float>(frames)),
                                                   Out(static_cast<std::size_t>(outputs), std::vector<float>(frames))
    {
        for (int n = 0; n < frames; ++n) {
            // Both inputs are ramps with no zero sample, so each output frame can be matched to
            // its own input frame. For example, In[0][4] is 0.005 and In[1][0] is -0.5.
            In[0][n] = 0.001f * static_cast<float>(n + 1);
            In[1][n] = -0.5f + 0.002f * static_cast<float>(n);
        }
        for (auto& c : In)
            InPtr.push_back(c.data());
        for (auto& c : Out)
            OutPtr.push_back(c.data());
    }
    // Outputs are zeroed before every call, so a trace or sample left over from the previous block
    // cannot pass for this block's result.
    void Run(TVST3Plugin& plugin)
    {
        for (auto& c : Out)
            std::fill(c.begin(), c.end(), 0.0f);
        plugin.Process(InPtr.data(), OutPtr.data(), Frames);
    }
    // Decodes Out[2], so it only works on a block built with the default three outputs.
    TProbeTrace Trace() const
    {
        TProbeTrace t;
        // A trace that fails to decode is recorded as a test failure, but an empty trace is still
        // returned.
        EXPECT_TRUE(ReadProbeTrace(Out[2].data(), Frames, t));
        return t;
    }

    int Frames;
    std::vector<std::vector<float>> In, Out;
    std::vector<float*> InPtr, OutPtr;
};

class Vst3Process : public ::testing::Test {
protected:
    void SetUp() override { gJournal = TVst3Journal{}; }
    // Runs after the test body's locals, including its plugin, have been destroyed. Any plugin
    // instance or journal object still alive here means that teardown leaked.
    void TearDown() override
    {
        EXPECT_EQ(InstanceInfoList().Count(), 0);
        EXPECT_EQ(gJournal.ObjectsAlive, 0);
    }
    TProcessHost Host;
};

} // namespace

TEST_F(Vst3Process, AudioIsProcessedChannelByChannelWithGainChangesAtTheirOffsets)
{
    auto plugin = Load(&Host, kEffect);
    plugin->SetActive(true);
    TBlock block(256, 2);
    // Queued out of order: the processor reads them by offset.
    plugin->QueueParamValue(100, -1, 100, 0.0, true);
    // Offsets 100, 5, 12 go in that order. The expected gains below only hold if the processor
    // applies them sorted as 5, 12, 100.
    plugin->QueueParamValue(100, -1, 5, 0.25, true);
    plugin->QueueParamValue(100, -1, 12, 1.0, true);
    block.Run(*plugin);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < block.Frames; ++n) {
            // Before offset 5 the gain is the parameter's value before any point arrives, 0.5.
            // Output is input times twice the value, so at n = 3 Out[0] is 0.004 * 2 * 0.5 =
            // 0.004, the input unchanged.
            const double gain = n < 5 ? 0.5 : n < 12 ? 0.25 : n < 100 ? 1.0 : 0.0;
            ASSERT_FLOAT_EQ(block.Out[c][n], static_cast<float>(block.In[c][n] * 2.0 * gain)) << c << " " << n;
        }
    // The next block keeps the last value; a value set through the plugin
    // abstraction arrives at offset 0.
    plugin->SetParamValue(0, false, 0.75f, false);
    // The value 0.75 set through the abstraction gives twice 0.75, which is 1.5 times the input,
    // from frame 0 of the whole block.
    block.Run(*plugin);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < block.Frames; ++n)
            ASSERT_NEAR(block.Out[c][n], block.In[c][n] * 1.5f, 1e-6f);
    plugin->SetActive(false);
}

TEST_F(Vst3Process, TheProcessorReceivesTheHostsValuesNotesAndMidi)
{
    struct TEv {
        int Type, Offset, Channel, Pitch, NoteId, Length, Flags;
        float Tuning, Velocity;
    };
    struct Case {
        const char* what;
        std::function<void(TVST3Plugin&)> feed;
        std::vector<TProbePoint> points;
        std::vector<TEv> events;
    };
    // A MIDI message packed with the status in the low byte, then the two data bytes: control
    // change on channel 0, controller 7, value 127.
    const std::int32_t cc7 = 0xB0 | 7 << 8 | 127 << 16;
    // The cases run in order on one plugin and share its state. For example, the pitch-bend range
    // set to 12 and back to 0 in one case would carry into later cases if not restored.
    const Case cases[] = {
        {"two values for one parameter: one point, the second value",
         [](TVST3Plugin& p) {
             p.SetParamValue(0, false, 0.2f, false);
             p.SetParamValue(0, false, 0.7f, false);
         },
         {{100, 0, 0.7f}},
         {}},
        {"points come back ordered by offset; an ID nobody listed still arrives",
         [](TVST3Plugin& p) {
             p.QueueParamValue(101, -1, 100, 0.1, true);
             p.QueueParamValue(101, -1, 5, 0.2, true);
             p.QueueParamValue(101, -1, 12, 0.3, true);
             // ID 555 appears on no parameter list, yet it comes back last, after the sorted
             // points of 101.
             p.QueueParamValue(555, -1, 0, 0.5, true);
         },
         {{101, 5, 0.2}, {101, 12, 0.3}, {101, 100, 0.1}, {555, 0, 0.5}},
         {}},
        {"controller 7 of channel 0 through the MIDI mapping", [&](TVST3Plugin& p) { p.MidiMessage(0, cc7, 33); },
         {{102, 33, 1.0}},
         {}},
        {"unmapped controllers, other messages and unknown indexes are dropped",
         [&](TVST3Plugin& p) {
             p.MidiMessage(0, cc7 | 0x01, 0);            // channel 1
             p.MidiMessage(0, 0xB0 | 8 << 8 | 1 << 16, 0); // controller 8
             p.MidiMessage(1, cc7, 0);                    // another port
             // A polyphonic-pressure status byte. Along with the indexes 99 and -1 below, it must
             // yield no point at all.
             p.MidiMessage(0, 0xA0 | 60 << 8 | 9 << 16, 0);
             p.SetParamValue(99, false, 0.5f, false);
             p.SetParamValue(-1, false, 0.5f, false);
         },
         {},
         {}},
        {"a pitch-bend message", [](TVST3Plugin& p) { p.MidiMessage(0, 0xE5 | 0x00 << 8 | 0x40 << 16, 7); },
         {{101, 7, 0.5}},
         {}},
        {"pitch bends in cents over the bend range",
         [](TVST3Plugin& p) {
             // With the default range of 2, zero cents lands at 0.5. The later cases trace as 100
             // cents over ±200 giving 0.5 + 0.25 = 0.75, and -1200 over ±1200 and -200 over ±200
             // both giving 0.0.
             p.PitchBend(0, 3, 0, 10); // range 2: the middle
             p.SetPitchBendRange(12);
             p.PitchBend(0, 3, -1200, 20); // a full octave down
             p.SetPitchBendRange(0);       // back to 2
             p.PitchBend(0, 0, 100, 30);
             p.PitchBend(0, 0, -200, 40);
         },
         {{101, 10, 0.5}, {101, 20, 0.0}, {101, 30, 0.75}, {101, 40, 0.0}},
         {}},
        {"notes with pitch, detune, velocity, length and id",
         [](TVST3Plugin& p) {
             // The expected velocities 0.5, 1.0 and 0.25 are 64, 128 and 32 divided by 128. A
             // pitch of 60.25 splits into pitch 60 plus a tuning of 25 cents.
             p.NoteOn(0, 64, 9, 60.25f, 60.25f, 2, 480, true, 17, 0);
             // The expected event keeps only the low 32 bits of the ID (5), clamps the negative
             // length to 0 and shows pitch 127 with a tuning of -40.
             p.NoteOn(0, 128, 0x100000005LL, 127.6f, 127.6f, 0, -5, false, 18, 0);
             p.NoteOff(0, 32, 9, 60.4f, 2, false, 40);
         },
         {},
         {{0, 17, 2, 60, 9, 480, 1, 25.0f, 0.5f},
          {0, 18, 0, 127, 5, 0, 0, -40.0f, 1.0f},
          {1, 40, 2, 60, 9, 0, 0, 0.0f, 0.25f}}},
        {"note messages; a note-on of velocity 0 stays a note-on",
         [](TVST3Plugin& p) {
             p.MidiMessage(0, 0x93 | 64 << 8 | 0 << 16, 3);
             // A note-off on channel 1 with velocity 96 arrives as 96/128 = 0.75. The note-on
             // above keeps type 0 even though its velocity is 0.
             p.MidiMessage(0, 0x81 | 65 << 8 | 96 << 16, 4);
         },
         {},
         {{0, 3, 3, 64, 0, 0, 0, 0.0f, 0.0f}, {1, 4, 1, 65, 0, 0, 0, 0.0f, 0.75f}}},
    };

    // Set before loading so every case's block starts at quarter 4.0, the base of the Ppq check
    // below.
    Host.Time.PpqPos = 4.0;
    auto plugin = Load(&Host, kProbe);
    plugin->SetActive(true);
    TBlock block(512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.feed(*plugin);
        // One block per case. Anything fed by the case must arrive within these 512 frames, at its
        // own offset.
        block.Run(*plugin);
        const TProbeTrace t = block.Trace();
        ASSERT_EQ(t.PointCount, static_cast<int>(c.points.size()));
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(t.Points[i].Id, c.points[i].Id) << i;
            EXPECT_EQ(t.Points[i].Offset, c.points[i].Offset) << i;
            EXPECT_NEAR(t.Points[i].Value, c.points[i].Value, 1e-6) << i;
        }
        ASSERT_EQ(t.EventCount, static_cast<int>(c.events.size()));
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const TProbeEvent& e = t.Events[i];
            const TEv& x = c.events[i];
            EXPECT_EQ(e.Type, x.Type) << i;
            EXPECT_EQ(e.Bus, 0) << i;
            EXPECT_EQ(e.Offset, x.Offset) << i;
            EXPECT_EQ(e.Channel, x.Channel) << i;
            EXPECT_EQ(e.Pitch, x.Pitch) << i;
            EXPECT_EQ(e.NoteId, x.NoteId) << i;
            EXPECT_EQ(e.Length, x.Length) << i;
            EXPECT_EQ(e.Flags, x.Flags) << i;
            EXPECT_NEAR(e.Tuning, x.Tuning, 1e-3) << i;
            // At 120 BPM and 48 kHz a quarter lasts 24000 samples, so an event at offset 17
            // expects Ppq 4.0 + 17/24000.
            EXPECT_NEAR(e.Velocity, x.Velocity, 1e-6) << i;
            // The block's position plus the frames at 120 BPM and 48 kHz.
            EXPECT_NEAR(e.Ppq, 4.0 + x.Offset * 120.0 / (60.0 * 48000.0), 1e-9) << i;
        }
    }
    // Everything was delivered once: the next block is empty.
    block.Run(*plugin);
    // Another block with nothing fed must show no leftover point or event, so each queue is
    // emptied once it has been delivered.
    EXPECT_EQ(block.Trace().PointCount, 0);
    EXPECT_EQ(block.Trace().EventCount, 0);
    plugin->SetActive(false);
}

TEST_F(Vst3Process, TheContextFollowsTheTransportAndTheHostsTimeRecord)
{
    // Bits the test expects in every case's context state, whatever the transport. Cases that play
    // add 0x6 on top.
    constexpr std::uint32_t kAlwaysValid = 0x2BF00;
    struct Case {
        const char* what;
        double tempo;
        TTimeFormat format;
        bool playing;
        std::int32_t position, flags;
        double ppq;
        std::int32_t clock;
        std::uint32_t state;
        std::int32_t numerator, denominator;
        double bar;
        std::int32_t toNextClock, mode;
    };
    // Bar positions trace as whole bars below the quarter position: 37.5 in 4/4 gives 32, 13 in
    // 3/4 gives 12, and 2.0 with the rounded-up 4-beat bar gives 0.
    const Case cases[] = {
        {"playing in 4/4", 128.0, {16, 4, 960}, true, 48250, 0x200, 37.5, 1000, kAlwaysValid | 0x6, 4, 4, 32.0, 750, kRealtime},
        {"stopped in 3/4, rendering offline", 90.0, {12, 4, 960}, false, 96000, 0x10, 13.0, 1000, kAlwaysValid, 3, 4, 12.0, 1000, kOffline},
        {"a bar of 3.5 beats rounds up; no clock step", 60.0, {14, 4, 960}, true, 1234, 0x02, 2.0, 0, kAlwaysValid | 0x6, 4, 4, 0.0, 0, kOffline},
        {"position 0", 120.0, {16, 4, 960}, true, 0, 0x200, 0.0, 441, kAlwaysValid | 0x6, 4, 4, 0.0, 0, kRealtime},
    };
    auto plugin = Load(&Host, kProbe);
    plugin->SetActive(true);
    TBlock block(512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The setters all run before the block, so the context built in Process reflects the whole
        // case at once.
        plugin->SetTempo(c.tempo);
        plugin->SetTimeFormat(c.format);
        plugin->SetPlaying(c.playing);
        plugin->SetSongPosition(c.position, false, 1);
        plugin->SetProcessFlags(c.flags);
        // Cleared before each case so a field set by an earlier case cannot leak into this one.
        Host.Time = THostTimeInfo{};
        Host.Time.PpqPos = c.ppq;
        Host.Time.SamplesPerClock = c.clock;
        Host.Time.CycleStart = 8.0;
        Host.Time.CycleEnd = 24.0;
        block.Run(*plugin);
        const TProbeTrace t = block.Trace();
        EXPECT_EQ(t.ContextState, c.state);
        EXPECT_DOUBLE_EQ(t.SampleRate, 48000.0);
        EXPECT_DOUBLE_EQ(t.Tempo, c.tempo);
        // The sample position comes from SetSongPosition, while the musical position comes from
        // the host's time record.
        EXPECT_DOUBLE_EQ(t.ProjectTimeSamples, c.position);
        EXPECT_DOUBLE_EQ(t.ProjectTimeMusic, c.ppq);
        EXPECT_DOUBLE_EQ(t.BarPositionMusic, c.bar);
        EXPECT_DOUBLE_EQ(t.CycleStartMusic, 8.0);
        EXPECT_DOUBLE_EQ(t.CycleEndMusic, 24.0);
        EXPECT_EQ(t.TimeSigNumerator, c.numerator);
        EXPECT_EQ(t.TimeSigDenominator, c.denominator);
        // With a clock step of 1000 at position 48250, the next clock is 1000 - 250 = 750 samples
        // away. A step of 0 yields 0.
        EXPECT_EQ(t.SamplesToNextClock, c.toNextClock);
        EXPECT_EQ(t.ProcessMode, c.mode);
        EXPECT_EQ(t.SymbolicSampleSize, kSample32);
        EXPECT_EQ(t.NumSamples, 512);
        EXPECT_GE(t.SystemTime, 0);
    }
    plugin->SetActive(false);
}

TEST_F(Vst3Process, BusActivityAndLatenciesReachTheProcessor)
{
    auto plugin = Load(&Host, kProbe);
    plugin->SetActive(true);
    TBlock block(512);
    block.Run(*plugin);
    TProbeTrace t = block.Trace();
    // The probe exposes one input bus of two channels and output buses of two and one channels;
    // the trace channel is the second output.
    EXPECT_EQ(t.NumInputs, 1);
    EXPECT_EQ(t.NumOutputs, 2);
    EXPECT_EQ(t.InputChannels, 2);
    EXPECT_EQ(t.OutputChannels[0], 2);
    EXPECT_EQ(t.OutputChannels[1], 1);
    EXPECT_EQ(t.OutputBusesActive, 0x3u); // both activated while loading
    // A silence mask of 0 on active buses means the host's samples are not flagged silent.
    EXPECT_EQ(t.InputSilence, 0u);
    EXPECT_EQ(t.OutputSilence[1], 0u);
    EXPECT_EQ(t.PresentationIn, -1);

    // The first argument chooses input (true) or output (false), followed by the bus index and the
    // new state.
    plugin->SetBusActive(false, 1, false);
    plugin->SetBusActive(true, 0, false);
    plugin->SetBusActive(true, 7, false); // no such bus: nothing
    // Latencies set here show up in the next block's trace as the input and output presentation
    // values, replacing -1.
    plugin->SetLatencies(111, 222);
    block.Run(*plugin);
    t = block.Trace();
    EXPECT_EQ(t.OutputBusesActive, 0x1u);
    EXPECT_EQ(t.OutputSilence[0], 0u);
    // Deactivated buses are flagged silent on every channel: 0x1 for the one-channel output and
    // 0x3 for both input channels.
    EXPECT_EQ(t.OutputSilence[1], 0x1u);
    EXPECT_EQ(t.InputSilence, 0x3u);
    // Inactive buses still point at the host's buffers.
    EXPECT_EQ(t.ChannelPointersDistinct, 1);
    EXPECT_EQ(t.PresentationIn, 111);
    EXPECT_EQ(t.PresentationOut, 222);
    // The plugin's own record of bus state follows the call as well, not only what the processor
    // sees.
    EXPECT_FALSE(plugin->OutputBusStates[1].Active);

    // Reactivating the bus clears its silence flag on the next block.
    plugin->SetBusActive(false, 1, true);
    block.Run(*plugin);
    EXPECT_EQ(block.Trace().OutputBusesActive, 0x3u);
    EXPECT_EQ(block.Trace().OutputSilence[1], 0u);
    plugin->SetActive(false);
}

TEST_F(Vst3Process, OutputValuesReachTheControllerAndTheHostOncePerNewValue)
{
    auto plugin = Load(&Host, kProbe);
    plugin->SetActive(true);
    TBlock block(512);
    // The meter parameter's index on the host side is 3, and every later check on the host and
    // controller uses that index.
    const std::int32_t meter = plugin->ParamIndexOf(kProbeMeter);
    ASSERT_EQ(meter, 3);

    // Volume 1.0 through controller 7: from then on the processor reports
    // Meter = 0.5 in every block.
    plugin->MidiMessage(0, 0xB0 | 7 << 8 | 127 << 16, 0);
    for (int i = 0; i < 4; ++i)
        block.Run(*plugin);
    // Four blocks carrying the meter report neither the host nor the plugin's stored value. Output
    // values wait for Idle.
    EXPECT_EQ(Host.ChangesOf(meter), 0); // nothing before the idle pass
    EXPECT_FLOAT_EQ(plugin->GetParamValue(meter), 0.0f);
    plugin->Idle();
    ASSERT_EQ(Host.ChangesOf(meter), 1);
    EXPECT_FLOAT_EQ(Host.Changes.back().second, 0.5f);
    EXPECT_FLOAT_EQ(plugin->GetParamValue(meter), 0.5f);

    // The same value again, block after block and idle after idle: the host
    // is not told again; the controller keeps being given it, also by an
    // idle pass without a block in between.
    for (int i = 0; i < 3; ++i) {
        block.Run(*plugin);
        plugin->Idle();
    }
    // A stray value written to the controller is overwritten by the next idle pass with the
    // processor's last value, 0.5.
    plugin->Controller->setParamNormalized(kProbeMeter, 0.9);
    plugin->Idle();
    // Repeating the same value over three blocks and idle passes leaves the host with one report.
    EXPECT_FLOAT_EQ(plugin->GetParamValue(meter), 0.5f);
    EXPECT_EQ(Host.ChangesOf(meter), 1);

    // A new value is told once.
    plugin->MidiMessage(0, 0xB0 | 7 << 8 | 0 << 16, 0);
    // Two blocks and two idle passes with the new value 0.0 yield exactly one more host report.
    block.Run(*plugin);
    block.Run(*plugin);
    plugin->Idle();
    plugin->Idle();
    EXPECT_EQ(Host.ChangesOf(meter), 2);
    EXPECT_FLOAT_EQ(Host.Changes.back().second, 0.0f);
    EXPECT_FLOAT_EQ(plugin->GetParamValue(meter), 0.0f);

    // A value reported by one block only: the host and the controller end
    // with it, not with the block before's.
    plugin->MidiMessage(0, 0xB0 | 7 << 8 | 127 << 16, 0);
    // One block reports 0.5, followed by two idle passes with no block in between. The host still
    // gets that value once, and the controller ends with 0.5 rather than the previous 0.0.
    block.Run(*plugin);
    plugin->Idle();
    plugin->Idle();
    EXPECT_EQ(Host.ChangesOf(meter), 3);
    EXPECT_FLOAT_EQ(Host.Changes.back().second, 0.5f);
    EXPECT_FLOAT_EQ(plugin->GetParamValue(meter), 0.5f);
    plugin->SetActive(false);
}

TEST_F(Vst3Process, AValueSetOnTheMainThreadIsReadBackAtOnce)
{
    auto plugin = Load(&Host, kProbe);
    // The last argument true asks for the change to be told. With no block running on this thread,
    // the host hears of it during the call.
    plugin->SetParamValue(2, false, 0.3f, true);
    EXPECT_FLOAT_EQ(plugin->GetParamValue(2), 0.3f);
    ASSERT_EQ(Host.Changes.size(), 1u); // told at once: this is the main thread outside a block
    EXPECT_EQ(Host.Changes[0].first, 2);
}

TEST_F(Vst3Process, RestartsAndEditsFromInsideABlockOrAnotherThreadWaitForIdle)
{
    auto plugin = Load(&Host, kRestless);
    plugin->SetActive(true); // its own thread starts editing and asking for restarts
    TBlock block(512);
    // Sixty-four blocks give the module's own thread time to request restarts and edit parameters
    // while blocks run.
    for (int i = 0; i < 64; ++i) {
        block.Run(*plugin);
        // Frame 100 of the first channel must match its input every block, so no restart is
        // carried out in the middle of processing.
        ASSERT_FLOAT_EQ(block.Out[0][100], block.In[0][100]); // unity gain throughout
    }
    const TProbeTrace t = block.Trace();
    // The module's own count shows at least twelve restart requests, and none led to a read of
    // plugin state inside Process.
    EXPECT_GE(t.RestartsAsked, 12);
    EXPECT_EQ(t.ReadsInsideProcess, 0);
    // Nothing was re-read or reported on the plugin's threads or inside a block.
    EXPECT_EQ(Host.LatencyChanges, 0);
    EXPECT_EQ(Host.IoChanges, 0);
    EXPECT_EQ(Host.DisplayUpdates, 0);
    EXPECT_TRUE(Host.Changes.empty());

    // The first idle pass handles the queued requests: it reports latency, I/O and display
    // changes, reports the edited parameter, and re-reads the latency, buses and parameter count.
    plugin->Idle();
    EXPECT_GE(Host.LatencyChanges, 1);
    EXPECT_GE(Host.IoChanges, 1);
    EXPECT_GE(Host.DisplayUpdates, 1);
    EXPECT_GE(Host.ChangesOf(1), 1); // "Bend", edited inside process
    // Either latency the module alternates between may be current when Idle reads it.
    EXPECT_TRUE(plugin->Latency == 64 || plugin->Latency == 128) << plugin->Latency;
    EXPECT_EQ(plugin->NumOutputBuses, 2);
    EXPECT_EQ(plugin->NumParams, 4);
    // Deactivating the plugin stops the module's thread before the plugin is destroyed and
    // TearDown checks for leaks.
    plugin->SetActive(false); // the thread stops
}
