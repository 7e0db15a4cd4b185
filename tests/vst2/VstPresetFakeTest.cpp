// VST3 preset files for a VST2 plugin: the class identifier a VST2 plugin
// answers to, and TVSTPresetFakeComponent, through which the file's
// component state becomes the plugin's bank chunk. Against the plugin model
// of the state tests; natively and under Wine.

#include "VSTStateCore.h"
#include "VstPresetFile.h"
#include "VstStateModel.h"

#include "LargestAllocation.h"
#include "Vst3StateBytes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vst3;
using namespace vst3bytes;

namespace {

// Writes the bytes into a fresh memory stream and rewinds it, so the loader starts at the file's
// first byte; with empty input the write is skipped and the stream stays empty.
TMemoryStream StreamOf(const TBytes& bytes)
{
    TMemoryStream s;
    if (!bytes.empty())
        s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s.SetPosition(0);
    return s;
}

const std::string kDelayText = VstClassIdText(0x12345678, "Delay");

// InputSize is set to the file's full length before the load, in the same way the setState test
// below sets it to the bytes its stream holds.
bool Load(TVstStateModel& m, const TBytes& file, const TUID& id)
{
    TMemoryStream s = StreamOf(file);
    m.InputSize = static_cast<std::int64_t>(file.size());
    return LoadVst3PresetIntoVst2(s, m, id);
}

} // namespace

TEST(VstClassId, IsTheTextReadAsAVst3Identifier)
{
    // The number's hex digits follow a fixed prefix, then come the name's bytes, and zero padding
    // fills the text to 32 hex digits (14 + 10 + 8).
    EXPECT_EQ(kDelayText, "56535412345678" "64656c6179" "00000000");
    const TUID id = VstClassId(0x12345678, "Delay");
    // "56535412" "3456" "7864" "656c6179" "00000000": the first group and the
    // two 16-bit groups are numbers, little-endian in memory; the rest bytes.
    const std::uint8_t expected[16] = {0x12, 0x54, 0x53, 0x56, 0x56, 0x34, 0x64, 0x78,
                                       0x65, 0x6c, 0x61, 0x79, 0x00, 0x00, 0x00, 0x00};
    // The identifier's memory layout differs from the text only in the byte order of its first
    // three groups, as explained above.
    EXPECT_EQ(std::memcmp(id.Bytes, expected, 16), 0);
}

TEST(VstPresetFake, TheComponentStateBecomesTheBankChunk)
{
    // Nine bytes, so the model's call record below reads "SetChunk bank 9".
    const TBytes chunk = {'T', 'C', 'B', 'K', 1, 2, 3, 4, 5};
    TVstStateModel m;
    m.Chunks = true;
    // The Info and Cont sections sit around Comp to show that only the component state reaches the
    // plugin.
    EXPECT_TRUE(Load(m, PresetFile(kDelayText, {{"Info", TBytes(4, 'i')}, {"Comp", chunk}, {"Cont", {9, 9}}}),
                     VstClassId(0x12345678, "Delay")));
    EXPECT_EQ(m.BankChunk, chunk);
    EXPECT_EQ(m.Calls, std::vector<std::string>{"SetChunk bank 9"});
    EXPECT_EQ(m.Violations, 0);
    EXPECT_TRUE(m.Boxes.empty());
}

