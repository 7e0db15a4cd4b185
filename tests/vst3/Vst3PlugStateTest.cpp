// TVST3Plugin's state blob, .vstpreset files, program list and snapshot with
// our VST3 test modules under Wine: the effect (one object for everything)
// and the instrument and the keys (a component and a separate controller
// with a state of its own). The preset folders are pointed at a tree of the
// test's own.

#include "VST3Plug.h"

#include "AnsiText.h"

#include "Vst3Journal.h"
#include "Vst3StateBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Vst3;
using namespace vst3bytes;

// The journal lives in the program (Vst3PlugTest.cpp exports it).
extern "C" TVst3Journal* Vst3FixtureJournal();

namespace {

TVst3Journal& Journal()
{
    // Every counter the tests read comes from this one object, which each test's SetUp resets.
    return *Vst3FixtureJournal();
}

const std::string kFixtures = std::string(PELORIN_BUILD_DIR) + "/fixtures/vst3/";
const std::string kEffect = kFixtures + "PelorinEcho.vst3";
// The instrument is addressed by the module file inside its bundle; the effect and the keys by the
// .vst3 path itself.
const std::string kSynth = kFixtures + "PelorinSynth.vst3/Contents/x86_64-win/PelorinSynth.vst3";
const std::string kKeys = kFixtures + "PelorinKeys.vst3";

class TStateHost : public TBaseAudioPluginHost {
public:
    std::vector<std::string> Boxes;
    std::int32_t MessageBox(const std::string& Text, std::int32_t Flags) override
    {
        EXPECT_EQ(Flags, 0x30);
        Boxes.push_back(Text);
        return 1;
    }
    // Messages other than boxes are dropped; only boxes are checked.
    void ShowMessage(const std::string&, std::uint8_t) override {}
};

// The same settings for every plugin loaded here.
const TPluginSettings kSettings = {48000, 256, 120.0, 16, 4, 960};

std::unique_ptr<TVST3Plugin> Load(TAudioPluginHostIf* host, const std::string& path)
{
    TPluginDescription d{};
    d.Kind = kKindVst3Effect;
    // d is zero-initialised and at most size-1 bytes are copied, so FileName keeps a terminating
    // zero; a longer path is cut.
    std::strncpy(d.FileName, path.c_str(), sizeof d.FileName - 1);
    auto plugin = std::make_unique<TVST3Plugin>(host, &d, kSettings);
    EXPECT_TRUE(plugin->IsValid) << path;
    return plugin;
}

TBytes Save(TVST3Plugin& p)
{
    TMemoryStream s;
    // true saves into s and false restores from it; the same call serves Save and Restore.
    p.SaveRestoreState(s, true, 0);
    return TBytes(s.Memory(), s.Memory() + s.GetSize());
}

// Returns the stream positioned at 0, so the reader begins at the first byte.
TMemoryStream StreamOf(const TBytes& bytes)
{
    TMemoryStream s;
    if (!bytes.empty())
        s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s.SetPosition(0);
    return s;
}

void Restore(TVST3Plugin& p, const TBytes& blob)
{
    TMemoryStream s = StreamOf(blob);
    p.SaveRestoreState(s, false, 0);
}

void LoadPreset(TVST3Plugin& p, const TBytes& file)
{
    TMemoryStream s = StreamOf(file);
    p.LoadVst3Preset(s);
}

std::string Box(const char* format, const char* name)
{
    // The box text that the plugin code makes from the same format and name.
    return Vst3StateText(format, name);
}

class Vst3PlugState : public ::testing::Test {
protected:
    void SetUp() override { Journal() = TVst3Journal{}; }
    // A test's plugins are destroyed when its body ends, before this runs, so a plugin still open
    // or an object not released shows up here.
    void TearDown() override
    {
        EXPECT_EQ(InstanceInfoList().Count(), 0);
        EXPECT_EQ(Journal().ObjectsAlive, 0);
    }
    TStateHost Host;
};

} // namespace

// --- The state blob ---------------------------------------------------------------------

