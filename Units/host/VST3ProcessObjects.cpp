/*
 * Implements the per-block objects a VST 3 plugin reads and writes: parameter value queues, the
 * parameter-change list that holds them, the event list, the pair of change lists used in turn,
 * the pending values handed over without a lock, and conversions from host notes, MIDI and
 * transport. Queues are reference counted. Clear moves a queue that only the list holds into
 * Spare, and addParameterData takes from Spare before it allocates, so blocks that need no more
 * than earlier ones reuse queues and their point storage. Each queue keeps an Owner pointer so its
 * destructor can take itself out of the list, and the list nulls that pointer whenever it gives up
 * its reference.
 */
#include "VST3ProcessObjects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace Vst3;

// --- Parameter value queue -----------------------------------------------------

TVST3ParamValueQueue::~TVST3ParamValueQueue()
{
    // Owner is null for every queue the list has given up, so destroying such a queue touches no
    // list.
    if (Owner)
        Owner->Remove(this);
}

// Readies a recycled queue for a new parameter. Clearing Points keeps the vector's capacity, so
// the next addPoint need not allocate. Key has room for the ten digits of the largest 32-bit ID
// plus the terminator.
void TVST3ParamValueQueue::Reuse(ParamID id)
{
    ParameterID = id;
    std::snprintf(Key, sizeof Key, "%u", static_cast<unsigned>(id));
    Points.clear();
}

tresult VST3CALL TVST3ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    // A negative or too large index leaves both outputs untouched.
    if (index < 0 || static_cast<std::size_t>(index) >= Points.size())
        return kResultFalse;
    sampleOffset = Points[static_cast<std::size_t>(index)].Offset;
    value = Points[static_cast<std::size_t>(index)].Value;
    return kResultOk;
}

tresult VST3CALL TVST3ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    // A binary search for the first point at or after the offset keeps Points sorted. Adding
    // offsets 10, 0 and 10 again leaves two points, [0, 10], with the later value at 10.
    const auto at = std::lower_bound(Points.begin(), Points.end(), sampleOffset,
                                     [](const TPoint& p, int32 offset) { return p.Offset < offset; });
    if (at != Points.end() && at->Offset == sampleOffset)
        at->Value = value;
    else
        Points.insert(at, TPoint{sampleOffset, value}); // grows only past the largest block so far
    // The position is searched again because insert may reallocate and invalidate `at`. For offset
    // 10 in [0, 10] the answer is 1.
    index = static_cast<int32>(std::lower_bound(Points.begin(), Points.end(), sampleOffset,
                                                [](const TPoint& p, int32 offset) { return p.Offset < offset; }) -
                               Points.begin());
    return kResultOk;
}

// --- Parameter changes ------------------------------------------------------------

TInterfaceRef<TVST3ParameterChanges> TVST3ParameterChanges::Create()
{
    return TInterfaceRef<TVST3ParameterChanges>(new TVST3ParameterChanges());
}

TVST3ParameterChanges::~TVST3ParameterChanges()
{
    // Clear moves the queues that only the list holds into Spare and releases the rest. Each
    // spare's Owner is then nulled before its release, so its destructor does not call Remove and
    // erase from Spare while this loop walks it.
    Clear();
    for (TVST3ParamValueQueue* q : Spare) {
        q->Owner = nullptr;
        q->release();
    }
}

IParamValueQueue* VST3CALL TVST3ParameterChanges::getParameterData(int32 index)
{
    return index >= 0 && static_cast<std::size_t>(index) < Queues.size() ? Queues[static_cast<std::size_t>(index)]
                                                                            : nullptr;
}

