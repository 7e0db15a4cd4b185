#pragma once
// What the probe modules ("Pelorin Probe", "Pelorin Restless") write for
// every block into their mono "Trace" output: what their processor was
// handed. The record travels as the raw bytes of that channel's samples
// (copied, never computed on), so a test reads it back through the bridge as
// well as in its own process; a block too short for it carries its start.
// Shared by the modules and the tests (one compiler, one bitness).

#include <cstdint>
#include <cstring>

inline constexpr std::int32_t kProbeMagic = 0x50524F42;
inline constexpr int kProbeMaxPoints = 16;
inline constexpr int kProbeMaxEvents = 8;

// The probe's parameters.
inline constexpr std::uint32_t kProbeGain = 100;   // main output = input x 2 x Gain, from the sample of each point on
inline constexpr std::uint32_t kProbeBend = 101;   // mapped to pitch bend on every channel
inline constexpr std::uint32_t kProbeVolume = 102; // mapped to controller 7 of channel 0
inline constexpr std::uint32_t kProbeMeter = 103;  // read-only: Volume / 2, reported every block once Volume came

struct TProbePoint {
    std::int32_t Id;
    std::int32_t Offset;
    double Value;
};

struct TProbeEvent {
    std::int32_t Type;
    std::int32_t Bus;
    std::int32_t Offset;
    std::int32_t Flags;
    std::int32_t Channel;
    std::int32_t Pitch;
    std::int32_t NoteId;
    std::int32_t Length;
    float Tuning;
    float Velocity;
    double Ppq;
};

struct TProbeTrace {
    std::int32_t Magic;
    std::int32_t Blocks; // blocks processed so far, this one included
    std::int32_t NumSamples;
    std::int32_t ProcessMode;
    std::int32_t SymbolicSampleSize;
    std::int32_t NumInputs;
    std::int32_t NumOutputs;
    std::int32_t InputChannels;
    std::int32_t OutputChannels[2];
    std::uint32_t InputSilence; // low 32 bits of the silence flags
    std::uint32_t OutputSilence[2];
    std::int32_t ChannelPointersDistinct; // every channel pointer of every bus set and different
    std::uint32_t ContextState;
    std::int32_t TimeSigNumerator;
    std::int32_t TimeSigDenominator;
    std::int32_t SamplesToNextClock;
    std::int32_t PresentationIn;  // the last presentation latencies set, -1 before any
    std::int32_t PresentationOut;
    std::uint32_t OutputBusesActive; // bit i: output bus i activated by the host
    double SampleRate;
    double ProjectTimeSamples;
    double ProjectTimeMusic;
    double BarPositionMusic;
    double CycleStartMusic;
    double CycleEndMusic;
    double Tempo;
    std::int64_t SystemTime;
    // Bus or parameter re-reads (getBusInfo, getParameterCount,
    // getParameterInfo) made on the thread that processes: while process
    // runs, and at any time.
    std::int32_t ReadsInsideProcess;
    std::int32_t ReadsOnProcessThread;
    std::int32_t RestartsAsked; // restart requests the restless module made so far
    std::int32_t Latency;       // what getLatencySamples answers now
    std::int32_t PointCount;    // points of all queues; the first kProbeMaxPoints are here
    TProbePoint Points[kProbeMaxPoints];
    std::int32_t EventCount; // the first kProbeMaxEvents are here
    TProbeEvent Events[kProbeMaxEvents];
};

// The trace in a channel of frames samples; false when it holds none.
inline bool ReadProbeTrace(const float* channel, std::int32_t frames, TProbeTrace& trace)
{
    std::memset(&trace, 0, sizeof trace);
    const std::size_t bytes = static_cast<std::size_t>(frames > 0 ? frames : 0) * sizeof(float);
    std::memcpy(&trace, channel, bytes < sizeof trace ? bytes : sizeof trace);
    return trace.Magic == kProbeMagic;
}