TEST_F(Vst3PlugState, TheEffectSavesItsOwnStateForBothFacesAndTakesItBack)
{
    auto plugin = Load(&Host, kEffect);
    // Property 2 on, so the saved options byte is 1.
    plugin->SetProperties(2, true);
    const TBytes blob = Save(*plugin);
    // One object for everything, so chunks 3 and 2 both hold the same state.
    EXPECT_EQ(blob, StateBlob(1, {{1, Options(1)}, {3, EchoState(0.5, 0.0)}, {2, EchoState(0.5, 0.0)}}));

    auto other = Load(&Host, kEffect);
    other->SetProperties(2, false);
    Restore(*other, StateBlob(1, {{1, Options(1)}, {3, EchoState(0.3, 0.7)}, {2, EchoState(0.3, 0.7)}}));
    EXPECT_FLOAT_EQ(other->GetParamValue(0), 0.3f);
    EXPECT_FLOAT_EQ(other->GetParamValue(1), 0.7f);
    EXPECT_TRUE(other->GetProperties(2));
    // The single object takes the state twice: first from chunk 3, then from chunk 2.
    EXPECT_EQ(Journal().ComponentSetStates, 2) << "the component face, then the controller face";
    EXPECT_EQ(Journal().SetComponentState, 0) << "one object: no component state to the controller";
    EXPECT_TRUE(Host.Boxes.empty());
}

TEST_F(Vst3PlugState, TheInstrumentsTwoStatesGoFromOnePluginToAnother)
{
    auto first = Load(&Host, kSynth);
    Restore(*first, StateBlob(1, {{3, SynthState(0.125)}, {2, SynthControllerState(0.375)}}));
    // Parameter 0 reached the controller through the component's state, parameter 2 through its
    // own.
    EXPECT_FLOAT_EQ(first->GetParamValue(0), 0.125f) << "the controller took the component's state";
    EXPECT_FLOAT_EQ(first->GetParamValue(2), 0.375f) << "the controller's own state";
    const TBytes blob = Save(*first);
    EXPECT_EQ(blob, StateBlob(1, {{1, Options(1)}, {3, SynthState(0.125)}, {2, SynthControllerState(0.375)}}));

    auto second = Load(&Host, kSynth);
    // The values of a fresh plugin, before the restore.
    EXPECT_FLOAT_EQ(second->GetParamValue(0), 0.25f);
    EXPECT_FLOAT_EQ(second->GetParamValue(2), 0.8f);
    Restore(*second, blob);
    EXPECT_FLOAT_EQ(second->GetParamValue(0), 0.125f);
    EXPECT_FLOAT_EQ(second->GetParamValue(2), 0.375f);
    // The component itself holds it too: it saves the restored value.
    EXPECT_EQ(Save(*second), blob);
    EXPECT_TRUE(Host.Boxes.empty());
}

TEST_F(Vst3PlugState, AForeignOrDamagedStateLeavesThePluginAsItWas)
{
    auto plugin = Load(&Host, kEffect);
    Restore(*plugin, StateBlob(1, {{3, EchoState(0.3, 0.7)}, {2, EchoState(0.3, 0.7)}}));
    Host.Boxes.clear();
    plugin->SetProperties(2, false);

    // Another plugin's state: the plugin refuses it.
    Restore(*plugin, StateBlob(1, {{3, SynthState(0.9)}}));
    // The effect turned down the instrument's state, and its parameters stay as they were.
    EXPECT_GE(Journal().StatesRefused, 1);
    EXPECT_FLOAT_EQ(plugin->GetParamValue(0), 0.3f);
    EXPECT_FLOAT_EQ(plugin->GetParamValue(1), 0.7f);

    // A blob cut inside its last chunk: the plugin is not handed anything.
    TBytes cut = StateBlob(1, {{1, Options(1)}, {3, EchoState(0.9, 0.9)}, {2, EchoState(0.9, 0.9)}});
    // The cut goes into the last chunk, so each chunk before it is whole but none is handed over.
    cut.resize(cut.size() - 4);
    const int calls = Journal().ComponentSetStates;
    Restore(*plugin, cut);
    EXPECT_EQ(Journal().ComponentSetStates, calls);
    EXPECT_FALSE(plugin->GetProperties(2)) << "not even the options of a damaged blob";
    EXPECT_FLOAT_EQ(plugin->GetParamValue(0), 0.3f);
    // One box, with the component's error text.
    EXPECT_EQ(Host.Boxes, std::vector<std::string>{Box(kVst3ComponentStateErrorText, "Pelorin Echo")});

    // Another version: nothing, silently.
    Host.Boxes.clear();
    Restore(*plugin, StateBlob(2, {{3, EchoState(0.9, 0.9)}}));
    EXPECT_EQ(Journal().ComponentSetStates, calls);
    EXPECT_TRUE(Host.Boxes.empty());
}

