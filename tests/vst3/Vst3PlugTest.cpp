// VST3 hosting under Wine: the module list, class enumeration and
// TVST3Plugin's life cycle, with the test modules of tests/plugins/vst3.
// The modules record what the host did into this program's journal.

#include "VST3Plug.h"

#include "VST3PlugEditor.h"
#include "Vst3Journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Vst3;

namespace {

// The one journal object the test modules and the tests share. It is a namespace-scope global, so
// the fixture's SetUp can reset it by assigning a fresh TVst3Journal, and every count a test
// checks starts at zero.
TVst3Journal gJournal;

} // namespace

// Exported with C linkage and an undecorated name, so code outside this program's own translation
// units can find it by that name. Whatever writes through the returned pointer changes the same
// gJournal that the tests read.
extern "C" __declspec(dllexport) TVst3Journal* Vst3FixtureJournal()
{
    return &gJournal;
}

namespace {

// Every fixture path is built from the build directory macro given at compile time. kSynth names
// the binary inside a bundle folder layout, while the other constants name a single module file
// directly.
const std::string kFixtures = std::string(PELORIN_BUILD_DIR) + "/fixtures/vst3/";
const std::string kEffect = kFixtures + "PelorinEcho.vst3";
const std::string kSynth = kFixtures + "PelorinSynth.vst3/Contents/x86_64-win/PelorinSynth.vst3";
const std::string kShell = kFixtures + "PelorinDuo.vst3";
const std::string kRefusing = kFixtures + "PelorinRefuse.vst3";
const std::string kNoProcessor = kFixtures + "PelorinNoProc.vst3";
const std::string kFaulting = kFixtures + "PelorinFault.vst3";
const std::string kMany = kFixtures + "PelorinMany.vst3";
const std::string kView = kFixtures + "PelorinView.vst3";

// The class identifiers of the test modules (their text form read by FUID).
TClassID Cid(const char* text)
{
    // FUID::fromString reads the 32-digit text form. A malformed text only records a non-fatal
    // test failure, and a class ID is still returned. The 16 raw bytes of the parsed TUID are
    // copied as they are into the host's TClassID, so it can be compared with the IDs the host
    // reports.
    FUID id;
    EXPECT_TRUE(id.fromString(text));
    TClassID out;
    std::memcpy(out.data(), id.GetTUID().Bytes, 16);
    return out;
}
const TClassID kEffectCid = Cid("50454C4F52494E314543483000000001");
const TClassID kSynthCid = Cid("50454C4F52494E3253594E3000000002");

std::u16string Wide(const std::string& s)
{
    // Each char becomes one char16_t code unit with no decoding. For the plain ASCII fixture
    // paths, this gives the same wide text that the instance list is keyed by.
    return std::u16string(s.begin(), s.end());
}

// The trace lines of the plugins.
class TTraceLines : public TVST3TraceSink {
public:
    // Construction registers the object as the process-wide trace sink and destruction clears it
    // again. An instance must therefore exist before the Load whose trace lines a test checks, and
    // it gathers only the lines made while it lives.
    TTraceLines() { SetVST3TraceSink(this); }
    ~TTraceLines() override { SetVST3TraceSink(nullptr); }
    void Trace(const std::string& Text, std::uint8_t, std::int32_t) override { Lines.push_back(Text); }
    bool Has(const std::string& text) const { return std::find(Lines.begin(), Lines.end(), text) != Lines.end(); }
    bool HasPrefix(const std::string& prefix) const
    {
        // rfind(prefix, 0) can only match at position 0, so the result is a starts-with test
        // rather than a search of the whole line.
        return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    std::vector<std::string> Lines;
};

// A host whose callbacks only record what they receive: the message texts, every (index, value)
// parameter change, and a count of latency notices. Tests assert on these after driving the
// plugin.
class TTestHost : public TBaseAudioPluginHost {
public:
    void ShowMessage(const std::string& Text, std::uint8_t) override { Messages.push_back(Text); }
    void ParamChanged(std::int32_t Index, float Value) override { Changes.push_back({Index, Value}); }
    void LatencyChanged(std::int32_t) override { ++LatencyChanges; }
    std::vector<std::string> Messages;
    std::vector<std::pair<std::int32_t, float>> Changes;
    int LatencyChanges = 0;
};

// The positional settings every Load passes on. The processing set-up test shows that the first
// two fields reach the plugin as a 48000 sample rate and a 256-sample maximum block.
const TPluginSettings kSettings = {48000, 256, 120.0, 16, 4, 960};

std::unique_ptr<TVST3Plugin> Load(TAudioPluginHostIf* host, const std::string& path, const TClassID& cid = {},
                                  std::int32_t kind = kKindVst3Effect)
{
    // The description is value-initialised, so all its bytes are zero. Copying at most size - 1
    // bytes with strncpy therefore always leaves a terminating zero, even for a path that is too
    // long. The TVST3Plugin constructor does the loading, and a test learns the outcome from
    // IsValid.
    TPluginDescription d{};
    d.Kind = kind;
    std::strncpy(d.FileName, path.c_str(), sizeof d.FileName - 1);
    std::strncpy(d.Name, "test", sizeof d.Name - 1);
    d.ClassID = cid;
    return std::make_unique<TVST3Plugin>(host, &d, kSettings);
}

// Plugins made in a test body are locals of that body, so they are destroyed before TearDown runs.
// TearDown then checks three things: no module entry is left, no fixture object is alive, and
// every InitDll is matched by an ExitDll. The exception is each module that refused to initialise,
// which is never asked to exit and is counted in Refusals.
class Vst3Plug : public ::testing::Test {
protected:
    void SetUp() override { gJournal = TVst3Journal{}; }
    void TearDown() override
    {
        // Every plugin of a test is gone: its modules are unloaded and its
        // objects freed.
        EXPECT_EQ(InstanceInfoList().Count(), 0);
        EXPECT_EQ(gJournal.ObjectsAlive, 0);
        EXPECT_EQ(gJournal.InitDll, gJournal.ExitDll + Refusals);
    }
    int Refusals = 0;
    TTestHost Host;
};

// Each char is cast to unsigned char before toupper, because passing a negative char value to
// toupper is undefined behaviour.
std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// One module file under two spellings of its path shares a single list entry and a single InitDll.
// The entry counts one use per plugin and is found again under the original spelling. The module
// is exited only when the last user lets go: after the first reset, the entry and the module stay;
// after the second, both are gone.
TEST_F(Vst3Plug, OnePathInAnyLetterCaseLoadsTheModuleOnce)
{
    auto first = Load(&Host, kEffect);
    auto second = Load(&Host, Upper(kEffect));
    ASSERT_TRUE(first->IsValid);
    ASSERT_TRUE(second->IsValid);
    EXPECT_EQ(InstanceInfoList().Count(), 1);
    EXPECT_EQ(gJournal.InitDll, 1);
    TVST3InstanceInfo* info = InstanceInfoList().Find(Wide(kEffect));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->UseCount, 2);
    EXPECT_NE(info->Factory2, nullptr);