IParamValueQueue* VST3CALL TVST3ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    char key[12];
    // The key is built as Reuse builds it, and the search compares text. "10" sorts before "9", so
    // ID 10 gets index 0 ahead of ID 9.
    std::snprintf(key, sizeof key, "%u", static_cast<unsigned>(id));
    auto at = std::lower_bound(Queues.begin(), Queues.end(), key, [](const TVST3ParamValueQueue* q, const char* k) {
        return std::strcmp(q->Key, k) < 0;
    });
    // For a missing ID a spare is taken from the back, or a new queue is made. Owner is set every
    // time because spares made by Reserve carry a null owner.
    if (at == Queues.end() || std::strcmp((*at)->Key, key) != 0) {
        TVST3ParamValueQueue* q;
        if (!Spare.empty()) {
            q = Spare.back();
            Spare.pop_back();
        } else {
            q = new TVST3ParamValueQueue(this); // owned through its reference count
        }
        q->Owner = this;
        q->Reuse(id);
        const std::size_t pos = static_cast<std::size_t>(at - Queues.begin());
        Queues.insert(at, q);
        // The iterator is rebuilt from its position because insert may have reallocated Queues.
        at = Queues.begin() + static_cast<std::ptrdiff_t>(pos);
    }
    // The index holds only until a later addParameterData inserts a smaller key in front of it.
    index = static_cast<int32>(at - Queues.begin());
    return *at;
}

void TVST3ParameterChanges::Clear()
{
    // Taken out first: a queue released here must not find itself in the list.
    while (!Queues.empty()) {
        TVST3ParamValueQueue* q = Queues.back();
        Queues.pop_back();
        if (q->GetRefCount() == 1) {
            // Nobody else holds it: kept with the list's reference. The spare
            // list grows only when a block used more queues than any before.
            Spare.push_back(q);
            continue;
        }
        q->Owner = nullptr;
        q->release();
    }
}

// Only the shortfall is made. With 3 queues in use, 2 spares and a request for 8, the loop creates
// 3 new spares. Point room is reserved on every spare, old ones included, but not on queues still
// in Queues.
void TVST3ParameterChanges::Reserve(std::size_t queues, std::size_t points)
{
    Queues.reserve(queues);
    Spare.reserve(queues);
    while (Queues.size() + Spare.size() < queues) {
        // The owner stays null until addParameterData hands the queue out.
        auto* q = new TVST3ParamValueQueue(nullptr); // owned through its reference count
        q->Points.reserve(points);
        Spare.push_back(q);
    }
    for (TVST3ParamValueQueue* q : Spare)
        q->Points.reserve(points);
}

TVST3ParamValueQueue* TVST3ParameterChanges::Find(ParamID id) const
{
    // A linear scan by numeric ID, because the list is ordered by the ID's text, not its value.
    for (TVST3ParamValueQueue* q : Queues)
        if (q->ParameterID == id)
            return q;
    return nullptr;
}

void TVST3ParameterChanges::Remove(TVST3ParamValueQueue* queue)
{
    // Called from a queue's destructor. It erases the queue from whichever vector holds it.
    Queues.erase(std::remove(Queues.begin(), Queues.end(), queue), Queues.end());
    Spare.erase(std::remove(Spare.begin(), Spare.end(), queue), Spare.end());
}

// --- Event list ---------------------------------------------------------------------

TInterfaceRef<TVST3EventList> TVST3EventList::Create()
{
    return TInterfaceRef<TVST3EventList>(new TVST3EventList());
}

