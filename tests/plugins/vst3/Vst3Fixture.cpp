// The VST3 test modules, written from our own declarations (Units/host/Vst3Base.h).
// One source, built once per FIXTURE_MODE:
//   1 effect      "Pelorin Echo": one object is component, processor and
//                 edit controller; stereo in and out, two parameters, latency 64
//   2 instrument  "Pelorin Synth": a component and a separate controller
//                 class, connected; two audio outputs (the second inactive),
//                 an event input and an event output; three parameters, one
//                 program list; the controller takes "Cutoff" from the
//                 component's state
//   3 shell       both classes above in one module
//   4 refusing    the effect, but InitDll answers false
//   5 no processor the effect without IAudioProcessor
//   6 faulting    the effect, whose initialize writes through a null pointer
//   7 many        the effect with 2000 parameters
//   8 view        "Pelorin View": the effect with an editor view drawn with
//                 GDI, which resizes itself on a click, asks for context
//                 menus and host commands, and reports through the display
//                 texts of extra parameters (see the end of this file)
//   9 resizing    the view of mode 8, which also grows by itself half a
//                 second after it is attached
// Every module counts what the host does in the test program's journal
// (Vst3Journal.h) and keeps the objects it made alive in ObjectsAlive.

#include "VST3_IPSLHostCommands.h"
#include "Vst3Base.h"
#include "Vst3Journal.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

using namespace Vst3;

#ifndef FIXTURE_MODE
#error FIXTURE_MODE must be set
#endif

#define FIXTURE_EXPORT extern "C" __declspec(dllexport)

namespace {

constexpr bool kHasEffect = FIXTURE_MODE != 2;
constexpr bool kHasSynth = FIXTURE_MODE == 2 || FIXTURE_MODE == 3;
constexpr bool kNoProcessor = FIXTURE_MODE == 5;
constexpr bool kFaultInInit = FIXTURE_MODE == 6;
constexpr bool kHasView = FIXTURE_MODE == 8 || FIXTURE_MODE == 9;
constexpr int kViewParams = 9; // Gain, Mix and seven report texts
constexpr int kEffectParams = FIXTURE_MODE == 7 ? 2000 : kHasView ? kViewParams : 2;
constexpr const char* kEffectName = FIXTURE_MODE == 7 ? "Pelorin Many" : kHasView ? "Pelorin View" : "Pelorin Echo";

constexpr TUID kEffectCid = TUID::FromWords(0x50454C4F, 0x52494E31, 0x45434830, 0x00000001);
constexpr TUID kSynthCid = TUID::FromWords(0x50454C4F, 0x52494E32, 0x53594E30, 0x00000002);
constexpr TUID kSynthControllerCid = TUID::FromWords(0x50454C4F, 0x52494E32, 0x53594E30, 0x00000003);

constexpr char kSynthState[] = "PELORIN-SYNTH-STATE"; // then the Cutoff value (double)
constexpr double kSynthStateCutoff = 0.25;

TVst3Journal gOwnJournal;

TVst3Journal& J()
{
    static TVst3Journal* journal = [] {
        const auto proc = reinterpret_cast<TVst3JournalProc>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), kVst3JournalExport)));
        return proc != nullptr ? proc() : &gOwnJournal;
    }();
    return *journal;
}

