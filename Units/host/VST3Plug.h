#pragma once
// VST3 hosting: the process-wide list of loaded VST3 modules, what a
// module's factory says about itself and its classes, and TVST3Plugin, one
// VST3 plugin loaded from such a module and driven through the operations of
// TBaseAudioPlugin. [Windows builds only]
//
// Threads: modules are loaded and released, and plugins created, described,
// activated, set up and destroyed on the thread that creates plugins (the
// bridge's main thread), which also runs Idle. Blocks, events and the
// host-state setters come on the audio thread (VST3PlugProcess.cpp says how
// the two meet).

// <windows.h> comes first: AudioPlug.h then removes its MessageBox macro.
#include "WinHandle.h"

#include "AudioPlug.h"
#include "DSP_Plugins_Include.h"
#include "FaultGuard.h"
#include "VST3ContextMenu.h"
#include "VST3HostObjects.h"
#include "VST3ProcessObjects.h"
#include "VST3StateCore.h"
#include "Vst3Base.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Modules

// The calls that enter a module, behind one indirection per module.
class TVST3DummyIntf {
public:
    virtual ~TVST3DummyIntf() = default;
    // Factory already set: true at once. Otherwise the module's
    // "GetPluginFactory" result when it exports one; true when Factory is set.
    virtual bool GetPluginFactory(Vst3::IPluginFactory*& Factory) = 0;
    // Asks the host application for a message object (class and interface
    // identifier both Vst3::IMessage); true when one came back.
    virtual bool CreateMessage(Vst3::IHostApplication* HostApplication, Vst3::IMessage*& Message) = 0;
    // Controller.createView(Name); true when a view came back.
    virtual bool CreateView(Vst3::IEditController* Controller, const char* Name, Vst3::IPlugView*& View) = 0;
};

class TVST3Dummy final : public TVST3DummyIntf {
public:
    explicit TVST3Dummy(HMODULE AModule) : Module(AModule) {}
    bool GetPluginFactory(Vst3::IPluginFactory*& Factory) override;
    bool CreateMessage(Vst3::IHostApplication* HostApplication, Vst3::IMessage*& Message) override;
    bool CreateView(Vst3::IEditController* Controller, const char* Name, Vst3::IPlugView*& View) override;

private:
    HMODULE Module; // not owned
};

// One loaded module. Constructing loads it (LoadLibrary, "InitDll", the
// factory); destroying releases the factory and unloads it ("ExitDll").
// A module that failed to load keeps its entry, with no Factory.
class TVST3InstanceInfo {
public:
    explicit TVST3InstanceInfo(const std::u16string& APath);
    ~TVST3InstanceInfo();
    TVST3InstanceInfo(const TVST3InstanceInfo&) = delete;
    TVST3InstanceInfo& operator=(const TVST3InstanceInfo&) = delete;

    std::int32_t UseCount = 0;
    TOwnedModule Module;
    std::u16string Path;
    Vst3::IPluginFactory* Factory = nullptr;   // one reference
    Vst3::IPluginFactory2* Factory2 = nullptr; // one reference, or none
    std::unique_ptr<TVST3DummyIntf> Calls;
};

// The loaded modules of the process, one per path in any letter case.
class TInstanceInfoList {
public:
    TInstanceInfoList();
    // Releases entry 0 until none is left: every module is unloaded.
    ~TInstanceInfoList();
    TInstanceInfoList(const TInstanceInfoList&) = delete;
    TInstanceInfoList& operator=(const TInstanceInfoList&) = delete;

    // The module of Path, loaded on first use; its UseCount grows by one.
    // Null only when the list cannot take the entry.
    TVST3InstanceInfo* Acquire(const std::u16string& Path);
    // UseCount down by one; at 0 the entry goes and the module is unloaded.
    void Release(const std::u16string& Path);
    std::int32_t Count() const { return List.Count(); }
    // The entry of Path, or null; the use count is not changed.
    TVST3InstanceInfo* Find(const std::u16string& Path) const;

private:
    static std::string KeyOf(const std::u16string& Path);
    void ReleaseIndex(std::int32_t Index);
    TAbcStringlist List; // key: the path as 8-bit text; object: the owned entry
};

// The one list of the process, created on first use, destroyed at exit.
TInstanceInfoList& InstanceInfoList();

// The audio classes of a factory ("Audio Module Class"), Kind 8 when the
// subcategories name an instrument, else 7. Calls into the module.
void EnumerateVST3Classes(Vst3::IPluginFactory* Factory, const std::string& FilePath, TPluginList& List);

// ---------------------------------------------------------------------------
// The plugin

