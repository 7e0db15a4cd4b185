// TVSTPlugin's state blob and preset files with our test plugins: the sizes
// the host stores, what comes back, the identifier test of presets, a plugin
// that crashes while giving its chunk, and VST3 preset files.

#include "VSTPlugTestSupport.h"

#include "Fxb.h"
#include "StateFixture.h"
#include "VSTStateCore.h"
#include "Vst3StateBytes.h"

#include <cstring>
#include <functional>

namespace {

// Records the message boxes and the log lines, and answers boxes as told.
class TStateHost : public TRecordingHost {
public:
    // One message box as shown: its text and the flags it was opened with, which the tests compare
    // with 0x30 or with MB_YESNO | MB_ICONQUESTION.
    struct TBox {
        std::string Text;
        std::int32_t Flags;
    };
    // In the order shown, so a test can count the boxes per round and read the latest with back().
    std::vector<TBox> Boxes;
    std::vector<std::string> LogLines;
    // Returned for every box. IDOK answers nothing in particular, while the identifier test sets
    // IDNO or IDYES to choose whether a preset with an identifier of 0 loads.
    std::int32_t Answer = IDOK;

    // Records before answering, so a box is counted even when the answer makes the caller give up.
    std::int32_t MessageBox(const std::string& Text, std::int32_t Flags) override
    {
        Boxes.push_back({Text, Flags});
        return Answer;
    }
    // Keeps only the text; the two other arguments are dropped, so tests can match lines but not
    // their kind.
    void Log(const std::string& Text, std::uint8_t, std::int32_t) override { LogLines.push_back(Text); }
    // Prefix match: rfind with position 0 can only find prefix at the very start. "Finished
    // (RESTORE)" therefore matches a line that begins with it, but not one that merely contains
    // it. With no lines logged the answer is false.
    bool Logged(const std::string& prefix) const
    {
        for (const std::string& line : LogLines)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

// A state fixture plugin, its module loaded first so that its settings can
// be made before the plugin opens it.
struct TStatePlugin {
    // The module is loaded before the plugin, so the FixtureState export can be found and before
    // can set fields such as ProgramCount while nothing has opened the module yet. If the export
    // is missing, State stays null, before is skipped, and the plugin is still built. ADD_FAILURE
    // does not stop the test, so the test's later uses of State then run on a null pointer.
    explicit TStatePlugin(const std::string& fixture, const std::function<void(TStateFixture&)>& before = {})
        : Preloaded(FixturePath(fixture))
    {
        // GetProcAddress returns a function pointer of another type, so the cast goes through
        // void* to reach TStateFixtureProc.
        auto proc = reinterpret_cast<TStateFixtureProc>(
            reinterpret_cast<void*>(GetProcAddress(Preloaded.Module.Get(), "FixtureState")));
        State = proc != nullptr ? proc() : nullptr;
        if (State != nullptr && before)
            before(*State);
        // d lives only to the end of the constructor, and the plugin is handed its address.
        const TPluginDescription d = MakeDescription(Preloaded.Path);
        Plugin = std::make_unique<TVSTPlugin>(&Host, &d, kSettings, 0);
        if (!Plugin->IsValid || State == nullptr)
            ADD_FAILURE() << fixture << " did not load";
    }

    // Saves with the direction flag true. The bytes are copied from the stream's memory start to
    // its size, whatever position the save left it at.
    std::vector<std::uint8_t> SaveState()
    {
        TMemoryStream s;
        Plugin->SaveRestoreState(s, true, 0);
        return std::vector<std::uint8_t>(s.Memory(), s.Memory() + s.GetSize());
    }
    // Reads through Stream, so the restore starts at position 0 of exactly these bytes.
    void RestoreState(const std::vector<std::uint8_t>& bytes)
    {
        TMemoryStream s = Stream(bytes);
        Plugin->SaveRestoreState(s, false, 0);
    }
    // asProgram true writes a program file (FxCk or FPCh), false a bank file (FxBk or FBCh), as
    // the preset tests check.
    std::vector<std::uint8_t> SavePreset(bool asProgram)
    {
        TMemoryStream s;
        Plugin->SavePreset(s, asProgram);
        return std::vector<std::uint8_t>(s.Memory(), s.Memory() + s.GetSize());
    }
    void LoadPreset(const std::vector<std::uint8_t>& bytes)
    {
        TMemoryStream s = Stream(bytes);
        Plugin->LoadPreset(s);
    }
    // Rewinds after writing so readers start at byte 0. An empty vector gives an empty stream at
    // position 0 without calling WriteBuffer.
    static TMemoryStream Stream(const std::vector<std::uint8_t>& bytes)
    {
        TMemoryStream s;
        if (!bytes.empty())
            s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        s.SetPosition(0);
        return s;
    }
    float Param(std::int32_t i) { return Plugin->GetParamValue(i); }
    std::string ProgramName(std::int32_t i) { return Plugin->ReadProgramName(i, true); }

    // Members are built in this order and destroyed in reverse, so the plugin is freed before the
    // host it points to and before the preloaded module is released.
    TPreloaded Preloaded;
    TStateHost Host;
    std::unique_ptr<TVSTPlugin> Plugin;
    TStateFixture* State = nullptr;
};

// Reads four bytes in the machine's own order, which the layouts checked here take as
// little-endian. An offset with fewer than four bytes left answers 0 instead of failing; for a
// five-byte state, LittleAt(state, 5) is 0.
std::int32_t LittleAt(const std::vector<std::uint8_t>& b, std::size_t at)
{
    std::int32_t v = 0;
    if (at + 4 <= b.size())
        std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Big-endian, as in the preset file headers: bytes 00 00 00 3C give 60. at() throws
// std::out_of_range when fewer than four bytes remain.
std::int32_t BigAt(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(b.at(at)) << 24) | (b.at(at + 1) << 16) |
                                     (b.at(at + 2) << 8) | b.at(at + 3));
}

// True when any recorded display has What 0x07. Callers clear Displays first, so only entries made
// after that point count.
bool ShowedDisplayUpdate(const TStateHost& host)
{
    for (const auto& d : host.Displays)
        if (d.What == 0x07)
            return true;
    return false;
}

// Layout traced: version -9 at 0, flags at 4 (0x08 set for chunks), chunk size 1000 at 5, current
// program at 9, chunk from 13, whose first four bytes are "TCBK". That totals 4 + 1 + 4 + 4 +
// 1000.
TEST(VSTPlugState, AChunkPluginsStateIsItsChunkAndComesBack)
{
    TStatePlugin p("vst2_chunk.dll");
    p.Plugin->SetProgram(2, 0);
    const auto state = p.SaveState();
    ASSERT_EQ(state.size(), 4u + 1 + 4 + 4 + 1000);
    EXPECT_EQ(LittleAt(state, 0), -9);
    EXPECT_EQ(state[4] & 0x08, 0x08) << "chunks";
    EXPECT_EQ(LittleAt(state, 5), 1000);
    EXPECT_EQ(LittleAt(state, 9), 2) << "current program";
    EXPECT_EQ(std::string(state.begin() + 13, state.begin() + 17), "TCBK");

    // Changed, then restored.
    p.Plugin->SetParamValue(0, false, 0.99f, false);
    // Cleared, and the accepted count taken, just before the restore, so any update found and the
    // +1 can only come from it.
    p.Host.Displays.clear();
    const int accepted = p.State->ChunksAccepted;
    p.RestoreState(state);
    EXPECT_EQ(p.State->ChunksAccepted, accepted + 1);
    EXPECT_EQ(p.State->LastSetChunkIndex, 0);
    EXPECT_EQ(p.Plugin->GetCurrentProgram(), 2);
    EXPECT_FLOAT_EQ(p.Param(0), 0.5f);
    EXPECT_TRUE(p.Host.Boxes.empty());
    EXPECT_FALSE(p.Plugin->Creating);
    EXPECT_TRUE(ShowedDisplayUpdate(p.Host)) << "the update the plugin asked for in effSetChunk, carried out at the end";
}

TEST(VSTPlugState, TheParameterPartOfAPluginWithoutChunks)
{
    // ProgramCount is set before the plugin opens the module, so the plugin sees two programs.
    TStatePlugin p("vst2_programs.dll", [](TStateFixture& s) { s.ProgramCount = 2; });
    std::string lead = "Lead";
    p.Plugin->RenameProgram(1, lead, false);
    p.Plugin->SetProgram(1, 0);
    auto state = p.SaveState();
    // Without KeepEdits only the current program is stored: value count 3 at 13, its 12 bytes of
    // floats from 17, a name count of 1 at 29, and one 25-byte name at 33.
    ASSERT_EQ(state.size(), 4u + 1 + 4 + 4 + 4 + 12 + 4 + 25) << "KeepEdits off";
    EXPECT_EQ(state[4] & 0x01, 0);
    EXPECT_EQ(LittleAt(state, 9), 1);
    EXPECT_EQ(LittleAt(state, 13), 3);
    EXPECT_EQ(LittleAt(state, 29), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&state[33])), "Lead");