void CopyText(char8* field, std::size_t size, const char* text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

void CopyWide(TChar* field, std::size_t size, const char* text)
{
    std::size_t i = 0;
    for (; i + 1 < size && text[i] != '\0'; ++i)
        field[i] = static_cast<TChar>(static_cast<unsigned char>(text[i]));
    field[i] = 0;
}

// Reference counting and the journal's count of live objects.
class TCounted {
public:
    TCounted() { ++J().ObjectsAlive; }
    virtual ~TCounted() { --J().ObjectsAlive; }
    uint32 AddRef() { return ++Refs; }
    uint32 Release()
    {
        const uint32 n = --Refs;
        if (n == 0)
            delete this;
        return n;
    }
    uint32 RefCount() const { return Refs.load(); }

private:
    std::atomic<uint32> Refs{1};
};

#define FIXTURE_UNKNOWN                                                                                               \
    uint32 VST3CALL addRef() override { return AddRef(); }                                                         \
    uint32 VST3CALL release() override { return Release(); }

template <class I, class T>
tresult Answer(T* self, void** obj)
{
    *obj = static_cast<I*>(self);
    self->AddRef();
    return kResultOk;
}

// A parameter as the fixtures describe it.
struct TParamSpec {
    const char* Title;
    const char* Units;
};

void FillParam(ParameterInfo& info, int32 index, const TParamSpec* specs, int32 count)
{
    std::memset(&info, 0, sizeof info);
    info.id = static_cast<ParamID>(100 + index);
    if (index < count && specs != nullptr) {
        CopyWide(info.title, 128, specs[index].Title);
        CopyWide(info.units, 128, specs[index].Units);
    } else {
        char title[32];
        std::snprintf(title, sizeof title, "Param %04d", static_cast<int>(index));
        CopyWide(info.title, 128, title);
    }
    CopyWide(info.shortTitle, 128, "P");
    info.flags = static_cast<int32>(ParameterInfo::kCanAutomate);
}

void FillBus(BusInfo& bus, MediaType type, BusDirection dir, int32 channels, const char* name, bool active)
{
    std::memset(&bus, 0, sizeof bus);
    bus.mediaType = type;
    bus.direction = dir;
    bus.channelCount = channels;
    CopyWide(bus.name, 128, name);
    bus.busType = kMain;
    bus.flags = active ? static_cast<uint32>(BusInfo::kDefaultActive) : 0u;
}

// The parts of a component that both fixtures share: processing set-up and
// activation are counted.
tresult RecordSetup(const ProcessSetup& setup)
{
    ++J().SetupCalls;
    J().SetupMode = setup.processMode;
    J().SetupSampleSize = setup.symbolicSampleSize;
    J().SetupMaxSamples = setup.maxSamplesPerBlock;
    J().SetupSampleRate = setup.sampleRate;
    return J().FailSetup != 0 ? kResultFalse : kResultOk;
}

void AskHostName(FUnknown* context)
{
    if (context == nullptr)
        return;
    void* p = nullptr;
    if (context->queryInterface(IHostApplication::iid, &p) == kResultOk && p != nullptr) {
        auto* app = static_cast<IHostApplication*>(p);
        String128 name{};
        if (app->getName(name) == kResultOk)
            ++J().HostNameAsked;
        app->release();
    }
}

// The editor view of modes 8 and 9 (the end of this file); for the other
// modes there is no view and these do nothing.
IPlugView* CreateFixtureView(FIDString name);
bool FixtureViewParamText(ParamID id, TChar* string);
void SetFixtureViewHandler(IComponentHandler* handler);
void DropFixtureView();

// ---------------------------------------------------------------------------
// The effect: one object is component, processor and controller.

const TParamSpec kEffectParamSpecs[] = {{"Gain", "dB"}, {"Mix", "%"}};

class TEffect final : public TCounted, public IComponent, public IAudioProcessor, public IEditController {
public:
    FIXTURE_UNKNOWN
    tresult VST3CALL queryInterface(const TUID& iid, void** obj) override
    {
        *obj = nullptr;
        if (iid == FUnknown::iid || iid == IComponent::iid || iid == IPluginBase::iid)
            return Answer<IComponent>(this, obj);
        if (iid == IAudioProcessor::iid && !kNoProcessor)
            return Answer<IAudioProcessor>(this, obj);
        if (iid == IEditController::iid)
            return Answer<IEditController>(this, obj);
        return kNoInterface;
    }

    // IPluginBase (shared by both faces)
    tresult VST3CALL initialize(FUnknown* context) override
    {
        ++J().ComponentInitialize;
        if (kFaultInInit) {
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        }
        AskHostName(context);
        return J().FailComponentInit != 0 ? kResultFalse : kResultOk;
    }
    tresult VST3CALL terminate() override
    {
        ++J().ComponentTerminate;
        DropFixtureView();
        return kResultOk;
    }

    // IComponent
    tresult VST3CALL getControllerClassId(TUID& classId) override
    {
        classId = TUID{};
        return kNotImplemented;
    }
    tresult VST3CALL setIoMode(IoMode) override { return kResultOk; }
    int32 VST3CALL getBusCount(MediaType type, BusDirection) override { return type == kAudio ? 1 : 0; }
    tresult VST3CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        if (type != kAudio || index != 0)
            return kInvalidArgument;
        FillBus(bus, type, dir, 2, dir == kInput ? "Input" : "Output", true);
        return kResultOk;
    }
    tresult VST3CALL getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult VST3CALL activateBus(MediaType, BusDirection, int32, TBool state) override
    {
        if (state)
            ++J().BusesActivated;
        return kResultOk;
    }
    tresult VST3CALL setActive(TBool state) override
    {
        ++(state ? J().ActiveOn : J().ActiveOff);
        return kResultOk;
    }
    // IComponent and IEditController share setState and getState (one
    // definition serves both faces); the effect has no state.
    tresult VST3CALL setState(IBStream*) override { return kResultOk; }
    tresult VST3CALL getState(IBStream*) override { return kResultOk; }

    // IAudioProcessor
    tresult VST3CALL setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32) override
    {
        return kResultOk;
    }
    tresult VST3CALL getBusArrangement(BusDirection, int32, SpeakerArrangement& arr) override
    {
        arr = 3; // left and right
        return kResultOk;
    }
    tresult VST3CALL canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultOk : kResultFalse; }
    uint32 VST3CALL getLatencySamples() override { return 64; }
    tresult VST3CALL setupProcessing(ProcessSetup& setup) override { return RecordSetup(setup); }
    tresult VST3CALL setProcessing(TBool state) override
    {
        ++(state ? J().ProcessingOn : J().ProcessingOff);
        return kResultOk;
    }
    tresult VST3CALL process(ProcessData&) override { return kResultOk; }
    uint32 VST3CALL getTailSamples() override { return 0; }

    // IEditController
    tresult VST3CALL setComponentState(IBStream*) override
    {
        ++J().SetComponentState;
        return kResultOk;
    }
    int32 VST3CALL getParameterCount() override { return kEffectParams; }
    tresult VST3CALL getParameterInfo(int32 index, ParameterInfo& info) override
    {
        if (index < 0 || index >= kEffectParams)
            return kInvalidArgument;
        FillParam(info, index, kEffectParamSpecs, 2);
        return kResultOk;
    }
    tresult VST3CALL getParamStringByValue(ParamID id, ParamValue value, TChar* string) override
    {
        if (FixtureViewParamText(id, string))
            return kResultOk;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f #%u", value, static_cast<unsigned>(id));
        CopyWide(string, 128, text);
        return kResultOk;
    }
    tresult VST3CALL getParamValueByString(ParamID, TChar*, ParamValue&) override { return kResultFalse; }
    ParamValue VST3CALL normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue VST3CALL plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    ParamValue VST3CALL getParamNormalized(ParamID id) override { return id == 100 ? 0.5 : 0.0; }
    tresult VST3CALL setParamNormalized(ParamID, ParamValue) override { return kResultOk; }
    tresult VST3CALL setComponentHandler(IComponentHandler* handler) override
    {
        ++(handler != nullptr ? J().HandlerSet : J().HandlerCleared);
        SetFixtureViewHandler(handler);
        if (handler != nullptr && J().EditWhileLoading != 0) {
            handler->beginEdit(101);
            handler->performEdit(101, 0.75);
            handler->endEdit(101);
            handler->restartComponent(0x08); // latency changed
        }
        return kResultOk;
    }
    IPlugView* VST3CALL createView(FIDString name) override { return CreateFixtureView(name); }
};

