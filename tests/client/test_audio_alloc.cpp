// A warm audio block allocates nothing: the bridge's block handling, the VST2
// event list and the plugin's answer events, with the real VST2 plugin class
// and our instrument fixture; the VST3 change lists, event list and process
// data with the real VST3 plugin class and our probe module.

#include "AllocationCounter.h"
#include "AudioBridge.h"
#include "ProcessBlockBuilder.h"
#include "VST3Plug.h"
#include "VSTPlug.h"
#include "Vst3Probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Routes the plugin's MIDI into the bridge's outgoing queue, as the bridge's
// own host object does.
class TQueueingHost : public TBaseAudioPluginHost {
public:
    // Holds a reference to the audio object, which must outlive the host; each test declares audio
    // before host, so host is destroyed first.
    explicit TQueueingHost(TBridgeAudio& audio) : Audio(audio) {}
    void MidiOut(std::int32_t Msg, bool) override
    {
        TBridgeEvent e;
        // The whole event is zeroed, so only Value1 carries the message and Type stays 0.
        std::memset(&e, 0, sizeof(e));
        e.Value1 = Msg;
        Audio.QueueEvent(e);
    }
    TBridgeAudio& Audio;
};

} // namespace

// Counts heap allocations over 200 warm blocks of a VST2 instrument that answers notes with MIDI.
// The check passes only if the bridge, the event list and the queued answers allocate nothing once
// they have reached their sizes.
TEST(AudioPath, WarmBlocksAllocateNothing)
{
    TBridgeAudio audio;
    TQueueingHost host(audio);
    TPluginDescription d{};
    const std::string path = std::string(PELORIN_BUILD_DIR) + "/fixtures/vst2_synth.dll";
    std::strncpy(d.FileName, path.c_str(), sizeof(d.FileName) - 1);
    const TPluginSettings settings{44100, 512, 120.0, 16, 4, 24};
    TVSTPlugin plugin(&host, &d, settings, 0);
    ASSERT_TRUE(plugin.IsValid);
    plugin.UpdateInfo();
    plugin.SetActive(true);

    const int frames = 512;
    // The block is sized by the instrument's output channels summed over all its output buses.
    std::int32_t channels = 0;
    for (std::int32_t i = 0; i < plugin.NumOutputBuses; ++i)
        channels += plugin.OutputBuses[i].Channels;
    // No input channels, the instrument's outputs, 512 frames and room for 64 events.
    std::vector<std::uint8_t> block = BuildProcessBlock(0, channels, frames, 64);
    auto& head = *reinterpret_cast<TProcessBlock*>(block.data());

    // After Process, EventCount holds how many events the plugin answered with, so every block
    // writes its four events and its count again.
    auto run = [&](int blocks, int& returned) {
        for (int b = 0; b < blocks; ++b) {
            auto* events = reinterpret_cast<TBridgeEvent*>(block.data() + head.EventOffset);
            for (int i = 0; i < 4; ++i) {
                std::memset(&events[i], 0, sizeof(TBridgeEvent));
                events[i].Type = kEventMidi;
                events[i].DeltaFrames = i * 100;
                // Status, key and velocity are packed in the low three bytes. Block 0, event 0 is
                // 0x90 | 60 << 8 | 100 << 16 = 0x643C90, a note-on of key 60; odd i gives a
                // note-off. The key cycles from 60 to 71 with b.
                events[i].Value1 = (i % 2 == 0 ? 0x90 : 0x80) | ((60 + b % 12) << 8) | (100 << 16);
            }
            head.EventCount = 4;
            // The song position moves on by one block of frames per block.
            head.Header.SongPosition = b * frames;
            std::int64_t size = static_cast<std::int64_t>(block.size());
            ASSERT_TRUE(audio.Process(&plugin, 0, block.data(), size, size));
            returned += head.EventCount;
        }
    };
    int warmReturned = 0;
    run(8, warmReturned); // warm-up: pools and buffers reach their sizes
    ASSERT_GT(warmReturned, 0) << "the instrument answers with MIDI";

    int returned = 0;
    // Counting starts only after the warm-up, so any allocation during the 200 measured blocks
    // fails the test.
    const std::size_t before = AllocationCount();
    run(200, returned);
    const std::size_t allocations = AllocationCount() - before;
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(returned, 200 * 4) << "every note came back an octave higher";
    plugin.SetActive(false);
}

