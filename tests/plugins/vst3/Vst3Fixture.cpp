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
//   8 probe       "Pelorin Probe": an effect with a MIDI mapping and a
//                 read-only output parameter that writes what its processor
//                 was handed into a "Trace" output (Vst3Probe.h)
//   9 restless    "Pelorin Restless": the probe, which also asks for restarts
//                 (latency, parameters, buses) and edits parameters from
//                 inside process and from a thread of its own while active
//  10 keys        "Pelorin Keys: Grand" by "Pelorin/Test Works": the
//                 instrument with two programs whose data the component
//                 gives (IProgramListData) and the controller takes
//                 (setUnitProgramData)
//  11 view        "Pelorin View": the effect with an editor view drawn with
//                 GDI, which resizes itself on a click, asks for context
//                 menus and host commands, and reports through the display
//                 texts of extra parameters (see the end of this file)
//  12 resizing    the view of mode 11, which also grows by itself half a
//                 second after it is attached
// States are kept as real plugins keep them (see "Saved states" below): the
// effect's and the instrument's component state carry a header of their own,
// the instrument's controller keeps a state of its own ("Volume"), and a
// state that is not theirs is refused and changes nothing.
// The effect multiplies its input by 2 x Gain; the instrument plays its
// notes as sines. Every module counts what the host does in the test
// program's journal (Vst3Journal.h) and keeps the objects it made alive in
// ObjectsAlive.

#include "FixtureWindow.h"
#include "VST3_IPSLHostCommands.h"
#include "Vst3Base.h"
#include "Vst3Journal.h"
#include "Vst3Probe.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

using namespace Vst3;

#ifndef FIXTURE_MODE
#error FIXTURE_MODE must be set
#endif

#define FIXTURE_EXPORT extern "C" __declspec(dllexport)

namespace {

// True in modes 1, 3, 4, 5, 6, 7, 11 and 12: every mode except the lone instrument (2), the two
// probes (8, 9) and the keys (10). createInstance builds a TEffect only when this holds, and
// kClasses lists the effect under the same condition.
constexpr bool kHasEffect = FIXTURE_MODE != 2 && (FIXTURE_MODE < 8 || FIXTURE_MODE > 10);
// The probe and the restless probe share one class, TProbe; kRestless switches on its restarts,
// its edits from process and its own thread.
constexpr bool kIsProbe = FIXTURE_MODE == 8 || FIXTURE_MODE == 9;
constexpr bool kRestless = FIXTURE_MODE == 9;
// Modes with a TSynthComponent and a TSynthController: the instrument alone (2), the shell (3) and
// the keys (10).
constexpr bool kHasSynth = FIXTURE_MODE == 2 || FIXTURE_MODE == 3 || FIXTURE_MODE == 10;
constexpr bool kKeys = FIXTURE_MODE == 10;
constexpr bool kNoProcessor = FIXTURE_MODE == 5;
constexpr bool kFaultInInit = FIXTURE_MODE == 6;
// Only these two modes give CreateFixtureView a view to make and FixtureViewParamText texts to
// report; in every other mode both answer nothing.
constexpr bool kHasView = FIXTURE_MODE == 11 || FIXTURE_MODE == 12;
constexpr int kViewParams = 9; // Gain, Mix and seven report texts
// The parameter count that TEffect reports. In mode 7 indices 2 to 1999 get generated titles from
// FillParam; in the view modes ids 102 to 108 carry the report texts.
constexpr int kEffectParams = FIXTURE_MODE == 7 ? 2000 : kHasView ? kViewParams : 2;
constexpr const char* kEffectName = FIXTURE_MODE == 7 ? "Pelorin Many" : kHasView ? "Pelorin View" : "Pelorin Echo";

// Fixed class ids; the factory and createInstance compare against these exact 16 bytes.
constexpr TUID kEffectCid = TUID::FromWords(0x50454C4F, 0x52494E31, 0x45434830, 0x00000001);
constexpr TUID kSynthCid = TUID::FromWords(0x50454C4F, 0x52494E32, 0x53594E30, 0x00000002);
constexpr TUID kSynthControllerCid = TUID::FromWords(0x50454C4F, 0x52494E32, 0x53594E30, 0x00000003);
// The last word differs between modes 8 and 9, so the probe and the restless probe are two
// distinct classes.
constexpr TUID kProbeCid = TUID::FromWords(0x50454C4F, 0x52494E33, 0x50524F42, FIXTURE_MODE == 9 ? 5 : 4);

// sizeof this array counts the terminating zero, so a component state is these 20 bytes followed
// by the 8 bytes of the Cutoff double, 28 bytes in all.
constexpr char kSynthState[] = "PELORIN-SYNTH-STATE"; // then the Cutoff value (double)
// Cutoff of a fresh component. The controller starts at 0.0 instead, so a test can see whether the
// component's state ever reached it.
constexpr double kSynthStateCutoff = 0.25;

// The fallback journal, used only when the host program exports none; counts then stay inside this
// module.
TVst3Journal gOwnJournal;

// The test program's journal if its executable exports kVst3JournalExport, otherwise gOwnJournal.
TVst3Journal& J()
{
    // A function-local static, so the lookup runs once, on the first call; C++ makes that first
    // initialization thread-safe. GetModuleHandleW(nullptr) names the executable of the process,
    // not this module.
    static TVst3Journal* journal = [] {
        const auto proc = reinterpret_cast<TVst3JournalProc>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), kVst3JournalExport)));
        return proc != nullptr ? proc() : &gOwnJournal;
    }();
    return *journal;
}

// Fills a fixed char8 field of size bytes. The memset zeroes the whole field first, so the copy of
// at most size - 1 characters always stays terminated.
void CopyText(char8* field, std::size_t size, const char* text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

// Widens each byte of text to one TChar unit unchanged. At most size - 1 units are copied and then
// terminated, e.g. size 4 with "Gain" gives "Gai". Bytes above 127 are not decoded as UTF-8.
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
    // Each object built on this base counts itself in ObjectsAlive for as long as it lives,
    // whatever its class.
    TCounted() { ++J().ObjectsAlive; }
    virtual ~TCounted() { --J().ObjectsAlive; }
    // Every interface of a class funnels through FIXTURE_UNKNOWN into this one counter, so a
    // reference taken on any face keeps the whole object alive.
    uint32 AddRef() { return ++Refs; }
    // Deletes the object when the count falls to zero. n is taken from the decrement itself and
    // not read again after delete.
    uint32 Release()
    {
        const uint32 n = --Refs;
        if (n == 0)
            delete this;
        return n;
    }
    uint32 RefCount() const { return Refs.load(); }

private:
    // Starts at 1: whoever news the object already holds one reference and must Release it.
    std::atomic<uint32> Refs{1};
};

// Put into every class: routes addRef and release of all its COM-style interfaces to TCounted.
#define FIXTURE_UNKNOWN                                                                                               \
    uint32 VST3CALL addRef() override { return AddRef(); }                                                         \
    uint32 VST3CALL release() override { return Release(); }

// Hands out the object as interface I. The static_cast picks the right base subobject under
// multiple inheritance, so *obj points at I's own vtable, and it adds the reference the caller now
// owns.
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

// Parameter index i gets id 100 + i, so Gain of the effect is 100 and Mix 101. Indices at or past
// count get a generated title and no units; e.g. index 1999 in mode 7 becomes "Param 1999" with id
// 2099.
void FillParam(ParameterInfo& info, int32 index, const TParamSpec* specs, int32 count)
{
    // The memset leaves every field not set below at zero: no steps, default value 0 and unit id
    // 0.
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
    // Every parameter gets the plain automatable flag; the probe later overwrites it for its
    // read-only Meter.
    info.flags = static_cast<int32>(ParameterInfo::kCanAutomate);
}

// Every bus built here is a main bus; active only sets kDefaultActive, and the host still decides
// what it activates.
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
    // Records the set-up the host asked for before answering, so a refused set-up is still visible
    // in the journal.
    ++J().SetupCalls;
    J().SetupMode = setup.processMode;
    J().SetupSampleSize = setup.symbolicSampleSize;
    J().SetupMaxSamples = setup.maxSamplesPerBlock;
    J().SetupSampleRate = setup.sampleRate;
    // FailSetup lets a test make both components refuse processing set-up.
    return J().FailSetup != 0 ? kResultFalse : kResultOk;
}