// ---------------------------------------------------------------------------
// The instrument: a component and a separate controller.

const TParamSpec kSynthParamSpecs[] = {{"Cutoff", "Hz"}, {"Resonance", ""}, {"Volume", "dB"}};
const char* const kSynthPrograms[] = {"Init", "Bass", "Lead"};

class TSynthComponent final : public TCounted, public IComponent, public IAudioProcessor, public IConnectionPoint {
public:
    FIXTURE_UNKNOWN
    tresult VST3CALL queryInterface(const TUID& iid, void** obj) override
    {
        *obj = nullptr;
        if (iid == FUnknown::iid || iid == IComponent::iid || iid == IPluginBase::iid)
            return Answer<IComponent>(this, obj);
        if (iid == IAudioProcessor::iid)
            return Answer<IAudioProcessor>(this, obj);
        if (iid == IConnectionPoint::iid)
            return Answer<IConnectionPoint>(this, obj);
        return kNoInterface;
    }
    tresult VST3CALL initialize(FUnknown* context) override
    {
        ++J().ComponentInitialize;
        AskHostName(context);
        return J().FailComponentInit != 0 ? kResultFalse : kResultOk;
    }
    tresult VST3CALL terminate() override
    {
        ++J().ComponentTerminate;
        return kResultOk;
    }
    tresult VST3CALL getControllerClassId(TUID& classId) override
    {
        classId = J().ZeroControllerId != 0 ? TUID{} : kSynthControllerCid;
        return kResultOk;
    }
    tresult VST3CALL setIoMode(IoMode) override { return kResultOk; }
    int32 VST3CALL getBusCount(MediaType type, BusDirection dir) override
    {
        if (type == kAudio)
            return dir == kOutput ? 2 : 0;
        return 1;
    }
    tresult VST3CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        if (type == kAudio && dir == kOutput && index == 0)
            FillBus(bus, type, dir, 2, "Main Out", true);
        else if (type == kAudio && dir == kOutput && index == 1)
            FillBus(bus, type, dir, 1, "Aux Out", false);
        else if (type == kEvent && dir == kInput && index == 0)
            FillBus(bus, type, dir, 16, "MIDI In", true);
        else if (type == kEvent && dir == kOutput && index == 0)
            FillBus(bus, type, dir, 1, "MIDI Out", false);
        else
            return kInvalidArgument;
        return kResultOk;
    }
    tresult VST3CALL getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult VST3CALL activateBus(MediaType, BusDirection, int32, TBool state) override
    {
        if (state)
            ++J().BusesActivated;
        return kResultOk;
    }
    tresult VST3CALL setActive(TBool state) override
    {
        ++(state ? J().ActiveOn : J().ActiveOff);
        return kResultOk;
    }
    tresult VST3CALL setState(IBStream*) override { return kResultOk; }
    tresult VST3CALL getState(IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;
        unsigned char bytes[sizeof kSynthState + sizeof(double)];
        std::memcpy(bytes, kSynthState, sizeof kSynthState);
        std::memcpy(bytes + sizeof kSynthState, &kSynthStateCutoff, sizeof(double));
        int32 written = 0;
        return stream->write(bytes, static_cast<int32>(sizeof bytes), &written);
    }

    tresult VST3CALL setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32) override
    {
        return kResultOk;
    }
    tresult VST3CALL getBusArrangement(BusDirection, int32, SpeakerArrangement& arr) override
    {
        arr = 3;
        return kResultOk;
    }
    tresult VST3CALL canProcessSampleSize(int32) override { return kResultOk; }
    uint32 VST3CALL getLatencySamples() override { return 0; }
    tresult VST3CALL setupProcessing(ProcessSetup& setup) override { return RecordSetup(setup); }
    tresult VST3CALL setProcessing(TBool state) override
    {
        ++(state ? J().ProcessingOn : J().ProcessingOff);
        return kResultOk;
    }
    tresult VST3CALL process(ProcessData&) override { return kResultOk; }
    uint32 VST3CALL getTailSamples() override { return 0; }

    tresult VST3CALL connect(IConnectionPoint* other) override
    {
        if (other == nullptr)
            return kInvalidArgument;
        ++J().Connects;
        return kResultOk;
    }
    tresult VST3CALL disconnect(IConnectionPoint*) override
    {
        ++J().Disconnects;
        return kResultOk;
    }
    tresult VST3CALL notify(IMessage*) override { return kResultOk; }
};