tresult VST3CALL TVST3EventList::getEvent(int32 index, Event& e)
{
    if (index < 0 || static_cast<std::size_t>(index) >= Events.size()) {
        // An out-of-range request zero-fills the event, so the plugin never reads stale bytes.
        std::memset(&e, 0, sizeof e);
        return kResultFalse;
    }
    e = Events[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult VST3CALL TVST3EventList::addEvent(Event& e)
{
    // Clear keeps the capacity, which starts at the constructor's 64, so appends allocate only
    // when a block holds more events than any block before it.
    Events.push_back(e);
    return kResultOk;
}

// --- Change buffer and pending values --------------------------------------------------

TVST3ChangeBuffer::TVST3ChangeBuffer()
{
    // Both lists exist from construction, so Write() and Read() never dereference null.
    Changes[0] = TVST3ParameterChanges::Create();
    Changes[1] = TVST3ParameterChanges::Create();
}

void TVST3ChangeBuffer::Swap()
{
    const std::lock_guard<std::mutex> hold(Lock);
    // The two indices start as 0 and 1 and stay complementary, so these lines exchange them. The
    // list just filled becomes the read list, and the one just read is the next to be written.
    WriteIndex = ReadIndex;
    ReadIndex = 1 - ReadIndex;
}

void TVST3PendingValues::Resize(std::size_t count)
{
    // Every entry is replaced by a fresh one with its flag down. A count of 0 leaves no entries,
    // so every Set and Take is refused.
    Entries = count > 0 ? std::make_unique<TEntry[]>(count) : nullptr;
    Size = count;
}

void TVST3PendingValues::Set(std::size_t index, double value)
{
    if (index >= Size)
        return;
    // The value is stored before the flag is raised with release, so a Take whose acquire exchange
    // sees 1 also sees this value. A second Set before the Take only overwrites the value.
    Entries[index].Value.store(value, std::memory_order_relaxed);
    Entries[index].Pending.store(1, std::memory_order_release);
}

bool TVST3PendingValues::Take(std::size_t index, double& value)
{
    // The flag is lowered in the same step that tests it, so two callers cannot both take one
    // value. A second Take fails until the next Set.
    if (index >= Size || Entries[index].Pending.exchange(0, std::memory_order_acquire) != 1)
        return false;
    value = Entries[index].Value.load(std::memory_order_relaxed);
    return true;
}

// --- Conversions ----------------------------------------------------------------------

namespace {

Event BaseEvent(std::int32_t port, bool realtime, std::int32_t deltaFrames, double ppq)
{
    Event e;
    // Zeroing the whole event, union included, leaves every field that a type does not set at 0.
    std::memset(&e, 0, sizeof e);
    e.busIndex = port;
    e.sampleOffset = deltaFrames;
    e.ppqPosition = ppq;
    e.flags = realtime ? Event::kIsLive : 0;
    return e;
}

} // namespace

Event Vst3NoteOn(std::int32_t port, double velocity, std::int64_t noteId, double pitch2, std::int32_t channel,
                 std::int32_t length, bool realtime, std::int32_t deltaFrames, double ppqPosition)
{
    Event e = BaseEvent(port, realtime, deltaFrames, ppqPosition);
    e.type = Event::kNoteOnEvent;
    // pitch2 60.5 gives pitch 60 with +50 cents, and 61.5 gives 62 with -50 cents. NaN or infinity
    // gives pitch 0 with tuning 0.
    const double p = std::isfinite(pitch2) ? RoundHalfEven(pitch2) : 0.0; // halves to even
    e.noteOn.channel = static_cast<int16>(channel);
    e.noteOn.pitch = static_cast<int16>(ClampMidiNote(p));
    // Tuning comes from the p before ClampMidiNote. For pitch2 130.2, p is 130 and the tuning is
    // 20 cents, while the pitch field gets the clamped note.
    e.noteOn.tuning = std::isfinite(pitch2) ? static_cast<float>((pitch2 - p) * 100.0) : 0.0f;
    // A velocity of 64 becomes 0.5, and 128 becomes 1.0.
    e.noteOn.velocity = static_cast<float>(velocity / 128.0);
    e.noteOn.length = length < 0 ? 0 : length;
    // Only the low 32 bits survive: 0x100000005 becomes 5, and 0xFFFFFFFF becomes -1.
    e.noteOn.noteId = static_cast<int32>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(noteId)));
    return e;
}

Event Vst3NoteOff(std::int32_t port, double velocity, std::int64_t noteId, double pitch, std::int32_t channel,
                  bool realtime, std::int32_t deltaFrames, double ppqPosition)
{
    Event e = BaseEvent(port, realtime, deltaFrames, ppqPosition);
    e.type = Event::kNoteOffEvent;
    e.noteOff.channel = static_cast<int16>(channel);
    e.noteOff.pitch = static_cast<int16>(ClampMidiNote(std::isfinite(pitch) ? RoundHalfEven(pitch) : 0.0));
    e.noteOff.velocity = static_cast<float>(velocity / 128.0);
    e.noteOff.noteId = static_cast<int32>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(noteId)));
    e.noteOff.tuning = 0.0f;
    return e;
}

