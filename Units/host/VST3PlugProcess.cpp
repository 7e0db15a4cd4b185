// TVST3Plugin per block and around it (part of unit VST3Plug): the process
// data and context of a block, parameter changes in both directions, notes
// and MIDI as events, bus activation, latencies, and the idle pass that
// hands the processor's output values to the controller and the host.
//
// How the threads meet:
//   - The audio thread builds and processes blocks. It takes EventLock for
//     the process call (only it holds that lock for longer than one event),
//     the change buffers' locks for their swap, ParamLock for one lookup and
//     one value, and nothing else. The bridge holds LayoutLock around the
//     block; the main thread takes it only to copy a re-read layout in.
//   - The controller is called on the main thread only: values meant for it
//     wait in PendingControllerValues for Idle (or, for the host's own
//     changes on the main thread, are handed over at once).
//   - A restart request, or an edit for the host, that the plugin makes from
//     the audio thread, from inside a block or from a thread of its own is
//     not carried out there: the flags and values wait for the next Idle on
//     the main thread, which re-reads the plugin and talks to the host.
//   - Everything the audio path uses is sized before the first block or grows
//     only when a block needs more than any block before.

#include "VST3Plug.h"

#include "FPUState.h"
#include "FaultGuard.h"

#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

using namespace Vst3;

namespace {

// The host's time record flags asked for a block: musical position, MIDI
// clock, cycle.
constexpr std::int32_t kTimeInfoForBlock = 0x0F;
constexpr std::int32_t kTimeInfoPosition = 0x01;

// The channels of a bus as the bridge counts them: a negative count is none.
std::int32_t ChannelsOf(const TBusInfo& bus)
{
    const std::int32_t channels = bus.Channels; // a packed field: read by value
    return std::max(channels, 0);
}

std::uint64_t AllSilent(std::int32_t channels)
{
    return channels >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << channels) - 1;
}

// One side's bus buffers: one per usable bus, pointing into the channel
// pointers the caller passes, bus after bus. Grows the array only when the
// plugin has more buses than ever before.
void FillBusBuffers(std::vector<AudioBusBuffers>& buffers, std::int32_t count, const std::vector<TBusInfo>& buses,
                    const std::vector<TBusState>& states, float** channels)
{
    const auto usable = static_cast<std::size_t>(
        std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(std::min(buses.size(), states.size()))));
    if (buffers.size() != usable)
        buffers.resize(usable);
    std::size_t first = 0;
    for (std::size_t i = 0; i < usable; ++i) {
        const std::int32_t n = ChannelsOf(buses[i]);
        AudioBusBuffers& b = buffers[i];
        b.numChannels = n;
        b.silenceFlags = states[i].Active ? 0 : AllSilent(n);
        b.channelBuffers32 = channels != nullptr ? channels + first : nullptr;
        first += static_cast<std::size_t>(n);
    }
}

} // namespace

bool TVST3Plugin::OnOwnerThreadOutsideBlock() const
{
    return std::this_thread::get_id() == OwnerThread && !InProcess.load() && !LayoutLock.HeldByThisThread();
}

// ---------------------------------------------------------------------------
// The block

