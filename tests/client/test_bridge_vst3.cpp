// VST3 modules through the real bridge process: a host of our own starts
// pelorin.exe, asks for our VST3 test modules by kind 7 and 8 and reads the
// description block and the shell list that come back, then processes
// blocks through them and reads what the probe module's processor was handed
// from its trace output.

#include "BridgeHost.h"
#include "BridgeLayouts.h"
#include "ProcessBlockBuilder.h"
#include "Vst3Probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const std::string kBuild = PELORIN_BUILD_DIR;
const std::wstring kBridge = std::wstring(kBuild.begin(), kBuild.end()) + L"/dist/64bit/pelorin.exe";
const std::string kFixtures = kBuild + "/fixtures/vst3/";

// The identifiers of the test modules' classes, as 16 stored bytes.
constexpr std::uint8_t kEffectCid[16] = {0x4F, 0x4C, 0x45, 0x50, 0x49, 0x52, 0x31, 0x4E,
                                         0x45, 0x43, 0x48, 0x30, 0x00, 0x00, 0x00, 0x01};
constexpr std::uint8_t kSynthCid[16] = {0x4F, 0x4C, 0x45, 0x50, 0x49, 0x52, 0x32, 0x4E,
                                        0x53, 0x59, 0x4E, 0x30, 0x00, 0x00, 0x00, 0x02};

// Reads a fixed-size char field that may have no terminator: it stops at the first zero, or takes
// all size bytes. A 32-byte field holding "Gain" followed by zeros gives "Gain".
std::string Text(const char* field, std::size_t size)
{
    const void* z = std::memchr(field, 0, size);
    return std::string(field, z ? static_cast<std::size_t>(static_cast<const char*>(z) - field) : size);
}

// Runs one bridge process per test: the constructor launches it and waits for the connection, and
// the destructor closes it and waits for it to end. Replies may take up to 20 s before they time
// out.
class TVst3Session {
public:
    TVst3Session()
    {
        TBridgeHost::TOptions o;
        o.ReplyTimeoutMs = 20000;
        host = std::make_unique<TBridgeHost>(o);
        host->Launch(kBridge);
        // The result is ignored here; a bridge that did not connect shows up as a failed first
        // Load.
        host->WaitConnected(15000);
    }
    ~TVst3Session()
    {
        host->Close();
        host->WaitClosed(5000);
    }

    // Both accessors view the channel's shared blocks in place, and each load rewrites them; the
    // references stay valid only while host lives.
    TLoadBlock& LoadBlock() { return *static_cast<TLoadBlock*>(host->Channel().LoadBlock()); }
    TDescriptionBlock& Desc() { return *static_cast<TDescriptionBlock*>(host->Channel().DescriptionBlock()); }

    // The load answer's LPARAM.
    std::uint32_t Load(const std::string& module, std::int32_t kind, const std::uint8_t* cid = nullptr)
    {
        TLoadBlock& load = LoadBlock();
        // The whole block is zeroed, so class IDs and names from an earlier load cannot carry
        // over. The file name copy stops one byte short, and that last byte keeps the zero.
        std::memset(&load, 0, sizeof load);
        load.Kind = kind;
        std::strncpy(load.Name, "fixture", sizeof load.Name);
        std::strncpy(load.FileName, (kFixtures + module).c_str(), sizeof load.FileName - 1);
        if (cid != nullptr)
            std::memcpy(load.ClassID, cid, 16);
        load.Settings = {44100, 512, 120.0, 16, 4, 960};
        // The request is posted, and then up to 20 s is spent waiting for kCodePluginLoaded.
        host->PostCode(kCodeLoadPlugin, 0);
        return host->WaitForCode(kCodePluginLoaded, 20000);
    }

    std::unique_ptr<TBridgeHost> host;
};

} // namespace