// One program that the plugin publishes through its unit information.
struct TVST3ProgramEntry {
    std::int32_t ListId = 0;
    std::int32_t Index = 0; // within the list
};

// Receives the trace lines of VST3 plugins (they are not forwarded to the
// host). None is installed in the bridge, which drops them; tests install
// one. Process-wide; the sink must outlive its installation.
class TVST3TraceSink {
public:
    virtual ~TVST3TraceSink() = default;
    virtual void Trace(const std::string& Text, std::uint8_t Level, std::int32_t Indent) = 0;
};
void SetVST3TraceSink(TVST3TraceSink* Sink);

// One preset file of the program list: its display name (the folder's
// prefix and the path relative to the folder, without extension) and the
// number of the folder it was found in (0 user, 1 user factory, 2 shared).
struct TVST3PresetFileItem {
    std::string DisplayName;
    std::int32_t Folder = 0;
};

// Where the preset folders of VST3 plugins lie: the path of a shell special
// folder (CSIDL) as the shell gives it, empty when there is none. The shell
// answers unless a lookup is installed (tests point the folders at a tree of
// their own). Process-wide.
using TVST3SpecialFolderLookup = std::u16string (*)(std::int32_t Csidl);
void SetVST3SpecialFolderLookup(TVST3SpecialFolderLookup Lookup);
// The special folder with a trailing backslash, or empty.
std::u16string VST3SpecialFolder(std::int32_t Csidl);

class TVST3Editor;

class TVST3Plugin : public TBaseAudioPlugin, public TVST3PluginLink {
public:
    // Loads the class named by Description (a zero class identifier: the
    // module's only class, or a shell listing all of them). Never throws for
    // a module that fails to load or faults: IsValid tells. [main thread]
    TVST3Plugin(TAudioPluginHostIf* Host, const TPluginDescription* Description, const TPluginSettings& Settings);
    ~TVST3Plugin() override;

    // --- Overrides -------------------------------------------------------------
    void Reset() override;
    void SetSampleRate(std::int32_t Rate) override;
    void SetBlockSize(std::int32_t Size) override;
    void SetProcessFlags(std::int32_t Flags) override;
    void SetActive(bool Active) override;
    void GetMidiKeyName(std::int32_t Key, std::string& Name) override;
    bool MatchesDescription(const TPluginDescription& Description) override;
    void GetVersionString(std::string& S) override;
    void GetCategoryString(std::string& S) override;
    void UpdateInfo() override;
    void ScanShellPlugins() override;
    // Parameters as the controller describes them; an index outside the
    // parameters answers empty texts and 0.
    void GetParamName(std::int32_t Index, std::string& Name) override;
    void GetParamDisplay(std::int32_t Index, bool Unicode, std::u16string& Text) override;
    void GetParamLabel(std::int32_t Index, std::string& Text) override;
    float GetParamValue(std::int32_t Index) override;
    // --- State, presets and programs (VST3PlugState.cpp) ---------------------------
    // The state blob of the host's projects. Nothing for a shell. [main thread]
    void SaveRestoreState(TStream& Stream, bool Saving, std::int32_t Reserved) override;
    // A .vstpreset file for this class into the component and the controller.
    void LoadVst3Preset(TStream& Stream) override;
    // The programs of the unit information, then the preset files of the
    // three preset folders. [any thread]
    std::int32_t GetCurrentProgram() override;
    void GetProgramName(std::int32_t Index, std::int32_t Reserved, std::string& Name) override;
    // A unit program through the program data, or a preset file. [main thread]
    void SetProgram(std::int32_t Index, std::int32_t Reserved) override;
    // Names cannot be changed: Name becomes the program's name.
    void SetProgramName(std::int32_t Index, std::string& Name, bool Notify) override;
    void TakeSnapshot() override;
    void RestoreSnapshot() override;
    // The three preset folders for this plugin's vendor and name.
    void ComputePresetFolders();
    // The preset folder of a folder number, or empty.
    const std::u16string& PresetFolder(std::int32_t Folder) const;
    // The preset files of the folders, as the program list shows them.
    std::vector<TVST3PresetFileItem> FindPresetFiles();

    // Keys for the view of the first editor; false without one.
    bool KeyDown(std::int32_t Key, TShiftState Shift) override;
    bool KeyUp(std::int32_t Key, TShiftState Shift) override;
    // Delta in 120ths of a notch, for every view; true when one took it.
    bool MouseWheel(std::int32_t Delta) override;
    // The choice in a context menu or command list that the host popped up
    // (Index -1: none): see VST3MenuItemSelected.
    void MenuItemSelected(TMenuItemList* Menu, std::int32_t Index) override;