    first.reset();
    EXPECT_EQ(InstanceInfoList().Count(), 1);
    EXPECT_EQ(gJournal.ExitDll, 0);
    second.reset();
    EXPECT_EQ(InstanceInfoList().Count(), 0);
    EXPECT_EQ(gJournal.ExitDll, 1);
}

// Refusals tells TearDown to expect one InitDll with no ExitDll. The second Acquire, under another
// letter case, returns the same entry as the first. The entry has no module and no factory, its
// use count is 2, and InitDll stays at 1, so the refusal is remembered and not retried. The two
// Releases match the two Acquires.
TEST_F(Vst3Plug, ARefusingModuleIsUnloadedAndItsEntryAnsweredAgainWithoutRetrying)
{
    Refusals = 1;
    TInstanceInfoList& list = InstanceInfoList();
    TVST3InstanceInfo* a = list.Acquire(Wide(kRefusing));
    TVST3InstanceInfo* b = list.Acquire(Wide(Upper(kRefusing)));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a->Module);
    EXPECT_EQ(a->Factory, nullptr);
    EXPECT_EQ(a->UseCount, 2);
    EXPECT_EQ(gJournal.InitDll, 1);
    list.Release(Wide(kRefusing));
    list.Release(Wide(kRefusing));
    EXPECT_EQ(gJournal.ExitDll, 0); // a module that refused is not asked to exit

    // A plugin from it does not load and gives the entry back.
    gJournal.InitDll = 0;
    // The count is restarted because this load starts from an empty list and initialises the
    // module once more. That keeps TearDown's balance of a single refusal. The failed plugin keeps
    // no ModuleInfo and hands its entry back at once, so the list is empty again.
    auto plugin = Load(&Host, kRefusing);
    EXPECT_FALSE(plugin->IsValid);
    EXPECT_EQ(plugin->ModuleInfo, nullptr);
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(Vst3Plug, ClassEnumerationListsAudioClassesWithTheirKind)
{
    // Acquire opens the module without any plugin. Its factory is passed straight to the
    // enumeration, and the Release at the end of the test gives back this use.
    TVST3InstanceInfo* info = InstanceInfoList().Acquire(Wide(kShell));
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->Factory, nullptr);
    TPluginList list;
    EnumerateVST3Classes(info->Factory, kShell, list);
    ASSERT_EQ(list.size(), 2u); // the controller class is not listed
    EXPECT_EQ(list[0].Name, "Pelorin Echo");
    EXPECT_EQ(list[0].Kind, kKindVst3Effect);
    ASSERT_EQ(list[0].ClassIDs.size(), 1u);
    EXPECT_EQ(list[0].ClassIDs[0], kEffectCid);
    EXPECT_EQ(list[1].Name, "Pelorin Synth");
    EXPECT_EQ(list[1].Kind, kKindVst3Instrument);
    EXPECT_EQ(list[1].ClassIDs[0], kSynthCid);
    // Every listed class carries the module's file name, the 64-bit module flag and 255 in both
    // reserved fields, whatever its kind.
    for (const TPluginID& id : list) {
        EXPECT_EQ(id.FileName, kShell);
        EXPECT_EQ(id.Flags, kPluginIDModule64Bit);
        EXPECT_EQ(id.Reserved1, 255);
        EXPECT_EQ(id.Reserved2, 255);
    }
    InstanceInfoList().Release(Wide(kShell));
}

TEST_F(Vst3Plug, EachEarlyEndOfLoadingFailsCleanly)
{
    // Each case names the stage at which loading stops. setting is a pointer to a journal member
    // that is set to 1 so that the module fails on purpose; with no setting, the failure comes
    // from the class ID or the module file itself. trace is the stage line expected in the trace.
    // componentTerminates is 0 when the component never reached a successful initialize, and 1
    // when it did and must be terminated.
    struct Case {
        const char* what;
        std::string path;
        TClassID cid;
        int TVst3Journal::*setting;
        std::string trace;
        int componentTerminates;
    };
    const TClassID unknown = Cid("0123456789ABCDEF0123456789ABCDEF");
    // The unknown class ID makes the module's factory produce nothing. In the other cases the
    // default class ID is passed, with the failure coming from the journal setting or the module.
    const Case cases[] = {
        {"class the module does not make", kEffect, unknown, nullptr, "Finished early 2", 0},
        {"component initialize fails", kEffect, {}, &TVst3Journal::FailComponentInit, "Finished early 3", 0},
        {"separate controller initialize fails", kSynth, {}, &TVst3Journal::FailControllerInit, "Finished early 3", 1},
        {"no controller class", kSynth, {}, &TVst3Journal::ZeroControllerId, "Finished early 3", 1},
        {"no audio processor", kNoProcessor, {}, nullptr, "Finished early 4", 1},
        {"fault inside initialize", kFaulting, {}, nullptr, "Finished early 5", 1},
    };
    // All the cases run inside one test, so the journal is reset for each case. Each case must
    // also leave no entry and no live object behind, and must exit its module exactly once.
    // TearDown then sees only the last case's counts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gJournal = TVst3Journal{};
        if (c.setting != nullptr)
            gJournal.*c.setting = 1;
        TTraceLines trace;
        auto plugin = Load(&Host, c.path, c.cid);
        EXPECT_FALSE(plugin->IsValid);
        // An early end must log its stage line and must not log the line of a finished load. The
        // termination count is checked only after reset, because that is when the plugin gives its
        // objects back.
        EXPECT_TRUE(trace.Has(c.trace));
        EXPECT_FALSE(trace.Has("Finished (TVST3Plugin.LoadPlugin)"));
        plugin.reset();
        EXPECT_EQ(gJournal.ComponentTerminate, c.componentTerminates);
        EXPECT_EQ(InstanceInfoList().Count(), 0);
        EXPECT_EQ(gJournal.ObjectsAlive, 0);
        EXPECT_EQ(gJournal.ExitDll, 1);
    }
}

TEST_F(Vst3Plug, AFaultInsideThePluginIsReportedWithItsMessage)
{
    // The fault is caught inside the host and logged as a trace line that begins with the
    // exception's quoted message. The plugin is still destroyed normally when the test ends.
    TTraceLines trace;
    auto plugin = Load(&Host, kFaulting);
    EXPECT_FALSE(plugin->IsValid);
    EXPECT_TRUE(trace.HasPrefix("EXCEPTION! \"Access violation"));
    // The component stays until the plugin is freed, and so does its module.
    EXPECT_TRUE(plugin->Component);
    // Because the component is kept, the module entry is still held here. TearDown sees it
    // released only after the local plugin is destroyed.
    EXPECT_EQ(InstanceInfoList().Count(), 1);
}