TEST(BridgeVst3, TheEffectLoadsByKind7AndIsDescribed)
{
    TVst3Session s;
    ASSERT_EQ(s.Load("PelorinEcho.vst3", 7), 1u);
    const TDescriptionBlock& d = s.Desc();
    EXPECT_EQ(Text(d.Name, sizeof d.Name), "Pelorin Echo");
    EXPECT_EQ(std::memcmp(d.ClassID, kEffectCid, 16), 0);
    EXPECT_EQ(Text(d.Vendor, sizeof d.Vendor), "Pelorin Test Works");
    EXPECT_EQ(Text(d.VendorURL, sizeof d.VendorURL), "https://example.invalid/pelorin");
    EXPECT_EQ(Text(d.VendorEmail, sizeof d.VendorEmail), "tests@example.invalid");
    EXPECT_EQ(Text(d.Category, sizeof d.Category), "Fx|Delay");
    EXPECT_EQ(Text(d.Version, sizeof d.Version), "VST 3.7.9");
    EXPECT_EQ(d.PluginFlags, 0x200 | 0x100 | 0x2000 | 0x23981E);
    EXPECT_EQ(d.Latency, 64);
    EXPECT_EQ(d.IsSynth, 0);
    EXPECT_EQ(d.IsShell, 0);
    EXPECT_EQ(d.AcceptsMidi, 1);
    ASSERT_EQ(d.ParamCount, 2);
    EXPECT_EQ(Text(d.Params[0].Name, 32), "Gain");
    EXPECT_EQ(Text(d.Params[0].Label, 32), "dB");
    EXPECT_EQ(Text(d.Params[0].Display, 32), "0.50 #100");
    EXPECT_FLOAT_EQ(d.Params[0].Value, 0.5f);
    EXPECT_EQ(Text(d.Params[1].Name, 32), "Mix");
    ASSERT_EQ(d.InputBusCount, 1);
    ASSERT_EQ(d.OutputBusCount, 1);
    EXPECT_EQ(Text(d.InputBuses[0].Name, 64), "Input");
    EXPECT_EQ(d.InputBuses[0].Channels, 2);
    EXPECT_EQ(Text(d.OutputBuses[0].Name, 64), "Output");
    EXPECT_EQ(d.EventInputBusCount, 0);
    EXPECT_EQ(d.EventOutputBusCount, 0);
}

TEST(BridgeVst3, TheInstrumentFromItsBundleLoadsByKind8WithEventBusesAndPrograms)
{
    TVst3Session s;
    ASSERT_EQ(s.Load("PelorinSynth.vst3/Contents/x86_64-win/PelorinSynth.vst3", 8), 1u);
    const TDescriptionBlock& d = s.Desc();
    EXPECT_EQ(Text(d.Name, sizeof d.Name), "Pelorin Synth");
    EXPECT_EQ(std::memcmp(d.ClassID, kSynthCid, 16), 0);
    EXPECT_EQ(d.IsSynth, 1);
    EXPECT_EQ(Text(d.Category, sizeof d.Category), "Instrument|Synth");
    EXPECT_EQ(d.PluginFlags, 0x200 | 0x100 | 0x40 | 0x2000 | 0x4000 | 0x23981E);
    ASSERT_EQ(d.ParamCount, 3);
    EXPECT_EQ(Text(d.Params[0].Name, 32), "Cutoff");
    EXPECT_FLOAT_EQ(d.Params[0].Value, 0.25f); // the controller received the component's state
    EXPECT_EQ(Text(d.Params[0].Display, 32), "5000 Hz");
    EXPECT_EQ(d.InputBusCount, 0);
    ASSERT_EQ(d.OutputBusCount, 2);
    EXPECT_EQ(Text(d.OutputBuses[1].Name, 64), "Aux Out");
    EXPECT_EQ(d.OutputBuses[1].DefaultActive, false);
    ASSERT_EQ(d.EventInputBusCount, 1);
    ASSERT_EQ(d.EventOutputBusCount, 1);
    EXPECT_EQ(Text(d.EventInputBuses[0].Name, 64), "MIDI In");
    EXPECT_EQ(d.EventInputBuses[0].Channels, 16);
    EXPECT_EQ(Text(d.EventOutputBuses[0].Name, 64), "MIDI Out");
    EXPECT_EQ(d.EventOutputBuses[0].Channels, 1);
    ASSERT_EQ(d.ProgramCount, 3);
    EXPECT_EQ(Text(d.ProgramNames[0], 64), "Init");
    EXPECT_EQ(Text(d.ProgramNames[2], 64), "Lead");
}