    // --- The link of the host-side objects --------------------------------
    // The shared lookup of the objects tied to this plugin.
    Vst3::tresult QueryInterface(const Vst3::TUID& Iid, void** Obj) override;
    TBaseAudioPlugin& LinkedPlugin() override { return *this; }
    // The index of the parameter with identifier Id, or -1 (one-entry cache).
    // [any thread]
    std::int32_t ParamIndexOf(Vst3::ParamID Id) override;
    // A value for the processor (when ToProcessor: into the change list of
    // the next block, at SampleOffset) and for the controller (handed over on
    // the next Idle). Id or Index may be -1. [any thread]
    void QueueParamValue(std::int32_t Id, std::int32_t Index, std::int32_t SampleOffset, double Value,
                         bool ToProcessor) override;
    // Requests from the audio thread, from inside a block and from the
    // plugin's own threads wait for the next Idle. [any thread]
    bool DeferRestart(std::int32_t Flags) override;
    std::int32_t ProcessorLatency() override;
    // Re-reads the program list.
    void ReadProgramList() override;

    // --- Internal operations ---------------------------------------------------
    bool LoadPlugin(const TPluginDescription* ADescription, const TPluginSettings& Settings);
    void UnloadPlugin(bool Terminate);
    void ReleaseModule();
    void ConnectComponents();
    void ReadParameters();
    void ReadAudioBuses();
    void ReadEventBuses();
    void SwitchProcessing(bool On);
    void ApplyProcessSetup();
    // Trace line for the sink. [any thread]
    void Trace(const std::string& Text, std::int32_t Indent = 0, std::uint8_t Level = 1);

    // The first editor, or null.
    TVST3Editor* Editor() const;

    // --- Fields ------------------------------------------------------------------
    // The host application, component handler(s), unit handler and
    // command handler; detached from this plugin when it is destroyed.
    TVST3PluginObjects HostObjects{*this};
    // The context-menu handler and the host-command handler, held through
    // HostObjects; detached when the plugin goes.
    TVST3ComponentHandler3* ComponentHandler3 = nullptr;
    TPresonusHostCommandHandler* CommandHandler = nullptr;
    TVST3InstanceInfo* ModuleInfo = nullptr; // an entry of the module list, held by one use
    bool SingleComponent = false;
    Vst3::TInterfaceRef<Vst3::IComponent> Component;
    Vst3::TInterfaceRef<Vst3::IAudioProcessor> Processor;
    Vst3::TInterfaceRef<Vst3::IEditController> Controller;
    Vst3::TInterfaceRef<Vst3::IUnitInfo> UnitInfo;
    Vst3::TInterfaceRef<Vst3::IMidiMapping> MidiMapping;
    Vst3::TInterfaceRef<Vst3::IConnectionPoint> ComponentConnection;
    Vst3::TInterfaceRef<Vst3::IConnectionPoint> ControllerConnection;
    Vst3::TInterfaceRef<Vst3::IProgramListData> ProgramListData;
    std::string SdkVersion;
    std::string SubCategories;
    std::vector<Vst3::ParameterInfo> ParamInfos;
    std::vector<TVST3ProgramEntry> ProgramEntries;
    std::int32_t NumUnitPrograms = 0;
    std::int32_t CurrentProgram = 0;
    // The program list: ProgramEntries, NumUnitPrograms, PresetFiles and
    // NumPrograms change together under ProgramLock; readers on other threads
    // (the description) copy what they need under it.
    std::vector<TVST3PresetFileItem> PresetFiles;
    std::u16string UserPresetFolder, AppDataPresetFolder, SharedPresetFolder;
    mutable std::mutex ProgramLock;
    TVst3Snapshot Snapshot; // ComponentSnapshot and ControllerSnapshot
    // The one-entry cache of ParamIndexOf: identifier in the high half,
    // index in the low half, read and written as one pair.
    static constexpr std::uint64_t kNoParam = ~std::uint64_t{0};
    std::atomic<std::uint64_t> LastParam{kNoParam};
    std::uint32_t ActivationTime = 0;
    // The editor's panel changed size by the plugin's doing; the next Idle
    // reports it to the host. [main thread]
    bool EditorResizePending = false;