    p.Plugin->SetProperties(kPropPluginKeepsProgramEdits, true);
    state = p.SaveState();
    // With KeepEdits every program is stored: 6 values in 24 bytes from 17, a name count at 41,
    // then 25-byte names at 45 and 70.
    ASSERT_EQ(state.size(), 4u + 1 + 4 + 4 + 4 + 24 + 4 + 50) << "KeepEdits on";
    EXPECT_EQ(state[4] & 0x01, 1);
    EXPECT_EQ(LittleAt(state, 13), 6) << "ValueCount: 3 parameters x 2 programs";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&state[45])), "Program 1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&state[70])), "Lead");
    EXPECT_EQ(p.Plugin->GetCurrentProgram(), 1);

    // Both programs come back.
    p.Plugin->SetParamValue(2, false, 0.75f, false);
    p.Plugin->SetProgram(0, 0);
    p.Plugin->SetParamValue(0, false, 0.75f, false);
    p.RestoreState(state);
    EXPECT_EQ(p.Plugin->GetCurrentProgram(), 1);
    EXPECT_FLOAT_EQ(p.Param(2), 6.0f / 512);
    p.Plugin->SetProgram(0, 0);
    EXPECT_FLOAT_EQ(p.Param(0), 1.0f / 512);
    EXPECT_TRUE(p.Host.Boxes.empty());
}