// Counts HostNameAsked only when the context gives an IHostApplication and getName succeeds.
void AskHostName(FUnknown* context)
{
    if (context == nullptr)
        return;
    void* p = nullptr;
    // The query adds a reference, which the release below gives back.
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
// Writes the report text of a view id and answers true, or answers false for any other id so the
// caller formats it itself.
bool FixtureViewParamText(ParamID id, TChar* string);
// Hands the controller's component handler to the view state for menus and host commands; no
// reference is taken.
void SetFixtureViewHandler(IComponentHandler* handler);
// Releases the plugin's own reference on its last view; TEffect::terminate calls it.
void DropFixtureView();

// ---------------------------------------------------------------------------
// Processing shared by the effect and the probe

// The queue of parameter id among a block's changes, or null.
IParamValueQueue* QueueOf(IParameterChanges* changes, ParamID id)
{
    // A null changes list counts as zero queues, so the result is null.
    const int32 n = changes != nullptr ? changes->getParameterCount() : 0;
    // A linear search over all queues; the first queue with the matching id wins.
    for (int32 i = 0; i < n; ++i) {
        IParamValueQueue* q = changes->getParameterData(i);
        if (q != nullptr && q->getParameterId() == id)
            return q;
    }
    return nullptr;
}

// Output bus 0 := input bus 0 x 2 x gain, channel by channel; gain follows
// the points of parameter gainId from the sample of each point on and keeps
// its last value for the next block.
void ApplyGain(ProcessData& data, ParamID gainId, double& gain)
{
    // The gain queue's points are read one at a time through load, ahead of the sample at which
    // each takes effect.
    IParamValueQueue* queue = QueueOf(data.inputParameterChanges, gainId);
    const int32 points = queue != nullptr ? queue->getPointCount() : 0;
    // at is the sample offset of the pending point; INT_MAX stands for none, which stops the while
    // below.
    int32 next = 0, at = INT_MAX;
    double value = gain;
    // Loads point next into at and value. Past the last point, or when getPoint fails, at becomes
    // INT_MAX and the loops stop taking points.
    auto load = [&] {
        at = INT_MAX;
        if (next < points && queue->getPoint(next, at, value) != kResultOk)
            at = INT_MAX;
    };
    // Reads the first point before the checks below; with no output bus the function returns here
    // and gain keeps its old value.
    load();
    if (data.numOutputs < 1 || data.outputs == nullptr)
        return;
    const AudioBusBuffers& out = data.outputs[0];
    // With no input bus, every output channel gets zeros.
    const AudioBusBuffers* in = data.numInputs > 0 && data.inputs != nullptr ? &data.inputs[0] : nullptr;
    for (int32 n = 0; n < data.numSamples; ++n) {
        // A while, not an if: several points at or before sample n are applied in order and the
        // last one wins. A point with a negative offset takes effect at sample 0.
        while (at <= n) {
            gain = value;
            ++next;
            load();
        }
        for (int32 c = 0; c < out.numChannels; ++c) {
            // Output channels that the input lacks are filled with silence. Example: gain 0.5 and
            // x 0.3 give 0.3.
            const float x = in != nullptr && c < in->numChannels ? in->channelBuffers32[c][n] : 0.0f;
            // Only 32-bit buffers are touched; TEffect and TProbe answer canProcessSampleSize with
            // ok only for kSample32.
            out.channelBuffers32[c][n] = static_cast<float>(x * 2.0 * gain);
        }
    }
    // Example: points (4, 0.8) in a block of 8 samples give samples 0 to 3 at gain 0.5 and 4 to 7
    // at 0.8; a point at offset 12 is applied here so the next block starts from it.
    while (next < points) { // points past the block's end still count
        gain = value;
        ++next;
        load();
    }
}

// ---------------------------------------------------------------------------
// Saved states, as real plugins keep them. Every read takes what the stream
// gives and refuses (kResultFalse, nothing changed) a state that is short,
// has another header or version, or holds values outside 0..1.

// The effect: "PECH", version 1, Gain and Mix (doubles): 24 bytes.
struct TEchoState {
    // Defaults of a fresh effect: Gain 0.5 makes the output equal to the input, since it is
    // multiplied by 2 x 0.5.
    double Gain = 0.5;
    double Mix = 0.0;
};
constexpr char kEchoStateMagic[4] = {'P', 'E', 'C', 'H'};
constexpr int32 kEchoStateVersion = 1;
// 4 bytes of magic, 4 of version and two 8-byte doubles; the layout is the machine's own byte
// order, as memcpy writes it.
constexpr int32 kEchoStateBytes = 24;

// The instrument's controller: "PSYC", version 1, Volume (double): 16 bytes.
constexpr char kSynthControllerMagic[4] = {'P', 'S', 'Y', 'C'};
// Any other version is refused by ReadSynthControllerState even when the magic matches.
constexpr int32 kSynthControllerVersion = 1;
// 4 bytes of magic, 4 of version and the 8-byte Volume double.
constexpr int32 kSynthControllerBytes = 16;
// Volume of a fresh controller; only a controller state can change it.
constexpr double kSynthVolume = 0.8;

// The instrument's programs (their Cutoff values) for the program data.
constexpr double kSynthProgramCutoff[] = {0.25, 0.125, 0.75};

// Crashes by writing through a null pointer when the test set bit in FaultInState: 1 getState and
// 2 setState of the component, 4 getState and 8 setState of the controller.
void FaultIf(int32 bit)
{
    if ((J().FaultInState & bit) != 0) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
}

// NaN fails both comparisons, so a state holding NaN is refused like one out of range.
bool InRange(double v)
{
    return v >= 0.0 && v <= 1.0;
}

// Up to size bytes from the stream; the count read.
int32 ReadState(IBStream* stream, void* bytes, int32 size)
{
    int32 read = 0;
    if (stream == nullptr || stream->read(bytes, size, &read) != kResultOk)
        return 0;
    return read;
}

// Succeeds only when the stream took every byte; a partial write answers kResultFalse.
tresult WriteState(IBStream* stream, const void* bytes, int32 size)
{
    if (stream == nullptr)
        return kInvalidArgument;
    int32 written = 0;
    // The stream interface takes a non-const pointer even though write only reads the bytes.
    const tresult r = stream->write(const_cast<void*>(bytes), size, &written);
    return r == kResultOk && written == size ? kResultOk : kResultFalse;
}

// Every refusal goes through here, so StatesRefused counts all refused component, controller and
// program states.
tresult Refused()
{
    ++J().StatesRefused;
    return kResultFalse;
}

tresult WriteEchoState(const TEchoState& state, IBStream* stream)
{
    // Magic at 0, version at 4, Gain at 8, Mix at 16, matching what ReadEchoState expects.
    unsigned char bytes[kEchoStateBytes];
    std::memcpy(bytes, kEchoStateMagic, 4);
    std::memcpy(bytes + 4, &kEchoStateVersion, 4);
    std::memcpy(bytes + 8, &state.Gain, 8);
    std::memcpy(bytes + 16, &state.Mix, 8);
    return WriteState(stream, bytes, kEchoStateBytes);
}

tresult ReadEchoState(TEchoState& state, IBStream* stream)
{
    // Zeroed first, so the magic check of a short read compares against zeros and not stale stack
    // bytes.
    unsigned char bytes[kEchoStateBytes] = {};
    if (ReadState(stream, bytes, kEchoStateBytes) != kEchoStateBytes || std::memcmp(bytes, kEchoStateMagic, 4) != 0)
        return Refused();
    int32 version = 0;
    // Decoded into a copy: state is assigned only after every check passed, so a refused state
    // changes nothing.
    TEchoState read;
    std::memcpy(&version, bytes + 4, 4);
    std::memcpy(&read.Gain, bytes + 8, 8);
    std::memcpy(&read.Mix, bytes + 16, 8);
    if (version != kEchoStateVersion || !InRange(read.Gain) || !InRange(read.Mix))
        return Refused();
    state = read;
    return kResultOk;
}

// The instrument's component state: kSynthState, then Cutoff.
tresult WriteSynthState(double cutoff, IBStream* stream)
{
    // The magic with its terminating zero, then Cutoff: the 28 bytes that SynthCutoffOf checks.
    unsigned char bytes[sizeof kSynthState + sizeof(double)];
    std::memcpy(bytes, kSynthState, sizeof kSynthState);
    std::memcpy(bytes + sizeof kSynthState, &cutoff, sizeof(double));
    return WriteState(stream, bytes, static_cast<int32>(sizeof bytes));
}

// Cutoff from a component state whose first bytes the caller has read.
bool SynthCutoffOf(const unsigned char* bytes, int32 read, double& cutoff)
{
    double value = 0.0;
    if (read < static_cast<int32>(sizeof kSynthState + sizeof(double)) ||
        std::memcmp(bytes, kSynthState, sizeof kSynthState) != 0)
        return false;
    std::memcpy(&value, bytes + sizeof kSynthState, sizeof(double));
    // cutoff is written only when every check passed, so a refused state leaves it unchanged.
    if (!InRange(value))
        return false;
    cutoff = value;
    return true;
}

tresult ReadSynthState(double& cutoff, IBStream* stream)
{
    unsigned char bytes[sizeof kSynthState + sizeof(double)] = {};
    // ReadState's count decides: a stream that gives fewer than 28 bytes is refused and counted.
    return SynthCutoffOf(bytes, ReadState(stream, bytes, static_cast<int32>(sizeof bytes)), cutoff) ? kResultOk
                                                                                                   : Refused();
}

tresult WriteSynthControllerState(double volume, IBStream* stream)
{
    unsigned char bytes[kSynthControllerBytes];
    std::memcpy(bytes, kSynthControllerMagic, 4);
    std::memcpy(bytes + 4, &kSynthControllerVersion, 4);
    std::memcpy(bytes + 8, &volume, 8);
    return WriteState(stream, bytes, kSynthControllerBytes);
}

tresult ReadSynthControllerState(double& volume, IBStream* stream)
{
    unsigned char bytes[kSynthControllerBytes] = {};
    // A short read or another magic is refused before the version and value are even decoded.
    if (ReadState(stream, bytes, kSynthControllerBytes) != kSynthControllerBytes ||
        std::memcmp(bytes, kSynthControllerMagic, 4) != 0)
        return Refused();
    int32 version = 0;
    double value = 0.0;
    std::memcpy(&version, bytes + 4, 4);
    std::memcpy(&value, bytes + 8, 8);
    if (version != kSynthControllerVersion || !InRange(value))
        return Refused();
    // Assigned last, so volume stays as it was on every refusal.
    volume = value;
    return kResultOk;
}

// ---------------------------------------------------------------------------
// The effect: one object is component, processor and controller.

const TParamSpec kEffectParamSpecs[] = {{"Gain", "dB"}, {"Mix", "%"}};

// The single-object effect: one TCounted count covers the component, processor and controller
// faces.
class TEffect final : public TCounted, public IComponent, public IAudioProcessor, public IEditController {
public:
    FIXTURE_UNKNOWN
    tresult VST3CALL queryInterface(const TUID& iid, void** obj) override
    {
        *obj = nullptr;
        // FUnknown and IPluginBase are answered with the IComponent face, so every query for the
        // identity gives the same pointer.
        if (iid == FUnknown::iid || iid == IComponent::iid || iid == IPluginBase::iid)
            return Answer<IComponent>(this, obj);
        // Mode 5 leaves the processor out, so the host sees a component that cannot process.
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
        // Mode 6 faults here, after the journal already counted the call.
        if (kFaultInInit) {
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        }
        AskHostName(context);
        // FailComponentInit makes initialize refuse, after the host name was still asked.
        return J().FailComponentInit != 0 ? kResultFalse : kResultOk;
    }
    tresult VST3CALL terminate() override
    {
        ++J().ComponentTerminate;
        // Releases the plugin's own reference on its last view, so that view dies once the host
        // has also let it go.
        DropFixtureView();
        return kResultOk;
    }

    // IComponent
    tresult VST3CALL getControllerClassId(TUID& classId) override
    {
        // No separate controller class: this same object answers IEditController in
        // queryInterface.
        classId = TUID{};
        return kNotImplemented;
    }
    tresult VST3CALL setIoMode(IoMode) override { return kResultOk; }
    // One audio bus per direction and no event buses.
    int32 VST3CALL getBusCount(MediaType type, BusDirection) override { return type == kAudio ? 1 : 0; }
    tresult VST3CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        // Any other bus index or media type is refused.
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
        // The ternary picks which counter to increment, ActiveOn or ActiveOff.
        ++(state ? J().ActiveOn : J().ActiveOff);
        return kResultOk;
    }
    // IComponent and IEditController share setState and getState (one
    // definition serves both faces).
    tresult VST3CALL setState(IBStream* stream) override
    {
        // ComponentSetStates counts calls through either face, since both land here.
        ++J().ComponentSetStates;
        // A refused state leaves State and Gain unchanged; ReadEchoState assigns only on success.
        const tresult r = ReadEchoState(State, stream);
        if (r == kResultOk)
            Gain = State.Gain; // the processor follows the restored state
        return r;
    }
    // Writes State, i.e. the controller's Gain and Mix, not the processor's Gain.
    tresult VST3CALL getState(IBStream* stream) override { return WriteEchoState(State, stream); }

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
    // Only 32-bit samples, since ApplyGain reads and writes channelBuffers32.
    tresult VST3CALL canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultOk : kResultFalse; }
    // A fixed latency of 64 samples, reported to the host.
    uint32 VST3CALL getLatencySamples() override { return 64; }
    tresult VST3CALL setupProcessing(ProcessSetup& setup) override { return RecordSetup(setup); }
    tresult VST3CALL setProcessing(TBool state) override
    {
        ++(state ? J().ProcessingOn : J().ProcessingOff);
        return kResultOk;
    }
    tresult VST3CALL process(ProcessData& data) override
    {
        // Parameter id 100 is Gain, the first one FillParam numbers; its points move the
        // processor's Gain sample by sample.
        ApplyGain(data, 100, Gain);
        return kResultOk;
    }
    uint32 VST3CALL getTailSamples() override { return 0; }

    // IEditController
    tresult VST3CALL setComponentState(IBStream*) override
    {
        // Counted only; the state is already shared, since setState serves the controller face
        // too.
        ++J().SetComponentState;
        return kResultOk;
    }
    int32 VST3CALL getParameterCount() override { return kEffectParams; }
    tresult VST3CALL getParameterInfo(int32 index, ParameterInfo& info) override
    {
        if (index < 0 || index >= kEffectParams)
            return kInvalidArgument;
        // Only the first two indices have specs; in mode 7 the rest get generated titles, in the
        // view modes they are the report texts.
        FillParam(info, index, kEffectParamSpecs, 2);
        return kResultOk;
    }
    tresult VST3CALL getParamStringByValue(ParamID id, ParamValue value, TChar* string) override
    {
        // In the view modes ids 102 to 108 show what the view saw; for other ids it answers false
        // and the generic text follows.
        if (FixtureViewParamText(id, string))
            return kResultOk;
        char text[32];
        // E.g. value 0.5 for id 101 gives "0.50 #101", so a test can tell which id the host asked
        // for.
        std::snprintf(text, sizeof text, "%.2f #%u", value, static_cast<unsigned>(id));
        CopyWide(string, 128, text);
        return kResultOk;
    }
    tresult VST3CALL getParamValueByString(ParamID, TChar*, ParamValue&) override { return kResultFalse; }
    ParamValue VST3CALL normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue VST3CALL plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    ParamValue VST3CALL getParamNormalized(ParamID id) override
    {
        // Only Gain and Mix have values; every other id, including the report ids, reads 0.
        return id == 100 ? State.Gain : id == 101 ? State.Mix : 0.0;
    }
    tresult VST3CALL setParamNormalized(ParamID id, ParamValue value) override
    {
        if (id == 100)
            State.Gain = value;
        else if (id == 101)
            State.Mix = value;
        return kResultOk;
    }
    tresult VST3CALL setComponentHandler(IComponentHandler* handler) override
    {
        // Setting or clearing the handler is counted separately, as HandlerSet or HandlerCleared.
        ++(handler != nullptr ? J().HandlerSet : J().HandlerCleared);
        SetFixtureViewHandler(handler);
        // EditWhileLoading makes the plugin edit Mix and ask for a restart from inside
        // setComponentHandler, while the host is still connecting it.
        if (handler != nullptr && J().EditWhileLoading != 0) {
            handler->beginEdit(101);
            handler->performEdit(101, 0.75);
            handler->endEdit(101);
            handler->restartComponent(0x08); // latency changed
        }
        return kResultOk;
    }
    // Only the view modes make a view, and only for the editor name; otherwise null.
    IPlugView* VST3CALL createView(FIDString name) override { return CreateFixtureView(name); }
