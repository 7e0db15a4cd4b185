// VST3 states and .vstpreset files through the real bridge: a preset file
// written by hand loaded with kind 4, the state saved in one bridge, fetched
// by the host and loaded into a fresh bridge of the same plugin; a VST2
// plugin that takes a VST3 preset file; damaged states that change nothing.

#include "BridgeHost.h"
#include "BridgeLayouts.h"

#include "Vst3StateBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace vst3bytes;

namespace {

// Drives a launched bridge process through its shared-memory channel: a plugin fixture is loaded,
// state bytes of a given kind are pushed in, and the saved state is pulled back out. TSession owns
// one bridge for its lifetime. Construction launches the bridge and waits for the connection, and
// Load must come before any state command. Each LoadState is followed by a description refresh, so
// Param reads the plugin's current values. Message boxes the bridge asks the host to show are
// collected under a mutex and drained by TakeBoxes, which lets a test check whether a rejected
// state was reported.
const std::string kBuild = PELORIN_BUILD_DIR;
const std::wstring kBridge = std::wstring(kBuild.begin(), kBuild.end()) + L"/dist/64bit/pelorin.exe";
const std::string kFixtures = kBuild + "/fixtures/";

// A host with a running bridge that keeps the message boxes it is shown.
struct TSession {
    std::mutex Lock;
    std::vector<std::wstring> Boxes;
    std::unique_ptr<TBridgeHost> Host;

    TSession()
    {
        TBridgeHost::TOptions o;
        o.ReplyTimeoutMs = 20000;
        // Boxes is shared between this callback and TakeBoxes, so both take Lock. Returning 1
        // answers a message box; every other host command gets 0.
        o.OnHostCommand = [this](std::uint32_t code, std::int32_t&, std::int32_t&, std::int64_t&, std::int64_t&,
                                 std::wstring& text, std::int64_t&, void*) -> std::int32_t {
            if (code == kHostMessageBox) {
                std::lock_guard<std::mutex> guard(Lock);
                Boxes.push_back(text);
                return 1;
            }
            return 0;
        };
        Host = std::make_unique<TBridgeHost>(o);
        Host->Launch(kBridge);
        Host->WaitConnected(15000);
    }
    ~TSession()
    {
        Host->Close();
        Host->WaitClosed(5000);
    }

    TSharedMemoryIntf& Ch() { return Host->Channel(); }
    TDescriptionBlock& Desc() { return *static_cast<TDescriptionBlock*>(Ch().DescriptionBlock()); }

    bool Load(const std::string& module, std::int32_t kind)
    {
        auto* load = static_cast<TLoadBlock*>(Ch().LoadBlock());
        // Zeroing the block first leaves unused fields at zero. FileName is copied one byte short
        // of its size, so its last byte stays zero even for a path that does not fit.
        std::memset(load, 0, sizeof(TLoadBlock));
        load->Kind = kind;
        std::strncpy(load->Name, "fixture", sizeof(load->Name));
        std::strncpy(load->FileName, (kFixtures + module).c_str(), sizeof(load->FileName) - 1);
        load->Settings = {44100, 512, 120.0, 16, 4, 960};
        Host->PostCode(kCodeLoadPlugin, 0);
        // Succeeds only when the bridge answers kCodePluginLoaded with 1 within 20 seconds; a
        // time-out or any other answer counts as a failed load.
        return Host->WaitForCode(kCodePluginLoaded, 20000) == 1;
    }

    std::int64_t Send(std::uint32_t code, std::int32_t index, std::vector<std::uint8_t>& data, std::int64_t size,
                      bool copyBack)
    {
        std::int64_t result = -1, p1 = 0, p2 = 0;
        std::wstring text;
        // A failed send is a nonfatal expectation tagged with the command code in hex. The result
        // then stays at -1.
        EXPECT_TRUE(Ch().SendCommandFull(code, result, index, 0, p1, p2, text, size,
                                         static_cast<std::int64_t>(data.size()), data.empty() ? nullptr : data.data(),
                                         copyBack))
            << std::hex << code;
        return result;
    }