    // --- Processing (VST3PlugProcess.cpp) -----------------------------------
    // Builds the block for the processor and calls process; the caller (the
    // bridge) holds LayoutLock. A fault inside the plugin throws EPluginFault.
    // [audio thread]
    void Process(float** Inputs, float** Outputs, std::int32_t SampleFrames) override;
    // Notes and MIDI as events of the next block; controllers and pitch bend
    // through the controller's MIDI mapping as parameter changes. [audio thread]
    void MidiMessage(std::int32_t Port, std::int32_t Msg, std::int32_t DeltaFrames) override;
    void NoteOn(std::int32_t Port, std::uint8_t Velocity, std::int64_t NoteId, float Pitch, float Pitch2,
                std::uint8_t Channel, std::int32_t Length, bool Realtime, std::int32_t DeltaFrames,
                std::int32_t Reserved) override;
    void NoteOff(std::int32_t Port, std::uint8_t Velocity, std::int64_t NoteId, float Pitch, std::uint8_t Channel,
                 bool Realtime, std::int32_t DeltaFrames) override;
    void PitchBend(std::int32_t Port, std::uint8_t Channel, std::int32_t Cents, std::int32_t DeltaFrames) override;
    void SetPitchBendRange(std::int32_t Semitones) override;
    // Queued for the processor at offset 0; on the main thread outside a block
    // the controller has it at once, so that reading it back answers it.
    void SetParamValue(std::int32_t Index, bool RefreshEditors, float Value, bool Notify) override;
    // The same, queued for the processor at its place in the block.
    void SetParamValueAt(std::int32_t Index, bool RefreshEditors, float Value, bool Notify,
                         std::int32_t DeltaFrames) override;
    // Told to the host at once on the main thread outside a block; from any
    // other thread or from inside a block on the next Idle.
    void NotifyParamValue(std::int32_t Index, float Value) override;
    void SetBusActive(bool IsInput, std::int32_t Index, bool Active) override;
    void SetLatencies(std::int32_t Input, std::int32_t Output) override;
    // Deferred restarts, the processor's output values to the controller and
    // the host, waiting values to the controller and the host. [main thread]
    void Idle() override;

    std::vector<Vst3::AudioBusBuffers> InputBusBuffers, OutputBusBuffers; // [audio thread] grown by Process only
    Vst3::TInterfaceRef<TVST3EventList> InputEvents = TVST3EventList::Create();
    Vst3::TInterfaceRef<TVST3EventList> OutputEvents = TVST3EventList::Create();
    TVST3ChangeBuffer InputChanges, OutputChanges;
    std::mutex EventLock; // InputEvents; held by the audio thread for the process call
    std::int32_t PitchBendRange = 2;
    // Per parameter index, values waiting for the controller and for the host
    // (edits made off the main thread), and the newest output value of the
    // processor, waiting for Idle.
    TVST3PendingValues PendingControllerValues, PendingHostEdits, PendingOutputs;
    // ParamInfos, the waiting values' tables and the lookup cache change
    // together under ParamLock on the main thread; other threads hold it for
    // one lookup and one value. The main thread reads them without it.
    std::mutex ParamLock;

private:
    // The main thread outside a block: what may call the controller, re-read
    // the plugin and talk to the host at once.
    bool OnOwnerThreadOutsideBlock() const;
    std::int32_t ParamIndexOfLocked(Vst3::ParamID Id); // ParamLock held
    // The processor's output values of the block just processed, to
    // PendingOutputs. [audio thread]
    void TakeOutputValues();
    // Gives the controller the value waiting for parameter Index. [main thread]
    void GiveController(std::int32_t Index);

    std::thread::id OwnerThread = std::this_thread::get_id();
    std::atomic<bool> InProcess{false};
    std::atomic<std::int32_t> PendingRestart{0};
    // [main thread] per parameter, the newest output value of the processor,
    // given to the controller on every Idle, and the last one told to the
    // host (NaN: none yet).
    std::vector<double> LastOutputs, OutputsTold;

private:
    // Stages 2 to 21 of LoadPlugin: 0 failed, 1 a shell, 2 loaded.
    int LoadStages(TPluginList& Classes, const std::string& FileName);
    // The maker's data and the class details from the factory.
    void ReadMakerData();
    void ReadClassDetails();
    // One bus list of one media type and direction into Buses.
    void ReadBuses(std::int32_t MediaType, std::int32_t Direction, std::vector<TBusInfo>& Buses, bool Activate);
    // Runs Call under the fault guard; false (and a trace line) when it
    // faulted or threw.
    template <class F>
    bool Guarded(F&& Call, const char* What)
    {
        std::string fault;
        if (CallGuarded(Call, fault))
            return true;
        TraceFault(fault, What);
        return false;
    }
    // The trace line of a call that faulted or threw; puts the
    // floating-point state back.
    void TraceFault(const std::string& Fault, const char* What);
};