TEST(AudioPath, BlockSizeChangesOnTheAudioThreadAllocateNothing)
{
    TBridgeAudio audio;
    TQueueingHost host(audio);
    TPluginDescription d{};
    const std::string path = std::string(PELORIN_BUILD_DIR) + "/fixtures/vst2_gain.dll";
    std::strncpy(d.FileName, path.c_str(), sizeof(d.FileName) - 1);
    const TPluginSettings settings{44100, 512, 120.0, 16, 4, 24};
    TVSTPlugin plugin(&host, &d, settings, 0);
    ASSERT_TRUE(plugin.IsValid);
    plugin.UpdateInfo();
    plugin.SetActive(true);

    // Two inputs, two outputs, 512 frames and four event slots; no events are sent.
    std::vector<std::uint8_t> block = BuildProcessBlock(2, 2, 512, 4);
    auto& head = *reinterpret_cast<TProcessBlock*>(block.data());
    auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            // The host's block size alternates: every block cycles the plugin
            // through effSetBlockSize on the audio thread.
            head.Header.BlockSize = b % 2 == 0 ? 256 : 512;
            head.EventCount = 0;
            std::int64_t size = static_cast<std::int64_t>(block.size());
            ASSERT_TRUE(audio.Process(&plugin, 0, block.data(), size, size));
        }
    };
    // The four warm-up blocks already alternate between both sizes, so both have been seen before
    // counting starts.
    run(4);
    const std::size_t before = AllocationCount();
    run(50);
    EXPECT_EQ(AllocationCount() - before, 0u);
    // The last of the 50 blocks is b = 49, which is odd, so the plugin ends at 512.
    EXPECT_EQ(plugin.BlockSize, 512);
    plugin.SetActive(false);
}

TEST(AudioPath, WarmVst3BlocksWithChangesAndNotesAllocateNothing)
{
    TBridgeAudio audio;
    TBaseAudioPluginHost host;
    TPluginDescription d{};
    d.Kind = kKindVst3Effect;
    const std::string path = std::string(PELORIN_BUILD_DIR) + "/fixtures/vst3/PelorinProbe.vst3";
    std::strncpy(d.FileName, path.c_str(), sizeof(d.FileName) - 1);
    const TPluginSettings settings{44100, 512, 120.0, 16, 4, 960};
    TVST3Plugin plugin(&host, &d, settings);
    ASSERT_TRUE(plugin.IsValid);
    plugin.SetActive(true);

    const int frames = 512;
    // There are two inputs and three outputs; the probe writes its trace into the third output,
    // which is why trace skips 4 * frames floats after the head.
    std::vector<std::uint8_t> block = BuildProcessBlock(2, 3, frames, 8);
    auto& head = *reinterpret_cast<TProcessBlock*>(block.data());
    const float* trace =
        reinterpret_cast<const float*>(block.data() + sizeof(TProcessBlock)) + static_cast<std::size_t>(4 * frames);
    int points = 0, events = 0;
    auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            auto* e = reinterpret_cast<TBridgeEvent*>(block.data() + head.EventOffset);
            // All five events are cleared each block, so the parameter event e[3] sits at frame 0.
            std::memset(e, 0, 5 * sizeof(TBridgeEvent));
            // The pitch is 60.5 plus b mod 12; its float bits are copied into the first four bytes
            // of Value2.
            const float pitch = 60.5f + static_cast<float>(b % 12);
            e[0].Type = kEventNoteOn;
            e[0].DeltaFrames = 10;
            std::memcpy(e[0].Value2, &pitch, 4);
            e[0].Byte20 = 100;
            e[1].Type = kEventNoteOff;
            e[1].DeltaFrames = 300;
            std::memcpy(e[1].Value2, &pitch, 4);
            e[2].Type = kEventMidi;
            e[2].DeltaFrames = 50;
            // The controller value follows b: block 3 sends 0xB0 | 0x700 | 0x30000.
            e[2].Value1 = 0xB0 | 7 << 8 | (b % 128) << 16; // Volume through the mapping
            const float gain = 0.5f;
            e[3].Type = kEventParam;
            e[3].Value1 = 0;
            std::memcpy(e[3].Value2, &gain, 4);
            e[4].Type = kEventPitchBend;
            e[4].DeltaFrames = 70;
            // The bend value cycles from -200 to 199 cents.
            e[4].Value1 = (b % 400) - 200;
            head.EventCount = 5;
            head.Header.SongPosition = b * frames;
            std::int64_t size = static_cast<std::int64_t>(block.size());
            ASSERT_TRUE(audio.Process(&plugin, 0, block.data(), size, size));
            TProbeTrace t;
            ASSERT_TRUE(ReadProbeTrace(trace, frames, t));
            points += t.PointCount;
            events += t.EventCount;
        }
    };
    run(8); // warm-up: both change lists of each direction, the event list, the bus buffers
    // The counters are reset so that only the 200 measured blocks count.
    points = events = 0;
    const std::size_t before = AllocationCount();
    run(200);
    EXPECT_EQ(AllocationCount() - before, 0u);
    EXPECT_EQ(points, 200 * 3) << "gain, volume and bend reached the processor in every block";
    EXPECT_EQ(events, 200 * 2) << "both notes reached the processor in every block";
    plugin.SetActive(false);
}