TEST(BridgeVst3, TwoThousandParametersAreAllDescribed)
{
    TVst3Session s;
    ASSERT_EQ(s.Load("PelorinMany.vst3", 7), 1u);
    const TDescriptionBlock& d = s.Desc();
    EXPECT_EQ(Text(d.Name, sizeof d.Name), "Pelorin Many");
    ASSERT_EQ(d.ParamCount, 2000);
    EXPECT_EQ(Text(d.Params[2].Name, 32), "Param 0002");
    EXPECT_EQ(Text(d.Params[1999].Name, 32), "Param 1999");
    EXPECT_EQ(Text(d.Params[1999].Display, 32), "0.00 #2099");
}

// Loaded without a class ID, the two-class module is reported as a shell, and its classes come
// back in the load block. Loaded again with kSynthCid and kind 8, only that class is described.
TEST(BridgeVst3, AShellListsItsClassesAndLoadsOneByItsIdentifier)
{
    TVst3Session s;
    ASSERT_EQ(s.Load("PelorinDuo.vst3", 7), 1u);
    EXPECT_EQ(s.Desc().IsShell, 1);
    const TLoadBlock& load = s.LoadBlock();
    ASSERT_EQ(load.ShellCount, 2);
    EXPECT_EQ(Text(load.Shell[0].Name, sizeof load.Shell[0].Name), "Pelorin Echo");
    EXPECT_EQ(load.Shell[0].Kind, 7);
    EXPECT_EQ(std::memcmp(load.Shell[0].ClassID, kEffectCid, 16), 0);
    EXPECT_EQ(Text(load.Shell[1].Name, sizeof load.Shell[1].Name), "Pelorin Synth");
    EXPECT_EQ(load.Shell[1].Kind, 8);
    EXPECT_EQ(std::memcmp(load.Shell[1].ClassID, kSynthCid, 16), 0);

    ASSERT_EQ(s.Load("PelorinDuo.vst3", 8, kSynthCid), 1u);
    EXPECT_EQ(s.Desc().IsShell, 0);
    EXPECT_EQ(Text(s.Desc().Name, sizeof s.Desc().Name), "Pelorin Synth");
    EXPECT_EQ(s.Desc().EventInputBusCount, 1);
}

// Every refused load must answer 0 and leave the description cleared, not holding the previous
// plugin's data.
TEST(BridgeVst3, ModulesThatDoNotLoadAnswerZeroAndTheBridgeLives)
{
    TVst3Session s;
    struct Case {
        const char* module;
        std::int32_t kind;
    };
    const Case cases[] = {
        {"PelorinFault.vst3", 7},   // faults inside initialize
        {"PelorinRefuse.vst3", 7},  // InitDll refuses
        {"PelorinNoProc.vst3", 7},  // no audio processor
        {"PelorinEcho.vst3", 4},    // a VST3 module asked for as VST2
        {"PelorinMissing.vst3", 8}, // no such file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(s.Load(c.module, c.kind), 0u);
        EXPECT_EQ(s.Desc().Name[0], '\0');
        EXPECT_EQ(s.Desc().ParamCount, 0);
    }
    // Still serving: the effect loads after all of them.
    ASSERT_EQ(s.Load("PelorinEcho.vst3", 7), 1u);
    EXPECT_EQ(Text(s.Desc().Name, sizeof s.Desc().Name), "Pelorin Echo");
}

// ---------------------------------------------------------------------------
// Processing