class TSynthController final : public TCounted, public IEditController, public IConnectionPoint, public IUnitInfo {
public:
    FIXTURE_UNKNOWN
    tresult VST3CALL queryInterface(const TUID& iid, void** obj) override
    {
        *obj = nullptr;
        if (iid == FUnknown::iid || iid == IEditController::iid || iid == IPluginBase::iid)
            return Answer<IEditController>(this, obj);
        if (iid == IConnectionPoint::iid)
            return Answer<IConnectionPoint>(this, obj);
        if (iid == IUnitInfo::iid)
            return Answer<IUnitInfo>(this, obj);
        return kNoInterface;
    }
    tresult VST3CALL initialize(FUnknown* context) override
    {
        ++J().ControllerInitialize;
        AskHostName(context);
        return J().FailControllerInit != 0 ? kResultFalse : kResultOk;
    }
    tresult VST3CALL terminate() override
    {
        ++J().ControllerTerminate;
        return kResultOk;
    }

    tresult VST3CALL setComponentState(IBStream* stream) override
    {
        ++J().SetComponentState;
        if (stream == nullptr)
            return kInvalidArgument;
        unsigned char bytes[kJournalStateBytes] = {};
        int32 read = 0;
        stream->read(bytes, kJournalStateBytes, &read);
        J().ComponentStateSize = read;
        std::memcpy(J().ComponentState, bytes, sizeof bytes);
        if (read >= static_cast<int32>(sizeof kSynthState + sizeof(double)) &&
            std::memcmp(bytes, kSynthState, sizeof kSynthState) == 0)
            std::memcpy(&Cutoff, bytes + sizeof kSynthState, sizeof(double));
        return kResultOk;
    }
    tresult VST3CALL setState(IBStream*) override { return kResultOk; }
    tresult VST3CALL getState(IBStream*) override { return kResultOk; }
    int32 VST3CALL getParameterCount() override { return 3; }
    tresult VST3CALL getParameterInfo(int32 index, ParameterInfo& info) override
    {
        if (index < 0 || index >= 3)
            return kInvalidArgument;
        FillParam(info, index, kSynthParamSpecs, 3);
        return kResultOk;
    }
    tresult VST3CALL getParamStringByValue(ParamID id, ParamValue value, TChar* string) override
    {
        char text[32];
        std::snprintf(text, sizeof text, id == 100 ? "%.0f Hz" : "%.3f", id == 100 ? value * 20000.0 : value);
        CopyWide(string, 128, text);
        return kResultOk;
    }
    tresult VST3CALL getParamValueByString(ParamID, TChar*, ParamValue&) override { return kResultFalse; }
    ParamValue VST3CALL normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue VST3CALL plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    ParamValue VST3CALL getParamNormalized(ParamID id) override { return id == 100 ? Cutoff : 0.0; }
    tresult VST3CALL setParamNormalized(ParamID id, ParamValue value) override
    {
        if (id == 100)
            Cutoff = value;
        return kResultOk;
    }
    tresult VST3CALL setComponentHandler(IComponentHandler* handler) override
    {
        ++(handler != nullptr ? J().HandlerSet : J().HandlerCleared);
        return kResultOk;
    }
    IPlugView* VST3CALL createView(FIDString) override { return nullptr; }

    tresult VST3CALL connect(IConnectionPoint* other) override
    {
        if (other == nullptr)
            return kInvalidArgument;
        ++J().Connects;
        return kResultOk;
    }
    tresult VST3CALL disconnect(IConnectionPoint*) override
    {
        ++J().Disconnects;
        return kResultOk;
    }
    tresult VST3CALL notify(IMessage*) override { return kResultOk; }