TEST(VstPresetFake, APresetForAnotherPluginOrOutsideItsFileGivesNothing)
{
    const TBytes chunk(12, 0x42);
    // Each case must be refused before the plugin is touched.
    const struct {
        const char* what;
        TBytes file;
    } cases[] = {
        {"another plugin's identifier", PresetFile(VstClassIdText(0x12345679, "Delay"), {{"Comp", chunk}})},
        {"another name", PresetFile(VstClassIdText(0x12345678, "Delays"), {{"Comp", chunk}})},
        {"a chunk past the end of the file", PresetFile(kDelayText, {{"Comp", chunk, kAsIs, 1 << 30}})},
        {"a negative offset", PresetFile(kDelayText, {{"Comp", chunk, -4}})},
        {"no component state", PresetFile(kDelayText, {{"Cont", chunk}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TVstStateModel m;
        m.Chunks = true;
        // A preloaded bank lets the test check that a refused file leaves the plugin's state as it
        // was.
        m.BankChunk = {7, 7, 7};
        // Resets the tracker so that each case measures only its own load.
        ResetLargestAllocation();
        EXPECT_FALSE(Load(m, c.file, VstClassId(0x12345678, "Delay")));
        EXPECT_TRUE(m.Calls.empty());
        EXPECT_EQ(m.BankChunk, (TBytes{7, 7, 7}));
        // With a claimed offset of 1 << 30, this bound shows that nothing near that size is
        // allocated before the chunk is checked against the file.
        EXPECT_LE(LargestAllocation(), c.file.size() + 4096);
    }
}

TEST(VstPresetFake, APluginThatFailsInEffSetChunkIsShownTheError)
{
    TVstStateModel m;
    m.Chunks = true;
    // Makes the model reject the chunk, so the loader's error path runs.
    m.FailSetChunk = true;
    EXPECT_FALSE(Load(m, PresetFile(kDelayText, {{"Comp", TBytes(5, 1)}}), VstClassId(0x12345678, "Delay")));
    ASSERT_EQ(m.Boxes.size(), 1u);
    // The message joins the send-error text with the model's plugin name.
    EXPECT_EQ(m.Boxes[0].Text, VstStateText(kVstStateSendErrorText, "Model"));
    EXPECT_EQ(m.Boxes[0].Flags, 0x30);
}

TEST(VstPresetFake, BehavesAsAComponentThatOnlyCarriesAChunk)
{
    TVstStateModel m;
    m.Chunks = true;
    m.BankChunk = {1, 2, 3, 4};
    const TUID id = VstClassId(7, "X");
    TVSTPresetFakeComponent fake(m, id);

    void* obj = nullptr;
    // A single object serves as both component and controller: asking for IEditController yields
    // the IComponent pointer itself.
    EXPECT_EQ(fake.queryInterface(IEditController::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IComponent*>(&fake));
    // Both calls return 1, so the fake does not count references, and a stack instance is fine.
    EXPECT_EQ(fake.addRef(), 1u);
    EXPECT_EQ(fake.release(), 1u);
    TUID cid{};
    EXPECT_EQ(fake.getControllerClassId(cid), kResultOk);
    // The controller class identifier is the one given at construction.
    EXPECT_TRUE(cid == id);
    EXPECT_EQ(fake.getBusCount(0, 0), 0);
    BusInfo bus{};
    EXPECT_EQ(fake.getBusInfo(0, 0, 0, bus), kNotImplemented);

    // getState: the bank chunk; none when the plugin gives none.
    auto out = TVST3BStream::Create();
    EXPECT_EQ(fake.getState(out.Get()), kResultOk);
    // getState writes exactly the bank chunk the plugin reports.
    EXPECT_EQ(TBytes(out->Data.Memory(), out->Data.Memory() + out->Data.GetSize()), m.BankChunk);
    // A plugin that gives no data pointer, or a size of 0, makes getState answer kResultFalse.
    m.NilChunkData = true;
    EXPECT_EQ(fake.getState(TVST3BStream::Create().Get()), kResultFalse);
    m.NilChunkData = false;
    m.ChunkSizeAnswer = 0;
    EXPECT_EQ(fake.getState(TVST3BStream::Create().Get()), kResultFalse);

    // setState takes the bytes from the stream's position to its end.
    auto in = TVST3BStream::Create();
    const TBytes bytes = {9, 8, 7, 6, 5};
    int32 written = 0;
    in->write(const_cast<std::uint8_t*>(bytes.data()), 5, &written);
    // Starting at position 2 of 5 bytes leaves {7, 6, 5}, so three bytes become the chunk.
    in->seek(2, kIBSeekSet, nullptr);
    m.InputSize = 5;
    EXPECT_EQ(fake.setState(in.Get()), kResultOk);
    EXPECT_EQ(m.BankChunk, (TBytes{7, 6, 5}));
    // A null stream is refused rather than read.
    EXPECT_EQ(fake.setState(nullptr), kInvalidArgument);
}