void TVST3Plugin::Process(float** Inputs, float** Outputs, std::int32_t SampleFrames) // [audio thread]
{
    if (IsShell || !Processor)
        return;
    struct TInBlock {
        std::atomic<bool>& Flag;
        explicit TInBlock(std::atomic<bool>& f) : Flag(f) { Flag.store(true); }
        ~TInBlock() { Flag.store(false); }
    } inBlock(InProcess);

    FillBusBuffers(InputBusBuffers, NumInputBuses, InputBuses, InputBusStates, Inputs);
    FillBusBuffers(OutputBusBuffers, NumOutputBuses, OutputBuses, OutputBusStates, Outputs);

    THostTimeInfo info{};
    Host->GetTimeInfo(kTimeInfoForBlock, info);
    TVst3Transport transport;
    transport.SampleRate = SampleRate;
    transport.SongPosition = SongPosition;
    transport.Tempo = Tempo;
    transport.StepsPerBar = StepsPerBar;
    transport.StepsPerBeat = StepsPerBeat;
    transport.Playing = Playing;
    transport.SystemTimeNs = static_cast<std::int64_t>(timeGetTime() - ActivationTime) * 1000000;
    ProcessContext context = Vst3BuildProcessContext(transport, info);

    InputChanges.Swap();
    OutputChanges.Swap();
    OutputChanges.Read().Clear();
    OutputEvents->Clear();

    TVST3ParameterChanges& inputChanges = InputChanges.Read();
    TVST3ParameterChanges& outputChanges = OutputChanges.Read();
    {
        const std::lock_guard<std::mutex> events(EventLock);
        ProcessData data{};
        data.processMode = IsOffline() ? kOffline : kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = SampleFrames;
        data.numInputs = static_cast<int32>(InputBusBuffers.size());
        data.numOutputs = static_cast<int32>(OutputBusBuffers.size());
        data.inputs = InputBusBuffers.empty() ? nullptr : InputBusBuffers.data();
        data.outputs = OutputBusBuffers.empty() ? nullptr : OutputBusBuffers.data();
        data.inputParameterChanges = &inputChanges;
        data.outputParameterChanges = &outputChanges;
        data.inputEvents = InputEvents.Get();
        data.outputEvents = OutputEvents.Get();
        data.processContext = &context;

        // The four lists are lent to the plugin for the call and emptied
        // after it, however it ends.
        struct TLent {
            TVST3ParameterChanges& In;
            TVST3ParameterChanges& Out;
            TVST3EventList& InEvents;
            TVST3EventList& OutEvents;
            TLent(TVST3ParameterChanges& i, TVST3ParameterChanges& o, TVST3EventList& ie, TVST3EventList& oe)
                : In(i), Out(o), InEvents(ie), OutEvents(oe)
            {
                In.addRef();
                Out.addRef();
                InEvents.addRef();
                OutEvents.addRef();
            }
            ~TLent()
            {
                In.Clear();
                InEvents.Clear();
                In.release();
                Out.release();
                InEvents.release();
                OutEvents.release();
            }
        } lent(inputChanges, outputChanges, *InputEvents.Get(), *OutputEvents.Get());

        IAudioProcessor* processor = Processor.Get();
        CallPluginCode([&] { processor->process(data); }); // the result is not examined
    }
    TakeOutputValues();
}

void TVST3Plugin::TakeOutputValues() // [audio thread]
{
    // Every block's outputs, not only the last one's when Idle comes: a value
    // the processor reports once is not lost between two idle passes.
    TVST3ParameterChanges& outputs = OutputChanges.Read();
    if (outputs.Count() == 0)
        return;
    const std::lock_guard<std::mutex> hold(ParamLock);
    for (std::size_t i = 0; i < outputs.Count(); ++i) {
        TVST3ParamValueQueue* q = outputs.QueueAt(i);
        int32 offset = 0;
        double value = 0;
        if (q == nullptr || q->getPoint(q->getPointCount() - 1, offset, value) != kResultOk)
            continue;
        const std::int32_t index = ParamIndexOfLocked(q->getParameterId());
        if (index < 0)
            continue;
        PendingOutputs.Set(static_cast<std::size_t>(index), value);
    }
}

// ---------------------------------------------------------------------------
// Parameter values

void TVST3Plugin::QueueParamValue(std::int32_t Id, std::int32_t Index, std::int32_t SampleOffset, double Value,
                                  bool ToProcessor) // [any thread]
{
    RestoreFPUState();
    {
        const std::lock_guard<std::mutex> hold(ParamLock);
        auto resolve = [&](std::int32_t& id, std::int32_t& index) {
            if (index < 0 && id >= 0)
                index = ParamIndexOfLocked(static_cast<ParamID>(id));
            if (index >= 0 && static_cast<std::size_t>(index) >= ParamInfos.size())
                index = -1; // an index the plugin does not have
            if (id < 0 && index >= 0)
                id = static_cast<std::int32_t>(ParamInfos[static_cast<std::size_t>(index)].id);
        };
        bool toController = true;
        if (ToProcessor && Processor) {
            resolve(Id, Index);
            if (Id < 0) {
                toController = false; // nothing at all for a parameter nobody can name
            } else {
                const std::lock_guard<std::mutex> changes(InputChanges.Lock);
                int32 at = 0;
                IParamValueQueue* queue = InputChanges.Write().addParameterData(static_cast<ParamID>(Id), at);
                queue->addPoint(SampleOffset, Value, at);
            }
        }
        if (toController && Controller) {
            resolve(Id, Index);
            if (Index >= 0)
                PendingControllerValues.Set(static_cast<std::size_t>(Index), Value);
        }
    }
    RestoreFPUState();
}

void TVST3Plugin::GiveController(std::int32_t Index) // [main thread]
{
    double value = 0;
    if (!Controller || Index < 0 || static_cast<std::size_t>(Index) >= ParamInfos.size() ||
        !PendingControllerValues.Take(static_cast<std::size_t>(Index), value))
        return;
    const ParamID id = ParamInfos[static_cast<std::size_t>(Index)].id;
    IEditController* controller = Controller.Get();
    Guarded([&] { controller->setParamNormalized(id, value); }, "setParamNormalized");
    RestoreFPUState();
}