    TBytes SaveState(std::int32_t kind)
    {
        std::vector<std::uint8_t> none;
        // Saving takes two steps. The first command returns the state's size n, and no bytes come
        // back with it.
        const std::int64_t n = Send(kCmdSaveState, kind, none, 0, false);
        // The fetch buffer is the header plus n bytes, so a negative n from a failed send gives an
        // empty state. For example, n = 1013 makes a buffer of kFetchStateDataOffset + 1013 bytes,
        // and the returned TBytes holds the last 1013.
        std::vector<std::uint8_t> fetch(kFetchStateDataOffset + static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
        const auto wanted = static_cast<std::uint32_t>(n);
        // The first four bytes tell the bridge how many bytes are wanted. The command is sent with
        // copyBack, so the bridge's reply lands in fetch.
        std::memcpy(fetch.data(), &wanted, 4);
        Send(kCmdFetchState, 0, fetch, 8, true);
        return TBytes(fetch.begin() + kFetchStateDataOffset, fetch.end());
    }

    // Loads bytes of a kind, then has the description read again.
    void LoadState(std::int32_t kind, const TBytes& state)
    {
        std::vector<std::uint8_t> frame(kStateFrameHeader + state.size());
        const std::uint64_t n = state.size();
        // The frame is an 8-byte byte count with the state copied right after it at offset 8. An
        // empty state skips that copy and sends the count alone.
        std::memcpy(frame.data(), &n, 8);
        if (!state.empty())
            std::memcpy(frame.data() + 8, state.data(), state.size());
        Send(kCmdLoadState, kind, frame, static_cast<std::int64_t>(frame.size()), false);
        std::vector<std::uint8_t> none;
        Send(kCmdRefreshDescription, 1 | 4, none, 0, false);
    }

    float Param(int i) { return Desc().Params[i].Value; }

    std::vector<std::wstring> TakeBoxes()
    {
        std::lock_guard<std::mutex> guard(Lock);
        std::vector<std::wstring> out;
        out.swap(Boxes);
        return out;
    }
};

// The chunk IDs of a blob, checking that the chunks fill it exactly.
std::vector<std::int32_t> ChunkIds(const TBytes& blob)
{
    std::vector<std::int32_t> ids;
    // A blob opens with a 4-byte version, followed by chunks, each a 4-byte ID, an 8-byte size and
    // that many bytes. A chunk with an 8-byte payload moves at forward by 20. A truncated tail
    // leaves at short of blob.size(), which fails the check below.
    std::size_t at = 4;
    while (at + 12 <= blob.size()) {
        ids.push_back(Int32At(blob, at));
        at += 12 + static_cast<std::size_t>(Int64At(blob, at + 4));
    }
    EXPECT_EQ(at, blob.size());
    return ids;
}

struct TPluginCase {
    const char* what;
    std::string module;
    std::int32_t kind;
    TBytes preset;                              // written by hand for the plugin
    std::vector<std::pair<int, float>> before;  // parameters as loaded
    std::vector<std::pair<int, float>> after;   // parameters the preset sets
};

// Each case lists the fixture's default parameters (before) and the values its hand-written preset
// sets (after). The instrument's preset carries both a "Comp" and a "Cont" section.
const TPluginCase kPlugins[] = {
    {"single-component effect", "vst3/PelorinEcho.vst3", 7,
     PresetFile(kEffectClassText, {{"Comp", EchoState(0.25, 0.875)}}), {{0, 0.5f}, {1, 0.0f}}, {{0, 0.25f}, {1, 0.875f}}},
    {"instrument with a separate controller", "vst3/PelorinSynth.vst3/Contents/x86_64-win/PelorinSynth.vst3", 8,
     PresetFile(kSynthClassText, {{"Comp", SynthState(0.0625)}, {"Cont", SynthControllerState(0.375)}}),
     {{0, 0.25f}, {2, 0.8f}}, {{0, 0.0625f}, {2, 0.375f}}},
};

} // namespace

TEST(BridgeVst3State, APresetByKindFourThenTheStateInAFreshBridge)
{
    for (const TPluginCase& c : kPlugins) {
        SCOPED_TRACE(c.what);
        TBytes state;
        {
            TSession s;
            ASSERT_TRUE(s.Load(c.module, c.kind));
            for (const auto& [index, value] : c.before)
                EXPECT_FLOAT_EQ(s.Param(index), value) << index;
            s.LoadState(4, c.preset);
            for (const auto& [index, value] : c.after)
                EXPECT_FLOAT_EQ(s.Param(index), value) << "after the preset: " << index;
            state = s.SaveState(0);
            EXPECT_TRUE(s.TakeBoxes().empty());
        }
        ASSERT_GE(state.size(), 4u);
        EXPECT_EQ(Int32At(state, 0), 1);
        // The state saved after a kind-4 preset must be version 1, with chunks 1, 3 and 2 in that
        // order and filling the blob exactly.
        EXPECT_EQ(ChunkIds(state), (std::vector<std::int32_t>{1, 3, 2}));

        TSession s;
        ASSERT_TRUE(s.Load(c.module, c.kind));
        for (const auto& [index, value] : c.before)
            EXPECT_FLOAT_EQ(s.Param(index), value) << "a fresh bridge: " << index;
        s.LoadState(0, state);
        for (const auto& [index, value] : c.after)
            EXPECT_FLOAT_EQ(s.Param(index), value) << "restored: " << index;
        // Restoring and saving again must be byte-for-byte stable.
        EXPECT_EQ(s.SaveState(0), state) << "and saved again, the same state";
        EXPECT_TRUE(s.TakeBoxes().empty());
        EXPECT_TRUE(s.Host->Connected());
    }
}

TEST(BridgeVst3State, DamagedStatesAndForeignPresetsChangeNothing)
{
    const TPluginCase& synth = kPlugins[1];
    TSession s;
    ASSERT_TRUE(s.Load(synth.module, synth.kind));
    // The preset is loaded first, so good is a known baseline that every rejected load below must
    // leave untouched.
    s.LoadState(4, synth.preset);
    TBytes good = s.SaveState(0);
    ASSERT_EQ(ChunkIds(good), (std::vector<std::int32_t>{1, 3, 2}));

    TBytes cut = StateBlob(1, {{1, Options(0)}, {3, SynthState(0.75)}, {2, SynthControllerState(0.75)}});
    // Dropping the final byte cuts the blob inside its last chunk.
    cut.pop_back();
    const struct {
        const char* what;
        std::int32_t kind;
        TBytes bytes;
        bool box;
    } cases[] = {
        {"a state cut inside its last chunk", 0, cut, true},
        {"a chunk size of 2^62", 0, StateBlob(1, {{3, SynthState(0.75), std::int64_t{1} << 62}}), true},
        {"a state of another version", 0, StateBlob(7, {{3, SynthState(0.75)}}), false},
        {"the effect's preset", 4, kPlugins[0].preset, false},
        {"a preset whose controller state runs past the file", 4,
         PresetFile(kSynthClassText, {{"Comp", SynthState(0.75)}, {"Cont", SynthControllerState(0.75), kAsIs, 4096}}), false},
        {"a preset with a negative offset", 4, PresetFile(kSynthClassText, {{"Comp", SynthState(0.75), -1000}}), false},
    };
    // Cases marked box must yield exactly one error message naming the plugin. The others must be
    // refused silently, without a message box.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.LoadState(c.kind, c.bytes);
        for (const auto& [index, value] : synth.after)
            EXPECT_FLOAT_EQ(s.Param(index), value) << index;
        const std::vector<std::wstring> boxes = s.TakeBoxes();
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            // rfind at position 0 returning 0 is a prefix test, so text after the quoted plugin
            // name may vary.
            EXPECT_EQ(boxes[0].rfind(L"Error|There was an error setting the state of the VST3 plugin \"Pelorin Synth\".", 0),
                      0u)
                << std::string(boxes[0].begin(), boxes[0].end());
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_TRUE(s.Host->Connected());
    }
    // After all damaged loads, the saved state equals the baseline exactly.
    EXPECT_EQ(s.SaveState(0), good) << "the plugin's state is the one it had";
}

