// The VST3 state blob, the snapshot and the preset folder names as bytes and
// texts, against a model of a plugin: what is written, what reaches the
// plugin, and that a damaged blob reaches it not at all. Natively (with
// sanitizers) and under Wine.

#include "VST3StateCore.h"

#include "../vst2/LargestAllocation.h"
#include "Vst3StateBytes.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vst3;
using namespace vst3bytes;

namespace {

// All bytes an IBStream gives from its position.
TBytes ReadAll(IBStream* s)
{
    TBytes out;
    std::uint8_t buffer[7]; // small on purpose: the stream is read in pieces
    int32 got = 0;
    // Stops at the first read that fails or gives zero bytes, so the end of the stream ends the
    // loop; a 20-byte stream comes in reads of 7, 7 and 6, then a read of 0.
    while (s->read(buffer, sizeof buffer, &got) == kResultOk && got > 0)
        out.insert(out.end(), buffer, buffer + got);
    return out;
}

tresult WriteAll(IBStream* s, const TBytes& bytes)
{
    int32 written = 0;
    // One write of the whole buffer; only the stream's result is passed back and the count written
    // is not checked. The const_cast is there because IBStream::write takes a non-const buffer.
    return s->write(const_cast<std::uint8_t*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
}

// A plugin as the state transfer sees it: what its getState calls write and
// answer, what its setState calls received, and every call in order.
class TPluginModel : public TVst3StateTarget {
public:
    // What HasController answers; false means no controller chunk is expected in a saved blob.
    bool Controller = true;
    // What IsSingleComponent answers; when true, the restore must not hand the component state to
    // the controller.
    bool Single = false;
    // Indexed by GetProperty and SetProperty, so an Index must lie in 0..15. Index 2 carries the
    // options bit and index 5 is set by taking a snapshot.
    bool Properties[16] = {};
    TBytes ComponentOut = SynthState(0.5);
    TBytes ControllerOut = SynthControllerState(0.75);
    // Returned after the bytes are already written, so a failing getState still fills the stream
    // and the saver has to drop that chunk by its result.
    tresult ComponentGetResult = kResultOk;
    tresult ControllerGetResult = kResultOk;
    int FaultIn = 0; // 1 component getState, 2 component setState, 4 controller getState, 8 controller setState

    std::vector<std::string> Calls;
    // The last bytes each setState received; each stays empty when its call never came.
    TBytes ComponentIn, ControllerIn, ComponentStateIn;
    std::vector<std::string> Boxes;
    std::vector<std::string> Log;

    std::string PluginName() override { return "Model"; }
    bool HasController() override { return Controller; }
    bool IsSingleComponent() override { return Single; }
    // No range check: Index must be below 16.
    bool GetProperty(int Index) override { return Properties[Index]; }
    void SetProperty(int Index, bool Value) override
    {
        Calls.push_back("SetProperty " + std::to_string(Index) + (Value ? " on" : " off"));
        Properties[Index] = Value;
    }
    tresult ComponentGetState(IBStream* S) override
    {
        Calls.push_back("component getState");
        Fault(1);
        WriteAll(S, ComponentOut);
        return ComponentGetResult;
    }
    tresult ComponentSetState(IBStream* S) override
    {
        Calls.push_back("component setState");
        Fault(2);
        ComponentIn = ReadAll(S);
        return kResultOk;
    }
    tresult ControllerGetState(IBStream* S) override
    {
        Calls.push_back("controller getState");
        Fault(4);
        WriteAll(S, ControllerOut);
        return ControllerGetResult;
    }
    tresult ControllerSetState(IBStream* S) override
    {
        Calls.push_back("controller setState");
        Fault(8);
        ControllerIn = ReadAll(S);
        return kResultOk;
    }
    tresult ControllerSetComponentState(IBStream* S) override
    {
        Calls.push_back("controller setComponentState");
        ComponentStateIn = ReadAll(S);
        return kResultOk;
    }
    void HostLog(const std::string& Text) override { Log.push_back(Text); }
    std::int32_t MessageBox(const std::string& Text, std::int32_t Flags) override
    {
        // Every box the code under test shows must carry flags 0x30; the text is kept and 1 is
        // answered.
        EXPECT_EQ(Flags, 0x30);
        Boxes.push_back(Text);
        return 1;
    }

    // The calls into the plugin's state (property changes left out).
    std::vector<std::string> StateCalls() const
    {
        std::vector<std::string> out;
        for (const std::string& c : Calls)
            if (c.rfind("SetProperty", 0) != 0)
                out.push_back(c);
        return out;
    }

private:
    void Fault(int bit)
    {
        // Throws before the stream is touched, so a call with its bit set reads or writes nothing
        // and the caller has to catch the exception.
        if ((FaultIn & bit) != 0)
            throw std::runtime_error("Access violation at address 0000000010001234");
    }
};

TBytes Save(TPluginModel& m)
{
    TMemoryStream s;
    // Writes into memory; all GetSize bytes from Memory() are then copied out.
    SaveVst3State(s, m);
    return TBytes(s.Memory(), s.Memory() + s.GetSize());
}

TVst3StateRead Restore(TPluginModel& m, const TBytes& blob)
{
    TMemoryStream s;
    // An empty blob writes nothing, so the stream stays empty and the reader finds no version in
    // it.
    if (!blob.empty())
        s.WriteBuffer(blob.data(), static_cast<std::int64_t>(blob.size()));
    // Reading has to begin at the version, not where the write left the position.
    s.SetPosition(0);
    return RestoreVst3State(s, m);
}

// The chunks of a blob written by SaveVst3State: (ID, data).
std::vector<std::pair<std::int32_t, TBytes>> Chunks(const TBytes& blob)
{
    std::vector<std::pair<std::int32_t, TBytes>> out;
    // The layout is a 4-byte version, then per chunk a 4-byte ID, an 8-byte size and the data. A
    // chunk of 5 bytes at 4 takes 17 bytes, so the next one starts at 21. The sizes are not
    // checked, so this is only for blobs that Save wrote.
    std::size_t at = 4;
    while (at + 12 <= blob.size()) {
        const std::int32_t id = Int32At(blob, at);
        const auto size = static_cast<std::size_t>(Int64At(blob, at + 4));
        out.emplace_back(id, TBytes(blob.begin() + static_cast<std::ptrdiff_t>(at + 12),
                                    blob.begin() + static_cast<std::ptrdiff_t>(at + 12 + size)));
        at += 12 + size;
    }
    // A blob whose chunks stop short of its end, or run past it, fails here.
    EXPECT_EQ(at, blob.size()) << "the chunks end where the blob ends";
    return out;
}

// The expected box texts; the plugin's name comes from PluginName.
const std::string kComponentBox =
    "Error|There was an error setting the state of the VST3 plugin \"Model\".\r\nThe component state wasn't restored.";
const std::string kControllerBox =
    "Error|There was an error setting the state of the VST3 plugin \"Model\".\r\nThe controller state wasn't restored.";
const std::string kGetStateBox =
    "Error|There was an error getting the state of the VST3 plugin \"Model\".\r\nThe state wasn't saved.";

} // namespace

// --- Saving ------------------------------------------------------------------------------

TEST(Vst3StateSave, WritesVersionOptionsAndTheChunksOfWhatAnsweredOk)
{
    // The IDs come in the order written: 1 holds the options, 3 the component and 2 the
    // controller.
    const struct {
        const char* what;
        bool controller;
        tresult componentResult, controllerResult;
        std::vector<std::int32_t> ids;
    } cases[] = {
        {"component and controller", true, kResultOk, kResultOk, {1, 3, 2}},
        {"no controller: version, chunk 1 and chunk 3 only", false, kResultOk, kResultOk, {1, 3}},
        {"the component fails getState", true, kResultFalse, kResultOk, {1, 2}},
        {"the controller fails getState", true, kResultOk, kNotImplemented, {1, 3}},
        {"both fail", true, kResultFalse, kResultFalse, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPluginModel m;
        m.Controller = c.controller;
        m.ComponentGetResult = c.componentResult;
        m.ControllerGetResult = c.controllerResult;
        const TBytes blob = Save(m);
        ASSERT_GE(blob.size(), 4u);
        EXPECT_EQ(Int32At(blob, 0), 1) << "version";
        const auto chunks = Chunks(blob);
        std::vector<std::int32_t> ids;
        for (const auto& [id, data] : chunks) {
            ids.push_back(id);
            // Chunk 1 holds the options byte, 0 here because property 2 is off; every other ID
            // holds what the model wrote for it.
            const TBytes expected = id == 1 ? Options(0) : id == 3 ? m.ComponentOut : m.ControllerOut;
            EXPECT_EQ(data, expected) << "chunk " << id;
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_TRUE(m.Boxes.empty());
    }
}

TEST(Vst3StateSave, TheOptionsCarryPropertyTwoAndTheWholeStreamIsTaken)
{
    TPluginModel m;
    m.Properties[2] = true;
    m.Controller = false;
    // 100000 bytes, so a saver that kept only its first read or buffer would lose the tail.
    m.ComponentOut = TBytes(100000, 0x5A); // more than any buffer on the way
    const auto chunks = Chunks(Save(m));
    ASSERT_EQ(chunks.size(), 2u);
    // Property 2 on gives options byte 1.
    EXPECT_EQ(chunks[0].second, Options(1));
    EXPECT_EQ(chunks[1].second, m.ComponentOut);
}

TEST(Vst3StateSave, AFaultInGetStateLeavesItsChunkOutAndIsShown)
{
    for (int fault : {1, 4}) {
        SCOPED_TRACE(fault);
        TPluginModel m;
        m.FaultIn = fault;
        const auto chunks = Chunks(Save(m));
        std::vector<std::int32_t> ids;
        for (const auto& chunk : chunks)
            ids.push_back(chunk.first);
        // A throw in component getState (bit 1) drops chunk 3 and a throw in controller getState
        // (bit 4) drops chunk 2; the rest is still saved.
        EXPECT_EQ(ids, (fault == 1 ? std::vector<std::int32_t>{1, 2} : std::vector<std::int32_t>{1, 3}));
        // Exactly one box, whichever of the two calls threw.
        EXPECT_EQ(m.Boxes, std::vector<std::string>{kGetStateBox});
    }
}

// --- Restoring ---------------------------------------------------------------------------

TEST(Vst3StateRestore, WellFormedBlobsReachThePlugin)
{
    // Three states that differ, so the test can tell which one reached the plugin.
    const TBytes comp = SynthState(0.125), ctrl = SynthControllerState(0.5), other = SynthState(0.875);
    const struct {
        const char* what;
        TBytes blob;
        bool single;
        std::vector<std::string> calls;
        TBytes component, controller;
    } cases[] = {
        {"all three chunks", StateBlob(1, {{1, Options(0)}, {3, comp}, {2, ctrl}}), false,
         {"component setState", "controller setComponentState", "controller setState"}, comp, ctrl},
        {"version 0 is read too", StateBlob(0, {{3, comp}}), false,
         {"component setState", "controller setComponentState"}, comp, {}},
        {"the last chunk of an ID wins", StateBlob(1, {{3, other}, {2, ctrl}, {3, comp}}), false,
         {"component setState", "controller setComponentState", "controller setState"}, comp, ctrl},
        {"unknown IDs are skipped", StateBlob(1, {{7, TBytes(9, 1)}, {3, comp}, {-4, {}}}), false,
         {"component setState", "controller setComponentState"}, comp, {}},
        {"a wrapped chunk is read in its place", StateBlob(1, {Wrapped({3, comp}), {2, ctrl}}), false,
         {"component setState", "controller setComponentState", "controller setState"}, comp, ctrl},
        {"a wrapper larger than its chunk: the next chunk starts after the wrapper",
         [&] {
             // Five bytes after the inner chunk but inside the wrapper: the reader has to go on
             // after the wrapper's whole size, or it would take the 0xEE bytes as the next header.
             TStateChunk w = Wrapped({3, comp});
             w.Data.insert(w.Data.end(), 5, 0xEE);
             return StateBlob(1, {w, {2, ctrl}});
         }(),
         false, {"component setState", "controller setComponentState", "controller setState"}, comp, ctrl},
        {"an empty component chunk is still handed over", StateBlob(1, {{3, {}}}), false,
         {"component setState", "controller setComponentState"}, {}, {}},
        {"one object for both: no component state to the controller", StateBlob(1, {{3, comp}, {2, ctrl}}), true,
         {"component setState", "controller setState"}, comp, ctrl},
        {"only the version: nothing", StateBlob(1, {}), false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPluginModel m;
        m.Single = c.single;
        // Every blob here has version 0 or 1 and chunks that fit, so each is read.
        EXPECT_EQ(Restore(m, c.blob), TVst3StateRead::Read);
        EXPECT_EQ(m.StateCalls(), c.calls);
        EXPECT_EQ(m.ComponentIn, c.component);
        // With one object the controller never gets the component state, and with no component
        // chunk there is nothing to compare, so ComponentStateIn is only checked outside those
        // cases.
        if (!c.single && !c.component.empty()) {
            EXPECT_EQ(m.ComponentStateIn, c.component);
        }
        EXPECT_EQ(m.ControllerIn, c.controller);
        EXPECT_TRUE(m.Boxes.empty());
    }
}

TEST(Vst3StateRestore, TheOptionsSetPropertyTwoOnlyWhenTheyArePresent)
{
    const struct {
        const char* what;
        TBytes blob;
        bool before;
        bool after;
    } cases[] = {
        {"bit 0 set", StateBlob(1, {{1, Options(1)}}), false, true},
        {"bit 0 clear", StateBlob(1, {{1, Options(0xFE)}}), true, false},
        {"a blob with only the version changes nothing", StateBlob(1, {}), true, true},
        {"16 option bytes are read as 16", StateBlob(1, {{1, Options(1, 16)}}), false, true},
        {"more than 64 bytes: 64 are read, the rest skipped", StateBlob(1, {{1, Options(1, 80)}, {3, SynthState(0.5)}}),
         false, true},
        {"an empty options chunk clears the flag", StateBlob(1, {{1, {}}}), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPluginModel m;
        m.Properties[2] = c.before;
        EXPECT_EQ(Restore(m, c.blob), TVst3StateRead::Read);
        EXPECT_EQ(m.Properties[2], c.after);
    }

    // The bytes themselves: a 16-byte chunk fills 16 and leaves 48 zero.
    TBytes blob = StateBlob(1, {{1, TBytes(16, 0xFF)}});
    TMemoryStream s;
    s.WriteBuffer(blob.data(), static_cast<std::int64_t>(blob.size()));
    s.SetPosition(0);
    // ReadVst3State fills the parts without touching a plugin, so the option bytes can be checked
    // directly.
    TVst3StateParts parts;
    ASSERT_EQ(ReadVst3State(s, parts), TVst3StateRead::Read);
    EXPECT_TRUE(parts.OptionsSeen);
    // Bytes past what the chunk held are zero: with a 16-byte chunk, indices 0..15 are 0xFF and
    // the rest 0.
    for (std::size_t i = 0; i < parts.Options.size(); ++i)
        EXPECT_EQ(parts.Options[i], i < 16 ? 0xFF : 0) << i;
}

TEST(Vst3StateRestore, OtherVersionsRestoreNothingAndSayNothing)
{
    // Only versions 0 and 1 are read; any other one is left alone without a box and without
    // touching property 2.
    for (std::int32_t version : {2, -1, -9, 123456}) {
        SCOPED_TRACE(version);
        TPluginModel m;
        m.Properties[2] = true;
        EXPECT_EQ(Restore(m, StateBlob(version, {{1, Options(0)}, {3, SynthState(0.5)}})), TVst3StateRead::OtherVersion);
        EXPECT_TRUE(m.Calls.empty());
        EXPECT_TRUE(m.Boxes.empty());
        EXPECT_TRUE(m.Properties[2]);
    }
    // A blob of fewer than 4 bytes has no version, and it counts as another version, not as
    // damage.
    for (const TBytes& shortBlob : {TBytes{}, TBytes{1, 0, 0}}) {
        TPluginModel m;
        EXPECT_EQ(Restore(m, shortBlob), TVst3StateRead::OtherVersion);
        EXPECT_TRUE(m.Calls.empty());
        EXPECT_TRUE(m.Boxes.empty());
    }
}

// A damaged blob hands the plugin nothing, not even the chunks before the
// damage: the plugin keeps the state it has, and the user hears of it.
TEST(Vst3StateRestore, ADamagedBlobRestoresNothingAtAll)
{
    const TBytes comp = SynthState(0.125);
    // Drops the last n bytes of a blob.
    auto cut = [](TBytes b, std::size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    const struct {
        const char* what;
        TBytes blob;
    } cases[] = {
        {"the last chunk runs past the end", cut(StateBlob(1, {{1, Options(1)}, {3, comp}, {2, SynthControllerState(0.5)}}), 1)},
        {"the first chunk runs past the end", cut(StateBlob(1, {{3, comp}}), 5)},
        {"a size of 2^62", StateBlob(1, {{1, Options(1)}, {3, comp, std::int64_t{1} << 62}})},
        {"the largest size", StateBlob(1, {{3, comp, std::numeric_limits<std::int64_t>::max()}})},
        {"a negative size", StateBlob(1, {{1, Options(1)}, {3, comp, -1}})},
        {"almost the smallest size", StateBlob(1, {{3, comp, std::numeric_limits<std::int64_t>::min() + 1}})},
        {"a header cut short", cut(StateBlob(1, {{1, Options(1)}, {3, {}}}), 3)},
        {"five stray bytes after the chunks", [&] {
             TBytes b = StateBlob(1, {{1, Options(1)}, {3, comp}});
             b.insert(b.end(), 5, 0);
             return b;
         }()},
        {"an unknown chunk runs past the end", cut(StateBlob(1, {{3, comp}, {9, TBytes(40, 1)}}), 1)},
        {"a wrapper too small for a header", StateBlob(1, {{1, Options(1)}, {0, TBytes(8, 0)}, {3, comp}})},
        {"a wrapped chunk larger than its wrapper", [&] {
             TStateChunk w = Wrapped({3, comp});
             w.Data.resize(w.Data.size() - 1);
             return StateBlob(1, {{1, Options(1)}, w, {3, comp}});
         }()},
        {"a wrapped chunk with a negative size", [&] {
             TStateChunk w = Wrapped({3, comp, -8});
             return StateBlob(1, {{1, Options(1)}, w});
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPluginModel m;
        // Resets the largest single allocation seen, so the check below covers only this restore.
        ResetLargestAllocation();
        EXPECT_EQ(Restore(m, c.blob), TVst3StateRead::Malformed);
        // A size of 2^62 or the largest int64 must be rejected against the bytes that are left,
        // not allocated. The allowance is the blob plus 4096.
        EXPECT_LE(LargestAllocation(), c.blob.size() + 4096) << "nothing allocated on the strength of a size";
        // gtest builds the message only when the check fails, so front() is only read when Calls
        // has an entry.
        EXPECT_TRUE(m.Calls.empty()) << "the plugin was handed something: " << m.Calls.front();
        // Several blobs carry Options(1), so this shows that even the options of a damaged blob
        // are not applied.
        EXPECT_FALSE(m.Properties[2]);
        // Damage is reported with the component's box, once.
        EXPECT_EQ(m.Boxes, std::vector<std::string>{kComponentBox});
    }
}

TEST(Vst3StateRestore, AFaultInOnePartIsShownAndTheNextPartGoesOn)
{
    const TBytes blob = StateBlob(1, {{3, SynthState(0.125)}, {2, SynthControllerState(0.5)}});
    {
        TPluginModel m;
        m.FaultIn = 2;
        Restore(m, blob);
        // After component setState throws, setComponentState is not called, but the controller's
        // own state still is.
        EXPECT_EQ(m.StateCalls(), (std::vector<std::string>{"component setState", "controller setState"}));
        EXPECT_EQ(m.ControllerIn, SynthControllerState(0.5));
        EXPECT_EQ(m.Boxes, std::vector<std::string>{kComponentBox});
    }
    {
        TPluginModel m;
        m.FaultIn = 8;
        Restore(m, blob);
        EXPECT_EQ(m.ComponentIn, SynthState(0.125));
        EXPECT_EQ(m.Boxes, std::vector<std::string>{kControllerBox});
    }
}

TEST(Vst3StateRestore, WhatIsSavedComesBackInAFreshPlugin)
{
    for (bool controller : {true, false}) {
        SCOPED_TRACE(controller);
        TPluginModel a;
        a.Controller = controller;
        a.Properties[2] = true;
        // The last byte differs, so a truncated or shifted copy would not compare equal.
        a.ComponentOut = TBytes(3000, 0x11);
        a.ComponentOut[2999] = 0x22;
        const TBytes blob = Save(a);
        TPluginModel b;
        b.Controller = controller;
        EXPECT_EQ(Restore(b, blob), TVst3StateRead::Read);
        EXPECT_TRUE(b.Properties[2]);
        EXPECT_EQ(b.ComponentIn, a.ComponentOut);
        // Without a controller, no chunk 2 is saved and nothing reaches controller setState.
        EXPECT_EQ(b.ControllerIn, controller ? a.ControllerOut : TBytes{});
    }
}

// --- Snapshot ----------------------------------------------------------------------------

TEST(Vst3Snapshot, TakesBothStatesAndGivesThemBack)
{
    TPluginModel m;
    TVst3Snapshot snap;
    TakeVst3Snapshot(m, snap);
    // A successful take turns property 5 on.
    EXPECT_TRUE(m.Properties[5]);
    ASSERT_TRUE(snap.Component && snap.Controller);
    m.Calls.clear();
    RestoreVst3Snapshot(m, snap);
    EXPECT_EQ(m.StateCalls(),
              (std::vector<std::string>{"component setState", "controller setComponentState", "controller setState"}));
    // The same bytes go to the component and, through setComponentState, to the controller.
    EXPECT_EQ(m.ComponentIn, m.ComponentOut);
    EXPECT_EQ(m.ComponentStateIn, m.ComponentOut);
    EXPECT_EQ(m.ControllerIn, m.ControllerOut);

    // Taken again, the same streams are used and emptied first.
    TVST3BStream* before = snap.Component.Get();
    TakeVst3Snapshot(m, snap);
    EXPECT_EQ(snap.Component.Get(), before);
    // The size equals one state, not two, so the reused stream was emptied before the second
    // getState.
    EXPECT_EQ(snap.Component->Data.GetSize(), static_cast<std::int64_t>(m.ComponentOut.size()));
}

TEST(Vst3Snapshot, PropertyFiveTellsWhetherTheLastCallWorked)
{
    const struct {
        const char* what;
        tresult component, controller;
        int fault;
        bool controllerKept, flag;
    } cases[] = {
        {"both work", kResultOk, kResultOk, 0, true, true},
        {"the component fails: no controller snapshot", kResultFalse, kResultOk, 0, false, false},
        {"the controller fails", kResultOk, kResultFalse, 0, true, false},
        {"the component faults", kResultOk, kResultOk, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPluginModel m;
        TVst3Snapshot snap;
        // A snapshot from an earlier take, so the test can see whether a failing take drops it or
        // keeps it.
        snap.Controller = TVST3BStream::Create(); // an earlier one
        m.ComponentGetResult = c.component;
        m.ControllerGetResult = c.controller;
        m.FaultIn = c.fault;
        // Starts opposite to the expected value, so the test sees that the take set it.
        m.Properties[5] = !c.flag;
        TakeVst3Snapshot(m, snap);
        EXPECT_EQ(m.Properties[5], c.flag);
        // A component that fails or throws leaves no controller snapshot, even the earlier one is
        // dropped; a failing controller keeps it.
        EXPECT_EQ(static_cast<bool>(snap.Controller), c.controllerKept);
        // Only a throw shows a box; a result that is not ok does not.
        EXPECT_EQ(m.Boxes.size(), c.fault != 0 ? 1u : 0u);
    }
}

TEST(Vst3Snapshot, AnEmptySnapshotGivesTheControllerNothing)
{
    TPluginModel m;
    m.ComponentOut.clear();
    m.ControllerOut.clear();
    TVst3Snapshot snap;
    TakeVst3Snapshot(m, snap);
    m.Calls.clear();
    RestoreVst3Snapshot(m, snap);
    // With empty streams only the component is given its state; neither the controller's
    // setComponentState nor its setState is called.
    EXPECT_EQ(m.StateCalls(), std::vector<std::string>{"component setState"});

    TVst3Snapshot none;
    m.Calls.clear();
    // A snapshot never taken hands the plugin nothing.
    RestoreVst3Snapshot(m, none);
    EXPECT_TRUE(m.Calls.empty());
}

// --- Preset folders ------------------------------------------------------------------------

TEST(Vst3PresetFolders, NamesAreMadeFitForAFolder)
{
    EXPECT_EQ(Vst3PresetFolderName("a\"b*c/d:e<f>g?h\\i|j"), "a_b_c_d_e_f_g_h_i_j");
    // Control characters, tabs, high bytes and a trailing dot are kept as they are.
    EXPECT_EQ(Vst3PresetFolderName("Caf\xE9 \x01Tab\tx."), "Caf\xE9 \x01Tab\tx.") << "other characters stay";
    // The suffix is "VST3 Presets\", then the vendor and the plugin name, each made fit for a
    // folder and each followed by a backslash.
    EXPECT_EQ(Vst3PresetFolderSuffix("Pelorin/Test Works", "Pelorin Keys: Grand"),
              "VST3 Presets\\Pelorin_Test Works\\Pelorin Keys_ Grand\\");
}

TEST(Vst3PresetFolders, DisplayNamesAndTheFilesTheyNameGoBothWays)
{
    const struct {
        std::int32_t folder;
        const char* relative;
        const char* display;
    } cases[] = {
        {0, "Keys\\Piano", "VST - User\\Keys\\Piano"},
        {1, "Bass", "VST - User factory\\Bass"},
        {2, "A\\B\\C", "VST - Shared\\A\\B\\C"},
    };
    // Folder 0 takes the prefix "VST - User\", 1 "VST - User factory\" and 2 "VST - Shared\". The
    // relative path strips that prefix again and adds ".vstpreset".
    for (const auto& c : cases) {
        EXPECT_EQ(Vst3PresetDisplayName(c.folder, c.relative), c.display);
        EXPECT_EQ(Vst3PresetRelativePath(c.folder, c.display), std::string(c.relative) + ".vstpreset");
    }
    // A name without the folder's prefix is taken as it is.
    EXPECT_EQ(Vst3PresetRelativePath(0, "VST - Shared\\X"), "VST - Shared\\X.vstpreset");
}