void TVST3Plugin::SetParamValue(std::int32_t Index, bool Refresh, float Value, bool Notify)
{
    SetParamValueAt(Index, Refresh, Value, Notify, 0);
}

void TVST3Plugin::SetParamValueAt(std::int32_t Index, bool Refresh, float Value, bool Notify,
                                  std::int32_t DeltaFrames)
{
    QueueParamValue(-1, Index, std::max(DeltaFrames, 0), Value, true);
    // The host reads the value back right after setting it on the main
    // thread: the controller must hold it by then, not after the next idle.
    if (OnOwnerThreadOutsideBlock())
        GiveController(Index);
    RefreshEditors(false);
    TBaseAudioPlugin::SetParamValue(Index, Refresh, Value, Notify);
}

void TVST3Plugin::NotifyParamValue(std::int32_t Index, float Value)
{
    if (OnOwnerThreadOutsideBlock()) {
        TBaseAudioPlugin::NotifyParamValue(Index, Value);
        return;
    }
    // Telling the host means a round trip through the channel: not from the
    // audio thread nor from the plugin's threads. The next Idle tells it.
    const std::lock_guard<std::mutex> hold(ParamLock);
    if (Index >= 0)
        PendingHostEdits.Set(static_cast<std::size_t>(Index), Value);
}

bool TVST3Plugin::DeferRestart(std::int32_t Flags)
{
    if (OnOwnerThreadOutsideBlock())
        return false;
    PendingRestart.fetch_or(Flags);
    return true;
}

// ---------------------------------------------------------------------------
// Notes and MIDI

void TVST3Plugin::MidiMessage(std::int32_t Port, std::int32_t Msg, std::int32_t DeltaFrames) // [audio thread]
{
    const TVst3MidiAction a = Vst3ClassifyMidi(static_cast<std::uint32_t>(Msg));
    switch (a.Kind) {
    case TVst3MidiAction::kNoteOff:
        NoteOff(Port, static_cast<std::uint8_t>(a.Data2), 0, static_cast<float>(a.Data1),
                static_cast<std::uint8_t>(a.Channel), false, DeltaFrames);
        break;
    case TVst3MidiAction::kNoteOn:
        NoteOn(Port, static_cast<std::uint8_t>(a.Data2), 0, static_cast<float>(a.Data1),
               static_cast<float>(a.Data1), static_cast<std::uint8_t>(a.Channel), 0, false, DeltaFrames, 0);
        break;
    case TVst3MidiAction::kController:
    case TVst3MidiAction::kPitchBend: {
        if (!MidiMapping)
            break;
        ParamID id = 0;
        tresult r = kResultFalse;
        IMidiMapping* mapping = MidiMapping.Get();
        CallPluginCode([&] {
            r = mapping->getMidiControllerAssignment(Port, static_cast<int16>(a.Channel),
                                                     static_cast<CtrlNumber>(a.Data1), id);
        });
        if (r == kResultOk)
            QueueParamValue(static_cast<std::int32_t>(id), -1, DeltaFrames, a.Value, true);
        break;
    }
    case TVst3MidiAction::kIgnore:
        break;
    }
}

namespace {

// The musical position of a frame of the current block: the block's position
// from the host's time record, plus the frames at the current tempo.
double PpqOf(TAudioPluginHostIf& host, double tempo, std::int32_t sampleRate, std::int32_t deltaFrames)
{
    THostTimeInfo info{};
    host.GetTimeInfo(kTimeInfoPosition, info);
    double ppq = info.PpqPos;
    if (sampleRate > 0 && std::isfinite(tempo))
        ppq += deltaFrames * tempo / (60.0 * sampleRate);
    return ppq;
}

} // namespace

void TVST3Plugin::NoteOn(std::int32_t Port, std::uint8_t Velocity, std::int64_t NoteId, float, float Pitch2,
                         std::uint8_t Channel, std::int32_t Length, bool Realtime, std::int32_t DeltaFrames,
                         std::int32_t) // [audio thread]
{
    if (!AcceptsMidi)
        return;
    Event e = Vst3NoteOn(Port, Velocity, NoteId, Pitch2, Channel, Length, Realtime, DeltaFrames,
                         PpqOf(*Host, Tempo, SampleRate, DeltaFrames));
    const std::lock_guard<std::mutex> events(EventLock);
    InputEvents->addEvent(e);
}

void TVST3Plugin::NoteOff(std::int32_t Port, std::uint8_t Velocity, std::int64_t NoteId, float Pitch,
                          std::uint8_t Channel, bool Realtime, std::int32_t DeltaFrames) // [audio thread]
{
    if (!AcceptsMidi)
        return;
    Event e = Vst3NoteOff(Port, Velocity, NoteId, Pitch, Channel, Realtime, DeltaFrames,
                          PpqOf(*Host, Tempo, SampleRate, DeltaFrames));
    const std::lock_guard<std::mutex> events(EventLock);
    InputEvents->addEvent(e);
}

