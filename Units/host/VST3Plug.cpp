/*
 * Loads VST 3 modules, lists their audio-effect classes, and runs one class as a TBaseAudioPlugin.
 * Modules are shared through a process-wide list keyed by path with a use count: each plugin
 * acquires its module when it loads and gives it back in ReleaseModule. LoadPlugin walks traced,
 * numbered stages under a fault guard: class lookup, component creation and initialisation, edit
 * controller, processor, component handler, connection points, state transfer and editor. A failed
 * stage unloads whatever was obtained. UpdateInfo re-reads parameters, buses, latency and programs
 * into local copies and swaps them in under ParamLock or LayoutLock, because other threads read
 * them.
 */
#include "VST3Plug.h"

#include "VST3PlugEditor.h"

#include "AnsiText.h"
#include "FPUState.h"
#include "FaultGuard.h"
#include "x32x64.h"

#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

using namespace Vst3;

namespace {

// The optional trace sink is shared by all plugins. It is set by SetVST3TraceSink and loaded on
// each Trace, so a trace on any thread sees either the old sink or the new one.
std::atomic<TVST3TraceSink*> gTraceSink{nullptr};

// Counts taken from a plugin are trusted only up to these limits.
constexpr std::int32_t kMaxClasses = 65536;
// Counts reported by the plugin are clamped to these limits. A negative count gives no loop pass,
// and a huge one stops at the limit, so loops and vectors stay bounded.
constexpr std::int32_t kMaxParams = 1 << 20;
// A plugin's bus lists are sized for this many buses once, so that they never
// move while the audio thread and the description read them.
constexpr std::int32_t kMaxBuses = 1024;


// These are OR'ed into PluginFlags by UpdateInfo: the first two when the processor accepts that
// sample size, and the third on every call, even after a fault.
constexpr std::int32_t kFlagSample32 = 0x2000;
constexpr std::int32_t kFlagSample64 = 0x4000;
constexpr std::int32_t kFlagsAlwaysVst3 = 0x23981E;



// A function the module exports, or null.
template <class F>
F Export(HMODULE module, const char* name)
{
    // GetProcAddress answers a FARPROC, and passing it through void* converts it to the function
    // type F. A missing export gives null.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Runs Call under the fault guard; C++ exceptions count as failures too.
template <class F>
bool RunGuarded(F&& Call)
{
    // The fault text is dropped; callers only learn whether the call returned.
    std::string fault;
    return CallGuarded(Call, fault);
}

// A text field of a factory record: up to its terminator or its end.
std::string FieldText(const char* field, std::size_t size)
{
    // A factory-record field that is full need not be terminated, so the scan is bounded by size.
    // For example, a 4-byte field "abcd" gives "abcd", and "ab\0d" gives "ab".
    const void* zero = std::memchr(field, 0, size);
    return std::string(field, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : size);
}

// A String128 (or any UTF-16 field) as 8-bit text, at most MaxChars characters.
std::string WideFieldText(const char16_t* field, std::size_t size, std::size_t maxChars)
{
    std::size_t n = 0;
    while (n < size && field[n] != u'\0')
        ++n;
    std::string text = Utf16ToAnsi(std::u16string(field, n));
    // The limit is applied after the conversion, so it counts bytes of the 8-bit text, not UTF-16
    // units.
    if (text.size() > maxChars)
        text.resize(maxChars);
    return text;
}

std::wstring WidePath(const std::string& path)
{
    // On Windows wchar_t is 16 bits wide, so each char16_t unit carries over unchanged.
    const std::u16string wide = AnsiToUtf16(path);
    return std::wstring(wide.begin(), wide.end());
}

std::u16string WideField(const char16_t* field, std::size_t size)
{
    std::size_t n = 0;
    while (n < size && field[n] != u'\0')
        ++n;
    return std::u16string(field, n);
}

TClassID ClassIdOf(const TUID& id)
{
    TClassID out;
    static_assert(sizeof(TUID) == 16);
    // The 16 bytes are copied as they lie in memory, so ClassIdOf and TuidOf undo each other and
    // SameId compares the same layout.
    std::memcpy(out.data(), id.Bytes, 16);
    return out;
}

TUID TuidOf(const TClassID& id)
{
    return TUID::FromBytes(id.data());
}

bool IsZeroId(const TClassID& id)
{
    return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

bool SameId(const TUID& a, const TClassID& b)
{
    return std::memcmp(a.Bytes, b.data(), 16) == 0;
}

} // namespace

void SetVST3TraceSink(TVST3TraceSink* Sink)
{
    gTraceSink.store(Sink);
}

// ---------------------------------------------------------------------------
// Module calls

bool TVST3Dummy::GetPluginFactory(IPluginFactory*& Factory)
{
    // A factory that was already obtained is kept. Only a null Factory makes the module's export
    // get called, and the returned pointer is the reference that ~TVST3InstanceInfo releases.
    if (Factory != nullptr)
        return true;
    const auto entry = Export<GetFactoryProc>(Module, kGetFactoryProcName);
    if (entry != nullptr)
        Factory = entry();
    return Factory != nullptr;
}

bool TVST3Dummy::CreateMessage(IHostApplication* HostApplication, IMessage*& Message)
{
    Message = nullptr;
    if (HostApplication == nullptr)
        return false;
    void* obj = nullptr;
    // IMessage's IID is passed as both the class and the interface ID. TVST3HostInstance ignores
    // the class ID and answers a new TVST3Message with one reference for the caller.
    if (HostApplication->createInstance(IMessage::iid, IMessage::iid, &obj) == kResultOk)
        Message = static_cast<IMessage*>(obj);
    return Message != nullptr;
}

bool TVST3Dummy::CreateView(IEditController* Controller, const char* Name, IPlugView*& View)
{
    View = Controller != nullptr ? Controller->createView(Name) : nullptr;
    return View != nullptr;
}

// ---------------------------------------------------------------------------
// One module

TVST3InstanceInfo::TVST3InstanceInfo(const std::u16string& APath) : Path(APath) // [main thread]
{
    // No "file not found" box while the library loads.
    HMODULE module = nullptr;
    {
        const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        RunGuarded([&] { module = LoadLibraryW(reinterpret_cast<const wchar_t*>(Path.c_str())); });
        // The old error mode is restored right after the call, so the suppression covers only this
        // load. The load itself runs under the guard, because a library's startup code can fault.
        SetErrorMode(oldMode);
    }
    Module.Reset(module);
    // Without a module, nothing is created: there is no Calls object and no factory call.
    if (!Module)
        return;

    // The init export is optional. A module that exports it and answers false is unloaded at once,
    // and a module without the export is used as it is.
    if (const auto init = Export<InitModuleProc>(Module.Get(), kInitModuleProcName)) {
        bool accepted = false;
        RunGuarded([&] { accepted = init(); });
        if (!accepted) {
            RunGuarded([&] { Module.Reset(); });
            Module.Release();
            RestoreFPUState();
            return;
        }
    }
    // Code in the module may leave the FPU state changed, so it is restored after each group of
    // calls into the module.
    RestoreFPUState();

    Calls = std::make_unique<TVST3Dummy>(Module.Get());
    IPluginFactory* factory = nullptr;
    RunGuarded([&] { Calls->GetPluginFactory(factory); });
    Factory = factory;
    if (Factory != nullptr) {
        void* face = nullptr;
        tresult r = kResultFalse;
        RunGuarded([&] { r = Factory->queryInterface(IPluginFactory2::iid, &face); });
        // IPluginFactory2 is optional. On anything but kResultOk, Factory2 stays null and class
        // details come only from the version-1 records.
        Factory2 = r == kResultOk ? static_cast<IPluginFactory2*>(face) : nullptr;
    }
    RestoreFPUState();
}

TVST3InstanceInfo::~TVST3InstanceInfo() // [main thread]
{
    // The order is Factory2, then Factory, then the exit export, then the library. Every interface
    // obtained from the module is released while its code is still loaded.
    if (IPluginFactory2* f2 = std::exchange(Factory2, nullptr))
        RunGuarded([&] { f2->release(); });
    if (IPluginFactory* f = std::exchange(Factory, nullptr))
        RunGuarded([&] { f->release(); });
    Calls.reset();
    if (Module) {
        if (const auto exitDll = Export<ExitModuleProc>(Module.Get(), kExitModuleProcName))
            RunGuarded([&] { exitDll(); });
        RunGuarded([&] { Module.Reset(); });
        Module.Release();
        RestoreFPUState();
    }
}

// ---------------------------------------------------------------------------
// The module list

TInstanceInfoList::TInstanceInfoList()
{
    // These are set in the constructor, before any entry exists, because FindSorted and
    // AddSortedObject depend on one consistent comparison.
    List.IgnoreCase = true;
    List.SetStoreUpperCase(true);
}

TInstanceInfoList::~TInstanceInfoList() // [main thread]
{
    // Each pass drops one use of entry 0. An entry with several uses takes several passes, and the
    // loop ends only when every entry has been freed.
    while (List.Count() > 0)
        ReleaseIndex(0);
}

std::string TInstanceInfoList::KeyOf(const std::u16string& Path)
{
    return Utf16ToAnsi(Path);
}

TVST3InstanceInfo* TInstanceInfoList::Find(const std::u16string& Path) const
{
    const std::int32_t index = List.FindSorted(KeyOf(Path));
    return index >= 0 ? static_cast<TVST3InstanceInfo*>(List.Objects(index)) : nullptr;
}

TVST3InstanceInfo* TInstanceInfoList::Acquire(const std::u16string& Path) // [main thread]
{
    // The path's 8-bit conversion is the key for both lookup and insertion.
    const std::string key = KeyOf(Path);
    TVST3InstanceInfo* info = nullptr;
    const std::int32_t index = List.FindSorted(key);
    if (index >= 0) {
        info = static_cast<TVST3InstanceInfo*>(List.Objects(index));
    } else {
        // A new entry is added even when its library failed to load. Callers check its Factory
        // instead.
        auto created = std::make_unique<TVST3InstanceInfo>(Path);
        if (List.AddSortedObject(key, created.get()) < 0)
            return nullptr; // the new entry is freed here
        info = created.release();
    }
    // Each successful Acquire must be matched by exactly one Release of the same path.
    ++info->UseCount;
    return info;
}

void TInstanceInfoList::Release(const std::u16string& Path) // [main thread]
{
    const std::int32_t index = List.FindSorted(KeyOf(Path));
    if (index >= 0)
        ReleaseIndex(index);
}

void TInstanceInfoList::ReleaseIndex(std::int32_t Index)
{
    auto* info = static_cast<TVST3InstanceInfo*>(List.Objects(Index));
    if (--info->UseCount < 1) {
        // The unique_ptr frees the object at the end of this scope, after List.Delete, so the list
        // never holds a freed pointer.
        const std::unique_ptr<TVST3InstanceInfo> owned(info); // the entry's object: freed with it
        List.Delete(Index);
    }
}

TInstanceInfoList& InstanceInfoList()
{
    // The list is a function-local static: it is created on first use, and its destructor releases
    // every module still listed when the program exits.
    static TInstanceInfoList list;
    return list;
}

// ---------------------------------------------------------------------------
// Classes of a module

void EnumerateVST3Classes(IPluginFactory* Factory, const std::string& FilePath, TPluginList& List)
{
    if (Factory == nullptr)
        return;
    const TInterfaceRef<IPluginFactory2> factory2 = Vst3::QueryInterface<IPluginFactory2>(Factory);
    // Every entry from this file gets the same 64-bit flag, taken from the module file itself.
    const std::uint8_t flags = IsModule64Bit(WidePath(FilePath)) ? kPluginIDModule64Bit : 0;
    const std::int32_t count = std::clamp<std::int32_t>(Factory->countClasses(), 0, kMaxClasses);
    for (std::int32_t i = 0; i < count; ++i) {
        PClassInfo info{};
        if (Factory->getClassInfo(i, &info) != kResultOk)
            continue;
        // Only classes of the audio-effect category are listed, so controller classes and any
        // others in the module are skipped.
        if (FieldText(info.category, sizeof info.category) != kVstAudioEffectClass)
            continue;
        TPluginID id;
        id.Kind = static_cast<std::uint8_t>(kKindVst3Effect);
        PClassInfo2 info2{};
        if (factory2 && factory2->getClassInfo2(i, &info2) == kResultOk) {
            std::string sub = FieldText(info2.subCategories, sizeof info2.subCategories);
            // Only ASCII letters are lowercased, so a subcategory text such as "Fx|Instrument"
            // contains "instrument" and the class becomes an instrument.
            for (char& c : sub)
                c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (sub.find("instrument") != std::string::npos)
                id.Kind = static_cast<std::uint8_t>(kKindVst3Instrument);
        }
        id.Name = FieldText(info.name, sizeof info.name);
        id.FileName = FilePath;
        // Exactly one class ID is stored per entry, and LoadStages reads ClassIDs[0].
        id.ClassIDs.push_back(ClassIdOf(info.cid));
        id.Flags = flags;
        List.push_back(std::move(id));
    }
}

// ---------------------------------------------------------------------------
// Construction and destruction

TVST3Plugin::TVST3Plugin(TAudioPluginHostIf* AHost, const TPluginDescription* ADescription,
                         const TPluginSettings& Settings)
    : TBaseAudioPlugin(AHost, ADescription, Settings)
{
    Trace("TVST3Plugin.Create", 1);
    {
        // Both extra handlers are created before loading. Raw pointers are kept for the
        // destructor, and each reference passes through Detach into HostObjects, so Lookup can
        // answer their IIDs while the plugin initialises.
        auto handler3 = TVST3ComponentHandler3::Create(this);
        ComponentHandler3 = handler3.Get();
        HostObjects.SetComponentHandler3(TInterfaceRef<IComponentHandler3>(handler3.Detach()));
        auto commands = TPresonusHostCommandHandler::Create(this);
        CommandHandler = commands.Get();
        HostObjects.SetCommandHandler(TInterfaceRef<Presonus::IHostCommandHandler>(commands.Detach()));
    }
    ActivationTime = timeGetTime();
    // Reserved once, before the first read, so that later SetBusCount calls and copies within
    // kMaxBuses do not reallocate.
    for (auto* buses : {&InputBuses, &OutputBuses, &EventInputBuses, &EventOutputBuses})
        buses->reserve(kMaxBuses);
    InputBusStates.reserve(kMaxBuses);
    OutputBusStates.reserve(kMaxBuses);
    // Room for the changes of a busy block in all four lists before any of
    // them has to grow on the audio path.
    for (TVST3ChangeBuffer* changes : {&InputChanges, &OutputChanges}) {
        changes->Write().Reserve(32, 16);
        changes->Read().Reserve(32, 16);
    }
    InputBusBuffers.reserve(64);
    OutputBusBuffers.reserve(64);
    IsValid = LoadPlugin(ADescription, Settings);
    // UpdateInfo runs whatever LoadPlugin answered. With IsValid false, it only clears the flags,
    // calls the base and adds kFlagsAlwaysVst3.
    UpdateInfo();
    Trace("Finished (TVST3Plugin.Create)", -1);
}

TVST3Plugin::~TVST3Plugin() // [main thread]
{
    Trace("TVST3Plugin.Destroy", 1);
    // The body runs before the members are destroyed. Terminating the controller and the component
    // here happens while HostObjects still links to this plugin.
    UnloadPlugin(true);
    // A plugin that still holds a host object keeps it; HostObjects detaches
    // it from this plugin when it goes, and these two are detached here.
    ComponentHandler3->Detach();
    CommandHandler->Detach();
    Trace("Finished (TVST3Plugin.Destroy)", -1);
}

void TVST3Plugin::Trace(const std::string& Text, std::int32_t Indent, std::uint8_t Level)
{
    // Each trace goes to the plugin's own log and, when one is set, to the shared sink. An Indent
    // of 1 opens a level and -1 closes it.
    Log(Text, Level, Indent, false);
    if (TVST3TraceSink* sink = gTraceSink.load())
        sink->Trace(Text, Level, Indent);
}

void TVST3Plugin::TraceFault(const std::string& Fault, const char* What)
{
    // The FPU state is restored first, because a fault in plugin code may have left it changed.
    // snprintf cuts the line at 511 characters.
    RestoreFPUState();
    char line[512];
    std::snprintf(line, sizeof line, "EXCEPTION! \"%s\" (%s)", Fault.c_str(), What);
    Trace(line);
}

// ---------------------------------------------------------------------------
// Loading

bool TVST3Plugin::LoadPlugin(const TPluginDescription* ADescription, const TPluginSettings& Settings) // [main thread]
{
    Trace("TVST3Plugin.LoadPlugin", 1);
    if (ADescription == nullptr)
        return false;
    Description = *ADescription;
    // The caller's shell list is not used for VST3 (a shell's list is built
    // here) and does not outlive the request: no pointer to it is kept.
    Description.ShellList = nullptr;
    SampleRate = Settings.SampleRate;
    BlockSize = Settings.BlockSize;
    Tempo = Settings.Tempo;
    StepsPerBar = Settings.StepsPerBar;
    StepsPerBeat = Settings.StepsPerBeat;
    TicksPerBeat = Settings.TicksPerBeat;

    // 1: the module.
    Trace("1");
    const std::string fileName = FieldText(Description.FileName, sizeof Description.FileName);
    // Acquire loads the module for its first user, and the matching Release is in ReleaseModule.
    ModuleInfo = InstanceInfoList().Acquire(AnsiToUtf16(fileName));
    if (ModuleInfo == nullptr)
        return false;
    // A listed module without a factory is released at once, so its use count stays balanced.
    if (ModuleInfo->Factory == nullptr) {
        ReleaseModule();
        return false;
    }

    // 2 to 21 under the fault guard. Outcome: 0 failed (already traced),
    // 1 shell, 2 loaded.
    Trace("2");
    RestoreFPUState();
    TPluginList classes;
    int outcome = 0;
    std::string fault;
    const bool returned = CallGuarded([&] { outcome = LoadStages(classes, fileName); }, fault);
    if (!returned) {
        // The interfaces obtained so far stay until UnloadPlugin, which
        // releases them before it gives the module back.
        RestoreFPUState();
        char line[512];
        std::snprintf(line, sizeof line, "EXCEPTION! \"%s\"", fault.c_str());
        Trace(line);
        Trace("Finished early 5", -1);
        return false;
    }
    // A shell (1) counts as success without a component, and the class list is left in
    // ShellPlugins; a failure (0) answers false.
    if (outcome != 2)
        return outcome == 1;

    Trace("Finished (TVST3Plugin.LoadPlugin)", -1);
    // The processing setup is applied before the handler is switched on. Edits and restart
    // requests the plugin raises during loading and setup are dropped; from here on they reach the
    // host.
    ApplyProcessSetup();
    HostObjects.ComponentHandler()->SetEnabled(true);
    return true;
}

int TVST3Plugin::LoadStages(TPluginList& Classes, const std::string& FileName)
{
    // The shell state of an earlier load is cleared, so a re-load that finds a single class is not
    // reported as a shell.
    ShellPlugins.Clear();
    IsShell = false;
    Classes.clear();

    Trace("3");
    EnumerateVST3Classes(ModuleInfo->Factory, FileName, Classes);

    Trace("4");
    // A description that names a class takes that class's name and kind. If no listed class
    // matches, Name and Kind stay as they were, and createInstance below decides.
    if (!IsZeroId(Description.ClassID)) {
        for (const TPluginID& id : Classes) {
            if (!id.ClassIDs.empty() && id.ClassIDs[0] == Description.ClassID) {
                Name = id.Name;
                Description.Kind = id.Kind;
                break;
            }
        }
    } else {
        Trace("5");
        // With no class chosen: one class becomes the plugin, several make this a shell whose
        // classes go to ShellPlugins with the module released, and none falls through to
        // createInstance with the unchosen ID.
        if (Classes.size() == 1) {
            Description.ClassID = Classes[0].ClassIDs[0];
            Description.Kind = Classes[0].Kind;
            Name = Classes[0].Name;
        } else if (Classes.size() > 1) {
            for (const TPluginID& id : Classes)
                ShellPlugins.AddOrUpdate(id.Name, id.Kind, id.ClassIDs[0], 0);
            IsShell = true;
            ReleaseModule();
            Trace("Finished early 1", -1);
            return 1;
        }
    }

    Trace("6");
    ReadMakerData();
    Trace("7");
    ReadClassDetails();

    // 8: the component.
    Trace("8");
    RestoreFPUState();
    const TUID cid = TuidOf(Description.ClassID);
    const tresult created =
        ModuleInfo->Factory->createInstance(cid.AsFIDString(), IComponent::iid.AsFIDString(), Component.PutVoid());
    // A non-OK answer and a null component both fail. Component is reset in either case before the
    // module goes back.
    if (created != kResultOk || !Component) {
        Component.Reset();
        ReleaseModule();
        Trace("Finished early 2", -1);
        return 0;
    }

    // 9: initialise it.
    Trace("9");
    Trace("Calling Initialize", 1);
    // A failed initialize calls UnloadPlugin(false): nothing is terminated, since the component
    // never became initialised, but every interface held and the module are given back.
    if (Component->initialize(HostObjects.HostApplication()) != kResultOk) {
        UnloadPlugin(false);
        Trace("Finished early 3", -1);
        return 0;
    }
    Trace("Finished (calling Initialize)", -1);

    // 10: the edit controller, the component's own or a separate one.
    Trace("10");
    RestoreFPUState();
    SingleComponent = true;
    tresult r = kResultFalse;
    // A component that also implements IEditController is a single component. Otherwise the
    // controller class comes from getControllerClassId and is created and initialised with the
    // same host application.
    Controller = Vst3::QueryInterface<IEditController>(Component.Get(), &r);
    if (r != kResultOk || !Controller) {
        SingleComponent = false;
        Controller.Reset();
        TUID controllerId{};
        r = Component->getControllerClassId(controllerId);
        // r >= 0 accepts any non-negative answer, kResultFalse included, and the zero-ID check
        // then decides.
        if (r >= 0 && !IsZeroId(ClassIdOf(controllerId))) {
            r = ModuleInfo->Factory->createInstance(controllerId.AsFIDString(), IEditController::iid.AsFIDString(),
                                                    Controller.PutVoid());
            if (r == kResultOk && Controller)
                r = Controller->initialize(HostObjects.HostApplication());
        } else {
            r = kResultFalse;
        }
    }
    // Controller is reset before UnloadPlugin, so no setComponentHandler or terminate call reaches
    // it. The component is still terminated.
    if (!Controller || r != kResultOk) {
        Controller.Reset();
        UnloadPlugin(true);
        Trace("Finished early 3", -1);
        return 0;
    }

    // 11: the processor.
    Trace("11");
    RestoreFPUState();
    // The processor must be an interface of the component itself; a component without one fails
    // the load.
    Processor = Vst3::QueryInterface<IAudioProcessor>(Component.Get());
    if (!Processor) {
        Processor.Reset();
        UnloadPlugin(true);
        Trace("Finished early 4", -1);
        return 0;
    }

    Trace("12");
    Trace("13");
    RestoreFPUState();
    Controller->setComponentHandler(HostObjects.ComponentHandler());

    Trace("14");
    ConnectComponents();

    // 15: a separate controller learns the component's state.
    Trace("15");
    if (!SingleComponent) {
        // The component's state is written into a memory stream, rewound to 0, and then read by
        // the controller. The host's reference goes at the end of the block.
        const TInterfaceRef<TVST3BStream> stream = TVST3BStream::Create();
        Component->getState(stream.Get());
        stream->Data.Seek(0, TSeekOrigin::soBeginning);
        Controller->setComponentState(stream.Get());
    }

    // 16 to 20: the editor, which asks the controller for its view.
    Trace("16");
    if (Controller) {
        Trace("17");
        auto editor = std::make_unique<TVST3Editor>(this);
        Trace("18");
        Trace("19a");
        AddEditor(std::move(editor));
        Trace("20");
    }

    Trace("21");
    RestoreFPUState();
    RestoreFPUState();
    return 2;
}

void TVST3Plugin::ReadMakerData()
{
    Vendor.clear();
    VendorURL.clear();
    VendorEmail.clear();
    PFactoryInfo info{};
    // The three fields keep what was read only when getFactoryInfo succeeds; otherwise they stay
    // empty.
    if (ModuleInfo->Factory->getFactoryInfo(&info) == kResultOk) {
        Vendor = FieldText(info.vendor, sizeof info.vendor);
        VendorURL = FieldText(info.url, sizeof info.url);
        VendorEmail = FieldText(info.email, sizeof info.email);
    }
}

void TVST3Plugin::ReadClassDetails()
{
    SubCategories.clear();
    SdkVersion.clear();
    IPluginFactory* factory = ModuleInfo->Factory;
    IPluginFactory2* factory2 = ModuleInfo->Factory2;
    // Every class is scanned for the description's ID. If several records match, the last one that
    // has a version-2 record supplies both texts.
    const std::int32_t count = std::clamp<std::int32_t>(factory->countClasses(), 0, kMaxClasses);
    for (std::int32_t i = 0; i < count; ++i) {
        PClassInfo info{};
        if (factory->getClassInfo(i, &info) != kResultOk || !SameId(info.cid, Description.ClassID))
            continue;
        PClassInfo2 info2{};
        if (factory2 != nullptr && factory2->getClassInfo2(i, &info2) == kResultOk) {
            SubCategories = FieldText(info2.subCategories, sizeof info2.subCategories);
            SdkVersion = FieldText(info2.sdkVersion, sizeof info2.sdkVersion);
        }
    }
}

// ---------------------------------------------------------------------------
// Connections and unloading

void TVST3Plugin::ConnectComponents()
{
    // All five interfaces are reset before they are asked for again, so a second call keeps
    // nothing from an earlier component.
    UnitInfo.Reset();
    MidiMapping.Reset();
    ComponentConnection.Reset();
    ControllerConnection.Reset();
    ProgramListData.Reset();
    ComponentConnection = Vst3::QueryInterface<IConnectionPoint>(Component.Get());
    ProgramListData = Vst3::QueryInterface<IProgramListData>(Component.Get());
    if (Controller) {
        UnitInfo = Vst3::QueryInterface<IUnitInfo>(Controller.Get());
        MidiMapping = Vst3::QueryInterface<IMidiMapping>(Controller.Get());
        ControllerConnection = Vst3::QueryInterface<IConnectionPoint>(Controller.Get());
    }
    // Only a separate controller is connected, in both directions. The controller side connects
    // only after the component side answered kResultOk.
    if (ComponentConnection && ControllerConnection && !SingleComponent) {
        if (ComponentConnection->connect(ControllerConnection.Get()) == kResultOk)
            ControllerConnection->connect(ComponentConnection.Get());
    }
}

void TVST3Plugin::UnloadPlugin(bool Terminate) // [main thread]
{
    // Each step on its own under the guard: a plugin that faults while it is
    // torn down still gives back everything else.
    for (std::int32_t i = 0; i < EditorCount(); ++i) {
        Guarded([&] { GetEditors(i)->Close(); }, "closing an editor");
        auto* editor = dynamic_cast<TVST3Editor*>(GetEditors(i));
        // A view that faults on its way out is abandoned, never called again.
        if (editor != nullptr && !Guarded([&] { editor->DropView(); }, "dropping a view"))
            (void)editor->View.Detach();
    }
    // The release order is: program-list data, the two-way disconnect, unit and MIDI interfaces,
    // connections, controller, processor, component, and the module last. No interface is released
    // after its code is unloaded.
    Guarded([&] { ProgramListData.Reset(); }, "ProgramListData");
    if (ComponentConnection && ControllerConnection) {
        Guarded([&] { ComponentConnection->disconnect(ControllerConnection.Get()); }, "disconnect");
        Guarded([&] { ControllerConnection->disconnect(ComponentConnection.Get()); }, "disconnect");
    }
    Guarded([&] { UnitInfo.Reset(); }, "UnitInfo");
    Guarded([&] { MidiMapping.Reset(); }, "MidiMapping");
    Guarded([&] { ComponentConnection.Reset(); }, "ComponentConnection");
    Guarded([&] { ControllerConnection.Reset(); }, "ControllerConnection");
    if (Terminate && Controller) {
        // The handler is cleared before terminate. A single component is terminated once, through
        // the component below, not as a controller.
        Guarded([&] { Controller->setComponentHandler(nullptr); }, "setComponentHandler");
        if (!SingleComponent)
            Guarded([&] { Controller->terminate(); }, "controller terminate");
    }
    Guarded([&] { Controller.Reset(); }, "Controller");
    Guarded([&] { Processor.Reset(); }, "Processor");
    if (Terminate && Component)
        Guarded([&] { Component->terminate(); }, "component terminate");
    Guarded([&] { Component.Reset(); }, "Component");
    RestoreFPUState();
    ReleaseModule();
}

void TVST3Plugin::ReleaseModule()
{
    // ModuleInfo is cleared first, so a second call gives nothing back twice. This covers
    // LoadStages releasing the module before a later UnloadPlugin.
    if (ModuleInfo == nullptr)
        return;
    ModuleInfo = nullptr;
    const std::string fileName = FieldText(Description.FileName, sizeof Description.FileName);
    InstanceInfoList().Release(AnsiToUtf16(fileName));
}

// ---------------------------------------------------------------------------
// Description

void TVST3Plugin::UpdateInfo() // [main thread]
{
    // The flags are rebuilt from zero on every call, before the base UpdateInfo and the validity
    // check.
    PluginFlags = 0;
    TBaseAudioPlugin::UpdateInfo();
    if (!IsValid)
        return;
    HasEditor = EditorCount() > 0;
    IsSynth = Description.Kind == kKindVst3Instrument;
    IsEffect = !IsSynth;
    PluginFlags |= kPluginAlways | kPluginReplacing;
    // All the reads share one guard. A fault stops the rest and marks the plugin invalid, while
    // the flags gathered up to that point stay.
    const bool read = Guarded(
        [&] {
            ReadParameters();
            ReadAudioBuses(); // keeps the states of the buses that were there before
            if (NumInputBuses > 1)
                PluginFlags |= kPluginMultiInput;
            if (NumOutputBuses > 1)
                PluginFlags |= kPluginMultiOutput;
            ReadEventBuses();
            Latency = Processor ? Processor->getLatencySamples() : 0;
            ReadProgramList();
            AcceptsMidi = true;
            if (Processor && Processor->canProcessSampleSize(kSample32) == kResultOk)
                PluginFlags |= kFlagSample32;
            if (Processor && Processor->canProcessSampleSize(kSample64) == kResultOk)
                PluginFlags |= kFlagSample64;
        },
        "UpdateInfo");
    if (!read)
        IsValid = false; // a plugin that faults while it is described is not used
    PluginFlags |= kFlagsAlwaysVst3;
}

void TVST3Plugin::ReadParameters() // [main thread]
{
    // Read aside, then put in place at once: other threads look parameters
    // up meanwhile.
    std::int32_t count = 0;
    if (Controller)
        count = std::clamp<std::int32_t>(Controller->getParameterCount(), 0, kMaxParams);
    // Each record is zero-filled before getParameterInfo, so a call that fails leaves a zero
    // record in its place.
    std::vector<ParameterInfo> infos(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        ParameterInfo& info = infos[static_cast<std::size_t>(i)];
        std::memset(&info, 0, sizeof info);
        Controller->getParameterInfo(i, info);
    }
    const auto n = static_cast<std::size_t>(count);
    TVST3PendingValues controller, edits, outputs;
    controller.Resize(n);
    edits.Resize(n);
    outputs.Resize(n);
    // New parameters start with quiet NaN in both output lists unless a value is carried over
    // below.
    std::vector<double> last(n, std::numeric_limits<double>::quiet_NaN()), told(last);
    {
        const std::lock_guard<std::mutex> hold(ParamLock);
        // Values still waiting keep their parameter when it kept its place.
        for (std::size_t i = 0; i < std::min(n, ParamInfos.size()); ++i) {
            if (ParamInfos[i].id != infos[i].id)
                continue;
            double v;
            if (PendingControllerValues.Take(i, v))
                controller.Set(i, v);
            if (PendingHostEdits.Take(i, v))
                edits.Set(i, v);
            if (PendingOutputs.Take(i, v))
                outputs.Set(i, v);
            if (i < LastOutputs.size())
                last[i] = LastOutputs[i];
            if (i < OutputsTold.size())
                told[i] = OutputsTold[i];
        }
        ParamInfos.swap(infos);
        std::swap(PendingControllerValues, controller);
        std::swap(PendingHostEdits, edits);
        std::swap(PendingOutputs, outputs);
        // The cache of ParamIndexOfLocked is cleared, because indices may have moved.
        LastParam.store(kNoParam);
        NumParams = count;
    }
    LastOutputs.swap(last);
    OutputsTold.swap(told);
}

void TVST3Plugin::ReadBuses(std::int32_t MediaType, std::int32_t Direction, std::vector<TBusInfo>& Buses,
                            bool Activate)
{
    Buses.clear();
    // The count is clamped to kMaxBuses, so the lists reserved in the constructor never have to
    // grow.
    const std::int32_t n = std::clamp<std::int32_t>(Component->getBusCount(MediaType, Direction), 0, kMaxBuses);
    Buses.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        BusInfo info{};
        if (Component->getBusInfo(MediaType, Direction, i, info) != kResultOk)
            continue;
        TBusInfo bus{};
        // The name is cut to leave one byte of bus.Name free, and bus is zero-initialised, so that
        // byte ends the text.
        const std::string name = WideFieldText(info.name, std::size(info.name), sizeof bus.Name - 1);
        std::memcpy(bus.Name, name.data(), name.size());
        bus.Channels = info.channelCount;
        bus.DefaultActive = (info.flags & BusInfo::kDefaultActive) != 0;
        // Only audio reads pass true here, and only buses that the plugin marks active by default
        // are activated.
        if (bus.DefaultActive && Activate)
            Component->activateBus(MediaType, Direction, i, true);
        Buses.push_back(bus);
    }
}

namespace {

// LayoutLock for copying a layout in, unless this thread holds it already
// (a re-read reached from inside a block).
std::unique_lock<TBusLayoutLock> LockLayout(TBusLayoutLock& lock)
{
    // A deferred unique_lock owns nothing, so when it is destroyed it does not unlock a lock taken
    // further up the stack.
    return lock.HeldByThisThread() ? std::unique_lock<TBusLayoutLock>(lock, std::defer_lock)
                                   : std::unique_lock<TBusLayoutLock>(lock);
}

} // namespace

void TVST3Plugin::ReadAudioBuses()
{
    // Read aside, then copied in under LayoutLock: the bus lists never move
    // (room for kMaxBuses) and the audio path sees the old layout or the new.
    std::vector<TBusInfo> inputs, outputs;
    if (Component) {
        ReadBuses(kAudio, kInput, inputs, true);
        ReadBuses(kAudio, kOutput, outputs, true);
    }
    const auto layout = LockLayout(LayoutLock);
    const std::int32_t oldInputs = NumInputBuses, oldOutputs = NumOutputBuses;
    // The counts are set before the copies, which write through begin() and rely on each list
    // already having that size.
    SetBusCount(true, static_cast<std::int32_t>(inputs.size()));
    SetBusCount(false, static_cast<std::int32_t>(outputs.size()));
    std::copy(inputs.begin(), inputs.end(), InputBuses.begin());
    std::copy(outputs.begin(), outputs.end(), OutputBuses.begin());
    ResetBusStates(oldInputs, oldOutputs);
}

void TVST3Plugin::ReadEventBuses()
{
    std::vector<TBusInfo> inputs, outputs;
    if (Component) {
        ReadBuses(kEvent, kInput, inputs, false);
        ReadBuses(kEvent, kOutput, outputs, false);
    }
    const auto layout = LockLayout(LayoutLock);
    SetEventBusCount(true, static_cast<std::int32_t>(inputs.size()));
    SetEventBusCount(false, static_cast<std::int32_t>(outputs.size()));
    std::copy(inputs.begin(), inputs.end(), EventInputBuses.begin());
    std::copy(outputs.begin(), outputs.end(), EventOutputBuses.begin());
}

std::int32_t TVST3Plugin::ParamIndexOf(ParamID Id)
{
    const std::lock_guard<std::mutex> hold(ParamLock);
    return ParamIndexOfLocked(Id);
}

std::int32_t TVST3Plugin::ParamIndexOfLocked(ParamID Id)
{
    // LastParam packs the last match, with the ID in the high 32 bits and the index in the low 32.
    // For example, ID 5 at index 2 is cached as 0x0000000500000002, and the next lookup of 5
    // answers 2 without a scan.
    const std::uint64_t cached = LastParam.load();
    if (cached != kNoParam && static_cast<std::uint32_t>(cached >> 32) == Id)
        return static_cast<std::int32_t>(cached & 0xFFFFFFFFu);
    for (std::size_t i = 0; i < ParamInfos.size(); ++i) {
        if (ParamInfos[i].id == Id) {
            LastParam.store((static_cast<std::uint64_t>(Id) << 32) | static_cast<std::uint32_t>(i));
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Operations of the plugin abstraction

void TVST3Plugin::SetActive(bool AActive)
{
    TBaseAudioPlugin::SetActive(AActive);
    SwitchProcessing(AActive);
}

void TVST3Plugin::Reset()
{
    // Reset works only while active. It turns setActive off and back on, without stopping
    // processing around it.
    if (!Active || !Component)
        return;
    Guarded(
        [&] {
            Component->setActive(false);
            Component->setActive(true);
        },
        "Reset");
    RestoreFPUState();
}

void TVST3Plugin::SetSampleRate(std::int32_t Rate)
{
    TBaseAudioPlugin::SetSampleRate(Rate);
    ApplyProcessSetup();
}

void TVST3Plugin::SetBlockSize(std::int32_t Size)
{
    TBaseAudioPlugin::SetBlockSize(Size);
    ApplyProcessSetup();
}

void TVST3Plugin::SetProcessFlags(std::int32_t Flags)
{
    TBaseAudioPlugin::SetProcessFlags(Flags);
    ApplyProcessSetup();
}

void TVST3Plugin::SwitchProcessing(bool On) // [main thread]
{
    // The order is mirrored. Switching on activates the component before processing starts;
    // switching off stops processing before the component is deactivated.
    if (!Component || !Processor)
        return;
    Guarded(
        [&] {
            if (On) {
                Component->setActive(true);
                Processor->setProcessing(true);
            } else {
                Processor->setProcessing(false);
                Component->setActive(false);
            }
        },
        "SwitchProcessing");
    // ActivationTime is updated on every switch-on, even when the guarded calls faulted.
    if (On)
        ActivationTime = timeGetTime();
    RestoreFPUState();
}

void TVST3Plugin::ApplyProcessSetup() // [main thread]
{
    if (!Processor)
        return;
    // setupProcessing runs with processing stopped: an active plugin is switched off before it and
    // back on after it. The sample size requested is always 32-bit.
    if (Active)
        SwitchProcessing(false);
    ProcessSetup setup{};
    setup.processMode = IsOffline() ? kOffline : kRealtime;
    setup.symbolicSampleSize = kSample32;
    setup.maxSamplesPerBlock = BlockSize;
    setup.sampleRate = static_cast<double>(SampleRate);
    tresult r = kResultFalse;
    Guarded([&] { r = Processor->setupProcessing(setup); }, "setupProcessing");
    RestoreFPUState();
    if (r != kResultOk)
        ShowMessage("setup processing failed!", 0);
    if (Active)
        SwitchProcessing(true);
}

void TVST3Plugin::GetMidiKeyName(std::int32_t, std::string& Name)
{
    Name.clear();
}

bool TVST3Plugin::MatchesDescription(const TPluginDescription& ADescription)
{
    // Descriptions are matched on the class ID alone; the file name is not compared.
    return ADescription.ClassID == Description.ClassID;
}

void TVST3Plugin::GetVersionString(std::string& S)
{
    S = SdkVersion;
}

void TVST3Plugin::GetCategoryString(std::string& S)
{
    S = SubCategories;
}

void TVST3Plugin::ScanShellPlugins() {}

void TVST3Plugin::GetParamName(std::int32_t Index, std::string& AName)
{
    AName.clear();
    const std::lock_guard<std::mutex> hold(ParamLock);
    if (Index >= 0 && static_cast<std::size_t>(Index) < ParamInfos.size()) {
        const ParameterInfo& p = ParamInfos[static_cast<std::size_t>(Index)];
        // Titles and units are cut to 128 bytes of 8-bit text.
        AName = WideFieldText(p.title, std::size(p.title), 128);
    }
}

void TVST3Plugin::GetParamLabel(std::int32_t Index, std::string& Text)
{
    Text.clear();
    const std::lock_guard<std::mutex> hold(ParamLock);
    if (Index >= 0 && static_cast<std::size_t>(Index) < ParamInfos.size()) {
        const ParameterInfo& p = ParamInfos[static_cast<std::size_t>(Index)];
        Text = WideFieldText(p.units, std::size(p.units), 128);
    }
}

namespace {

// The identifier of parameter Index, or false outside the parameters.
bool ParamIdAt(std::mutex& lock, const std::vector<ParameterInfo>& infos, std::int32_t index, ParamID& id)
{
    // Only the ID leaves the lock, so the controller is always called without ParamLock held.
    const std::lock_guard<std::mutex> hold(lock);
    if (index < 0 || static_cast<std::size_t>(index) >= infos.size())
        return false;
    id = infos[static_cast<std::size_t>(index)].id;
    return true;
}

} // namespace

float TVST3Plugin::GetParamValue(std::int32_t Index)
{
    ParamID id = 0;
    if (!Controller || !ParamIdAt(ParamLock, ParamInfos, Index, id))
        return 0.0f;
    double value = 0.0;
    // A fault leaves the value at 0.
    Guarded([&] { value = Controller->getParamNormalized(id); }, "getParamNormalized");
    return static_cast<float>(value);
}

void TVST3Plugin::GetParamDisplay(std::int32_t Index, bool, std::u16string& Text)
{
    Text.clear();
    ParamID id = 0;
    if (!Controller || !ParamIdAt(ParamLock, ParamInfos, Index, id))
        return;
    const double value = GetParamValue(Index);
    String128 s{};
    tresult r = kResultFalse;
    Guarded([&] { r = Controller->getParamStringByValue(id, value, s); }, "getParamStringByValue");
    if (r == kResultOk)
        Text = WideField(s, 128);
}

// ---------------------------------------------------------------------------
// The link of the host-side objects

tresult TVST3Plugin::QueryInterface(const TUID& Iid, void** Obj)
{
    return HostObjects.Lookup(Iid, Obj);
}

std::int32_t TVST3Plugin::ProcessorLatency()
{
    if (!Processor)
        return 0;
    std::int32_t latency = 0;
    Guarded([&] { latency = static_cast<std::int32_t>(Processor->getLatencySamples()); }, "getLatencySamples");
    return latency;
}

// ---------------------------------------------------------------------------
// Idle, the editor's input and context menus

TVST3Editor* TVST3Plugin::Editor() const
{
    // Key presses go only to the first editor, and only when it is a TVST3Editor.
    return EditorCount() > 0 ? dynamic_cast<TVST3Editor*>(GetEditors(0)) : nullptr;
}

bool TVST3Plugin::KeyDown(std::int32_t Key, TShiftState Shift)
{
    TVST3Editor* editor = Editor();
    return editor != nullptr && editor->ForwardKey(true, Key, Shift);
}

bool TVST3Plugin::KeyUp(std::int32_t Key, TShiftState Shift)
{
    TVST3Editor* editor = Editor();
    return editor != nullptr && editor->ForwardKey(false, Key, Shift);
}

bool TVST3Plugin::MouseWheel(std::int32_t Delta)
{
    bool taken = false;
    // Delta is divided by 120, so 240 gives 2.0 and -120 gives -1.0.
    const float distance = static_cast<float>(Delta) / 120.0f;
    for (std::int32_t i = 0; i < EditorCount(); ++i)
        if (auto* editor = dynamic_cast<TVST3Editor*>(GetEditors(i)))
            taken = editor->Wheel(distance) || taken;
    return taken;
}

void TVST3Plugin::MenuItemSelected(TMenuItemList* Menu, std::int32_t Index) // [main thread]
{
    VST3MenuItemSelected(Menu, Index, *Host);
    RestoreFPUState();
}