private:
    // Moves only through points of parameter 100 in process or through setState;
    // setParamNormalized leaves it alone.
    double Gain = 0.5; // the processor's
    TEchoState State;  // the saved state, and the controller's Gain and Mix
};

// ---------------------------------------------------------------------------
// The instrument: a component and a separate controller.

const TParamSpec kSynthParamSpecs[] = {{"Cutoff", "Hz"}, {"Resonance", ""}, {"Volume", "dB"}};
// Three names; the keys use only the first two.
const char* const kSynthPrograms[] = {"Init", "Bass", "Lead"};

class TSynthComponent final : public TCounted,
                              public IComponent,
                              public IAudioProcessor,
                              public IConnectionPoint,
                              public IProgramListData {
public:
    FIXTURE_UNKNOWN
    tresult VST3CALL queryInterface(const TUID& iid, void** obj) override
    {
        *obj = nullptr;
        // FUnknown and IPluginBase are answered with the IComponent face, as in TEffect.
        if (iid == FUnknown::iid || iid == IComponent::iid || iid == IPluginBase::iid)
            return Answer<IComponent>(this, obj);
        if (iid == IAudioProcessor::iid)
            return Answer<IAudioProcessor>(this, obj);
        if (iid == IConnectionPoint::iid)
            return Answer<IConnectionPoint>(this, obj);
        // Only the keys offer program data; the plain instrument and the shell answer
        // kNoInterface.
        if (iid == IProgramListData::iid && kKeys)
            return Answer<IProgramListData>(this, obj);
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
        // ZeroControllerId makes the component give a default-constructed id instead of its
        // controller's class.
        classId = J().ZeroControllerId != 0 ? TUID{} : kSynthControllerCid;
        return kResultOk;
    }
    tresult VST3CALL setIoMode(IoMode) override { return kResultOk; }
    int32 VST3CALL getBusCount(MediaType type, BusDirection dir) override
    {
        // Audio: two outputs and no input. Event: one bus in each direction.
        if (type == kAudio)
            return dir == kOutput ? 2 : 0;
        return 1;
    }
    tresult VST3CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        // The aux output is mono and not active by default, and the event output gets one channel,
        // also inactive; the host must activate them itself.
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
    tresult VST3CALL setState(IBStream* stream) override
    {
        ++J().ComponentSetStates;
        // The fault comes before the read, so a crash leaves Cutoff untouched.
        FaultIf(2);
        // Counted first; a refused state leaves Cutoff as it was.
        return ReadSynthState(Cutoff, stream);
    }
    tresult VST3CALL getState(IBStream* stream) override
    {
        // The fault comes before anything is written to the stream.
        FaultIf(1);
        return WriteSynthState(Cutoff, stream);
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
    // Every sample size is accepted, though Render writes only through channelBuffers32.
    tresult VST3CALL canProcessSampleSize(int32) override { return kResultOk; }
    uint32 VST3CALL getLatencySamples() override { return 0; }
    tresult VST3CALL setupProcessing(ProcessSetup& setup) override { return RecordSetup(setup); }
    tresult VST3CALL setProcessing(TBool state) override
    {
        ++(state ? J().ProcessingOn : J().ProcessingOff);
        return kResultOk;
    }
    tresult VST3CALL process(ProcessData& data) override
    {
        Render(data);
        return kResultOk;
    }
    uint32 VST3CALL getTailSamples() override { return 0; }

    // The peer is neither stored nor messaged; only the calls are counted, and null is refused.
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
    // Messages are ignored; the controller gets Cutoff through setComponentState, not through the
    // connection.
    tresult VST3CALL notify(IMessage*) override { return kResultOk; }

    // IProgramListData (the keys only): a program's data is a component state.
    tresult VST3CALL programDataSupported(ProgramListID listId) override
    {
        // List 7 is the one list that the controller reports in getUnitInfo and
        // getProgramListInfo.
        return listId == 7 ? kResultOk : kResultFalse;
    }
    tresult VST3CALL getProgramData(ProgramListID listId, int32 index, IBStream* data) override
    {
        // Only programs 0 and 1, the two the keys list, though kSynthProgramCutoff has three
        // values.
        if (listId != 7 || index < 0 || index >= 2)
            return kInvalidArgument;
        // A program's data is a full component state: program 0 carries Cutoff 0.25, program 1
        // 0.125, so setComponentState and setUnitProgramData both take it.
        return WriteSynthState(kSynthProgramCutoff[index], data);
    }
    tresult VST3CALL setProgramData(ProgramListID, int32, IBStream*) override { return kNotImplemented; }

private:
    // One sounding note: a sine at the note's pitch and tuning, 64 samples
    // of attack, 1024 of release after its note-off.
    struct TVoice {
        bool On = false;
        int16 Pitch = 0, Channel = 0;
        double Step = 0, Phase = 0, Level = 0, Amplitude = 0;
        // Counts up by one per rendered sample after the note-off; the voice ends at kRelease.
        int32 Released = -1; // samples since the note-off, -1 while held
    };
    // At most 16 voices sound at once; a seventeenth note reuses voice 0.
    static constexpr int kVoices = 16;
    static constexpr int32 kAttack = 64, kRelease = 1024;

    // Takes the first idle voice, or voice 0 when all are busy, and resets it completely before
    // starting.
    void Start(const NoteOnEvent& e, double sampleRate)
    {
        TVoice* v = &Voices[0];
        for (TVoice& candidate : Voices)
            if (!candidate.On) {
                v = &candidate;
                break;
            }
        *v = TVoice{};
        v->On = true;
        v->Pitch = e.pitch;
        v->Channel = e.channel;
        // tuning is in cents: pitch 60 with tuning 50 gives note 60.5.
        const double note = e.pitch + e.tuning / 100.0;
        // The phase step per sample, 2 pi f / rate with f = 440 x 2^((note - 69) / 12). Pitch 69
        // at 48000 Hz gives f = 440 and a step of about 0.0576; pitch 81 gives 880 Hz.
        v->Step = 2.0 * 3.14159265358979323846 * 440.0 * std::pow(2.0, (note - 69.0) / 12.0) / sampleRate;
        // Velocity 1.0 gives a peak of 0.25, so four full voices reach 1.0.
        v->Amplitude = 0.25 * e.velocity;
    }
    // Releases every held voice with this pitch and channel; voices already released are left
    // alone.
    void Stop(const NoteOffEvent& e)
    {
        for (TVoice& v : Voices)
            if (v.On && v.Released < 0 && v.Pitch == e.pitch && v.Channel == e.channel)
                v.Released = 0;
    }
    void Render(ProcessData& data)
    {
        // The host's sample rate when the context gives a positive one, otherwise 44100.
        const double rate = data.processContext != nullptr && data.processContext->sampleRate > 0
                                ? data.processContext->sampleRate
                                : 44100.0;
        const int32 events = data.inputEvents != nullptr ? data.inputEvents->getEventCount() : 0;
        int32 next = 0;
        Event e{};
        // Events are taken in list order at their sampleOffset; one that fails getEvent ends the
        // walk for this block.
        bool have = next < events && data.inputEvents->getEvent(next, e) == kResultOk;
        for (int32 n = 0; n < data.numSamples; ++n) {
            // Events are applied before sample n is rendered, so a note-on at offset 10 sounds
            // from sample 10 on. Events at or past the block's end are never reached.
            while (have && e.sampleOffset <= n) {
                if (e.type == Event::kNoteOnEvent)
                    Start(e.noteOn, rate);
                else if (e.type == Event::kNoteOffEvent)
                    Stop(e.noteOff);
                ++next;
                have = next < events && data.inputEvents->getEvent(next, e) == kResultOk;
            }
            double sum = 0;
            for (TVoice& v : Voices) {
                if (!v.On)
                    continue;
                // Attack: each held sample adds 1/64 to the level, so after 64 samples it is 1.0.
                double level = std::min(1.0, v.Level + 1.0 / kAttack);
                if (v.Released >= 0)
                    level *= 1.0 - static_cast<double>(v.Released++) / kRelease;
                else
                    v.Level = level;
                sum += v.Amplitude * level * std::sin(v.Phase);
                // The phase is kept below 2 pi, so it does not grow without bound on long notes.
                v.Phase = std::fmod(v.Phase + v.Step, 2.0 * 3.14159265358979323846);
                // After 1024 released samples the voice is free for Start again.
                if (v.Released >= kRelease)
                    v.On = false;
            }
            // The mix goes to every channel of output bus 0; every channel of the other buses is
            // zeroed.
            for (int32 b = 0; b < data.numOutputs && data.outputs != nullptr; ++b)
                for (int32 c = 0; c < data.outputs[b].numChannels; ++c)
                    data.outputs[b].channelBuffers32[c][n] = b == 0 ? static_cast<float>(sum) : 0.0f;
        }
    }

    TVoice Voices[kVoices];
    // What getState writes and setState restores.
    double Cutoff = kSynthStateCutoff;
};

class TSynthController final : public TCounted, public IEditController, public IConnectionPoint, public IUnitInfo {
public:
    FIXTURE_UNKNOWN
    tresult VST3CALL queryInterface(const TUID& iid, void** obj) override
    {
        *obj = nullptr;
        // FUnknown and IPluginBase are answered with the IEditController face.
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
        // FailControllerInit makes initialize refuse after the host name was asked.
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
        // Counted before the null check, so even a call without a stream shows in the journal.
        if (stream == nullptr)
            return kInvalidArgument;
        unsigned char bytes[kJournalStateBytes] = {};
        int32 read = 0;
        // The read's result is not checked: read stays 0 on failure, and the state is then refused
        // below.
        stream->read(bytes, kJournalStateBytes, &read);
        J().ComponentStateSize = read;
        // The journal gets the size read and the whole buffer, zero-padded past the bytes read, so
        // a test can compare what the component sent.
        std::memcpy(J().ComponentState, bytes, sizeof bytes);
        // Cutoff changes only when the bytes are a valid component state.
        return SynthCutoffOf(bytes, read, Cutoff) ? kResultOk : Refused();
    }
    tresult VST3CALL setState(IBStream* stream) override
    {
        ++J().ControllerSetStates;
        // Bit 8 faults before the read; bit 4 faults in getState before the write.
        FaultIf(8);
        return ReadSynthControllerState(Volume, stream);
    }
    tresult VST3CALL getState(IBStream* stream) override
    {
        FaultIf(4);
        return WriteSynthControllerState(Volume, stream);
    }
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
        // Cutoff (id 100) is shown as value x 20000 in Hz, e.g. 0.25 as "5000 Hz"; the others with
        // three decimals, e.g. 0.8 as "0.800".
        std::snprintf(text, sizeof text, id == 100 ? "%.0f Hz" : "%.3f", id == 100 ? value * 20000.0 : value);
        CopyWide(string, 128, text);
        return kResultOk;
    }
    tresult VST3CALL getParamValueByString(ParamID, TChar*, ParamValue&) override { return kResultFalse; }
    ParamValue VST3CALL normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue VST3CALL plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    ParamValue VST3CALL getParamNormalized(ParamID id) override
    {
        // Resonance (101) always reads 0.
        return id == 100 ? Cutoff : id == 102 ? Volume : 0.0;
    }
    tresult VST3CALL setParamNormalized(ParamID id, ParamValue value) override
    {
        // Only Cutoff can be set this way; Volume changes only through setState.
        if (id == 100)
            Cutoff = value;
        return kResultOk;
    }
    tresult VST3CALL setComponentHandler(IComponentHandler* handler) override
    {
        ++(handler != nullptr ? J().HandlerSet : J().HandlerCleared);
        return kResultOk;
    }
    // No editor of its own.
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

    // One root unit (id 0, no parent) whose program list is 7.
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
        // Two programs for the keys, three for the plain instrument; getProgramName uses the same
        // bound.
        info.programCount = kKeys ? 2 : 3;
        return kResultOk;
    }
    tresult VST3CALL getProgramName(ProgramListID listId, int32 index, TChar* name) override
    {
        if (listId != 7 || index < 0 || index >= (kKeys ? 2 : 3))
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
    // The keys take a program's data as their component state.
    tresult VST3CALL setUnitProgramData(int32 listId, int32, IBStream* data) override
    {
        // Only the keys take program data, and only for list 7; the program index is not used.
        if (!kKeys || listId != 7)
            return kResultFalse;
        unsigned char bytes[kJournalStateBytes] = {};
        // Up to kJournalStateBytes bytes are read, so the check sees whether at least the 28 bytes
        // of a component state came.
        const int32 read = ReadState(data, bytes, kJournalStateBytes);
        if (!SynthCutoffOf(bytes, read, Cutoff))
            return Refused();
        // Counted only when the data was taken; a refusal is counted in StatesRefused instead.
        ++J().ProgramDataTaken;
        return kResultOk;
    }

private:
    // 0.0 until the component's state arrives, unlike the component's 0.25.
    double Cutoff = 0.0;
    double Volume = kSynthVolume;
};