TVst3MidiAction Vst3ClassifyMidi(std::uint32_t message)
{
    TVst3MidiAction a;
    // Message 0x403C91 has status 0x91, channel 1, data 1 equal to 60 and data 2 equal to 64.
    const std::uint32_t status = message & 0xFF;
    a.Channel = static_cast<std::int32_t>(status & 0x0F);
    a.Data1 = static_cast<std::int32_t>((message >> 8) & 0xFF);
    a.Data2 = static_cast<std::int32_t>((message >> 16) & 0xFF);
    switch (status & 0xF0) {
    case 0x80: a.Kind = TVst3MidiAction::kNoteOff; break;
    case 0x90: a.Kind = TVst3MidiAction::kNoteOn; break; // velocity 0 stays a note-on
    case 0xB0:
        a.Kind = TVst3MidiAction::kController;
        // Data 2 of 127 gives 1.0, and 0 gives 0.0.
        a.Value = a.Data2 / 127.0;
        break;
    case 0xE0:
        a.Kind = TVst3MidiAction::kPitchBend;
        // Data 1 is the low seven bits and data 2 the high seven. The centre (0x00, 0x40) gives
        // 8192 / 16384 = 0.5, and the top (0x7F, 0x7F) gives 16383 / 16384.
        a.Value = (a.Data1 + a.Data2 * 128) / 16384.0;
        a.Data1 = 129; // the VST 3 controller number of pitch bend
        break;
    // Aftertouch, program change and system messages all land here.
    default: a.Kind = TVst3MidiAction::kIgnore; break;
    }
    return a;
}

double Vst3PitchBendValue(double cents, std::int32_t rangeSemitones)
{
    // Maps -range..+range semitones onto 0..1. With a range of 2, 0 cents gives 0.5, +200 gives
    // 1.0, -200 gives 0, and +300 gives 1.25.
    return (cents + rangeSemitones * 100.0) / (rangeSemitones * 200.0);
}

ProcessContext Vst3BuildProcessContext(const TVst3Transport& t, const THostTimeInfo& info)
{
    ProcessContext c;
    std::memset(&c, 0, sizeof c);
    // These flags are claimed every block. Playing and cycle-active are added only while playing,
    // and the signature flag is dropped below when there is no beat.
    c.state = ProcessContext::kSystemTimeValid | ProcessContext::kProjectTimeMusicValid | ProcessContext::kTempoValid |
              ProcessContext::kBarPositionValid | ProcessContext::kCycleValid | ProcessContext::kTimeSigValid |
              ProcessContext::kClockValid | ProcessContext::kContTimeValid;
    if (t.Playing)
        c.state |= ProcessContext::kPlaying | ProcessContext::kCycleActive;
    c.sampleRate = t.SampleRate;
    c.projectTimeSamples = t.SongPosition;
    c.systemTime = t.SystemTimeNs;
    c.projectTimeMusic = info.PpqPos;
    // Without steps per bar there is no bar: its start is 0.
    c.barPositionMusic = t.StepsPerBar > 0 ? std::trunc(c.projectTimeMusic / t.StepsPerBar) * t.StepsPerBar : 0.0;
    c.cycleStartMusic = info.CycleStart;
    c.cycleEndMusic = info.CycleEnd;
    c.tempo = t.Tempo;
    if (t.StepsPerBeat > 0) {
        // The numerator rounds StepsPerBar / StepsPerBeat up, so 16/4 and 14/4 both give 4. The
        // denominator is StepsPerBeat itself.
        c.timeSigNumerator = t.StepsPerBar / t.StepsPerBeat + (t.StepsPerBar % t.StepsPerBeat != 0 ? 1 : 0);
        c.timeSigDenominator = t.StepsPerBeat;
    } else {
        c.state &= ~static_cast<uint32>(ProcessContext::kTimeSigValid); // no beat, no signature
    }
    const std::int64_t clock = info.SamplesPerClock;
    c.samplesToNextClock =
        t.SongPosition == 0 || clock == 0 ? 0 : static_cast<int32>(clock - ((t.SongPosition % clock) + clock) % clock);
    return c;
}