TEST_F(Vst3Plug, AModuleWithSeveralClassesIsAShellAndReleasedAtOnce)
{
    TTraceLines trace;
    auto plugin = Load(&Host, kShell);
    ASSERT_TRUE(plugin->IsValid);
    EXPECT_TRUE(plugin->IsShell);
    EXPECT_TRUE(trace.Has("Finished early 1"));
    EXPECT_EQ(InstanceInfoList().Count(), 0);
    EXPECT_EQ(gJournal.ExitDll, 1);
    EXPECT_EQ(gJournal.ComponentInitialize, 0);
    ASSERT_EQ(plugin->ShellPlugins.Count(), 2);
    const TShellPluginInfo* echo = plugin->ShellPlugins.GetItems(0);
    const TShellPluginInfo* synth = plugin->ShellPlugins.GetItems(1);
    EXPECT_EQ(echo->Name, "Pelorin Echo");
    EXPECT_EQ(echo->Kind, kKindVst3Effect);
    EXPECT_EQ(echo->ClassID, kEffectCid);
    EXPECT_EQ(synth->Name, "Pelorin Synth");
    EXPECT_EQ(synth->Kind, kKindVst3Instrument);
    EXPECT_EQ(synth->ClassID, kSynthCid);

    // One of them by its identifier: the instrument, with its kind.
    auto chosen = Load(&Host, kShell, kSynthCid);
    // Loading the same module again with the synth's class ID creates that one class. This
    // initialises the module a second time, and TearDown balances it against its second ExitDll.
    // The kind and name come from the class itself.
    ASSERT_TRUE(chosen->IsValid);
    EXPECT_FALSE(chosen->IsShell);
    EXPECT_EQ(chosen->Description.Kind, kKindVst3Instrument);
    EXPECT_EQ(chosen->Name, "Pelorin Synth");
    EXPECT_TRUE(chosen->IsSynth);
}

TEST_F(Vst3Plug, ASplitControllerIsConnectedAndReceivesTheComponentState)
{
    // The synth fixture has a separate controller. Both objects are initialised, and each is
    // handed the host application and asks its name. The controller is given the component's state
    // once.
    auto plugin = Load(&Host, kSynth);
    ASSERT_TRUE(plugin->IsValid);
    EXPECT_FALSE(plugin->SingleComponent);
    EXPECT_EQ(gJournal.ComponentInitialize, 1);
    EXPECT_EQ(gJournal.ControllerInitialize, 1);
    EXPECT_EQ(gJournal.HostNameAsked, 2); // both were given the host application
    EXPECT_EQ(gJournal.SetComponentState, 1);
    const char expected[] = "PELORIN-SYNTH-STATE";
    // sizeof expected counts the text's terminating zero, which gives 20 bytes, and the state
    // holds one double after it: 20 + 8 = 28 bytes in all. The controller decodes the 0.25 that
    // GetParamValue then returns.
    ASSERT_EQ(gJournal.ComponentStateSize, static_cast<int>(sizeof expected + sizeof(double)));
    EXPECT_EQ(std::memcmp(gJournal.ComponentState, expected, sizeof expected), 0);
    EXPECT_FLOAT_EQ(plugin->GetParamValue(0), 0.25f); // the controller took it from the state
    // The journal records two connects, matched by two disconnects when the plugin is destroyed.
    // The component handler is set once and cleared once.
    EXPECT_EQ(gJournal.Connects, 2);
    EXPECT_EQ(gJournal.HandlerSet, 1);

    plugin.reset();
    EXPECT_EQ(gJournal.Disconnects, 2);
    EXPECT_EQ(gJournal.HandlerCleared, 1);
    EXPECT_EQ(gJournal.ControllerTerminate, 1);
    EXPECT_EQ(gJournal.ComponentTerminate, 1);
}

TEST_F(Vst3Plug, ASingleComponentIsTerminatedOnceAndNotConnectedToItself)
{
    // A single object serving as both component and controller gets no state copy and no
    // connection. On destruction it is terminated once, and no separate controller termination is
    // counted.
    auto plugin = Load(&Host, kEffect);
    ASSERT_TRUE(plugin->IsValid);
    EXPECT_TRUE(plugin->SingleComponent);
    EXPECT_EQ(gJournal.SetComponentState, 0);
    EXPECT_EQ(gJournal.Connects, 0);
    EXPECT_EQ(gJournal.HandlerSet, 1);
    plugin.reset();
    EXPECT_EQ(gJournal.ComponentTerminate, 1);
    EXPECT_EQ(gJournal.ControllerTerminate, 0);
    EXPECT_EQ(gJournal.HandlerCleared, 1);
}

TEST_F(Vst3Plug, TheEffectIsDescribed)
{
    TTraceLines trace;
    // A fully loaded effect logs the final load line. Its name, vendor texts, category, version,
    // latency, flags, parameters and buses are all reported to the host from the module's class
    // and controller.
    auto plugin = Load(&Host, kEffect);
    ASSERT_TRUE(plugin->IsValid);
    EXPECT_TRUE(trace.Has("Finished (TVST3Plugin.LoadPlugin)"));
    EXPECT_EQ(plugin->Name, "Pelorin Echo");
    EXPECT_EQ(plugin->Description.ClassID, kEffectCid);
    EXPECT_EQ(plugin->Description.Kind, kKindVst3Effect);
    EXPECT_TRUE(plugin->IsEffect);
    EXPECT_FALSE(plugin->IsSynth);
    EXPECT_TRUE(plugin->AcceptsMidi);
    EXPECT_EQ(plugin->Vendor, "Pelorin Test Works");
    EXPECT_EQ(plugin->VendorURL, "https://example.invalid/pelorin");
    EXPECT_EQ(plugin->VendorEmail, "tests@example.invalid");
    std::string text;
    plugin->GetCategoryString(text);
    EXPECT_EQ(text, "Fx|Delay");
    plugin->GetVersionString(text);
    EXPECT_EQ(text, "VST 3.7.9");
    EXPECT_EQ(plugin->Latency, 64);
    EXPECT_EQ(plugin->PluginFlags, 0x200 | 0x100 | 0x2000 | 0x23981E);

    ASSERT_EQ(plugin->NumParams, 2);
    plugin->GetParamName(1, text);
    EXPECT_EQ(text, "Mix");
    plugin->GetParamLabel(0, text);
    EXPECT_EQ(text, "dB");
    EXPECT_FLOAT_EQ(plugin->GetParamValue(0), 0.5f);
    std::u16string display;
    plugin->GetParamDisplay(0, true, display);
    EXPECT_EQ(display, u"0.50 #100");
    // ParamIndexOf maps a parameter ID to its index. ID 101 is the second parameter, an unknown ID
    // gives -1, and the repeated lookup is meant to come from the cache.
    EXPECT_EQ(plugin->ParamIndexOf(101), 1);
    EXPECT_EQ(plugin->ParamIndexOf(101), 1); // from the cache
    EXPECT_EQ(plugin->ParamIndexOf(5), -1);
    // An index one past NumParams leaves the text empty without calling the controller.
    plugin->GetParamName(2, text); // outside: empty, no call
    EXPECT_EQ(text, "");

    ASSERT_EQ(plugin->NumInputBuses, 1);
    ASSERT_EQ(plugin->NumOutputBuses, 1);
    EXPECT_STREQ(plugin->InputBuses[0].Name, "Input");
    EXPECT_EQ(plugin->OutputBuses[0].Channels, 2);
    EXPECT_TRUE(plugin->OutputBuses[0].DefaultActive);
    EXPECT_EQ(plugin->NumEventInputBuses, 0);
    EXPECT_EQ(plugin->NumPrograms, 0);
}