TEST_F(Vst3PlugState, APluginThatFaultsWhileItsStateMovesIsShownAndTheBridgeGoesOn)
{
    auto plugin = Load(&Host, kSynth);
    Journal().FaultInState = 1; // component getState
    // The component's chunk is left out; the options and controller chunks are still saved.
    EXPECT_EQ(Save(*plugin), StateBlob(1, {{1, Options(1)}, {2, SynthControllerState(0.8)}}));
    EXPECT_EQ(Host.Boxes, std::vector<std::string>{Box(kVst3GetStateErrorText, "Pelorin Synth")});

    Host.Boxes.clear();
    Journal().FaultInState = 2; // component setState
    Restore(*plugin, StateBlob(1, {{3, SynthState(0.125)}, {2, SynthControllerState(0.375)}}));
    // component setState threw, yet the controller took chunk 2.
    EXPECT_FLOAT_EQ(plugin->GetParamValue(2), 0.375f) << "the controller's part still goes on";
    EXPECT_EQ(Host.Boxes, std::vector<std::string>{Box(kVst3ComponentStateErrorText, "Pelorin Synth")});

    Host.Boxes.clear();
    Journal().FaultInState = 8; // controller setState
    Restore(*plugin, StateBlob(1, {{3, SynthState(0.625)}, {2, SynthControllerState(0.5)}}));
    EXPECT_FLOAT_EQ(plugin->GetParamValue(0), 0.625f);
    EXPECT_EQ(Host.Boxes, std::vector<std::string>{Box(kVst3ControllerStateErrorText, "Pelorin Synth")});

    Journal().FaultInState = 0;
    // The controller still holds 0.375 from the second restore, because in the third controller
    // setState threw before it could take 0.5.
    EXPECT_EQ(Save(*plugin), StateBlob(1, {{1, Options(1)}, {3, SynthState(0.625)}, {2, SynthControllerState(0.375)}}));
}

// --- Preset files ---------------------------------------------------------------------------

TEST_F(Vst3PlugState, APresetFileForTheClassLoadsIntoComponentAndController)
{
    auto effect = Load(&Host, kEffect);
    // The effect's preset holds only a component entry, yet both parameters are set, because the
    // one object serves as the controller too.
    LoadPreset(*effect, PresetFile(kEffectClassText, {{"Comp", EchoState(0.2, 0.9)}}));
    EXPECT_FLOAT_EQ(effect->GetParamValue(0), 0.2f);
    EXPECT_FLOAT_EQ(effect->GetParamValue(1), 0.9f);

    auto synth = Load(&Host, kSynth);
    LoadPreset(*synth, PresetFile(kSynthClassText, {{"Comp", SynthState(0.0625)}, {"Cont", SynthControllerState(0.25)}}));
    EXPECT_FLOAT_EQ(synth->GetParamValue(0), 0.0625f);
    EXPECT_FLOAT_EQ(synth->GetParamValue(2), 0.25f);
    EXPECT_TRUE(Host.Boxes.empty());
}