// ---------------------------------------------------------------------------
// The probe: one object is component, processor and controller, with a MIDI
// mapping; it writes what its processor was handed into its "Trace" output.
// The restless probe also asks for restarts and makes edits from inside
// process and from a thread of its own, as real plugins do.

const TParamSpec kProbeParamSpecs[] = {{"Gain", "dB"}, {"Bend", ""}, {"Volume", "dB"}, {"Meter", ""}};

// The probe: its process records each block in Trace and copies it into the Trace bus, and
// CountRead notes host calls made on the processing thread. In mode 9 it also runs Unrest in every
// block and a worker thread while active.
class TProbe final : public TCounted,
                     public IComponent,
                     public IAudioProcessor,
                     public IEditController,
                     public IMidiMapping,
                     public IAudioPresentationLatency {
public:
    // Stops and joins the worker before the members it uses go away.
    ~TProbe() override { StopRestlessThread(); }

    FIXTURE_UNKNOWN
    tresult VST3CALL queryInterface(const TUID& iid, void** obj) override
    {
        *obj = nullptr;
        if (iid == FUnknown::iid || iid == IComponent::iid || iid == IPluginBase::iid)
            return Answer<IComponent>(this, obj);
        if (iid == IAudioProcessor::iid)
            return Answer<IAudioProcessor>(this, obj);
        if (iid == IEditController::iid)
            return Answer<IEditController>(this, obj);
        if (iid == IMidiMapping::iid)
            return Answer<IMidiMapping>(this, obj);
        if (iid == IAudioPresentationLatency::iid)
            return Answer<IAudioPresentationLatency>(this, obj);
        return kNoInterface;
    }

    // Neither counted in the journal nor failing: the probe reports only through its Trace output.
    tresult VST3CALL initialize(FUnknown*) override { return kResultOk; }
    tresult VST3CALL terminate() override
    {
        // Ends the worker thread so it can no longer call a handler the host is taking away.
        StopRestlessThread();
        return kResultOk;
    }

    // IComponent
    tresult VST3CALL getControllerClassId(TUID& classId) override
    {
        classId = TUID{};
        return kNotImplemented;
    }
    tresult VST3CALL setIoMode(IoMode) override { return kResultOk; }
    int32 VST3CALL getBusCount(MediaType type, BusDirection dir) override
    {
        // Audio: one input, two outputs (main and Trace). Events: one input and no output.
        if (type == kAudio)
            return dir == kInput ? 1 : 2;
        return dir == kInput ? 1 : 0;
    }
    tresult VST3CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        // Counts a read made on the processing thread, such as the host re-reading buses inside a
        // restart.
        CountRead();
        // Bus 0 is stereo in either direction; output 1 is the mono Trace bus, active by default.
        if (type == kAudio && index == 0)
            FillBus(bus, type, dir, 2, dir == kInput ? "Input" : "Output", true);
        else if (type == kAudio && dir == kOutput && index == 1)
            FillBus(bus, type, dir, 1, "Trace", true);
        else if (type == kEvent && dir == kInput && index == 0)
            FillBus(bus, type, dir, 16, "MIDI In", true);
        else
            return kInvalidArgument;
        return kResultOk;
    }
    tresult VST3CALL getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult VST3CALL activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override
    {
        // A bitmask of the output buses, one bit per index; activating 0 and 1 gives 3. The index
        // check keeps the shift below 32 bits.
        if (type == kAudio && dir == kOutput && index >= 0 && index < 32) {
            if (state)
                OutputsActive |= 1u << index;
            else
                OutputsActive &= ~(1u << index);
        }
        return kResultOk;
    }
    tresult VST3CALL setActive(TBool state) override
    {
        // Only the restless probe has a thread: it starts on activation and stops on deactivation.
        if (kRestless && state)
            StartRestlessThread();
        else if (kRestless)
            StopRestlessThread();
        return kResultOk;
    }
    // No state is kept or written; the streams are left untouched.
    tresult VST3CALL setState(IBStream*) override { return kResultOk; }
    tresult VST3CALL getState(IBStream*) override { return kResultOk; }

    // IAudioProcessor
    tresult VST3CALL setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32) override
    {
        return kResultOk;
    }
    tresult VST3CALL getBusArrangement(BusDirection, int32, SpeakerArrangement& arr) override
    {
        arr = 3;
        return kResultOk;
    }
    tresult VST3CALL canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultOk : kResultFalse; }
    // An atomic, since Unrest changes the latency on the processing thread while the host reads it
    // from another.
    uint32 VST3CALL getLatencySamples() override { return static_cast<uint32>(Latency.load()); }
    tresult VST3CALL setupProcessing(ProcessSetup&) override { return kResultOk; }
    tresult VST3CALL setProcessing(TBool) override { return kResultOk; }
    tresult VST3CALL process(ProcessData& data) override
    {
        // Stored so that CountRead can tell reads made on the processing thread.
        ProcessThread.store(GetCurrentThreadId());
        // Marks the block as running, so reads that arrive during process count in ReadsInside
        // too.
        Inside.store(true);
        // Recorded before the gain is applied, so the trace holds what the host handed in.
        Record(data);
        ApplyGain(data, kProbeGain, Gain);
        // Once a Volume point has been seen, the Meter output parameter reports Meter at offset 0
        // of every block.
        if (Meter >= 0 && data.outputParameterChanges != nullptr) {
            int32 at = 0;
            if (IParamValueQueue* q = data.outputParameterChanges->addParameterData(kProbeMeter, at))
                q->addPoint(0, Meter, at);
        }
        if (kRestless)
            Unrest();
        // Written last: the trace carries what the re-read counters say now.
        Trace.ReadsInsideProcess = ReadsInside.load();
        Trace.ReadsOnProcessThread = ReadsOnThread.load();
        Trace.RestartsAsked = Restarts.load();
        Trace.Latency = Latency.load();
        if (data.numOutputs > 1 && data.outputs != nullptr && data.outputs[1].numChannels > 0) {
            // The copy is limited to the channel's room, numSamples x 4 bytes: a 32-sample block
            // gives 128 bytes, and a longer trace is cut there. A negative count gives room 0.
            const std::size_t room = static_cast<std::size_t>(std::max<int32>(data.numSamples, 0)) * sizeof(float);
            std::memcpy(data.outputs[1].channelBuffers32[0], &Trace, std::min(room, sizeof Trace));
        }
        // Cleared at the end, so reads between blocks on the same thread count in ReadsOnThread
        // only.
        Inside.store(false);
        return kResultOk;
    }
    uint32 VST3CALL getTailSamples() override { return 0; }

    // IAudioPresentationLatency
    tresult VST3CALL setAudioPresentationLatencySamples(BusDirection dir, int32, uint32 latency) override
    {
        (dir == kInput ? PresentationIn : PresentationOut) = static_cast<int32>(latency);
        return kResultOk;
    }

    // IEditController
    tresult VST3CALL setComponentState(IBStream*) override { return kResultOk; }
    int32 VST3CALL getParameterCount() override
    {
        CountRead();
        return 4;
    }
    tresult VST3CALL getParameterInfo(int32 index, ParameterInfo& info) override
    {
        CountRead();
        if (index < 0 || index >= 4)
            return kInvalidArgument;
        FillParam(info, index, kProbeParamSpecs, 4);
        // The Meter parameter (index 3) loses the automatable flag and is only read-only.
        if (index == 3)
            info.flags = static_cast<int32>(ParameterInfo::kIsReadOnly);
        return kResultOk;
    }
    tresult VST3CALL getParamStringByValue(ParamID, ParamValue value, TChar* string) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", value);
        CopyWide(string, 128, text);
        return kResultOk;
    }
    tresult VST3CALL getParamValueByString(ParamID, TChar*, ParamValue&) override { return kResultFalse; }
    ParamValue VST3CALL normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue VST3CALL plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    ParamValue VST3CALL getParamNormalized(ParamID id) override
    {
        // Ids from kProbeGain to kProbeMeter index Values from 0; any other id reads 0.
        return id >= kProbeGain && id <= kProbeMeter ? Values[id - kProbeGain] : 0.0;
    }
    tresult VST3CALL setParamNormalized(ParamID id, ParamValue value) override
    {
        if (id < kProbeGain || id > kProbeMeter)
            return kInvalidArgument;
        Values[id - kProbeGain] = value;
        return kResultOk;
    }
    tresult VST3CALL setComponentHandler(IComponentHandler* handler) override
    {
        // Stops and joins the worker before the handler is cleared, so no worker call to the old
        // handler is still in flight once this returns.
        if (handler == nullptr)
            StopRestlessThread();
        Handler.store(handler);
        return kResultOk;
    }
    IPlugView* VST3CALL createView(FIDString) override { return nullptr; }

    // IMidiMapping: controller 7 of channel 0 is Volume, pitch bend of any
    // channel is Bend.
    tresult VST3CALL getMidiControllerAssignment(int32 bus, int16 channel, CtrlNumber number, ParamID& id) override
    {
        // Only bus 0: controller 7 of channel 0 maps to Volume, pitch bend of every channel to
        // Bend; every other controller answers kResultFalse.
        if (bus == 0 && channel == 0 && number == 7) {
            id = kProbeVolume;
            return kResultOk;
        }
        if (bus == 0 && number == kPitchBend) {
            id = kProbeBend;
            return kResultOk;
        }
        return kResultFalse;
    }