void TVST3Plugin::PitchBend(std::int32_t Port, std::uint8_t Channel, std::int32_t Cents,
                            std::int32_t DeltaFrames) // [audio thread]
{
    if (!MidiMapping)
        return;
    const double value = Vst3PitchBendValue(Cents, PitchBendRange);
    ParamID id = 0;
    tresult r = kResultFalse;
    IMidiMapping* mapping = MidiMapping.Get();
    CallPluginCode([&] { r = mapping->getMidiControllerAssignment(Port, Channel, kPitchBend, id); });
    if (r == kResultOk)
        QueueParamValue(static_cast<std::int32_t>(id), -1, DeltaFrames, value, true);
}

void TVST3Plugin::SetPitchBendRange(std::int32_t Semitones)
{
    PitchBendRange = Semitones <= 0 ? 2 : Semitones;
}

// ---------------------------------------------------------------------------
// Buses and latencies

void TVST3Plugin::SetBusActive(bool IsInput, std::int32_t Index, bool AActive)
{
    const std::vector<TBusState>& states = IsInput ? InputBusStates : OutputBusStates;
    const std::int32_t count = IsInput ? NumInputBuses : NumOutputBuses;
    if (Index < 0 || Index >= count || static_cast<std::size_t>(Index) >= states.size())
        return;
    const bool changed = states[static_cast<std::size_t>(Index)].Active != AActive;
    TBaseAudioPlugin::SetBusActive(IsInput, Index, AActive);
    if (changed && Component) {
        IComponent* component = Component.Get();
        CallPluginCode([&] { component->activateBus(kAudio, IsInput ? kInput : kOutput, Index, AActive); });
        RestoreFPUState();
    }
}

void TVST3Plugin::SetLatencies(std::int32_t Input, std::int32_t Output)
{
    TBaseAudioPlugin::SetLatencies(Input, Output);
    if (!Processor || !Component)
        return;
    IComponent* component = Component.Get();
    IAudioProcessor* processor = Processor.Get();
    CallPluginCode([&] {
        const auto latency = Vst3::QueryInterface<IAudioPresentationLatency>(processor);
        if (!latency)
            return;
        const int32 inputs = component->getBusCount(kAudio, kInput);
        for (int32 i = 0; i < inputs; ++i)
            latency->setAudioPresentationLatencySamples(kInput, i, static_cast<uint32>(Input));
        const int32 outputs = component->getBusCount(kAudio, kOutput);
        for (int32 i = 0; i < outputs; ++i)
            latency->setAudioPresentationLatencySamples(kOutput, i, static_cast<uint32>(Output));
    });
    RestoreFPUState();
}

// ---------------------------------------------------------------------------
// Idle

void TVST3Plugin::Idle() // [main thread]
{
    // A size the view set by itself reaches the host, which reads it from
    // the editor.
    if (EditorResizePending) {
        EditorResizePending = false;
        EditorResized(false);
    }

    if (const std::int32_t flags = PendingRestart.exchange(0); flags != 0 && IsValid)
        TVST3ComponentHandler::Restart(*this, flags);

    // The processor's newest output values go to the controller on every
    // pass, also without a block in between; then the host hears of each new
    // one once (not again while the processor keeps reporting it), when the
    // controller already has it.
    const std::size_t outputs = std::min({PendingOutputs.Count(), LastOutputs.size(), OutputsTold.size()});
    for (std::size_t i = 0; i < outputs; ++i) {
        double value = 0;
        if (PendingOutputs.Take(i, value))
            LastOutputs[i] = value;
    }
    if (Controller) {
        for (std::size_t i = 0; i < outputs; ++i)
            if (!std::isnan(LastOutputs[i]))
                PendingControllerValues.Set(i, LastOutputs[i]);
        for (std::size_t i = 0; i < PendingControllerValues.Count(); ++i)
            GiveController(static_cast<std::int32_t>(i));
    }
    for (std::size_t i = 0; i < outputs; ++i) {
        const double value = LastOutputs[i];
        if (std::isnan(value) || value == OutputsTold[i])
            continue;
        OutputsTold[i] = value;
        if (CanAutomate(static_cast<std::int32_t>(i)))
            TBaseAudioPlugin::NotifyParamValue(static_cast<std::int32_t>(i), static_cast<float>(value));
    }

    // The host hears of edits made off the main thread.
    for (std::size_t i = 0; i < PendingHostEdits.Count(); ++i) {
        double value = 0;
        if (PendingHostEdits.Take(i, value))
            TBaseAudioPlugin::NotifyParamValue(static_cast<std::int32_t>(i), static_cast<float>(value));
    }
}