TEST_F(Vst3PlugState, APresetThatIsNotForThePluginChangesNothing)
{
    // One plugin for all cases, so each case also shows that the cases before it left the defaults
    // 0.25 and 0.8.
    auto synth = Load(&Host, kSynth);
    const struct {
        const char* what;
        TBytes file;
    } cases[] = {
        {"the effect's preset", PresetFile(kEffectClassText, {{"Comp", EchoState(0.2, 0.9)}})},
        {"a component state the plugin refuses",
         PresetFile(kSynthClassText, {{"Comp", EchoState(0.2, 0.9)}, {"Cont", SynthControllerState(0.25)}})},
        {"a controller state past the end of the file",
         PresetFile(kSynthClassText, {{"Comp", SynthState(0.0625)}, {"Cont", SynthControllerState(0.25), kAsIs, 1 << 20}})},
        {"a component state at a negative offset", PresetFile(kSynthClassText, {{"Comp", SynthState(0.0625), -20}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int controllerStates = Journal().ControllerSetStates;
        LoadPreset(*synth, c.file);
        EXPECT_FLOAT_EQ(synth->GetParamValue(0), 0.25f);
        EXPECT_FLOAT_EQ(synth->GetParamValue(2), 0.8f);
        // No case reaches the controller's own setState.
        EXPECT_EQ(Journal().ControllerSetStates, controllerStates);
    }
}

// --- The program list --------------------------------------------------------------------

namespace {

// The three special folders of the test: <temp>/pelorin-presets-<pid>/<csidl>/
std::filesystem::path gPresetRoot;
// When set, the lookup gives no path for 26, as if that folder did not exist.
bool gNoAppData = false;

std::u16string TestFolders(std::int32_t Csidl)
{
    // An empty result tells the plugin there is no such folder.
    if (gNoAppData && Csidl == 26)
        return {};
    const std::wstring w = (gPresetRoot / std::to_wstring(Csidl)).wstring();
    // Copies each wide character unit into a char16_t.
    return std::u16string(w.begin(), w.end());
}

class Vst3PlugPrograms : public Vst3PlugState {
protected:
    void SetUp() override
    {
        // The base SetUp comes first, so the journal is reset before any plugin loads.
        Vst3PlugState::SetUp();
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        gPresetRoot = std::filesystem::path(temp) / ("pelorin-presets-" + std::to_string(GetCurrentProcessId()));
        // Clears a tree left by an earlier run with the same process id.
        std::filesystem::remove_all(gPresetRoot);
        gNoAppData = false;
        SetVST3SpecialFolderLookup(&TestFolders);
    }
    void TearDown() override
    {
        // The lookup is taken away before the tree is deleted, then the base checks that no plugin
        // is left.
        SetVST3SpecialFolderLookup(nullptr);
        std::filesystem::remove_all(gPresetRoot);
        Vst3PlugState::TearDown();
    }
    // A file in the keys' preset folder of one special folder.
    static void Put(std::int32_t Csidl, const std::string& Relative, const TBytes& Bytes)
    {
        // The same folder names that Vst3PresetFolderSuffix makes for the keys' vendor and name.
        const std::filesystem::path path =
            gPresetRoot / std::to_string(Csidl) / "VST3 Presets" / "Pelorin_Test Works" / "Pelorin Keys_ Grand" / Relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                                    static_cast<std::streamsize>(Bytes.size()));
    }
    static TBytes KeysPreset(double Cutoff)
    {
        // A preset for the keys with only a component entry; Cutoff sets parameter 0.
        return PresetFile(kSynthClassText, {{"Comp", SynthState(Cutoff)}});
    }
    static std::vector<std::string> Names(TVST3Plugin& p)
    {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < p.NumPrograms; ++i) {
            std::string name;
            // The name of the program at index i.
            p.GetProgramName(i, 0, name);
            names.push_back(name);
        }
        return names;
    }
};

} // namespace

TEST_F(Vst3PlugPrograms, UnitProgramsComeFirstThenThePresetFilesFolderByFolder)
{
    // The extension counts in any case, but readme.txt and a .bak file are skipped.
    Put(5, "Keys/Piano.VSTPRESET", KeysPreset(0.625));
    Put(5, "readme.txt", {1, 2, 3});
    Put(5, "Keys/notes.vstpreset.bak", {1});
    Put(26, "Bass.vstpreset", KeysPreset(0.5));
    Put(35, "Pad.vstpreset", KeysPreset(0.375));
    auto keys = Load(&Host, kKeys);

    EXPECT_EQ(keys->NumUnitPrograms, 2);
    // The files of folders 5, 26 and 35 come in that order, after the two unit programs.
    ASSERT_EQ(keys->NumPrograms, 5) << "two unit programs and three preset files";
    EXPECT_EQ(Names(*keys), (std::vector<std::string>{"Init", "Bass", "VST - User\\Keys\\Piano",
                                                      "VST - User factory\\Bass", "VST - Shared\\Pad"}));
    const std::string user = Utf16ToAnsi(keys->UserPresetFolder);
    EXPECT_TRUE(user.ends_with("\\VST3 Presets\\Pelorin_Test Works\\Pelorin Keys_ Grand\\")) << user;

    // Index 2 is the first preset file: Keys\Piano from the user folder.
    keys->SetProgram(2, 0);
    EXPECT_FLOAT_EQ(keys->GetParamValue(0), 0.625f);
    // Loading a preset file leaves the current program as it was.
    EXPECT_EQ(keys->GetCurrentProgram(), 0) << "a preset file does not change the program";
    keys->SetProgram(4, 0);
    EXPECT_FLOAT_EQ(keys->GetParamValue(0), 0.375f);

    // A unit program through its program data.
    keys->SetProgram(1, 0);
    // A unit program is loaded through its program data, which is taken once, and it does become
    // the current program.
    EXPECT_EQ(Journal().ProgramDataTaken, 1);
    EXPECT_FLOAT_EQ(keys->GetParamValue(0), 0.125f);
    EXPECT_EQ(keys->GetCurrentProgram(), 1);

    // Out of range: nothing.
    keys->SetProgram(5, 0);
    keys->SetProgram(-1, 0);
    EXPECT_EQ(keys->GetCurrentProgram(), 1);
    EXPECT_FLOAT_EQ(keys->GetParamValue(0), 0.125f);

    // Names cannot be changed.
    std::string name = "Renamed";
    // The call does not rename anything: name comes back holding the program's own name.
    keys->SetProgramName(3, name, true);
    EXPECT_EQ(name, "VST - User factory\\Bass");
    EXPECT_TRUE(Host.Boxes.empty());
}

TEST_F(Vst3PlugPrograms, AFileThatGoesAwayOrAFolderThatIsMissingIsSkipped)
{
    Put(5, "A.vstpreset", KeysPreset(0.625));
    Put(35, "B.vstpreset", KeysPreset(0.375));
    gNoAppData = true;
    auto keys = Load(&Host, kKeys);
    // With no folder from the lookup, the user-factory group is left out of the list.
    EXPECT_TRUE(keys->AppDataPresetFolder.empty());
    ASSERT_EQ(Names(*keys), (std::vector<std::string>{"Init", "Bass", "VST - User\\A", "VST - Shared\\B"}));

    std::filesystem::remove_all(gPresetRoot / "5");
    // The file at index 2 is gone, so nothing is loaded and parameter 0 keeps its default 0.25.
    keys->SetProgram(2, 0);
    EXPECT_FLOAT_EQ(keys->GetParamValue(0), 0.25f);

    // The plugin says its programs changed: the folders are read again.
    Put(35, "C.vstpreset", KeysPreset(0.0));
    // The notice makes the plugin read the folders again: A is gone, C is new.
    keys->HostObjects.UnitHandler()->notifyProgramListChange(7, 0);
    std::vector<std::string> names = Names(*keys);
    ASSERT_EQ(names.size(), 4u);
    // The order within one folder is not fixed, so only the names after the two unit programs are
    // sorted.
    std::sort(names.begin() + 2, names.end()); // one folder's files come in the file system's order
    EXPECT_EQ(names, (std::vector<std::string>{"Init", "Bass", "VST - Shared\\B", "VST - Shared\\C"}));
}

TEST_F(Vst3PlugPrograms, APluginWithoutProgramDataKeepsItsProgramOnAUnitProgram)
{
    auto synth = Load(&Host, kSynth);
    ASSERT_EQ(synth->NumPrograms, 3);
    // Index 2 is a unit program of a plugin without program data: the current program stays 0 and
    // no program data is taken.
    synth->SetProgram(2, 0);
    EXPECT_EQ(synth->GetCurrentProgram(), 0);
    EXPECT_EQ(Journal().ProgramDataTaken, 0);
}

// --- Snapshot ---------------------------------------------------------------------------------

TEST_F(Vst3PlugState, ASnapshotBringsBothStatesBack)
{
    auto synth = Load(&Host, kSynth);
    Restore(*synth, StateBlob(1, {{3, SynthState(0.125)}, {2, SynthControllerState(0.375)}}));
    synth->TakeSnapshot();
    // A snapshot that worked turns property 5 on.
    EXPECT_TRUE(synth->GetProperties(5));
    Restore(*synth, StateBlob(1, {{3, SynthState(0.75)}, {2, SynthControllerState(0.0)}}));
    // The second restore has to work, or the snapshot would have nothing to bring back.
    ASSERT_FLOAT_EQ(synth->GetParamValue(0), 0.75f);
    synth->RestoreSnapshot();
    EXPECT_FLOAT_EQ(synth->GetParamValue(0), 0.125f);
    EXPECT_FLOAT_EQ(synth->GetParamValue(2), 0.375f);
    // Both the component and the controller hold the snapshot's states again, as the save shows.
    EXPECT_EQ(Save(*synth), StateBlob(1, {{1, Options(1)}, {3, SynthState(0.125)}, {2, SynthControllerState(0.375)}}));
}