TEST(VSTPlugState, HandMadeOlderStatesReachThePlugin)
{
    {
        SCOPED_TRACE("version 0: values of the current program");
        TStatePlugin p("vst2_programs.dll");
        // Version 0 has no version field or flags byte: the parameter count comes first, then one
        // float per parameter for the current program.
        std::vector<std::uint8_t> b(4 + 12, 0);
        const std::int32_t count = 3;
        const float values[3] = {0.125f, 0.25f, 0.375f};
        std::memcpy(b.data(), &count, 4);
        std::memcpy(b.data() + 4, values, 12);
        p.RestoreState(b);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(p.Param(i), values[i]);
        EXPECT_TRUE(p.Host.Boxes.empty());
    }
    {
        SCOPED_TRACE("version -6 without KeepEdits: a program chunk for program 3");
        TStatePlugin source("vst2_chunk.dll");
        source.Plugin->SetProgram(3, 0);
        void* data = nullptr;
        const auto size = static_cast<std::int32_t>(source.Plugin->Dispatch(effGetChunk, 1, 0, &data));
        ASSERT_EQ(size, 36);
        // Version -6 layout: the flags byte at 4 stays 0, so KeepEdits is off. The chunk size goes
        // at 5 and the target program at 9, then the 36-byte program chunk fetched with index 1.
        std::vector<std::uint8_t> b(4 + 1 + 4 + 4);
        const std::int32_t v = -6, program = 1;
        std::memcpy(b.data(), &v, 4);
        std::memcpy(b.data() + 5, &size, 4);
        std::memcpy(b.data() + 9, &program, 4);
        b.insert(b.end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
        source.Plugin->SetParamValue(0, false, 0.0f, false); // same module: program 3 changes
        source.RestoreState(b);
        EXPECT_EQ(source.State->LastSetChunkIndex, 1);
        EXPECT_EQ(source.Plugin->GetCurrentProgram(), 1);
        EXPECT_FLOAT_EQ(source.Param(0), 0.7f) << "program 3's chunk went into program 1";
    }
    {
        SCOPED_TRACE("the empty state selects program 0 and changes nothing else");
        TStatePlugin p("vst2_programs.dll");
        p.Plugin->SetProgram(5, 0);
        // These four bytes are the whole state; the test expects program 0 to be selected and the
        // property to read true afterwards.
        const std::int32_t empty = 123456;
        std::vector<std::uint8_t> b(4);
        std::memcpy(b.data(), &empty, 4);
        p.RestoreState(b);
        EXPECT_EQ(p.Plugin->GetCurrentProgram(), 0);
        EXPECT_FLOAT_EQ(p.Param(0), 1.0f / 512);
        EXPECT_TRUE(p.Plugin->GetProperties(kPropPluginKeepsProgramEdits));
    }
}

TEST(VSTPlugState, ATruncatedStateShowsTheReadErrorAndTheDeferredUpdateStillRuns)
{
    // UpdateOnProgramChange makes the fixture ask for a display update on program switches, which
    // the truncated restore triggers.
    TStatePlugin p("vst2_programs.dll", [](TStateFixture& s) { s.UpdateOnProgramChange = 1; });
    p.Plugin->SetProgram(1, 0);
    p.Host.Displays.clear();
    const int asked = p.State->DisplayUpdatesAsked;
    auto state = p.SaveState();
    // Cutting 30 bytes off the end removes part of the stored values, so the read fails partway
    // through.
    state.resize(state.size() - 30); // into the values
    p.RestoreState(state);
    ASSERT_EQ(p.Host.Boxes.size(), 1u);
    EXPECT_EQ(p.Host.Boxes[0].Text, VstStateText(kVstStateReadErrorText, "Test Programs"));
    EXPECT_EQ(p.Host.Boxes[0].Flags, 0x30);
    // The failed restore still switched to program 0, and the update that switch asked for must
    // still be carried out once the restore ends.
    EXPECT_GT(p.State->DisplayUpdatesAsked, asked) << "the switch to program 0 asked for an update";
    EXPECT_TRUE(ShowedDisplayUpdate(p.Host)) << "and it was carried out at the end";
    EXPECT_FALSE(p.Plugin->Creating);
    EXPECT_TRUE(p.Host.Logged("Finished (RESTORE)"));
}

TEST(VSTPlugState, APluginWhoseGetChunkCrashesGivesTheWarningAndGoesOn)
{
    TStatePlugin p("vst2_chunkfault.dll");
    // Two rounds show that each save warns again (one more box per round), and that the state
    // falls back to the 5 bytes of version and flags.
    for (int round = 0; round < 2; ++round) {
        const auto state = p.SaveState();
        EXPECT_EQ(state.size(), 5u) << "Version and Flags only";
        ASSERT_EQ(p.Host.Boxes.size(), static_cast<std::size_t>(round + 1));
        std::string expected = kCrashWarningFormat;
        // The expected text is built by putting the retrieve-error text in place of the first "%s"
        // of the warning format.
        expected.replace(expected.find("%s"), 2, VstStateText(kVstStateRetrieveErrorText, "Test Chunk"));
        EXPECT_EQ(p.Host.Boxes.back().Text, expected);
        EXPECT_EQ(p.Host.Boxes.back().Flags, 0x30);
    }
    EXPECT_TRUE(p.Host.Logged("EXCEPTION (effGetChunk): Access violation"));
    EXPECT_FALSE(p.Plugin->InStateTransfer);
    EXPECT_FLOAT_EQ(p.Param(1), 0.2f) << "the plugin still answers";
    const auto preset = p.SavePreset(false);
    EXPECT_TRUE(preset.empty()) << "no bank preset either, and no crash";
}

TEST(VSTPlugPreset, ProgramAndBankFilesOfAPluginWithoutChunks)
{
    TStatePlugin p("vst2_programs.dll", [](TStateFixture& s) { s.ProgramCount = 2; });
    // The plugin keeps its own edits: no backup puts a program back when it is left.
    p.Plugin->SetProperties(kPropPluginKeepsProgramEdits, true);
    const auto fxp = p.SavePreset(true);
    // Program file: a 56-byte header plus 3 floats makes 68 bytes. The size field at 4 counts what
    // follows its first 8 bytes, so it reads 60.
    ASSERT_EQ(fxp.size(), 56u + 12);
    EXPECT_EQ(BigAt(fxp, 4), 60);
    EXPECT_EQ(std::string(fxp.begin() + 8, fxp.begin() + 12), "FxCk");
    EXPECT_EQ(std::string(fxp.begin() + 16, fxp.begin() + 20), "PtPg");

    p.Plugin->SetParamValue(0, false, 0.9f, false);
    p.LoadPreset(fxp);
    EXPECT_FLOAT_EQ(p.Param(0), 1.0f / 512);
    EXPECT_EQ(p.ProgramName(0), "Program 1");

    const auto fxb = p.SavePreset(false);
    // Bank file: 156 header bytes plus 2 programs of 68 bytes make 292, and the size field reads
    // 292 - 8 = 284.
    ASSERT_EQ(fxb.size(), 284u + 8);
    EXPECT_EQ(BigAt(fxb, 4), 284);
    EXPECT_EQ(std::string(fxb.begin() + 8, fxb.begin() + 12), "FxBk");
    EXPECT_EQ(BigAt(fxb, 24), 2) << "numPrograms";

    p.Plugin->SetProgram(1, 0);
    p.Plugin->SetParamValue(1, false, 0.9f, false);
    p.Plugin->SetProgram(0, 0);
    p.LoadPreset(fxb);
    EXPECT_EQ(p.Plugin->GetCurrentProgram(), 0);
    p.Plugin->SetProgram(1, 0);
    EXPECT_FLOAT_EQ(p.Param(1), 5.0f / 512);
    EXPECT_TRUE(p.Host.Messages.empty());
}

TEST(VSTPlugPreset, ChunkFilesOfAChunkPlugin)
{
    TStatePlugin p("vst2_chunk.dll");
    const auto fxp = p.SavePreset(true);
    // Chunk program file: a 60-byte header plus the 36-byte program chunk. 96 - 8 gives the 88
    // written as 36 + 52.
    ASSERT_EQ(fxp.size(), 60u + 36);
    EXPECT_EQ(std::string(fxp.begin() + 8, fxp.begin() + 12), "FPCh");
    EXPECT_EQ(BigAt(fxp, 4), 36 + 52);
    const auto fxb = p.SavePreset(false);
    // Chunk bank file: a 160-byte header plus the 1000-byte bank chunk, with a size field of 1152.
    ASSERT_EQ(fxb.size(), 160u + 1000);
    EXPECT_EQ(std::string(fxb.begin() + 8, fxb.begin() + 12), "FBCh");
    EXPECT_EQ(BigAt(fxb, 4), 1000 + 152);

    p.LoadPreset(fxp);
    // The program file hands over a program chunk (index 1), the bank file a bank chunk (index 0).
    EXPECT_EQ(p.State->LastSetChunkIndex, 1);
    p.LoadPreset(fxb);
    EXPECT_EQ(p.State->LastSetChunkIndex, 0);
    EXPECT_EQ(p.State->ChunksAccepted, 2);
    EXPECT_EQ(p.State->ChunksRefused, 0);
}

TEST(VSTPlugPreset, TheIdentifierTest)
{
    struct TCase {
        const char* what;
        std::int32_t fxID;
        std::int32_t answer;
        bool loads;
        bool asked;
    };
    // Only a matching identifier loads silently. A foreign one is refused without a box but with a
    // message. An identifier of 0 asks yes or no, and the answer decides.
    const TCase cases[] = {
        {"its own identifier", FxCode("PtPg"), IDOK, true, false},
        {"another plugin's", FxCode("Othr"), IDOK, false, false},
        {"0, answered No", 0, IDNO, false, true},
        {"0, answered Yes", 0, IDYES, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TStatePlugin p("vst2_programs.dll");
        auto fxp = p.SavePreset(true);
        const auto id = static_cast<std::uint32_t>(c.fxID);
        for (int k = 0; k < 4; ++k)
            fxp[16 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(id >> (24 - 8 * k));
        p.Plugin->SetParamValue(0, false, 0.9f, false);
        p.Host.Answer = c.answer;
        p.LoadPreset(fxp);
        // 1/512 is what the saved file holds; 0.9 is the unsaved edit, which survives a refused
        // load.
        EXPECT_FLOAT_EQ(p.Param(0), c.loads ? 1.0f / 512 : 0.9f);
        if (c.asked) {
            ASSERT_EQ(p.Host.Boxes.size(), 1u);
            EXPECT_EQ(p.Host.Boxes[0].Text, "This preset has an invalid ID. Do you want to try to load it anyway?");
            EXPECT_EQ(p.Host.Boxes[0].Flags, MB_YESNO | MB_ICONQUESTION);
        } else {
            EXPECT_TRUE(p.Host.Boxes.empty());
        }
        EXPECT_EQ(p.Host.Messages, c.loads ? std::vector<std::string>{}
                                           : std::vector<std::string>{"^eThis preset is not for this plugin [0]"});
    }
}

// A VST3 preset file made for the chunk plugin: its component state is the
// bank chunk, and the file names the plugin by the identifier made of "VST",
// its unique ID and its name - or by its own, when it has one.
TEST(VSTPlugState, AVst3PresetFileBecomesTheBankChunk)
{
    const std::string madeId = VstClassIdText(FxCode("PtCk"), "Test Chunk");
    EXPECT_EQ(madeId, "565354" "5074436b" "74657374206368756e"); // "VST", 'PtCk', "test chun"

    // The bank chunk with program 0's Drive at 0.875.
    std::vector<std::uint8_t> chunk;
    {
        TStatePlugin source("vst2_chunk.dll");
        const auto state = source.SaveState();
        // The bank chunk is the saved state minus its 13-byte header of version, flags, size and
        // program.
        chunk.assign(state.begin() + 13, state.end());
    }
    ASSERT_EQ(chunk.size(), 1000u);
    const float drive = 0.875f;
    std::memcpy(chunk.data() + 8 + 24, &drive, 4);

    const struct {
        const char* what;
        bool ownId;
        std::string fileId;
        bool loads;
    } cases[] = {
        {"the made identifier", false, madeId, true},
        {"another plugin's identifier", false, VstClassIdText(FxCode("PtCk"), "Test Chux"), false},
        {"the plugin's own identifier", true, VstClassIdText(1, "own"), true},
        {"the made one when the plugin has its own", true, madeId, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda captures c by reference and runs before the plugin opens. Fuid is always
        // filled with the "own" identifier but is answered only when AnswerFuid is 1.
        TStatePlugin p("vst2_chunk.dll", [&](TStateFixture& s) {
            s.AnswerFuid = c.ownId ? 1 : 0;
            const Vst3::TUID own = VstClassId(1, "own");
            std::memcpy(s.Fuid, own.Bytes, 16);
        });
        const int accepted = p.State->ChunksAccepted;
        TMemoryStream file = TStatePlugin::Stream(vst3bytes::PresetFile(c.fileId, {{"Comp", chunk}}));
        p.Plugin->LoadVst3Preset(file);
        // Asked exactly once per load, whether or not the file then matches.
        EXPECT_EQ(p.State->FuidAsked, 1);
        EXPECT_EQ(p.State->ChunksAccepted, accepted + (c.loads ? 1 : 0));
        // 0.1 is Drive before any load; it stays when the file's identifier is refused.
        EXPECT_FLOAT_EQ(p.Param(0), c.loads ? 0.875f : 0.1f);
        if (c.loads) {
            EXPECT_EQ(p.State->LastSetChunkIndex, 0) << "the bank chunk";
        }
        EXPECT_TRUE(p.Host.Boxes.empty());
    }

    // A component state that runs past the end of its file never reaches the plugin.
    TStatePlugin p("vst2_chunk.dll");
    const int calls = p.State->SetChunkCalls;
    // The component entry claims 2000 bytes while only the 1000-byte chunk follows.
    TMemoryStream file = TStatePlugin::Stream(vst3bytes::PresetFile(madeId, {{"Comp", chunk, vst3bytes::kAsIs, 2000}}));
    p.Plugin->LoadVst3Preset(file);
    // An unchanged call count shows that the plugin never saw the data, not merely that it refused
    // it.
    EXPECT_EQ(p.State->SetChunkCalls, calls);
    EXPECT_FLOAT_EQ(p.Param(0), 0.1f);
}

} // namespace