TEST_F(Vst3Plug, TheInstrumentIsDescribedWithEventBusesAndPrograms)
{
    // An effect is asked for, but the class is an instrument. The description's kind is rewritten
    // from the class, and IsSynth follows it.
    auto plugin = Load(&Host, kSynth, {}, kKindVst3Effect);
    ASSERT_TRUE(plugin->IsValid);
    EXPECT_EQ(plugin->Description.Kind, kKindVst3Instrument); // from the class, not the request
    EXPECT_TRUE(plugin->IsSynth);
    EXPECT_EQ(plugin->PluginFlags, 0x200 | 0x100 | 0x40 | 0x2000 | 0x4000 | 0x23981E);
    ASSERT_EQ(plugin->NumOutputBuses, 2);
    EXPECT_EQ(plugin->NumInputBuses, 0);
    EXPECT_STREQ(plugin->OutputBuses[1].Name, "Aux Out");
    EXPECT_EQ(plugin->OutputBuses[1].Channels, 1);
    EXPECT_FALSE(plugin->OutputBuses[1].DefaultActive);
    // The synth has two output buses. Only the one marked as active by default is activated: the
    // count is 1, while "Aux Out" stays inactive.
    EXPECT_EQ(gJournal.BusesActivated, 1); // only the default-active audio bus
    ASSERT_EQ(plugin->NumEventInputBuses, 1);
    ASSERT_EQ(plugin->NumEventOutputBuses, 1);
    EXPECT_STREQ(plugin->EventInputBuses[0].Name, "MIDI In");
    EXPECT_EQ(plugin->EventInputBuses[0].Channels, 16);
    EXPECT_STREQ(plugin->EventOutputBuses[0].Name, "MIDI Out");
    ASSERT_EQ(plugin->NumPrograms, 3);
    std::string name;
    // Program index 2 is the last of the three. Index 3 is past the end and gives an empty name.
    plugin->GetProgramName(2, 0, name);
    EXPECT_EQ(name, "Lead");
    plugin->GetProgramName(3, 0, name);
    EXPECT_EQ(name, "");
}

TEST_F(Vst3Plug, ProcessingSetUpFollowsTheHostSettings)
{
    // Set-up runs once while loading, with the settings' block size and sample rate, in realtime
    // mode with 32-bit samples.
    auto plugin = Load(&Host, kEffect);
    ASSERT_TRUE(plugin->IsValid);
    EXPECT_EQ(gJournal.SetupCalls, 1);
    EXPECT_EQ(gJournal.SetupMaxSamples, 256);
    EXPECT_DOUBLE_EQ(gJournal.SetupSampleRate, 48000.0);
    EXPECT_EQ(gJournal.SetupMode, kRealtime);
    EXPECT_EQ(gJournal.SetupSampleSize, kSample32);

    plugin->Reset(); // inactive: nothing
    EXPECT_EQ(gJournal.ActiveOff, 0);

    // The running totals follow from what each call does. SetProcessFlags(0x10) and SetBlockSize
    // each deactivate and reactivate the component and stop and restart processing around a new
    // set-up. Reset cycles only the component's active state. After SetActive(true) and two
    // set-ups, the counts are ActiveOff 2, ActiveOn 3 and ProcessingOn 3. Reset adds one to each
    // of the two active counts, giving 3 and 4, and SetActive(false) brings ProcessingOff to 3.
    plugin->SetActive(true);
    EXPECT_EQ(gJournal.ActiveOn, 1);
    EXPECT_EQ(gJournal.ProcessingOn, 1);
    plugin->SetProcessFlags(0x10);
    EXPECT_EQ(gJournal.SetupMode, kOffline);
    EXPECT_EQ(gJournal.ProcessingOff, 1); // switched off and on around the set-up
    EXPECT_EQ(gJournal.ProcessingOn, 2);
    plugin->SetBlockSize(1024);
    EXPECT_EQ(gJournal.SetupMaxSamples, 1024);
    plugin->Reset(); // active: the component only
    EXPECT_EQ(gJournal.ActiveOff, 3);
    EXPECT_EQ(gJournal.ActiveOn, 4);
    EXPECT_EQ(gJournal.ProcessingOn, 3);
    plugin->SetActive(false);
    EXPECT_EQ(gJournal.ProcessingOff, 3);
    EXPECT_TRUE(Host.Messages.empty());

    // A failing set-up is reported to the host as one message, here from SetSampleRate while the
    // plugin is inactive. No failure has been reported before this point.
    gJournal.FailSetup = 1;
    plugin->SetSampleRate(44100);
    ASSERT_EQ(Host.Messages.size(), 1u);
    EXPECT_EQ(Host.Messages[0], "setup processing failed!");
}