// The chunk plugin's bank chunk in a .vstpreset file, named by the identifier
// made of "VST", its unique ID 'PtCk' and "test chun" (the first nine
// letters of its name, lower-cased).
TEST(BridgeVst3State, AVst2ChunkPluginLoadsAVst3PresetMadeForIt)
{
    TBytes chunk;
    {
        TSession s;
        ASSERT_TRUE(s.Load("vst2_chunk.dll", kKindVst2));
        const TBytes state = s.SaveState(0);
        // The VST2 state is a 13-byte header followed by the plugin's 1000-byte chunk. Only the
        // chunk is kept, to be wrapped in a preset file.
        ASSERT_EQ(state.size(), 13u + 1000);
        chunk.assign(state.begin() + 13, state.end());
    }
    const float drive = 0.875f;
    std::memcpy(chunk.data() + 8 + 24, &drive, 4); // program 0's first value

    TSession s;
    ASSERT_TRUE(s.Load("vst2_chunk.dll", kKindVst2));
    // 0.1 is the plugin's value before any preset, so a change to 0.875 proves the preset was
    // taken.
    ASSERT_FLOAT_EQ(s.Param(0), 0.1f);
    // This identifier differs from the accepted one below only in its last hex digit.
    s.LoadState(4, PresetFile("5653545074436b74657374206368756f", {{"Comp", chunk}}));
    EXPECT_FLOAT_EQ(s.Param(0), 0.1f) << "one digit off: another plugin's preset";
    s.LoadState(4, PresetFile("5653545074436b74657374206368756e", {{"Comp", chunk}}));
    EXPECT_FLOAT_EQ(s.Param(0), 0.875f);
    EXPECT_TRUE(s.TakeBoxes().empty());
}