    int32 VST3CALL getUnitCount() override { return 1; }
    tresult VST3CALL getUnitInfo(int32 index, UnitInfo& info) override
    {
        if (index != 0)
            return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.id = 0;
        info.parentUnitId = -1;
        CopyWide(info.name, 128, "Root");
        info.programListId = 7;
        return kResultOk;
    }
    int32 VST3CALL getProgramListCount() override { return 1; }
    tresult VST3CALL getProgramListInfo(int32 index, ProgramListInfo& info) override
    {
        if (index != 0)
            return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.id = 7;
        CopyWide(info.name, 128, "Factory");
        info.programCount = 3;
        return kResultOk;
    }
    tresult VST3CALL getProgramName(ProgramListID listId, int32 index, TChar* name) override
    {
        if (listId != 7 || index < 0 || index >= 3)
            return kInvalidArgument;
        CopyWide(name, 128, kSynthPrograms[index]);
        return kResultOk;
    }
    tresult VST3CALL getProgramInfo(ProgramListID, int32, CString, TChar*) override { return kResultFalse; }
    tresult VST3CALL hasProgramPitchNames(ProgramListID, int32) override { return kResultFalse; }
    tresult VST3CALL getProgramPitchName(ProgramListID, int32, int16, TChar*) override { return kResultFalse; }
    UnitID VST3CALL getSelectedUnit() override { return 0; }
    tresult VST3CALL selectUnit(UnitID) override { return kResultOk; }
    tresult VST3CALL getUnitByBus(MediaType, BusDirection, int32, int32, UnitID& unit) override
    {
        unit = 0;
        return kResultOk;
    }
    tresult VST3CALL setUnitProgramData(int32, int32, IBStream*) override { return kResultFalse; }

private:
    double Cutoff = 0.0;
};

// ---------------------------------------------------------------------------
// The factory

struct TClassSpec {
    TUID Cid;
    const char* Category;
    const char* Name;
    const char* SubCategories;
};

constexpr TClassSpec kClasses[] = {
#if FIXTURE_MODE != 2
    {kEffectCid, kVstAudioEffectClass, kEffectName, "Fx|Delay"},
#endif
#if FIXTURE_MODE == 2 || FIXTURE_MODE == 3
    {kSynthControllerCid, kVstComponentControllerClass, "Pelorin Synth Controller", ""},
    {kSynthCid, kVstAudioEffectClass, "Pelorin Synth", "Instrument|Synth"},
#endif
};
constexpr int32 kClassCount = static_cast<int32>(sizeof kClasses / sizeof kClasses[0]);

class TFactory final : public TCounted, public IPluginFactory2 {
public:
    FIXTURE_UNKNOWN
    tresult VST3CALL queryInterface(const TUID& iid, void** obj) override
    {
        *obj = nullptr;
        if (iid == FUnknown::iid || iid == IPluginFactory::iid || iid == IPluginFactory2::iid)
            return Answer<IPluginFactory2>(this, obj);
        return kNoInterface;
    }
    tresult VST3CALL getFactoryInfo(PFactoryInfo* info) override
    {
        std::memset(info, 0, sizeof *info);
        CopyText(info->vendor, sizeof info->vendor, "Pelorin Test Works");
        CopyText(info->url, sizeof info->url, "https://example.invalid/pelorin");
        CopyText(info->email, sizeof info->email, "tests@example.invalid");
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 VST3CALL countClasses() override { return kClassCount; }
    tresult VST3CALL getClassInfo(int32 index, PClassInfo* info) override
    {
        if (index < 0 || index >= kClassCount)
            return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        info->cid = kClasses[index].Cid;
        info->cardinality = PClassInfo::kManyInstances;
        CopyText(info->category, sizeof info->category, kClasses[index].Category);
        CopyText(info->name, sizeof info->name, kClasses[index].Name);
        return kResultOk;
    }
    tresult VST3CALL getClassInfo2(int32 index, PClassInfo2* info) override
    {
        if (index < 0 || index >= kClassCount)
            return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        info->cid = kClasses[index].Cid;
        info->cardinality = PClassInfo::kManyInstances;
        CopyText(info->category, sizeof info->category, kClasses[index].Category);
        CopyText(info->name, sizeof info->name, kClasses[index].Name);
        CopyText(info->subCategories, sizeof info->subCategories, kClasses[index].SubCategories);
        CopyText(info->vendor, sizeof info->vendor, "Pelorin Test Works");
        CopyText(info->version, sizeof info->version, "1.2.3");
        CopyText(info->sdkVersion, sizeof info->sdkVersion, "VST 3.7.9");
        return kResultOk;
    }
    tresult VST3CALL createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        TUID classId, faceId;
        std::memcpy(classId.Bytes, cid, 16);
        std::memcpy(faceId.Bytes, iid, 16);
        FUnknown* made = nullptr;
        if (kHasEffect && classId == kEffectCid)
            made = static_cast<IComponent*>(new TEffect);
        else if (kHasSynth && classId == kSynthCid)
            made = static_cast<IComponent*>(new TSynthComponent);
        else if (kHasSynth && classId == kSynthControllerCid)
            made = static_cast<IEditController*>(new TSynthController);
        if (made == nullptr)
            return kInvalidArgument;
        const tresult r = made->queryInterface(faceId, obj);
        made->release(); // the answer holds the one reference left, if any
        return r;
    }
};