TEST_F(Vst3Plug, TheSharedLookupAnswersThePluginsHostObjectsOnly)
{
    // The plugin's QueryInterface resolves only to its own host objects: the host application, the
    // component handler and the unit handler. Even FUnknown and IPluginBase are answered with
    // kResultFalse.
    auto plugin = Load(&Host, kEffect);
    ASSERT_TRUE(plugin->IsValid);
    struct Case {
        const char* what;
        TUID iid;
        FUnknown* expected;
    };
    const Case cases[] = {
        {"FUnknown", FUnknown::iid, nullptr},
        {"IHostApplication", IHostApplication::iid, plugin->HostObjects.HostApplication()},
        {"IComponentHandler", IComponentHandler::iid, plugin->HostObjects.ComponentHandler()},
        {"IUnitHandler", IUnitHandler::iid, plugin->HostObjects.UnitHandler()},
        {"IPluginBase", IPluginBase::iid, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // obj is preset to a non-null value to show that a refused query writes nullptr. A found
        // object comes with a reference, which the loop releases.
        void* obj = reinterpret_cast<void*>(1);
        const tresult r = plugin->QueryInterface(c.iid, &obj);
        EXPECT_EQ(obj, static_cast<void*>(c.expected));
        EXPECT_EQ(r, c.expected != nullptr ? kResultOk : kResultFalse);
        if (obj != nullptr)
            static_cast<FUnknown*>(obj)->release();
    }
}

TEST_F(Vst3Plug, EditsAndRestartsReachTheHostOnlyOnceTheLoadSucceeded)
{
    // This setting makes the module perform an edit and a restart while it is loading. Neither
    // reaches the host, because calls through the handler are passed on only after the load has
    // finished.
    gJournal.EditWhileLoading = 1;
    auto plugin = Load(&Host, kEffect);
    ASSERT_TRUE(plugin->IsValid);
    EXPECT_EQ(gJournal.HandlerSet, 1);
    EXPECT_TRUE(Host.Changes.empty());
    EXPECT_EQ(Host.LatencyChanges, 0);

    IComponentHandler* handler = plugin->HostObjects.ComponentHandler();
    // After loading, an edit of parameter ID 101 arrives at ParamChanged under its index 1, with
    // the value narrowed to a float.
    EXPECT_EQ(handler->performEdit(101, 0.75), kResultOk);
    ASSERT_EQ(Host.Changes.size(), 1u);
    EXPECT_EQ(Host.Changes[0].first, 1); // "Mix" by its index
    EXPECT_FLOAT_EQ(Host.Changes[0].second, 0.75f);
    // This restart flag produces one latency notice to the host. The latency read again afterwards
    // is unchanged, at 64.
    EXPECT_EQ(handler->restartComponent(0x08), kResultOk);
    EXPECT_EQ(Host.LatencyChanges, 1);
    EXPECT_EQ(plugin->Latency, 64);
}

// ---------------------------------------------------------------------------
// The editor and its view

namespace {

// Indices of the view fixture's report texts (parameters 2 to 8).
enum : std::int32_t { kSizeText = 2, kKeysText, kWheelText, kViewsText, kMenuText, kOwnText, kCommandsText };

std::string Display(TVST3Plugin& plugin, std::int32_t index)
{
    std::u16string text;
    plugin.GetParamDisplay(index, true, text);
    return std::string(text.begin(), text.end());
}

SIZE ClientSize(HWND wnd)
{
    // The client rectangle always starts at 0,0, so its right and bottom edges are the client
    // width and height.
    RECT r{};
    GetClientRect(wnd, &r);
    return {r.right, r.bottom};
}

// A host that counts editor notices, answers two menus and, like the
// bridge, reports a choice from inside PopupMenu.
class TEditorHost : public TBaseAudioPluginHost {
public:
    // EditorResized only counts notices. GetMenuItem answers menu IDs 0 and 1 with three entries
    // each, and refuses any other ID or index. PopupMenu records the item count and position, then
    // reports Choice back to the plugin before returning. Plugin must be set before any menu can
    // pop up.
    void EditorResized(bool) override { ++Resized; }
    bool GetMenuItem(std::int32_t MenuId, std::int32_t Index, THostMenuItem& Item) override
    {
        static const char* const kGain[] = {"Automate", "-", "Learn"};
        static const char* const kMix[] = {"Undo", "Redo", "Keep"};
        if (Index < 0 || Index >= 3 || (MenuId != 0 && MenuId != 1))
            return false;
        std::strcpy(Item.Text, (MenuId == 0 ? kGain : kMix)[Index]);
        Item.Flags = 0;
        return true;
    }
    void MenuItemClicked(std::int32_t MenuId, std::int32_t ItemId) override { Clicks.push_back({MenuId, ItemId}); }
    void PopupMenu(TMenuItemList* Menu, std::int32_t X, std::int32_t Y) override
    {
        Shown.push_back({Menu->Count(), X, Y});
        Plugin->MenuItemSelected(Menu, Choice);
    }

    TBaseAudioPlugin* Plugin = nullptr;
    std::int32_t Choice = -1;
    int Resized = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> Clicks;
    struct TShown {
        std::int32_t Count, X, Y;
    };
    std::vector<TShown> Shown;
};

// A top-level window of the test for the editor to open in; shown only where
// visibility matters (taking a shown window down costs Wine about 2 s here).
TOwnedWindow HostWindow(bool shown = false)
{
    // A STATIC-class top-level window of 800 by 600 is enough as a parent. WS_CLIPCHILDREN keeps
    // its drawing off the panel. SW_SHOWNA shows the window without activating it.
    TOwnedWindow w(CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 800, 600,
                                   nullptr, nullptr, nullptr, nullptr));
    if (shown)
        ShowWindow(w.Get(), SW_SHOWNA);
    return w;
}

// The window itself is shown (whatever its parent is).
bool Shown(HWND wnd)
{
    // Only the window's own WS_VISIBLE style bit is read. Unlike IsWindowVisible, the parent's
    // state does not matter, so a hidden panel inside a hidden host window can still be told
    // apart.
    return (GetWindowLongW(wnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

HWND ViewWindow(const TVST3Editor& editor)
{
    // Finds the view fixture's window by its class among the panel's direct children. Without a
    // panel the result is nullptr.
    return editor.Panel ? FindWindowExW(editor.Panel->Handle(), nullptr, L"PelorinTestVst3View", nullptr) : nullptr;
}

} // namespace

TEST(Vst3Keys, WindowsKeysBecomeVst3KeyCodesAndModifiers)
{
    // Each row pairs a Windows virtual key with the code Vst3KeyCode must return. A value beyond
    // the table, 0x1FF, must give 0xFF. The modifier checks show that shift gives 1, alt 2 and
    // control 8, and that together they combine bitwise into 11.
    const struct {
        std::int32_t Windows;
        std::int16_t Vst3;
    } keys[] = {
        {VK_BACK, 1},      {VK_TAB, 2},      {VK_CLEAR, 3},     {VK_RETURN, 4},    {VK_PAUSE, 5},
        {VK_ESCAPE, 6},    {VK_SPACE, 7},    {VK_END, 9},       {VK_HOME, 10},     {VK_LEFT, 11},
        {VK_UP, 12},       {VK_RIGHT, 13},   {VK_DOWN, 14},     {VK_PRIOR, 15},    {VK_NEXT, 16},
        {VK_SELECT, 17},   {VK_PRINT, 18},   {VK_SNAPSHOT, 20}, {VK_INSERT, 21},   {VK_DELETE, 22},
        {VK_HELP, 23},     {VK_NUMPAD0, 24}, {VK_NUMPAD9, 33},  {VK_MULTIPLY, 34}, {VK_ADD, 35},
        {VK_SEPARATOR, 36}, {VK_SUBTRACT, 37}, {VK_DECIMAL, 38}, {VK_DIVIDE, 39},  {VK_F1, 40},
        {VK_F12, 51},      {VK_NUMLOCK, 52}, {VK_SCROLL, 53},   {VK_SHIFT, 54},    {VK_CONTROL, 55},
        {VK_APPS, 58},     {VK_MEDIA_PLAY_PAUSE, 59}, {VK_MEDIA_STOP, 60}, {VK_MEDIA_PREV_TRACK, 61},
        {VK_MEDIA_NEXT_TRACK, 62}, {VK_VOLUME_UP, 63}, {VK_VOLUME_DOWN, 64},
        {'A', 65},         {'0', 48},        {VK_F13, 124},     {0x1FF, 0xFF},     {VK_MENU, 18},
    };
    for (const auto& k : keys)
        EXPECT_EQ(Vst3KeyCode(k.Windows), k.Vst3) << k.Windows;
    EXPECT_EQ(Vst3Modifiers(0), 0);
    EXPECT_EQ(Vst3Modifiers(kShiftStateShift), 1);
    EXPECT_EQ(Vst3Modifiers(kShiftStateAlt), 2);
    EXPECT_EQ(Vst3Modifiers(kShiftStateControl), 8);
    EXPECT_EQ(Vst3Modifiers(kShiftStateShift | kShiftStateAlt | kShiftStateControl), 11);
}

TEST_F(Vst3Plug, TheViewOpensInAPanelResizesWithinItsLimitsAndIsReleasedOnClose)
{
    TEditorHost host;
    // The view fixture's editor exists right after loading, and the view was already created once
    // during the load.
    auto plugin = Load(&host, kView);
    ASSERT_TRUE(plugin->IsValid);
    host.Plugin = plugin.get();
    EXPECT_TRUE(plugin->HasEditor);
    TVST3Editor* editor = plugin->Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->CanShow);
    EXPECT_EQ(Display(*plugin, kViewsText), "v1 r2") << "the view is asked for while loading";

    const TOwnedWindow parent = HostWindow();
    // Opening puts the panel inside the parent at 5,6. The panel is also the handle the editor
    // reports, and it takes the view's 320 by 200 size.
    editor->Open(nullptr, reinterpret_cast<TWindowHandle>(parent.Get()), 5, 6);
    ASSERT_TRUE(editor->IsOpen);
    ASSERT_TRUE(editor->Panel);
    EXPECT_EQ(GetParent(editor->Panel->Handle()), parent.Get());
    EXPECT_EQ(reinterpret_cast<HWND>(editor->GetWindowHandle()), editor->Panel->Handle());
    EXPECT_EQ(editor->Width, 320);
    EXPECT_EQ(editor->Height, 200);
    EXPECT_EQ(editor->Panel->Left(), 5);
    EXPECT_EQ(editor->Panel->Top(), 6);
    EXPECT_TRUE(Shown(editor->Panel->Handle()));
    const HWND view = ViewWindow(*editor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(ClientSize(view).cx, 320);
    EXPECT_EQ(Display(*plugin, kSizeText), "320x200 a1 r0 s1") << "its resizeView during attached was answered";
    // A resize request made by the view from inside attached is answered during the opening. Its
    // size goes out with the opening itself, so nothing is pending and Idle sends no notice.
    EXPECT_FALSE(plugin->EditorResizePending) << "the size of the opening is published with it";
    plugin->Idle();
    EXPECT_EQ(host.Resized, 0);

    // The editor's own placing reports nothing.
    editor->SetPosition(10, 20);
    // Moving the editor keeps its size and produces no resize notice.
    EXPECT_EQ(editor->Panel->Left(), 10);
    EXPECT_EQ(editor->Panel->Top(), 20);
    EXPECT_EQ(editor->Width, 320);
    plugin->Idle();
    EXPECT_EQ(host.Resized, 0);

    // The view grows by a click, within what it accepts: one notice per new size.
    const struct {
        // Each click makes the view ask to grow, and the view's limits clamp the request. The
        // height stops at 400 and the width at 600, and a click at the full size changes nothing,
        // so the notice count repeats at 4. Idle is called twice per click to show that one
        // pending size gives only one notice.
        int W, H, Notices;
    } clicks[] = {{420, 260, 1}, {520, 320, 2}, {600, 380, 3}, {600, 400, 4}, {600, 400, 4}};
    for (const auto& c : clicks) {
        SendMessageW(view, WM_LBUTTONDOWN, 0, 0);
        EXPECT_EQ(editor->Width, c.W);
        EXPECT_EQ(editor->Height, c.H);
        EXPECT_EQ(ClientSize(editor->Panel->Handle()).cx, c.W);
        EXPECT_EQ(ClientSize(editor->Panel->Handle()).cy, c.H);
        EXPECT_EQ(ClientSize(view).cx, c.W) << "the view heard onSize";
        plugin->Idle();
        plugin->Idle();
        EXPECT_EQ(host.Resized, c.Notices) << c.W << " x " << c.H;
    }
    EXPECT_EQ(editor->Panel->Left(), 10) << "resized at its place";

    // Sizes the view asks for are adjusted to what it accepts; no size at all is refused.
    ViewRect tiny{0, 0, -5, 10};
    // A negative width is adjusted up to the view's smallest accepted size, 200 by 150. The huge
    // request is brought down to the largest, 600 by 400. A null rectangle is refused with
    // kInvalidArgument.
    EXPECT_EQ(editor->Frame->resizeView(nullptr, &tiny), kResultOk);
    EXPECT_EQ(editor->Width, 200);
    EXPECT_EQ(editor->Height, 150);
    ViewRect huge{0, 0, 100000, 100000};
    EXPECT_EQ(editor->Frame->resizeView(nullptr, &huge), kResultOk);
    EXPECT_EQ(editor->Width, 600);
    EXPECT_EQ(editor->Height, 400);
    EXPECT_EQ(editor->Frame->resizeView(nullptr, nullptr), kInvalidArgument);

    // Closing removes the view and gives it back to the plugin.
    editor->Close();
    // Closing destroys the panel and the view's window. It leaves the view with only the plugin's
    // own reference, so a second Close has nothing left to do.
    EXPECT_FALSE(editor->IsOpen);
    EXPECT_FALSE(editor->Panel);
    EXPECT_FALSE(IsWindow(view));
    EXPECT_EQ(Display(*plugin, kViewsText), "v1 r1") << "only the plugin's own reference is left";
    EXPECT_EQ(Display(*plugin, kSizeText), "600x400 a1 r1 s8");
    editor->Close(); // closing a closed editor changes nothing
    EXPECT_EQ(Display(*plugin, kSizeText), "600x400 a1 r1 s8");

    // A new opening asks for a new view, at the size the view kept; an open
    // editor opened again is closed first.
    editor->Open(nullptr, reinterpret_cast<TWindowHandle>(parent.Get()), 0, 0);
    // Reopening asks for a view again and keeps the last size of 600. Opening an editor that is
    // already open closes it first, which is why the attach and remove counts step up. Only one
    // panel window of class TWPControl remains under the parent.
    EXPECT_EQ(Display(*plugin, kViewsText), "v1 r2");
    EXPECT_EQ(editor->Width, 600);
    editor->Open(nullptr, reinterpret_cast<TWindowHandle>(parent.Get()), 0, 0);
    EXPECT_TRUE(editor->IsOpen);
    EXPECT_EQ(Display(*plugin, kSizeText), "600x400 a3 r2 s10");
    EXPECT_EQ(Display(*plugin, kViewsText), "v1 r2");
    int panels = 0;
    for (HWND w = FindWindowExW(parent.Get(), nullptr, L"TWPControl", nullptr); w != nullptr;
         w = FindWindowExW(parent.Get(), w, L"TWPControl", nullptr))
        ++panels;
    EXPECT_EQ(panels, 1);
    // Unloading an open editor removes and releases its view (TearDown: every object freed).
    plugin.reset();
}

TEST_F(Vst3Plug, KeysAndTheWheelReachTheViewUnlessANativeControlHasTheFocus)
{
    TEditorHost host;
    auto plugin = Load(&host, kView);
    ASSERT_TRUE(plugin->IsValid);
    host.Plugin = plugin.get();
    // Before the editor opens, a key is not passed on. The parent window is shown because the
    // focus check only looks at visible windows.
    EXPECT_FALSE(plugin->KeyDown('A', 0)) << "not open: the view is there, but";
    const TOwnedWindow parent = HostWindow(true); // the focus check looks at visible windows only
    TVST3Editor* editor = plugin->Editor();
    editor->Open(nullptr, reinterpret_cast<TWindowHandle>(parent.Get()), 0, 0);
    ASSERT_TRUE(editor->IsOpen);
    SetFocus(parent.Get());

    // Keys from the host reach the view with their character, their VST3 key code and their
    // modifiers. F1 with control and alt gives code 40 and modifiers 8 + 2 = 10, in line with the
    // mapping test.
    EXPECT_TRUE(plugin->KeyDown('A', kShiftStateShift));
    EXPECT_EQ(Display(*plugin, kKeysText), "a/65/1 d1 u0") << "the character as the layout gives it";
    EXPECT_TRUE(plugin->KeyUp('A', 0));
    EXPECT_EQ(Display(*plugin, kKeysText), "a/65/1 d1 u1");
    EXPECT_TRUE(plugin->KeyDown(VK_F1, kShiftStateControl | kShiftStateAlt));
    EXPECT_EQ(Display(*plugin, kKeysText), "0/40/10 d2 u1");

    // Keys and wheel steps that reach the panel go to the view.
    SendMessageW(editor->Panel->Handle(), WM_KEYDOWN, VK_LEFT, 0);
    // A key message sent to the panel itself also reaches the view. Wheel deltas are divided into
    // steps of 120, giving 1.0 and -2.0. A WM_MOUSEWHEEL sent to the panel carries its -120 delta
    // in the high word of wParam, giving -1.0.
    EXPECT_EQ(Display(*plugin, kKeysText), "0/11/0 d3 u1");
    EXPECT_TRUE(plugin->MouseWheel(120));
    EXPECT_EQ(Display(*plugin, kWheelText), "1 1.0");
    EXPECT_TRUE(plugin->MouseWheel(-240));
    EXPECT_EQ(Display(*plugin, kWheelText), "2 -2.0");
    SendMessageW(editor->Panel->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    EXPECT_EQ(Display(*plugin, kWheelText), "3 -1.0");

    // An edit field of the view has the focus: the key is the field's.
    const HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, ViewWindow(*editor),
                                      nullptr, nullptr, nullptr);
    // With a native edit field inside the view holding the focus, KeyDown and KeyUp report false,
    // and the view's key report does not change. Once the focus is back on the parent, keys go to
    // the view again.
    ASSERT_NE(edit, nullptr);
    SetFocus(edit);
    ASSERT_EQ(GetFocus(), edit);
    EXPECT_FALSE(plugin->KeyDown('B', 0));
    EXPECT_FALSE(plugin->KeyUp('B', 0));
    EXPECT_EQ(Display(*plugin, kKeysText), "0/11/0 d3 u1");
    SetFocus(parent.Get());
    EXPECT_TRUE(plugin->KeyDown('B', 0));

    editor->Close();
    // After Close there is no view, so keys and the wheel are not handled.
    EXPECT_FALSE(plugin->KeyDown('A', 0)) << "closed: no view";
    EXPECT_FALSE(plugin->MouseWheel(120));
}

TEST_F(Vst3Plug, TheViewsContextMenusGoThroughTheHostAndTheChoiceComesBack)
{
    TEditorHost host;
    auto plugin = Load(&host, kView);
    ASSERT_TRUE(plugin->IsValid);
    host.Plugin = plugin.get();
    const TOwnedWindow parent = HostWindow();
    TVST3Editor* editor = plugin->Editor();
    editor->Open(nullptr, reinterpret_cast<TWindowHandle>(parent.Get()), 0, 0);
    const HWND view = ViewWindow(*editor);
    ASSERT_NE(view, nullptr);

    // "Gain": three host entries, the separator before the plugin's, then its three.
    host.Choice = 0;
    // Releasing the right button at 7,8 pops up the view's menu, with six items, at that point
    // through the host. Choice 0 is a host entry, so the host hears a click on menu 0, item 0.
    SendMessageW(view, WM_RBUTTONUP, 0, MAKELPARAM(7, 8));
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Count, 6);
    EXPECT_EQ(host.Shown[0].X, 7);
    EXPECT_EQ(host.Shown[0].Y, 8);
    EXPECT_EQ(host.Clicks, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}}));
    host.Choice = 5; // "Fine & Smooth", whose target the plugin dropped after adding it
    // Choice 5 is a plugin entry whose target has been dropped, so the host hears no click. Choice
    // -1 selects nothing, and the view's menu report does not change.
    SendMessageW(view, WM_RBUTTONUP, 0, MAKELPARAM(7, 8));
    EXPECT_EQ(Display(*plugin, kMenuText), "n6 t1002 x1");
    EXPECT_EQ(host.Clicks.size(), 1u);
    host.Choice = -1;
    SendMessageW(view, WM_RBUTTONUP, 0, MAKELPARAM(7, 8));
    EXPECT_EQ(Display(*plugin, kMenuText), "n6 t1002 x1");

    // "Mix" through the host commands.
    host.Choice = 2;
    // Releasing the middle button brings up the view's second menu, built from the host's menu 1.
    // Choice 2 comes back to the host as item 2 of menu 1 and is reported to the view through its
    // commands text.
    SendMessageW(view, WM_MBUTTONUP, 0, MAKELPARAM(1, 2));
    EXPECT_EQ(Display(*plugin, kCommandsText), "n3 Undo b1 r-1");
    EXPECT_EQ(host.Clicks.back(), std::make_pair(1, 2));

    // A menu the plugin draws itself, and a command it executes itself.
    EXPECT_TRUE(plugin->KeyDown('M', 0));
    // Key 'M' makes the view show a menu of its own, which still produces a host click on 0,0. Key
    // 'P' makes it run a host command, which produces a click on 1,2. That brings the host's
    // clicks to four in all.
    EXPECT_EQ(Display(*plugin, kOwnText), "b80070057 e80070057 r0");
    EXPECT_EQ(host.Clicks.back(), std::make_pair(0, 0));
    EXPECT_TRUE(plugin->KeyDown('P', 0));
    EXPECT_EQ(Display(*plugin, kCommandsText), "n3 Undo b1 r0");
    EXPECT_EQ(host.Clicks.back(), std::make_pair(1, 2));
    EXPECT_EQ(host.Clicks.size(), 4u);
    editor->Close();
}