private:
    void CountRead()
    {
        // Only calls on the thread that last ran process are counted; before the first block no
        // thread matches.
        if (GetCurrentThreadId() != ProcessThread.load())
            return;
        // ReadsOnThread counts every such read; ReadsInside only those during process.
        ++ReadsOnThread;
        if (Inside.load())
            ++ReadsInside;
    }

    void Record(ProcessData& data)
    {
        TProbeTrace& t = Trace;
        // The block count survives the memset below; everything else is rebuilt for each block.
        const std::int32_t blocks = t.Blocks + 1;
        std::memset(&t, 0, sizeof t);
        t.Magic = kProbeMagic;
        t.Blocks = blocks;
        t.NumSamples = data.numSamples;
        t.ProcessMode = data.processMode;
        t.SymbolicSampleSize = data.symbolicSampleSize;
        t.NumInputs = data.numInputs;
        t.NumOutputs = data.numOutputs;
        std::vector<const float*> seen;
        bool distinct = true;
        // Checks that every channel pointer of input bus 0 and of output buses 0 and 1 is non-null
        // and used only once; a null or shared pointer makes ChannelPointersDistinct 0.
        auto bus = [&](const AudioBusBuffers& b) {
            for (int32 c = 0; c < b.numChannels; ++c) {
                const float* p = b.channelBuffers32 != nullptr ? b.channelBuffers32[c] : nullptr;
                distinct = distinct && p != nullptr && std::find(seen.begin(), seen.end(), p) == seen.end();
                seen.push_back(p);
            }
        };
        if (data.numInputs > 0 && data.inputs != nullptr) {
            t.InputChannels = data.inputs[0].numChannels;
            t.InputSilence = static_cast<std::uint32_t>(data.inputs[0].silenceFlags);
            bus(data.inputs[0]);
        }
        // At most the first two output buses are recorded, matching the trace's two output slots.
        for (int32 i = 0; i < std::min<int32>(data.numOutputs, 2) && data.outputs != nullptr; ++i) {
            t.OutputChannels[i] = data.outputs[i].numChannels;
            t.OutputSilence[i] = static_cast<std::uint32_t>(data.outputs[i].silenceFlags);
            bus(data.outputs[i]);
        }
        t.ChannelPointersDistinct = distinct ? 1 : 0;
        // Without a process context these fields stay zero from the memset.
        if (const ProcessContext* c = data.processContext) {
            t.ContextState = c->state;
            t.TimeSigNumerator = c->timeSigNumerator;
            t.TimeSigDenominator = c->timeSigDenominator;
            t.SamplesToNextClock = c->samplesToNextClock;
            t.SampleRate = c->sampleRate;
            t.ProjectTimeSamples = static_cast<double>(c->projectTimeSamples);
            t.ProjectTimeMusic = c->projectTimeMusic;
            t.BarPositionMusic = c->barPositionMusic;
            t.CycleStartMusic = c->cycleStartMusic;
            t.CycleEndMusic = c->cycleEndMusic;
            t.Tempo = c->tempo;
            t.SystemTime = c->systemTime;
        }
        t.PresentationIn = PresentationIn;
        t.PresentationOut = PresentationOut;
        t.OutputBusesActive = OutputsActive;

        IParameterChanges* changes = data.inputParameterChanges;
        const int32 queues = changes != nullptr ? changes->getParameterCount() : 0;
        for (int32 i = 0; i < queues; ++i) {
            IParamValueQueue* q = changes->getParameterData(i);
            const int32 points = q != nullptr ? q->getPointCount() : 0;
            for (int32 k = 0; k < points; ++k) {
                int32 offset = 0;
                double value = 0;
                if (q->getPoint(k, offset, value) != kResultOk)
                    continue;
                // At most kProbeMaxPoints points are stored, but PointCount counts all of them, so
                // a test can see how many were left out.
                if (t.PointCount < kProbeMaxPoints)
                    t.Points[t.PointCount] = {static_cast<std::int32_t>(q->getParameterId()), offset, value};
                ++t.PointCount;
                // Every Volume point sets Meter to half its value, e.g. 0.6 gives 0.3; the last
                // point of the block wins.
                if (q->getParameterId() == kProbeVolume)
                    Meter = value / 2.0;
            }
        }
        IEventList* events = data.inputEvents;
        const int32 n = events != nullptr ? events->getEventCount() : 0;
        for (int32 i = 0; i < n; ++i) {
            Event e{};
            if (events->getEvent(i, e) != kResultOk)
                continue;
            // As with points, only kProbeMaxEvents events are stored while EventCount counts them
            // all.
            if (t.EventCount < kProbeMaxEvents) {
                TProbeEvent& r = t.Events[t.EventCount];
                r.Type = e.type;
                r.Bus = e.busIndex;
                r.Offset = e.sampleOffset;
                r.Flags = e.flags;
                r.Ppq = e.ppqPosition;
                // Note fields are copied only for note-on and note-off; other event types keep the
                // common fields.
                if (e.type == Event::kNoteOnEvent) {
                    r.Channel = e.noteOn.channel;
                    r.Pitch = e.noteOn.pitch;
                    r.Tuning = e.noteOn.tuning;
                    r.Velocity = e.noteOn.velocity;
                    r.Length = e.noteOn.length;
                    r.NoteId = e.noteOn.noteId;
                } else if (e.type == Event::kNoteOffEvent) {
                    r.Channel = e.noteOff.channel;
                    r.Pitch = e.noteOff.pitch;
                    r.Tuning = e.noteOff.tuning;
                    r.Velocity = e.noteOff.velocity;
                    r.NoteId = e.noteOff.noteId;
                }
            }
            ++t.EventCount;
        }
    }

    // From inside process: an edit every block, a latency change with a
    // parameter restart every 8th, a bus restart every 16th.
    void Unrest()
    {
        IComponentHandler* h = Handler.load();
        if (h == nullptr)
            return;
        h->beginEdit(kProbeBend);
        // Bend follows the block count: block 250 gives 0.5.
        h->performEdit(kProbeBend, (Trace.Blocks % 100) / 100.0);
        h->endEdit(kProbeBend);
        // Every 8th block the latency toggles between 64 and 128 and a latency and parameter
        // restart is asked; block 16 also brings the bus restart below, so Restarts grows by 2
        // there.
        if (Trace.Blocks % 8 == 0) {
            Latency.store(Latency.load() == 64 ? 128 : 64);
            ++Restarts;
            h->restartComponent(kLatencyChanged | kParamValuesChanged);
        }
        if (Trace.Blocks % 16 == 0) {
            ++Restarts;
            h->restartComponent(kIoChanged);
        }
    }

    // While active: edits and restart requests from a thread of the plugin.
    void StartRestlessThread()
    {
        // A second activation while the thread runs starts no other thread.
        if (Worker.joinable())
            return;
        // Cleared before the thread starts, so a stop from an earlier run does not end it at once.
        Stop.store(false);
        Worker = std::thread([this] {
            for (int k = 0; !Stop.load(); ++k) {
                if (IComponentHandler* h = Handler.load()) {
                    // Every 2 ms: a performEdit of Bend without beginEdit or endEdit, then a
                    // restart that alternates between titles changed and buses with latency
                    // changed.
                    h->performEdit(kProbeBend, (k % 50) / 50.0);
                    ++Restarts;
                    h->restartComponent(k % 2 == 0 ? kParamTitlesChanged : kIoChanged | kLatencyChanged);
                }
                Sleep(2);
            }
        });
    }
    void StopRestlessThread()
    {
        // The flag ends the loop at its next check; join then waits for the thread.
        Stop.store(true);
        // Never joins from the worker thread itself, which would deadlock; after a join, later
        // calls only set the flag.
        if (Worker.joinable() && Worker.get_id() != std::this_thread::get_id())
            Worker.join();
    }

    TProbeTrace Trace{};
    double Gain = 0.5;
    double Meter = -1; // none until Volume came
    // Gain, Bend, Volume and Meter as the controller reports them; process does not read them.
    double Values[4] = {0.5, 0.5, 0.0, 0.0};
    // -1 until setAudioPresentationLatencySamples tells the latency of that direction.
    std::int32_t PresentationIn = -1, PresentationOut = -1;
    std::uint32_t OutputsActive = 0;
    std::atomic<std::int32_t> Latency{64};
    std::atomic<IComponentHandler*> Handler{nullptr};
    std::atomic<DWORD> ProcessThread{0};
    std::atomic<bool> Inside{false};
    std::atomic<std::int32_t> ReadsInside{0}, ReadsOnThread{0}, Restarts{0};
    std::atomic<bool> Stop{false};
    std::thread Worker;
};