// ---------------------------------------------------------------------------
// Modes 8 and 9: the effect's editor view, as a plugin without a toolkit
// builds one. Its window paints a yellow band 30 pixels high over a magenta
// left and a cyan right half. It behaves like real views do:
//   - the controller keeps a reference of its own on the last view it made
//     (so a view the host has released still lives, with that one reference);
//   - attached asks the host, through the frame, for the size the view
//     remembers, before the host has even placed it;
//   - a left click grows the view by 100 x 60 through resizeView; the host's
//     onSize decides the size it gets; it can be resized within 200 x 150 to
//     600 x 400 (checkSizeConstraint);
//   - a right click asks for the context menu of "Gain" (IComponentHandler3),
//     adds two entries and a separator of its own (their targets released at
//     once, as toolkits do) and pops it up where it was clicked;
//   - a middle click pops up the host's commands of "Mix" (PreSonus);
//   - the key M draws a menu of its own: it reads the host's entries with
//     getItem and executes the first one on its target; the key P executes
//     the third host command of "Mix";
//   - mode 9 also grows by itself at the fifth tick of its 100 ms timer.
// The display texts of parameters 2 to 8 report what happened (ids 102..108).

enum : ParamID { kTextSize = 102, kTextKeys, kTextWheel, kTextViews, kTextMenu, kTextOwn, kTextCommands };
constexpr ParamID kMenuParam = 100;    // "Gain": the context menu
constexpr ParamID kCommandParam = 101; // "Mix": the host commands
constexpr int32 kMinWidth = 200, kMaxWidth = 600, kMinHeight = 150, kMaxHeight = 400;
const wchar_t kViewClass[] = L"PelorinTestVst3View";

class TFixtureView;

struct TViewState {
    IComponentHandler* Handler = nullptr; // the host's, while it is set
    TFixtureView* Current = nullptr;      // the last view made: one reference of the plugin's own
    int ViewsAlive = 0;
    int32 Width = 320, Height = 200;      // remembered across openings
    int Attaches = 0, Removes = 0, Sizes = 0;
    char16 LastKey = 0;
    int16 LastCode = 0, LastModifiers = 0;
    int KeyDowns = 0, KeyUps = 0;
    int Wheels = 0;
    float LastWheel = 0;
    int PopupItems = -1, LastTag = 0, Executions = 0;
    tresult BeforeFirst = 0, PastEnd = 0, OwnRun = -1;
    int Commands = -1;
    char FirstCommand[12] = {};
    tresult CommandInfoBad = 0, CommandRun = -1;
} gView;

HINSTANCE FixtureModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&FixtureModule), &module);
    return module;
}

// The handler's answer for interface I, with one reference, or null.
template <class I>
I* AskHandler()
{
    void* p = nullptr;
    if (gView.Handler == nullptr || gView.Handler->queryInterface(I::iid, &p) != kResultOk)
        return nullptr;
    return static_cast<I*>(p);
}

// The answer of an object with one interface: FUnknown and I.
template <class I, class T>
tresult AnswerOne(T* self, const TUID& iid, void** obj)
{
    *obj = nullptr;
    if (iid == FUnknown::iid || iid == I::iid)
        return Answer<I>(self, obj);
    return kNoInterface;
}

class TFixtureTarget final : public TCounted, public IContextMenuTarget {
public:
    FIXTURE_UNKNOWN
    tresult VST3CALL queryInterface(const TUID& iid, void** obj) override
    {
        return AnswerOne<IContextMenuTarget>(this, iid, obj);
    }
    tresult VST3CALL executeMenuItem(int32 tag) override
    {
        gView.LastTag = tag;
        ++gView.Executions;
        return kResultOk;
    }
};