namespace {

// Commands carry float values as their 32-bit pattern; memcpy reinterprets the bits without an
// aliasing cast.
float AsFloat(std::int32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::int32_t Bits(float f)
{
    std::int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// A host that processes blocks and records what the bridge reports.
class TVst3Host {
public:
    TVst3Host()
    {
        TBridgeHost::TOptions o;
        o.ReplyTimeoutMs = 20000;
        // A parameter change records its index together with the float decoded from value's bits.
        // A display change counts once for each flag it carries, so one notice can add to both
        // counters.
        o.OnHostCommand = [this](std::uint32_t code, std::int32_t& index, std::int32_t& value, std::int64_t&,
                                 std::int64_t&, std::wstring&, std::int64_t&, void*) -> std::int32_t {
            const std::lock_guard<std::mutex> hold(Mutex);
            if (code == kHostParamChanged)
                Changes.push_back({index, AsFloat(value)});
            if (code == kHostDisplayChanged && (index & kDisplayLatency) != 0)
                ++LatencyNotices;
            if (code == kHostDisplayChanged && (index & kDisplayIO) != 0)
                ++IoNotices;
            return 0;
        };
        host = std::make_unique<TBridgeHost>(o);
        host->Launch(kBridge);
        host->WaitConnected(15000);
    }
    ~TVst3Host()
    {
        host->Close();
        host->WaitClosed(5000);
    }

    TSharedMemoryIntf& Ch() { return host->Channel(); }
    TDescriptionBlock& Desc() { return *static_cast<TDescriptionBlock*>(Ch().DescriptionBlock()); }

    // Always loads as kind 7, with no name and no class ID.
    std::uint32_t Load(const std::string& module)
    {
        auto& load = *static_cast<TLoadBlock*>(Ch().LoadBlock());
        std::memset(&load, 0, sizeof load);
        load.Kind = 7;
        std::strncpy(load.FileName, (kFixtures + module).c_str(), sizeof load.FileName - 1);
        load.Settings = {44100, 512, 120.0, 16, 4, 960};
        host->PostCode(kCodeLoadPlugin, 0);
        return host->WaitForCode(kCodePluginLoaded, 20000);
    }

    // Switches the plugin on with the transport header of block.
    void SwitchOn(std::vector<std::uint8_t>& block)
    {
        std::int64_t result = 0;
        ASSERT_TRUE(Ch().SendCommandData(kCmdSetActive, result, sizeof(TTransportHeader), sizeof(TTransportHeader),
                                         block.data(), false, 1));
    }

    bool Process(std::vector<std::uint8_t>& block)
    {
        const auto& h = *reinterpret_cast<const TProcessBlock*>(block.data());
        // Only the head and the used events are sent, while the whole block is offered for the
        // reply. With 4 events, sent = EventOffset + 4 * sizeof(TBridgeEvent).
        const std::int64_t sent = h.EventOffset + static_cast<std::int64_t>(h.EventCount) * sizeof(TBridgeEvent);
        std::int64_t result = 0, p1 = 0, p2 = 0;
        std::wstring text;
        return Ch().SendCommandFull(kCmdProcess, result, 0, 0, p1, p2, text, sent,
                                    static_cast<std::int64_t>(block.size()), block.data(), true);
    }

    // kCmdSetParamValue: the value read back; param2 as the bridge answered.
    float SetParam(std::int32_t index, float value, std::int64_t flags, std::int64_t& param2)
    {
        std::int64_t result = 0;
        // param2 is seeded with 12345 so that a test can see the bridge overwrote it; the low 32
        // bits of result are the value read back, as float bits.
        param2 = 12345;
        std::wstring text;
        EXPECT_TRUE(Ch().SendCommandFull(kCmdSetParamValue, result, index, Bits(value), flags, param2, text, 0, 0,
                                         nullptr, false));
        return AsFloat(static_cast<std::int32_t>(result));
    }

    // Counts the recorded changes of one index; when last is given, the value of the most recent
    // one is written there.
    int ChangesOf(std::int32_t index, float* last = nullptr)
    {
        const std::lock_guard<std::mutex> hold(Mutex);
        int n = 0;
        for (const auto& c : Changes)
            if (c.first == index) {
                ++n;
                if (last != nullptr)
                    *last = c.second;
            }
        return n;
    }
    int Latencies()
    {
        const std::lock_guard<std::mutex> hold(Mutex);
        return LatencyNotices;
    }
    int Ios()
    {
        const std::lock_guard<std::mutex> hold(Mutex);
        return IoNotices;
    }

    std::unique_ptr<TBridgeHost> host;

private:
    std::mutex Mutex;
    std::vector<std::pair<std::int32_t, float>> Changes;
    int LatencyNotices = 0, IoNotices = 0;
};

float* Audio(std::vector<std::uint8_t>& block)
{
    // Audio starts right after the fixed head. Channels follow one after another, frames floats
    // each, inputs first: the tests find the outputs at in + 2 * frames.
    return reinterpret_cast<float*>(block.data() + sizeof(TProcessBlock));
}

TBridgeEvent* Events(std::vector<std::uint8_t>& block)
{
    return reinterpret_cast<TBridgeEvent*>(block.data() + reinterpret_cast<TProcessBlock*>(block.data())->EventOffset);
}

// Two input channels that differ.
void FillInput(std::vector<std::uint8_t>& block, int frames, int seed)
{
    float* in = Audio(block);
    for (int n = 0; n < frames; ++n) {
        // The seed shifts the phase so that successive blocks differ; channel 1 starts at offset
        // frames.
        in[n] = 0.5f * std::sin(0.05f * static_cast<float>(n + seed));
        in[frames + n] = 0.25f * std::cos(0.11f * static_cast<float>(n + seed));
    }
}

} // namespace

TEST(BridgeVst3, AudioIsProcessedPerChannelAndABusLayoutBlockIsLeftUnprocessed)
{
    TVst3Host h;
    ASSERT_EQ(h.Load("PelorinEcho.vst3"), 1u);
    const int frames = 256;
    auto block = BuildProcessBlock(2, 2, frames, 4);
    h.SwitchOn(block);
    FillInput(block, frames, 0);
    ASSERT_TRUE(h.Process(block));
    float* in = Audio(block);
    // The outputs follow the two input channels.
    float* out = in + 2 * frames;
    for (int n = 0; n < 2 * frames; ++n)
        ASSERT_FLOAT_EQ(out[n], in[n]) << n; // Gain 0.5: unity, each channel its own

    // A value from the host: the controller reads it back at once, the
    // processor has it in the next block.
    std::int64_t index = 0;
    // The fourth argument receives the bridge's param2, which this test does not check.
    EXPECT_FLOAT_EQ(h.SetParam(0, 0.25f, 0, index), 0.25f);
    EXPECT_FLOAT_EQ(h.Desc().Params[0].Value, 0.25f);
    FillInput(block, frames, 7);
    ASSERT_TRUE(h.Process(block));
    // Gain 0.25 against the unity value of 0.5 halves the signal.
    for (int n = 0; n < 2 * frames; ++n)
        ASSERT_NEAR(out[n], in[n] * 0.5f, 1e-7f) << n;

    // In the bus layout a VST3 plugin is not called: the outputs stay clear.
    reinterpret_cast<TProcessBlock*>(block.data())->BlockFlags = kBlockBusLayout;
    // The outputs are pre-filled with 9.0, so zeros afterwards show that the bridge cleared them
    // itself.
    std::fill(out, out + 2 * frames, 9.0f);
    ASSERT_TRUE(h.Process(block));
    for (int n = 0; n < 2 * frames; ++n)
        ASSERT_EQ(out[n], 0.0f) << n;
}

TEST(BridgeVst3, TheProcessorReceivesValuesNotesMidiAndTheTransport)
{
    TVst3Host h;
    ASSERT_EQ(h.Load("PelorinProbe.vst3"), 1u);
    ASSERT_EQ(h.Desc().ParamCount, 4);
    ASSERT_EQ(h.Desc().OutputBusCount, 2);
    ASSERT_EQ(h.Desc().EventInputBusCount, 1);

    const int frames = 512;
    auto block = BuildProcessBlock(2, 3, frames, 16);
    auto& head = *reinterpret_cast<TProcessBlock*>(block.data());
    head.Header.SampleRate = 44100;
    head.Header.Tempo = 100.0;
    // The probe must report numerator 3 from these 12 steps per bar at 4 steps per beat, and
    // denominator 4.
    head.Header.TimeFormat = {12, 4, 960};
    head.Header.SongPosition = 48250;
    head.Header.InputLatency = 111;
    head.Header.OutputLatency = 222;
    // Only bit 0 is set, so output bus 0 is on and bus 1 is off; the probe still reports bus 1 as
    // silent.
    head.Header.OutputBusActive[0] = 0x1; // the trace bus is switched off
    head.TimeInfo.PpqPos = 8.0;
    head.TimeInfo.SamplesPerClock = 1000;
    head.TimeInfo.CycleStart = 4.0;
    head.TimeInfo.CycleEnd = 12.0;
    h.SwitchOn(block);
    FillInput(block, frames, 0);

    TBridgeEvent* e = Events(block);
    std::memset(e, 0, 9 * sizeof(TBridgeEvent));
    const float gain = 0.25f, note = 60.25f;
    e[0].Type = kEventParam; // Gain, index 0, at its place in the block
    e[0].DeltaFrames = 24;
    e[0].Value1 = 0;
    std::memcpy(e[0].Value2, &gain, 4);
    e[1].Type = kEventMidi; // controller 7 of channel 0: Volume
    e[1].DeltaFrames = 40;
    e[1].Value1 = 0xB0 | 7 << 8 | 127 << 16;
    e[2].Type = kEventBendRange;
    e[2].Value1 = 12;
    e[3].Type = kEventPitchBend; // half an octave down of a 12-semitone range: Bend 0.25
    e[3].DeltaFrames = 60;
    e[3].Value1 = -600;
    e[3].Value2[0] = 3;
    e[4].Type = kEventNoteOn;
    e[4].DeltaFrames = 17;
    e[4].Value1 = 9;
    std::memcpy(e[4].Value2, &note, 4);
    e[4].Byte20 = 64;
    e[4].Byte21 = 2;
    e[4].Length = 100;
    e[4].Flags = 1;
    const float later = 0.75f;
    e[5].Type = kEventParam; // Gain again, later in the block
    e[5].DeltaFrames = 200;
    e[5].Value1 = 0;
    std::memcpy(e[5].Value2, &later, 4);
    // Type 9 is set before e[6]; the order of these assignments does not matter, since each event
    // has its own slot.
    e[8].Type = 9; // unknown: skipped
    e[6].Type = kEventNoteOff;
    e[6].DeltaFrames = 300;
    e[6].Value1 = 9;
    std::memcpy(e[6].Value2, &note, 4);
    e[6].Byte20 = 32;
    e[6].Byte21 = 2;
    e[7].Type = kEventMidi; // a pitch-bend message: Bend 0.5
    e[7].DeltaFrames = 80;
    e[7].Value1 = 0xE0 | 0 << 8 | 0x40 << 16;
    head.EventCount = 9;
    ASSERT_TRUE(h.Process(block));

    float* in = Audio(block);
    TProbeTrace t;
    ASSERT_TRUE(ReadProbeTrace(in + 4 * frames, frames, t));
    ASSERT_EQ(t.PointCount, 5);
    // The expected points are sorted by ID, then by offset. The bend of -600 cents maps to 0.5 +
    // (-600 / 2400) = 0.25 on a ±12-semitone range. The pitch-bend message 0x40 << 16 with LSB 0
    // is the centre, 0.5. Controller 7 at 127 gives Volume 1.0.
    const TProbePoint points[] = {{100, 24, 0.25}, {100, 200, 0.75}, {101, 60, 0.25}, {101, 80, 0.5}, {102, 40, 1.0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t.Points[i].Id, points[i].Id) << i;
        EXPECT_EQ(t.Points[i].Offset, points[i].Offset) << i;
        EXPECT_DOUBLE_EQ(t.Points[i].Value, points[i].Value) << i;
    }
    ASSERT_EQ(t.EventCount, 2);
    // This is quarter notes per frame: tempo / 60 per second, divided by the sample rate. At 100
    // bpm and 44100 Hz that is 1/26460, so the note-on at frame 17 lies at about 8.000642.
    const double ppqPerFrame = 100.0 / (60.0 * 44100.0);
    EXPECT_EQ(t.Events[0].Type, 0);
    EXPECT_EQ(t.Events[0].Offset, 17);
    EXPECT_EQ(t.Events[0].Pitch, 60);
    // Pitch 60.25 splits into key 60 and a tuning of 25 cents; velocity 64 becomes 64/128 = 0.5,
    // and the note-off's 32 becomes 0.25.
    EXPECT_FLOAT_EQ(t.Events[0].Tuning, 25.0f);
    EXPECT_FLOAT_EQ(t.Events[0].Velocity, 0.5f);
    EXPECT_EQ(t.Events[0].Channel, 2);
    EXPECT_EQ(t.Events[0].NoteId, 9);
    EXPECT_EQ(t.Events[0].Length, 100);
    EXPECT_EQ(t.Events[0].Flags, 1);
    EXPECT_NEAR(t.Events[0].Ppq, 8.0 + 17 * ppqPerFrame, 1e-9);
    EXPECT_EQ(t.Events[1].Type, 1);
    EXPECT_EQ(t.Events[1].Offset, 300);
    EXPECT_EQ(t.Events[1].Pitch, 60);
    EXPECT_FLOAT_EQ(t.Events[1].Velocity, 0.25f);
    EXPECT_EQ(t.Events[1].NoteId, 9);
    EXPECT_EQ(t.Events[1].Flags, 0);
    EXPECT_NEAR(t.Events[1].Ppq, 8.0 + 300 * ppqPerFrame, 1e-9);

    EXPECT_EQ(t.ContextState, 0x2BF00u | 0x6u);
    EXPECT_DOUBLE_EQ(t.SampleRate, 44100.0);
    EXPECT_DOUBLE_EQ(t.Tempo, 100.0);
    EXPECT_DOUBLE_EQ(t.ProjectTimeSamples, 48250.0);
    EXPECT_DOUBLE_EQ(t.ProjectTimeMusic, 8.0);
    EXPECT_DOUBLE_EQ(t.CycleStartMusic, 4.0);
    EXPECT_DOUBLE_EQ(t.CycleEndMusic, 12.0);
    EXPECT_EQ(t.TimeSigNumerator, 3);
    EXPECT_EQ(t.TimeSigDenominator, 4);
    EXPECT_EQ(t.SamplesToNextClock, 750);
    EXPECT_EQ(t.ProcessMode, 0);
    EXPECT_EQ(t.NumSamples, frames);
    EXPECT_EQ(t.OutputBusesActive, 0x1u);
    EXPECT_EQ(t.OutputSilence[1], 0x1u);
    EXPECT_EQ(t.PresentationIn, 111);
    EXPECT_EQ(t.PresentationOut, 222);
    float* out = in + 2 * frames;
    for (int n = 0; n < 2 * frames; ++n) {
        // Gain 0.5 until frame 24, 0.25 until frame 200, then 0.75: out = in x 2 x Gain.
        const int frame = n % frames;
        const float factor = frame < 24 ? 1.0f : frame < 200 ? 0.5f : 1.5f;
        ASSERT_NEAR(out[n], in[n] * factor, 1e-7f) << n;
    }

    // The processor now reports Meter 0.5 in every block. The host hears of
    // it once, after the controller has it; blocks and idle passes that
    // bring the same value again tell it nothing more.
    head.EventCount = 0;
    const std::int32_t meter = 3;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Empty blocks are processed every 2 ms, for up to 20 s, until the first Meter change reaches
    // the host.
    while (h.ChangesOf(meter) == 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(h.Process(block));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    float told = -1;
    ASSERT_EQ(h.ChangesOf(meter, &told), 1);
    EXPECT_FLOAT_EQ(told, 0.5f);
    EXPECT_FLOAT_EQ(h.Desc().Params[meter].Value, 0.5f);
    EXPECT_EQ(Text(h.Desc().Params[meter].Display, 32), "0.500");
    const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(500); // ten idle passes
    while (std::chrono::steady_clock::now() < quiet) {
        ASSERT_TRUE(h.Process(block));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(h.ChangesOf(meter), 1);
    // Volume came through the MIDI mapping; the controller has it too.
    std::int64_t result = 0;
    // The refresh reads the description again, so Params[2], Volume, shows the 1.0 that controller
    // 7 at 127 set.
    ASSERT_TRUE(h.Ch().SendCommandData(kCmdRefreshDescription, result, 0, 0, nullptr, false, 1));
    EXPECT_FLOAT_EQ(h.Desc().Params[2].Value, 1.0f);
}

TEST(BridgeVst3, ParametersAreSetByTheirIdForTheCommandLineHost)
{
    TVst3Host h;
    ASSERT_EQ(h.Load("PelorinProbe.vst3"), 1u);
    std::int64_t index = 0;
    // With kSetParamById, index is taken as the parameter ID; param2 comes back as the matching
    // index, here 2 for ID 102.
    EXPECT_FLOAT_EQ(h.SetParam(102, 0.75f, kSetParamById, index), 0.75f);
    EXPECT_EQ(index, 2);
    EXPECT_FLOAT_EQ(h.Desc().Params[2].Value, 0.75f);
    h.SetParam(7, 0.5f, kSetParamById, index); // no such ID: nothing is set
    EXPECT_EQ(index, -1);
    // Gain at index 0 keeps its initial 0.5, so the unknown ID changed nothing.
    EXPECT_FLOAT_EQ(h.Desc().Params[0].Value, 0.5f);
}

TEST(BridgeVst3, APluginThatRestartsAndEditsFromItsAudioAndOwnThreadsIsReReadOnlyOnTheMainThread)
{
    TVst3Host h;
    ASSERT_EQ(h.Load("PelorinRestless.vst3"), 1u);
    const int frames = 256;
    auto block = BuildProcessBlock(2, 3, frames, 4);
    h.SwitchOn(block); // its own thread starts editing and asking for restarts
    float* in = Audio(block);
    float* out = in + 2 * frames;
    int blocks = 0;
    TProbeTrace t{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           (blocks < 300 || h.Latencies() < 2 || h.Ios() < 1 || h.ChangesOf(1) < 1)) {
        FillInput(block, frames, blocks);
        ASSERT_TRUE(h.Process(block)) << "block " << blocks;
        ++blocks;
        for (int n = 0; n < 2 * frames; ++n)
            ASSERT_EQ(out[n], in[n]) << "block " << blocks << " sample " << n;
        // The trace sits in the third output, after the two audio outputs.
        ASSERT_TRUE(ReadProbeTrace(out + 2 * frames, frames, t));
        // The probe's block count must match ours, so no block was skipped or repeated.
        ASSERT_EQ(t.Blocks, blocks);
        ASSERT_EQ(t.ReadsOnProcessThread, 0) << "block " << blocks;
    }
    EXPECT_GE(h.Latencies(), 2);
    EXPECT_GE(h.Ios(), 1);
    EXPECT_GE(h.ChangesOf(1), 1); // Bend, edited from inside process and from its thread
    EXPECT_GE(t.RestartsAsked, 40);
    // Either value is accepted, because the plugin's own thread changes the latency and the test
    // can stop between two changes.
    EXPECT_TRUE(h.Desc().Latency == 64 || h.Desc().Latency == 128) << h.Desc().Latency;
    EXPECT_EQ(h.Desc().OutputBusCount, 2);

    std::int64_t result = 0;
    ASSERT_TRUE(h.Ch().SendCommandData(kCmdSetActive, result, 0, 0, nullptr, false, 0)); // its thread stops
    // The plugin is switched off before the refresh (flags 1 | 2), so its thread no longer edits
    // while the description is read.
    ASSERT_TRUE(h.Ch().SendCommandData(kCmdRefreshDescription, result, 0, 0, nullptr, false, 1 | 2));
    EXPECT_EQ(Text(h.Desc().Params[1].Name, 32), "Bend");
}