// ---------------------------------------------------------------------------
// The factory

struct TClassSpec {
    TUID Cid;
    const char* Category;
    const char* Name;
    const char* SubCategories;
};

// Mode 1, 4, 5, 6, 7, 11 and 12: the effect. 2: instrument controller and component. 3: effect
// plus both instrument classes. 8 and 9: the probe. 10: the keys' controller and component. The
// conditions must stay in step with kHasEffect, kHasSynth and kIsProbe.
constexpr TClassSpec kClasses[] = {
#if FIXTURE_MODE != 2 && (FIXTURE_MODE < 8 || FIXTURE_MODE > 10)
    {kEffectCid, kVstAudioEffectClass, kEffectName, "Fx|Delay"},
#endif
#if FIXTURE_MODE == 8 || FIXTURE_MODE == 9
    {kProbeCid, kVstAudioEffectClass, FIXTURE_MODE == 9 ? "Pelorin Restless" : "Pelorin Probe", "Fx"},
#endif
#if FIXTURE_MODE == 2 || FIXTURE_MODE == 3
    {kSynthControllerCid, kVstComponentControllerClass, "Pelorin Synth Controller", ""},
    {kSynthCid, kVstAudioEffectClass, "Pelorin Synth", "Instrument|Synth"},
#endif
#if FIXTURE_MODE == 10
    {kSynthControllerCid, kVstComponentControllerClass, "Pelorin Keys Controller", ""},
    {kSynthCid, kVstAudioEffectClass, "Pelorin Keys: Grand", "Instrument|Piano"},
#endif
};
// The keys' vendor has characters that no folder name may hold.
constexpr const char* kVendor = kKeys ? "Pelorin/Test Works" : "Pelorin Test Works";
// The number of entries compiled in for this mode, e.g. 3 for the shell.
constexpr int32 kClassCount = static_cast<int32>(sizeof kClasses / sizeof kClasses[0]);