TEST_F(Vst3Plug, AControllerWithoutAViewShowsNothing)
{
    // The effect's controller offers no view. Opening its editor creates no panel, UpdateSize
    // keeps the width at 0, and keys and the wheel are not handled.
    auto plugin = Load(&Host, kEffect);
    ASSERT_TRUE(plugin->IsValid);
    TVST3Editor* editor = plugin->Editor();
    ASSERT_NE(editor, nullptr);
    const TOwnedWindow parent = HostWindow();
    editor->Open(nullptr, reinterpret_cast<TWindowHandle>(parent.Get()), 0, 0);
    EXPECT_FALSE(editor->IsOpen);
    EXPECT_FALSE(editor->CanShow);
    EXPECT_FALSE(editor->Panel);
    editor->UpdateSize();
    EXPECT_EQ(editor->Width, 0);
    EXPECT_FALSE(plugin->KeyDown('A', 0));
    EXPECT_FALSE(plugin->MouseWheel(120));
}

namespace {

// A view of the test's own, handed out by the module's create call in place
// of the plugin's: each answer can fail. Counts its references (it lives on
// the test's stack) and records what the editor asks of it.
class TTestView final : public IPlugView {
public:
    // queryInterface refuses every interface. addRef and release only count, and never delete the
    // object, because it lives on the stack. getSize always writes the rectangle from 10,20 to
    // 121,97, which is 111 by 77. Platform, Attach and Size choose the results of the three
    // checked calls.
    tresult VST3CALL queryInterface(const TUID&, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
    uint32 VST3CALL addRef() override { return static_cast<uint32>(++Refs); }
    uint32 VST3CALL release() override { return static_cast<uint32>(--Refs); }
    tresult VST3CALL isPlatformTypeSupported(FIDString type) override
    {
        Calls.push_back(std::string("platform ") + type);
        return Platform;
    }
    tresult VST3CALL attached(void* parent, FIDString) override
    {
        Calls.push_back("attached");
        Parents.push_back(static_cast<HWND>(parent));
        return Attach;
    }
    tresult VST3CALL removed() override
    {
        Calls.push_back("removed");
        return kResultOk;
    }
    tresult VST3CALL onWheel(float) override { return kResultOk; }
    tresult VST3CALL onKeyDown(char16, int16, int16) override { return kResultOk; }
    tresult VST3CALL onKeyUp(char16, int16, int16) override { return kResultOk; }
    tresult VST3CALL getSize(ViewRect* size) override
    {
        *size = ViewRect{10, 20, 121, 97};
        return Size;
    }
    tresult VST3CALL onSize(ViewRect*) override { return kResultOk; }
    tresult VST3CALL onFocus(TBool) override { return kResultOk; }
    tresult VST3CALL setFrame(IPlugFrame* frame) override
    {
        Calls.push_back(frame != nullptr ? "frame" : "no frame");
        return kResultOk;
    }
    tresult VST3CALL canResize() override { return kResultFalse; }
    tresult VST3CALL checkSizeConstraint(ViewRect*) override { return kResultFalse; }

    tresult Platform = kResultOk, Attach = kResultOk, Size = kResultOk;
    int Refs = 1; // the test's own
    std::vector<std::string> Calls;
    std::vector<HWND> Parents;
};

// The module's calls with the view creation answered by a test view.
class TTestViewCalls final : public TVST3DummyIntf {
public:
    // GetPluginFactory only reports whether it was given a non-null factory, and CreateMessage
    // always fails. CreateView records the requested name, adds a reference to the test view and
    // hands it out, so an editor that keeps the view brings Refs to 2.
    explicit TTestViewCalls(TTestView& view) : View(view) {}
    bool GetPluginFactory(IPluginFactory*& factory) override { return factory != nullptr; }
    bool CreateMessage(IHostApplication*, IMessage*& message) override
    {
        message = nullptr;
        return false;
    }
    bool CreateView(IEditController*, const char* name, IPlugView*& view) override
    {
        Names.push_back(name);
        View.addRef();
        view = &View;
        return true;
    }
    TTestView& View;
    std::vector<std::string> Names;
};

} // namespace

TEST_F(Vst3Plug, TheEditorChecksTheViewsWindowTypeItsAttachingAndItsSize)
{
    // Calls lists, in order, what one opening asks of the view. When the platform check fails,
    // nothing follows. Otherwise the frame is set before attached. A failed getSize still opens
    // the view, but leaves the editor at 0 by 0.
    const struct {
        const char* What;
        tresult Platform, Attach, Size;
        bool Open, Shown;
        int Width, Height;
        std::vector<std::string> Calls; // of one opening
    } cases[] = {
        {"a view for windows", kResultOk, kResultOk, kResultOk, true, true, 111, 77,
         {"platform HWND", "frame", "attached"}},
        {"no window handles", kResultFalse, kResultOk, kResultOk, false, false, 0, 0, {"platform HWND"}},
        {"attaching fails", kResultOk, kResultFalse, kResultOk, false, true, 0, 0,
         {"platform HWND", "frame", "attached"}},
        {"no size", kResultOk, kResultOk, kResultFalse, true, true, 0, 0, {"platform HWND", "frame", "attached"}},
    };
    const TOwnedWindow parent = HostWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TTestView view;
        view.Platform = c.Platform;
        view.Attach = c.Attach;
        view.Size = c.Size;
        // The module's own calls object is swapped out only after the load, so that only the
        // editor's view creation goes through the test's calls. The swap at the end of the case
        // puts the original back before the plugin is destroyed. created stays valid in the
        // meantime, because ModuleInfo owns that object until then.
        auto plugin = Load(&Host, kEffect); // a controller without a view of its own
        ASSERT_TRUE(plugin->IsValid);
        std::unique_ptr<TVST3DummyIntf> calls = std::make_unique<TTestViewCalls>(view);
        const auto& created = static_cast<const TTestViewCalls&>(*calls);
        std::swap(plugin->ModuleInfo->Calls, calls);
        TVST3Editor* editor = plugin->Editor();

        editor->Open(nullptr, reinterpret_cast<TWindowHandle>(parent.Get()), 0, 0);
        EXPECT_EQ(created.Names, std::vector<std::string>{"editor"});
        EXPECT_EQ(view.Calls, c.Calls);
        EXPECT_EQ(editor->IsOpen, c.Open);
        EXPECT_EQ(editor->CanShow, c.Shown);
        EXPECT_EQ(editor->Width, c.Width);
        EXPECT_EQ(editor->Height, c.Height);
        // An editor that keeps the view holds one reference besides the test's own. A view whose
        // window type is refused is released at once, leaving Refs at 1.
        EXPECT_EQ(view.Refs, c.Shown ? 2 : 1) << "a view that cannot live in a window is given back";
        if (c.Attach != kResultOk) {
            // Closed with its panel hidden; the next opening tries again in a new panel.
            ASSERT_TRUE(editor->Panel);
            EXPECT_FALSE(Shown(editor->Panel->Handle()));
            const HWND first = editor->Panel->Handle();
            view.Attach = kResultOk;
            editor->Open(nullptr, reinterpret_cast<TWindowHandle>(parent.Get()), 0, 0);
            EXPECT_TRUE(editor->IsOpen);
            ASSERT_EQ(view.Parents.size(), 2u);
            EXPECT_EQ(view.Parents[1], editor->Panel->Handle());
            EXPECT_NE(view.Parents[1], first);
            EXPECT_FALSE(IsWindow(first));
        }
        if (editor->IsOpen) {
            view.Calls.clear();
            editor->Close();
            // Closing calls removed first and then clears the frame. It also releases the editor's
            // reference, so Refs is back to 1, and it stays 1 after the plugin is destroyed.
            EXPECT_EQ(view.Calls, (std::vector<std::string>{"removed", "no frame"}));
            EXPECT_EQ(view.Refs, 1) << "released on close";
        }
        std::swap(plugin->ModuleInfo->Calls, calls);
        plugin.reset();
        EXPECT_EQ(view.Refs, 1);
    }
}