void FillRectColor(HDC dc, int left, int top, int right, int bottom, COLORREF color)
{
    RECT r{left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

LRESULT CALLBACK ViewProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

class TFixtureView final : public TCounted, public IPlugView {
public:
    TFixtureView() { ++gView.ViewsAlive; }
    ~TFixtureView() override
    {
        if (Window != nullptr)
            DestroyWindow(Window);
        --gView.ViewsAlive;
    }

    FIXTURE_UNKNOWN
    tresult VST3CALL queryInterface(const TUID& iid, void** obj) override { return AnswerOne<IPlugView>(this, iid, obj); }
    tresult VST3CALL isPlatformTypeSupported(FIDString type) override
    {
        return type != nullptr && std::strcmp(type, kPlatformTypeHWND) == 0 ? kResultOk : kResultFalse;
    }
    tresult VST3CALL attached(void* parent, FIDString type) override
    {
        if (Window != nullptr || parent == nullptr || isPlatformTypeSupported(type) != kResultOk)
            return kResultFalse;
        WNDCLASSW wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = &ViewProc;
        wc.hInstance = FixtureModule();
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = kViewClass;
        RegisterClassW(&wc);
        Window = CreateWindowExW(0, kViewClass, L"Pelorin View", WS_CHILD | WS_VISIBLE, 0, 0, gView.Width,
                                 gView.Height, static_cast<HWND>(parent), nullptr, FixtureModule(), nullptr);
        if (Window == nullptr)
            return kResultFalse;
        SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ++gView.Attaches;
        // Asks for the size it remembers while the host is still attaching it.
        if (Frame != nullptr) {
            ViewRect r{0, 0, gView.Width, gView.Height};
            Frame->resizeView(this, &r);
        }
        Ticks = 0;
        if (FIXTURE_MODE == 9)
            SetTimer(Window, 1, 100, nullptr);
        return kResultOk;
    }
    tresult VST3CALL removed() override
    {
        if (Window == nullptr)
            return kResultFalse;
        KillTimer(Window, 1);
        DestroyWindow(Window);
        Window = nullptr;
        UnregisterClassW(kViewClass, FixtureModule());
        ++gView.Removes;
        return kResultOk;
    }
    tresult VST3CALL onWheel(float distance) override
    {
        ++gView.Wheels;
        gView.LastWheel = distance;
        return kResultOk;
    }
    tresult VST3CALL onKeyDown(char16 key, int16 keyCode, int16 modifiers) override
    {
        ++gView.KeyDowns;
        gView.LastKey = key;
        gView.LastCode = keyCode;
        gView.LastModifiers = modifiers;
        if (key == u'm' || key == u'M')
            OwnMenu();
        if (key == u'p' || key == u'P')
            OwnCommands();
        return kResultOk;
    }
    tresult VST3CALL onKeyUp(char16, int16, int16) override
    {
        ++gView.KeyUps;
        return kResultOk;
    }
    tresult VST3CALL getSize(ViewRect* size) override
    {
        if (size == nullptr)
            return kInvalidArgument;
        *size = ViewRect{0, 0, gView.Width, gView.Height};
        return kResultOk;
    }
    tresult VST3CALL onSize(ViewRect* newSize) override
    {
        if (newSize == nullptr)
            return kInvalidArgument;
        gView.Width = newSize->right - newSize->left;
        gView.Height = newSize->bottom - newSize->top;
        ++gView.Sizes;
        if (Window != nullptr)
            SetWindowPos(Window, nullptr, 0, 0, gView.Width, gView.Height, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
        return kResultOk;
    }
    tresult VST3CALL onFocus(TBool) override { return kResultOk; }
    tresult VST3CALL setFrame(IPlugFrame* frame) override
    {
        Frame = frame;
        return kResultOk;
    }
    tresult VST3CALL canResize() override { return kResultOk; }
    tresult VST3CALL checkSizeConstraint(ViewRect* rect) override
    {
        if (rect == nullptr)
            return kInvalidArgument;
        rect->right = rect->left + std::clamp(rect->right - rect->left, kMinWidth, kMaxWidth);
        rect->bottom = rect->top + std::clamp(rect->bottom - rect->top, kMinHeight, kMaxHeight);
        return kResultOk;
    }

    // Asks the host for a larger size; onSize brings what it grants.
    void Grow(int32 dw, int32 dh)
    {
        if (Frame == nullptr)
            return;
        ViewRect r{0, 0, gView.Width + dw, gView.Height + dh};
        Frame->resizeView(this, &r);
    }

    void ContextMenu(int32 x, int32 y)
    {
        IComponentHandler3* handler3 = AskHandler<IComponentHandler3>();
        if (handler3 == nullptr)
            return;
        const ParamID id = kMenuParam;
        IContextMenu* menu = handler3->createContextMenu(this, &id);
        handler3->release();
        if (menu == nullptr)
            return;
        AddOwnItem(*menu, u"Reset Gain", 1001, 0);
        AddOwnItem(*menu, u"", 0, IContextMenuItem::kIsSeparator);
        AddOwnItem(*menu, u"Fine & Smooth", 1002, IContextMenuItem::kIsChecked);
        gView.PopupItems = menu->getItemCount();
        menu->popup(x, y);
        menu->release();
    }

    void CommandMenu(int32 x, int32 y)
    {
        Presonus::IHostCommandHandler* commands = AskHandler<Presonus::IHostCommandHandler>();
        if (commands == nullptr)
            return;
        Presonus::ICommandList* list = commands->createParamCommands(kCommandParam);
        if (list != nullptr) {
            ReadCommands(*list);
            commands->popupCommandMenu(list, x, y, nullptr);
            list->release();
        }
        commands->release();
    }

    HWND Window = nullptr;
    int Ticks = 0;

private:
    static void AddOwnItem(IContextMenu& menu, const char16_t* name, int32 tag, int32 flags)
    {
        IContextMenuItem item{};
        for (int i = 0; name[i] != 0 && i < 127; ++i)
            item.name[i] = name[i];
        item.tag = tag;
        item.flags = flags;
        auto* target = new TFixtureTarget;
        menu.addItem(item, target);
        target->Release(); // the host keeps what it needs
    }

    // A menu drawn by the plugin itself from the host's entries.
    void OwnMenu()
    {
        IComponentHandler3* handler3 = AskHandler<IComponentHandler3>();
        if (handler3 == nullptr)
            return;
        const ParamID id = kMenuParam;
        IContextMenu* menu = handler3->createContextMenu(this, &id);
        handler3->release();
        if (menu == nullptr)
            return;
        IContextMenuItem item{};
        IContextMenuTarget* target = nullptr;
        gView.BeforeFirst = menu->getItem(-1, item, &target);
        gView.PastEnd = menu->getItem(menu->getItemCount(), item, &target);
        if (menu->getItem(0, item, &target) == kResultOk && target != nullptr)
            gView.OwnRun = target->executeMenuItem(item.tag);
        menu->release();
    }

    void OwnCommands()
    {
        Presonus::IHostCommandHandler* commands = AskHandler<Presonus::IHostCommandHandler>();
        if (commands == nullptr)
            return;
        if (Presonus::ICommandList* list = commands->createParamCommands(kCommandParam)) {
            ReadCommands(*list);
            gView.CommandRun = list->executeCommand(2);
            list->release();
        }
        commands->release();
    }

    static void ReadCommands(Presonus::ICommandList& list)
    {
        gView.Commands = list.getCommandCount();
        Presonus::CommandInfo info{};
        gView.CommandInfoBad = list.getCommandInfo(-1, info);
        std::memset(gView.FirstCommand, 0, sizeof gView.FirstCommand);
        if (list.getCommandInfo(0, info) == kResultOk)
            for (std::size_t i = 0; i + 1 < sizeof gView.FirstCommand && info.title[i] != 0; ++i)
                gView.FirstCommand[i] = static_cast<char>(info.title[i]);
    }

    IPlugFrame* Frame = nullptr; // not referenced, as toolkits keep it
};

LRESULT CALLBACK ViewProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* view = reinterpret_cast<TFixtureView*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    const int32 x = static_cast<int16>(LOWORD(lParam)), y = static_cast<int16>(HIWORD(lParam));
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(wnd, &ps);
        RECT client;
        GetClientRect(wnd, &client);
        FillRectColor(dc, 0, 0, client.right, 30, RGB(255, 255, 0));
        FillRectColor(dc, 0, 30, client.right / 2, client.bottom, RGB(255, 0, 255));
        FillRectColor(dc, client.right / 2, 30, client.right, client.bottom, RGB(0, 255, 255));
        EndPaint(wnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN:
        if (view != nullptr)
            view->Grow(100, 60);
        return 0;
    case WM_RBUTTONUP:
        if (view != nullptr)
            view->ContextMenu(x, y);
        return 0;
    case WM_MBUTTONUP:
        if (view != nullptr)
            view->CommandMenu(x, y);
        return 0;
    case WM_TIMER:
        if (view != nullptr && ++view->Ticks == 5)
            view->Grow(100, 60);
        return 0;
    default:
        return DefWindowProcW(wnd, msg, wParam, lParam);
    }
}

IPlugView* CreateFixtureView(FIDString name)
{
    if (!kHasView || name == nullptr || std::strcmp(name, kEditor) != 0)
        return nullptr;
    if (gView.Current != nullptr)
        gView.Current->Release(); // the plugin lets its previous view go
    gView.Current = new TFixtureView;
    gView.Current->AddRef(); // the caller's
    return gView.Current;
}

void DropFixtureView()
{
    if (gView.Current != nullptr)
        gView.Current->Release();
    gView.Current = nullptr;
}

void SetFixtureViewHandler(IComponentHandler* handler)
{
    gView.Handler = handler;
}

bool FixtureViewParamText(ParamID id, TChar* string)
{
    if (!kHasView || id < kTextSize || id > kTextCommands)
        return false;
    char text[40] = {};
    switch (id) {
    case kTextSize:
        std::snprintf(text, sizeof text, "%dx%d a%d r%d s%d", static_cast<int>(gView.Width),
                      static_cast<int>(gView.Height), gView.Attaches, gView.Removes, gView.Sizes);
        break;
    case kTextKeys:
        std::snprintf(text, sizeof text, "%c/%d/%d d%d u%d", gView.LastKey >= 32 && gView.LastKey < 127 ? static_cast<char>(gView.LastKey) : '0',
                      gView.LastCode, gView.LastModifiers, gView.KeyDowns, gView.KeyUps);
        break;
    case kTextWheel:
        std::snprintf(text, sizeof text, "%d %.1f", gView.Wheels, static_cast<double>(gView.LastWheel));
        break;
    case kTextViews:
        std::snprintf(text, sizeof text, "v%d r%u", gView.ViewsAlive,
                      gView.Current != nullptr ? static_cast<unsigned>(gView.Current->RefCount()) : 0u);
        break;
    case kTextMenu:
        std::snprintf(text, sizeof text, "n%d t%d x%d", gView.PopupItems, gView.LastTag, gView.Executions);
        break;
    case kTextOwn:
        std::snprintf(text, sizeof text, "b%08X e%08X r%d", static_cast<unsigned>(gView.BeforeFirst),
                      static_cast<unsigned>(gView.PastEnd), static_cast<int>(gView.OwnRun));
        break;
    default:
        std::snprintf(text, sizeof text, "n%d %s b%d r%d", gView.Commands, gView.FirstCommand,
                      static_cast<int>(gView.CommandInfoBad), static_cast<int>(gView.CommandRun));
        break;
    }
    CopyWide(string, 128, text);
    return true;
}

} // namespace

FIXTURE_EXPORT bool InitDll()
{
    ++J().InitDll;
    return FIXTURE_MODE != 4;
}

FIXTURE_EXPORT bool ExitDll()
{
    ++J().ExitDll;
    return true;
}

FIXTURE_EXPORT IPluginFactory* VST3CALL GetPluginFactory()
{
    return new TFactory;
}