class TFactory final : public TCounted, public IPluginFactory2 {
public:
    FIXTURE_UNKNOWN
    tresult VST3CALL queryInterface(const TUID& iid, void** obj) override
    {
        *obj = nullptr;
        // All three ids are answered with the one IPluginFactory2 face.
        if (iid == FUnknown::iid || iid == IPluginFactory::iid || iid == IPluginFactory2::iid)
            return Answer<IPluginFactory2>(this, obj);
        return kNoInterface;
    }
    tresult VST3CALL getFactoryInfo(PFactoryInfo* info) override
    {
        // Zeroed first, so the fields keep their terminators and every field not set stays empty.
        std::memset(info, 0, sizeof *info);
        CopyText(info->vendor, sizeof info->vendor, kVendor);
        CopyText(info->url, sizeof info->url, "https://example.invalid/pelorin");
        CopyText(info->email, sizeof info->email, "tests@example.invalid");
        // kUnicode tells the host that class strings are wide.
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 VST3CALL countClasses() override { return kClassCount; }
    tresult VST3CALL getClassInfo(int32 index, PClassInfo* info) override
    {
        // Indices follow kClasses as compiled for this mode.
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
        CopyText(info->vendor, sizeof info->vendor, kVendor);
        CopyText(info->version, sizeof info->version, "1.2.3");
        CopyText(info->sdkVersion, sizeof info->sdkVersion, "VST 3.7.9");
        return kResultOk;
    }
    tresult VST3CALL createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        TUID classId, faceId;
        // cid and iid are read as 16 raw bytes each and compared as TUIDs.
        std::memcpy(classId.Bytes, cid, 16);
        std::memcpy(faceId.Bytes, iid, 16);
        FUnknown* made = nullptr;
        // Only classes of this mode are built; the id of a class from another mode falls through
        // to kInvalidArgument.
        if (kHasEffect && classId == kEffectCid)
            made = static_cast<IComponent*>(new TEffect);
        else if (kHasSynth && classId == kSynthCid)
            made = static_cast<IComponent*>(new TSynthComponent);
        else if (kHasSynth && classId == kSynthControllerCid)
            made = static_cast<IEditController*>(new TSynthController);
        else if (kIsProbe && classId == kProbeCid)
            made = static_cast<IComponent*>(new TProbe);
        if (made == nullptr)
            return kInvalidArgument;
        // A successful query adds a reference: 1 from new, 2 after the query, 1 after the release
        // below.
        const tresult r = made->queryInterface(faceId, obj);
        // When the query fails the count drops to zero and the object is deleted; the caller then
        // gets r with *obj null.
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
// Id 100, the effect's Gain: its context menu is asked for on a right click and by the key M.
constexpr ParamID kMenuParam = 100;    // "Gain": the context menu
// Id 101, the effect's Mix: its host commands are read on a middle click and by the key P.
constexpr ParamID kCommandParam = 101; // "Mix": the host commands
// The size range that checkSizeConstraint clamps to.
constexpr int32 kMinWidth = 200, kMaxWidth = 600, kMinHeight = 150, kMaxHeight = 400;
const wchar_t kViewClass[] = L"PelorinTestVst3View";

class TFixtureView;

// View state shared by every view of the module and kept between openings, so a view opened again
// starts at the last size the host granted. Values of -1 mean that action has not happened yet.
struct TViewState {
    // Not referenced: it is the pointer that setComponentHandler last handed over, null once
    // cleared.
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

// A menu entry's target: it notes the last tag executed and counts the executions.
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

// Declared ahead so attached can register the window class with it.
LRESULT CALLBACK ViewProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

class TFixtureView final : public TCounted, public IPlugView {
public:
    // ViewsAlive counts view objects, not attached windows; it appears in the kTextViews report.
    TFixtureView() { ++gView.ViewsAlive; }
    ~TFixtureView() override
    {
        // A view deleted while still attached destroys its window here.
        if (Window != nullptr)
            DestroyWindow(Window);
        --gView.ViewsAlive;
    }

    FIXTURE_UNKNOWN
    tresult VST3CALL queryInterface(const TUID& iid, void** obj) override { return AnswerOne<IPlugView>(this, iid, obj); }
    tresult VST3CALL isPlatformTypeSupported(FIDString type) override
    {
        // Only HWND parents are supported; a null type is refused.
        return type != nullptr && std::strcmp(type, kPlatformTypeHWND) == 0 ? kResultOk : kResultFalse;
    }
    tresult VST3CALL attached(void* parent, FIDString type) override
    {
        // A second attach, a null parent or another platform type is refused without creating
        // anything.
        if (Window != nullptr || parent == nullptr || isPlatformTypeSupported(type) != kResultOk)
            return kResultFalse;
        // Registered on each attach and unregistered in removed.
        RegisterFixtureClass(kViewClass, &ViewProc, CS_HREDRAW | CS_VREDRAW,
                             LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
        // A child of the host's window, at the size the view remembers.
        Window = CreateWindowExW(0, kViewClass, L"Pelorin View", WS_CHILD | WS_VISIBLE, 0, 0, gView.Width,
                                 gView.Height, static_cast<HWND>(parent), nullptr, FixtureModule(), nullptr);
        if (Window == nullptr)
            return kResultFalse;
        // Set after creation, so messages sent during CreateWindowExW find no view; ViewProc
        // checks for null.
        SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ++gView.Attaches;
        // Asks for the size it remembers while the host is still attaching it.
        if (Frame != nullptr) {
            ViewRect r{0, 0, gView.Width, gView.Height};
            // resizeView is called before attached returns, while the host is still placing the
            // view; the host's onSize decides the size.
            Frame->resizeView(this, &r);
        }
        // Reset on every attach, so mode 12 grows again at the fifth tick after each attach.
        Ticks = 0;
        if (FIXTURE_MODE == 12)
            SetTimer(Window, 1, 100, nullptr);
        return kResultOk;
    }
    tresult VST3CALL removed() override
    {
        if (Window == nullptr)
            return kResultFalse;
        // The timer is killed before the window goes, so no tick reaches a destroyed window.
        KillTimer(Window, 1);
        DestroyWindow(Window);
        Window = nullptr;
        // Unregistering lets the next attach register the class again.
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
        // M reads and runs the host's context menu, P runs a host command; both upper and lower
        // case.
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
        // The size comes from the rectangle's extent: {10, 20, 430, 280} gives 420 x 260.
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
        // Keeps left and top and clamps the extent: 700 x 100 becomes 600 x 150.
        rect->right = rect->left + std::clamp(rect->right - rect->left, kMinWidth, kMaxWidth);
        rect->bottom = rect->top + std::clamp(rect->bottom - rect->top, kMinHeight, kMaxHeight);
        return kResultOk;
    }

    // Asks the host for a larger size; onSize brings what it grants.
    void Grow(int32 dw, int32 dh)
    {
        if (Frame == nullptr)
            return;
        // From 320 x 200 it asks for 420 x 260; gView changes only when the host answers with
        // onSize.
        ViewRect r{0, 0, gView.Width + dw, gView.Height + dh};
        Frame->resizeView(this, &r);
    }

    void ContextMenu(int32 x, int32 y)
    {
        // Without IComponentHandler3 there is no menu and nothing happens.
        IComponentHandler3* handler3 = AskHandler<IComponentHandler3>();
        if (handler3 == nullptr)
            return;
        const ParamID id = kMenuParam;
        // The handler's reference is given back right after the call; the menu holds its own.
        IContextMenu* menu = handler3->createContextMenu(this, &id);
        handler3->release();
        if (menu == nullptr)
            return;
        // Two entries and a separator of the plugin's own, after whatever the host put in: tags
        // 1001 and 1002.
        AddOwnItem(*menu, u"Reset Gain", 1001, 0);
        AddOwnItem(*menu, u"", 0, IContextMenuItem::kIsSeparator);
        AddOwnItem(*menu, u"Fine & Smooth", 1002, IContextMenuItem::kIsChecked);
        // The count after the additions, i.e. the host's entries plus 3.
        gView.PopupItems = menu->getItemCount();
        menu->popup(x, y);
        menu->release();
    }

    void CommandMenu(int32 x, int32 y)
    {
        Presonus::IHostCommandHandler* commands = AskHandler<Presonus::IHostCommandHandler>();
        if (commands == nullptr)
            return;
        // Mix's commands are read into gView before the popup, so the report shows them even if
        // nothing is chosen.
        Presonus::ICommandList* list = commands->createParamCommands(kCommandParam);
        if (list != nullptr) {
            ReadCommands(*list);
            commands->popupCommandMenu(list, x, y, nullptr);
            list->release();
        }
        commands->release();
    }

    // Public so that ViewProc can reach the window and the tick count.
    HWND Window = nullptr;
    int Ticks = 0;

private:
    static void AddOwnItem(IContextMenu& menu, const char16_t* name, int32 tag, int32 flags)
    {
        IContextMenuItem item{};
        // Copies at most 127 units; the zeroed item keeps the name terminated.
        for (int i = 0; name[i] != 0 && i < 127; ++i)
            item.name[i] = name[i];
        item.tag = tag;
        item.flags = flags;
        // Created with one reference, which the Release below gives back; only the references the
        // host took keep it alive.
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
        // Asks for index -1 and for the index one past the end and keeps both answers, reported by
        // kTextOwn.
        gView.BeforeFirst = menu->getItem(-1, item, &target);
        gView.PastEnd = menu->getItem(menu->getItemCount(), item, &target);
        // Runs the host's first entry on its own target with its own tag; the answer ends in
        // OwnRun.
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
            // Runs the command at index 2, the third; the answer ends in CommandRun.
            gView.CommandRun = list->executeCommand(2);
            list->release();
        }
        commands->release();
    }

    static void ReadCommands(Presonus::ICommandList& list)
    {
        gView.Commands = list.getCommandCount();
        Presonus::CommandInfo info{};
        // The answer for index -1 is kept for the report.
        gView.CommandInfoBad = list.getCommandInfo(-1, info);
        std::memset(gView.FirstCommand, 0, sizeof gView.FirstCommand);
        // The first command's title is narrowed unit by unit to at most 11 characters, plus the
        // terminator.
        if (list.getCommandInfo(0, info) == kResultOk)
            for (std::size_t i = 0; i + 1 < sizeof gView.FirstCommand && info.title[i] != 0; ++i)
                gView.FirstCommand[i] = static_cast<char>(info.title[i]);
    }

    IPlugFrame* Frame = nullptr; // not referenced, as toolkits keep it
};

LRESULT CALLBACK ViewProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Null until attached has stored the view, and for messages sent during window creation.
    auto* view = reinterpret_cast<TFixtureView*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    // Signed 16-bit coordinates, so positions left of or above the window keep their sign.
    const int32 x = static_cast<int16>(LOWORD(lParam)), y = static_cast<int16>(HIWORD(lParam));
    switch (msg) {
    case WM_PAINT:
        PaintBandOverHalves(wnd, 30, RGB(255, 255, 0), RGB(255, 0, 255), RGB(0, 255, 255));
        return 0;
    case WM_ERASEBKGND:
        // The background is not erased; WM_PAINT draws the window.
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
        // Ticks come every 100 ms in mode 12: the fifth, at half a second, grows the view once;
        // later ticks keep counting and never match 5 again.
        if (view != nullptr && ++view->Ticks == 5)
            view->Grow(100, 60);
        return 0;
    default:
        return DefWindowProcW(wnd, msg, wParam, lParam);
    }
}

// Only the view modes and only the editor name make a view; any other name, or a null one, gets
// null.
IPlugView* CreateFixtureView(FIDString name)
{
    if (!kHasView || name == nullptr || std::strcmp(name, kEditor) != 0)
        return nullptr;
    // The previous view loses the plugin's reference; if the host has released it too, it dies
    // here.
    if (gView.Current != nullptr)
        gView.Current->Release(); // the plugin lets its previous view go
    gView.Current = new TFixtureView;
    // Two references: one from new for the plugin, one added for the caller. When the host
    // releases its one, the view lives on with the plugin's.
    gView.Current->AddRef(); // the caller's
    return gView.Current;
}

void DropFixtureView()
{
    if (gView.Current != nullptr)
        gView.Current->Release();
    // Cleared even when there was no view, so a later createView starts fresh.
    gView.Current = nullptr;
}

void SetFixtureViewHandler(IComponentHandler* handler)
{
    // Not referenced; the controller's own pointer is used for as long as it is set.
    gView.Handler = handler;
}

bool FixtureViewParamText(ParamID id, TChar* string)
{
    // Only ids 102 to 108, and only in the view modes; false lets the controller format the value
    // itself.
    if (!kHasView || id < kTextSize || id > kTextCommands)
        return false;
    char text[40] = {};
    switch (id) {
    case kTextSize:
        // E.g. "320x200 a1 r0 s0": remembered size, attaches, removes and onSize calls.
        std::snprintf(text, sizeof text, "%dx%d a%d r%d s%d", static_cast<int>(gView.Width),
                      static_cast<int>(gView.Height), gView.Attaches, gView.Removes, gView.Sizes);
        break;
    case kTextKeys:
        // A non-printable key is shown as '0'.
        std::snprintf(text, sizeof text, "%c/%d/%d d%d u%d", gView.LastKey >= 32 && gView.LastKey < 127 ? static_cast<char>(gView.LastKey) : '0',
                      gView.LastCode, gView.LastModifiers, gView.KeyDowns, gView.KeyUps);
        break;
    case kTextWheel:
        std::snprintf(text, sizeof text, "%d %.1f", gView.Wheels, static_cast<double>(gView.LastWheel));
        break;
    case kTextViews:
        // Views alive and the reference count of the plugin's last view, 0 when there is none.
        std::snprintf(text, sizeof text, "v%d r%u", gView.ViewsAlive,
                      gView.Current != nullptr ? static_cast<unsigned>(gView.Current->RefCount()) : 0u);
        break;
    case kTextMenu:
        std::snprintf(text, sizeof text, "n%d t%d x%d", gView.PopupItems, gView.LastTag, gView.Executions);
        break;
    case kTextOwn:
        // The two tresults of the out-of-range getItem calls in hexadecimal and the answer of the
        // own run.
        std::snprintf(text, sizeof text, "b%08X e%08X r%d", static_cast<unsigned>(gView.BeforeFirst),
                      static_cast<unsigned>(gView.PastEnd), static_cast<int>(gView.OwnRun));
        break;
    // kTextCommands: count, first title, the answer for index -1 and the run's answer.
    default:
        std::snprintf(text, sizeof text, "n%d %s b%d r%d", gView.Commands, gView.FirstCommand,
                      static_cast<int>(gView.CommandInfoBad), static_cast<int>(gView.CommandRun));
        break;
    }
    // At most 39 characters, since text holds 40 bytes.
    CopyWide(string, 128, text);
    return true;
}

} // namespace

FIXTURE_EXPORT bool InitDll()
{
    ++J().InitDll;
    // Mode 4 refuses to initialize, after the call was counted.
    return FIXTURE_MODE != 4;
}

FIXTURE_EXPORT bool ExitDll()
{
    ++J().ExitDll;
    return true;
}

FIXTURE_EXPORT IPluginFactory* VST3CALL GetPluginFactory()
{
    // A new factory for each call, holding the one reference from TCounted for the caller.
    return new TFactory;
}
