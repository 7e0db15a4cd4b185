/*
 * Runs a battery of tests over one plugin loaded in bridge processes, printing PASS, FAIL or SKIP
 * with a reason for each, then a summary with the seed. RunValidate resolves the target and checks
 * that the bridge program exists before it builds a TBattery. RunAll walks a fixed table of tests
 * in order, each gated by a minimum level. Every test but the first works through one shared
 * bridge, host_, which EnsureBridge loads on demand and the recovery object replaces when it
 * crashes or hangs. Commands go through Send, which turns an unanswered command into TBridgeLost,
 * and a test ends early by throwing TTestFailure. The description taken at the first load,
 * identity_, decides which tests apply, while Live() reads what the bridge describes now.
 */
#include "Validate.h"

#include "BridgeHost.h"
#include "BridgeLayouts.h"
#include "BridgeRecovery.h"
#include "EditorWindow.h"
#include "Exception.h"
#include "PluginTarget.h"
#include "ValidateChecks.h"
#include "Vst3Load.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// 10^(-90/20); it is compared with the peak of the samples, not with an average.
constexpr double kSilence = 3.1623e-5; // -90 dBFS: below it a block counts as silent
constexpr double kQuietRun = 0.2;      // seconds a tail must stay below kSilence
// 10^(-60/20), compared with the peak of all output channels mixed into one.
constexpr double kSounding = 1e-3;     // -60 dBFS: an instrument playing a note is at least this loud
// The number of events each process command has room for, in both directions: events past it are
// dropped before sending, and a returned count is clamped to it.
constexpr std::size_t kEventRoom = 4096;
constexpr int kRates[] = {44100, 48000, 96000};
// Besides the powers of two, 1 is a single frame per block and 333 is a size that is not a power
// of two.
constexpr int kBlockSizes[] = {1, 32, 64, 333, 512, 4096};

// A command the bridge did not answer: it crashed or hangs.
struct TBridgeLost {
    // True when the bridge is still running but did not answer; false when it ended or closed.
    bool Hung = false;
    std::string Why;
    bool Main = true; // the battery's own bridge (not one a test started)
};

// Ends a test with FAIL and the reason.
struct TTestFailure {
    std::string Why;
};

// A test's result; the Fail kind is built directly from TTestFailure or TBridgeLost in RunAll.
struct TVerdict {
    enum TKind { Pass, Fail, Skip } Kind = Pass;
    std::string Detail;
};

TVerdict Pass(std::string detail) { return {TVerdict::Pass, std::move(detail)}; }
TVerdict Skip(std::string detail) { return {TVerdict::Skip, std::move(detail)}; }

// The attribute lets the compiler check each format string against its arguments as it does for
// printf.
std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// Output longer than 1023 characters is cut short, as vsnprintf does with a full buffer.
std::string Format(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

// Why a bridge did not answer, as far as its host can see.
TBridgeLost Classify(TBridgeHost& host, DWORD replyLimitMs)
{
    // The reasons are tried from the most exact one: an exit code, then how the channel closed,
    // then a channel marked broken while the process runs, which is the only case reported as
    // hung.
    TBridgeLost lost;
    DWORD code = 0;
    const bool closed = host.CloseReason() != TBridgeHost::TCloseReason::None;
    // A bridge that closed its channel or vanished has ended or is ending.
    if (host.WaitProcessExit(closed ? 3000 : 200, code)) {
        lost.Why = Format("the bridge ended with exit code 0x%08lX", static_cast<unsigned long>(code));
    } else if (closed) {
        lost.Why = host.CloseReason() == TBridgeHost::TCloseReason::BridgeVanished ? "the bridge vanished"
                                                                                     : "the bridge closed the channel";
    } else if (host.Broken()) {
        lost.Hung = true;
        lost.Why = Format("no answer within %lu ms", static_cast<unsigned long>(replyLimitMs));
    } else {
        lost.Why = "the channel to the bridge is closed";
    }
    return lost;
}

// One battery over one plugin. [the thread that calls RunAll; the workers
// of the host-threads test only send commands, each channel's send lock
// keeps them apart]
class TBattery {
public:
    TBattery(const TValidateOptions& options, const TResolvedTarget& target);
    int RunAll();

private:
    // A test's name as printed, the lowest level at which it runs, and the member that runs it.
    struct TTest {
        const char* Name;
        int Level; // from this level on
        TVerdict (TBattery::*Run)();
    };

    // Bridges.
    std::unique_ptr<TBridgeHost> NewBridge(double& loadMs, std::string& refusal);
    // Returns true when host_ is usable; otherwise false, with the reason in why.
    bool EnsureBridge(std::string& why);
    TBridgeHost& Host() { return *host_; }
    // The description block the current shared bridge exposes now, kept up to date by Refresh;
    // unlike identity_, it changes as the tests go.
    const TDescriptionBlock& Live() const
    {
        return *static_cast<const TDescriptionBlock*>(host_->Channel().DescriptionBlock());
    }
    // Always throws: a TBridgeLost classified from host, with Main set only when host is the
    // battery's shared bridge.
    [[noreturn]] void Lost(TBridgeHost& host);

    // Commands; a bridge that does not answer throws TBridgeLost.
    std::int64_t Send(TBridgeHost& host, std::uint32_t code, std::int32_t index, std::vector<std::uint8_t>& data,
                      std::int64_t dataSize, bool copyBack, std::int64_t param1 = 0, std::int32_t value = 0);
    // Returns the value the plugin reports after the set, which may differ from value.
    float SetParam(TBridgeHost& host, int index, float value);
    void Refresh(TBridgeHost& host, int bits);
    void SetProgram(int program);
    std::vector<std::uint8_t> SaveState(TBridgeHost& host);
    void LoadState(TBridgeHost& host, const std::vector<std::uint8_t>& state);
    std::vector<float> ParamValues(TBridgeHost& host);

    // Audio. The format (rate and block size) goes with every block: a
    // change while the plugin is on reaches it with the next block.
    void SwitchOn(int rate, int block);
    void SwitchOff();
    // SetFormat alone changes only the numbers that the next block carries; SwitchOn also sends an
    // activation.
    void SetFormat(int rate, int block) { rate_ = rate; block_ = block; }
    using TSource = std::function<void(float* in, int frames, std::int64_t position)>;
    using TEvents = std::function<void(std::vector<TBridgeEvent>& events, int frames, std::int64_t position)>;
    // Output channels one after the other; false stops.
    using TSink = std::function<bool(const float* out, int frames, std::int64_t position)>;
    // Sends one block of block_ frames. When returned is given, it receives the events the plugin
    // sent back.
    void ProcessBlock(const TSource& source, const TEvents& events, const TSink& sink, std::int64_t position,
                      std::vector<TBridgeEvent>* returned = nullptr);
    // Runs Frames frames from source through the plugin; every output block is
    // checked for NaN, infinity and denormals.
    void Run(std::int64_t frames, const TSource& source, const TEvents& events = nullptr, const TSink& sink = nullptr);
    // Silence until the output stays below kSilence for kQuietRun: the
    // seconds it took, or -1 with the last level when Limit passed.
    double UntilSilent(double limitSeconds, double& lastLevel);
    // The response to an impulse on every input, Seconds long, per channel
    // one after the other (OutChannels() x frames).
    std::vector<float> ImpulseResponse(double seconds, std::size_t& frames);
    // A note held for Seconds; the output as one mixed channel.
    std::vector<float> PlayNote(int note, double seconds);
    int InChannels() const { return inChannels_; }
    int OutChannels() const { return outChannels_; }
    void CheckBlock(const float* out, int frames);
    void Noise(float* in, int frames);
    // Builds a MIDI event at frame delta of its block.
    static TBridgeEvent Midi(std::uint32_t status, std::uint32_t data1, std::uint32_t data2, int delta);

    // The tests.
    TVerdict LoadAndFree();
    TVerdict Description();
    TVerdict ProcessSignals();
    TVerdict SilenceOut();
    TVerdict RateAndBlockChanges();
    TVerdict NoteOnNoteOff();
    TVerdict MidiOut();
    TVerdict Parameters();
    TVerdict Programs();
    TVerdict State();
    TVerdict Editor();
    TVerdict Automation();
    TVerdict HostThreads();

    const TValidateOptions options_;
    const TResolvedTarget target_;
    const DWORD timeoutMs_;     // a command not answered within it: the bridge hangs
    const DWORD loadTimeoutMs_; // the same for a load, which takes longer on a busy machine
    // Printed at the start and at the end so a run can be repeated; the host-threads workers also
    // derive their generators from it.
    std::uint32_t seed_;
    // Used only on the thread that runs the tests; the host-threads workers have generators of
    // their own.
    TBatteryRandom random_;
    TBridgeHost::TOptions hostOptions_;
    // The load block every new bridge starts from. NewBridge settles a VST3 class or a shell's
    // sub-plugin in it after the first load, so every later bridge loads that same plugin
    // directly.
    std::unique_ptr<TLoadBlock> load_;
    bool classChosen_ = false;       // a VST3 module's class is settled in load_
    std::unique_ptr<TDescriptionBlock> identity_; // the description as first loaded
    // Built once the first shared bridge has loaded, from the same bridge program, options and
    // load block.
    std::unique_ptr<TBridgeRecovery> recovery_;
    std::unique_ptr<TBridgeHost> host_;
    // Once set, EnsureBridge never tries to load again, and every later test is skipped with this
    // reason.
    std::string noBridge_; // why no bridge can be had any more
    std::string stage_;    // where in its test the battery is, for a crash report
    // Incremented by the host-command callback; MidiOut reads how much it grew across its blocks.
    std::atomic<int> sysex_{0};

    // The rate and block size the next block carries.
    int rate_ = 44100, block_ = 512;
    // Sums of the buses' channel counts, set by SwitchOn; they size the audio part of every block.
    int inChannels_ = 0, outChannels_ = 0;
    int inputBuses_ = 0, outputBuses_ = 0;
    // Frames sent since the last SwitchOn, passed to the bridge as the transport position.
    std::int64_t position_ = 0;
    std::vector<std::uint8_t> data_; // the audio command's data, reused
};

// loadTimeoutMs_ is never below 20 s: a 5000 ms limit gives 20000 and a 30000 ms limit gives
// 30000. Without --seed, the seed mixes the tick count with the process id.
TBattery::TBattery(const TValidateOptions& options, const TResolvedTarget& target)
    : options_(options),
      target_(target),
      timeoutMs_(static_cast<DWORD>(options.TimeoutMs)),
      loadTimeoutMs_(std::max<DWORD>(timeoutMs_, 20000)),
      seed_(options.SeedGiven ? options.Seed
                              : static_cast<std::uint32_t>(GetTickCount64() * 2654435761u ^ GetCurrentProcessId())),
      random_(seed_),
      load_(std::make_unique<TLoadBlock>())
{
    hostOptions_.ReplyTimeoutMs = timeoutMs_;
    // Every question the plugin asks the host gets a neutral answer, and system-exclusive messages
    // are counted on the way.
    hostOptions_.OnHostCommand = [this](std::uint32_t code, std::int32_t& index, std::int32_t&, std::int64_t&,
                                        std::int64_t&, std::wstring&, std::int64_t&, void*) -> std::int32_t {
        if (code == kHostSysex)
            ++sysex_;
        return NeutralHostAnswer(code, index);
    };
    // The target's own options, such as the shell id or the VST3 class, go into the load block
    // together with 44100 Hz and 512 frames.
    FillLoadBlock(*load_, options.Target, target, 44100, 512);
    load_->Settings.SampleRate = 44100;
}

// ---------------------------------------------------------------------------
// Bridges

std::unique_ptr<TBridgeHost> TBattery::NewBridge(double& loadMs, std::string& refusal)
{
    auto host = std::make_unique<TBridgeHost>(hostOptions_);
    host->closeWaitMs = 2000;
    // loadMs counts from the launch, so it includes starting the bridge process and connecting to
    // it.
    const auto started = std::chrono::steady_clock::now();
    host->Launch(Wide(target_.Bridge));
    try {
        // The connection has a fixed 15 s limit of its own, separate from the load limit.
        host->WaitConnected(15000);
        // The bridge takes its load block from the channel, so the battery's copy must be in place
        // before any load command.
        std::memcpy(host->Channel().LoadBlock(), load_.get(), sizeof(TLoadBlock));
        bool loaded = false;
        // The first VST3 load lets LoadVst3 pick the class named in the options, and the choice is
        // written back into load_. From then on, the else branch loads that class directly.
        if (target_.Vst3 && !classChosen_) {
            std::vector<TVst3ClassEntry> classes;
            loaded = LoadVst3(*host, options_.Target.Class, false, classes, refusal) == TVst3LoadResult::Loaded;
            if (loaded) {
                const auto* chosen = static_cast<const TLoadBlock*>(host->Channel().LoadBlock());
                load_->Kind = chosen->Kind;
                std::memcpy(load_->ClassID, chosen->ClassID, sizeof load_->ClassID);
                classChosen_ = true;
            }
        } else {
            host->PostCode(kCodeLoadPlugin, 0);
            loaded = host->WaitForCode(kCodePluginLoaded, loadTimeoutMs_) == 1;
            if (!loaded)
                refusal = "the bridge could not load the plugin";
            const auto* d = static_cast<const TDescriptionBlock*>(host->Channel().DescriptionBlock());
            const auto* answer = static_cast<const TLoadBlock*>(host->Channel().LoadBlock());
            const std::int32_t count = answer->ShellCount;
            // Only a VST2 shell loaded without a shell id is expanded, and only once: the id is
            // stored in load_, so later bridges load the sub-plugin straight away.
            if (loaded && !target_.Vst3 && load_->ShellId == 0 && d->IsShell && count > 0) {
                // A shell is tested as its first sub-plugin, as a host would load it.
                const TShellEntryRecord& first = answer->Shell[0];
                const std::int32_t id = first.Id;
                std::printf("Note: %s is a shell of %d plugins; the battery tests its first, %s (--shell-id %d "
                            "picks another)\n",
                            Quoted(FieldString(d->Name, sizeof d->Name)).c_str(), static_cast<int>(count),
                            Quoted(FieldString(first.Name, sizeof first.Name)).c_str(), static_cast<int>(id));
                std::fflush(stdout);
                load_->LoadFlags = kLoadShellSubPlugin;
                load_->ShellId = id;
                // The sub-plugin is loaded in the same bridge, from the updated load block.
                std::memcpy(host->Channel().LoadBlock(), load_.get(), sizeof(TLoadBlock));
                host->PostCode(kCodeLoadPlugin, 0);
                loaded = host->WaitForCode(kCodePluginLoaded, loadTimeoutMs_) == 1;
                if (!loaded)
                    refusal = "the bridge could not load the shell's first plugin";
            }
        }
        loadMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        // A refusal returns null with refusal set, after the bridge is closed. Callers tell a
        // refusal, which is null, from a crash or hang, which is TBridgeLost.
        if (!loaded) {
            host->Close();
            host->WaitClosed(2000);
            return nullptr;
        }
    } catch (const Exception&) {
        // Any Exception from connecting or loading lands here and is turned into TBridgeLost.
        TBridgeLost lost = Classify(*host, timeoutMs_);
        DWORD code = 0;
        // Not hung according to Classify, no close, and the process still running at a zero wait:
        // that means the load was not answered in time.
        if (!lost.Hung && host->CloseReason() == TBridgeHost::TCloseReason::None && !host->WaitProcessExit(0, code)) {
            // Neither ended nor closed: the load was not answered in time.
            lost.Hung = true;
            lost.Why = Format("the load was not answered within %lu ms", static_cast<unsigned long>(loadTimeoutMs_));
        }
        // The bridge is killed in every case before the throw, whether it has ended or not.
        if (host->Process() != nullptr)
            TerminateProcess(host->Process(), 1);
        // Main false tells RunAll not to recover the shared bridge, because the battery keeps no
        // bridge that failed to load.
        lost.Main = false;
        throw lost;
    }
    return host;
}

// Loads the shared bridge on first use. A failure is remembered in noBridge_, so each later test
// is skipped at once instead of loading again.
bool TBattery::EnsureBridge(std::string& why)
{
    if (host_)
        return true;
    if (!noBridge_.empty()) {
        why = noBridge_;
        return false;
    }
    try {
        double ms = 0;
        std::string refusal;
        host_ = NewBridge(ms, refusal);
        if (!host_)
            noBridge_ = refusal;
    } catch (const TBridgeLost& lost) {
        noBridge_ = std::string(lost.Hung ? "the plugin hangs" : "the plugin crashes") + " while loading: " + lost.Why;
    } catch (const Exception& e) {
        noBridge_ = e.Message();
    }
    if (!host_) {
        why = noBridge_;
        return false;
    }
    // identity_ keeps the description from whichever load came first, the one in LoadAndFree or
    // this one.
    if (!identity_) {
        identity_ = std::make_unique<TDescriptionBlock>();
        std::memcpy(identity_.get(), host_->Channel().DescriptionBlock(), sizeof(TDescriptionBlock));
    }
    // The recovery object is built after the first successful load, so the class or shell id in
    // load_ is already settled.
    if (!recovery_)
        recovery_ = std::make_unique<TBridgeRecovery>(Wide(target_.Bridge), hostOptions_, *load_, loadTimeoutMs_);
    return true;
}

void TBattery::Lost(TBridgeHost& host)
{
    TBridgeLost lost = Classify(host, timeoutMs_);
    lost.Main = &host == host_.get();
    throw lost;
}

// ---------------------------------------------------------------------------
// Commands

std::int64_t TBattery::Send(TBridgeHost& host, std::uint32_t code, std::int32_t index, std::vector<std::uint8_t>& data,
                            std::int64_t dataSize, bool copyBack, std::int64_t param1, std::int32_t value)
{
    // A false from SendCommandFull means no answer, which Lost turns into TBridgeLost. dataSize is
    // the number of bytes sent; data.size() is the room the answer may be copied back into when
    // copyBack is set.
    std::int64_t result = 0, p2 = 0;
    std::wstring text;
    if (!host.Channel().SendCommandFull(code, result, index, value, param1, p2, text, dataSize,
                                        static_cast<std::int64_t>(data.size()), data.empty() ? nullptr : data.data(),
                                        copyBack))
        Lost(host);
    return result;
}

float TBattery::SetParam(TBridgeHost& host, int index, float value)
{
    std::vector<std::uint8_t> none;
    std::int32_t bits = 0;
    // The float's bits travel in the 32-bit value, and the low 32 bits of the result are the float
    // read back; 0.5f, for example, goes as 0x3F000000.
    std::memcpy(&bits, &value, 4);
    const std::int64_t result = Send(host, kCmdSetParamValue, index, none, 0, false, 0, bits);
    const auto resultBits = static_cast<std::uint32_t>(result);
    float back = 0;
    std::memcpy(&back, &resultBits, 4);
    return back;
}

void TBattery::Refresh(TBridgeHost& host, int bits)
{
    std::vector<std::uint8_t> none;
    Send(host, kCmdRefreshDescription, bits, none, 0, false);
}

void TBattery::SetProgram(int program)
{
    std::vector<std::uint8_t> none;
    Send(Host(), kCmdSetProgram, program, none, 0, false);
}

std::vector<std::uint8_t> TBattery::SaveState(TBridgeHost& host)
{
    std::vector<std::uint8_t> state;
    if (!SaveBridgeState(host.Channel(), 0, state))
        Lost(host);
    return state;
}

void TBattery::LoadState(TBridgeHost& host, const std::vector<std::uint8_t>& state)
{
    if (!LoadBridgeState(host.Channel(), 0, state))
        Lost(host);
}

std::vector<float> TBattery::ParamValues(TBridgeHost& host)
{
    // Callers use bit 1 of the refresh before reading Params; the count is clamped to the size of
    // the array.
    Refresh(host, 1);
    const auto& d = *static_cast<const TDescriptionBlock*>(host.Channel().DescriptionBlock());
    std::vector<float> values;
    for (int i = 0; i < std::clamp(d.ParamCount, 0, kMaxDescribedParams); ++i)
        values.push_back(d.Params[i].Value);
    return values;
}

// ---------------------------------------------------------------------------
// Audio

TBridgeEvent TBattery::Midi(std::uint32_t status, std::uint32_t data1, std::uint32_t data2, int delta)
{
    // The status and both data bytes fill the low three bytes of Value1: note-on 0x90 with key 60
    // and velocity 100 gives 0x643C90.
    TBridgeEvent e{};
    e.Type = kEventMidi;
    e.DeltaFrames = delta;
    e.Value1 = static_cast<std::int32_t>(status | (data1 << 8) | (data2 << 16));
    return e;
}

void TBattery::SwitchOn(int rate, int block)
{
    // The buses as the plugin has them now.
    Refresh(Host(), 2 | 8);
    const TDescriptionBlock& d = Live();
    // Negative channel counts count as 0 and the bus counts are clamped to what the block can
    // describe, so block sizes computed from them cannot go negative.
    inChannels_ = outChannels_ = 0;
    inputBuses_ = std::clamp(d.InputBusCount, 0, kMaxDescribedBuses);
    outputBuses_ = std::clamp(d.OutputBusCount, 0, kMaxDescribedBuses);
    for (int i = 0; i < inputBuses_; ++i)
        inChannels_ += std::max<std::int32_t>(d.InputBuses[i].Channels, 0);
    for (int i = 0; i < outputBuses_; ++i)
        outChannels_ += std::max<std::int32_t>(d.OutputBuses[i].Channels, 0);
    SetFormat(rate, block);
    // position_ restarts at 0 with every activation.
    position_ = 0;
    // The activation carries a process header with the rate, the block size and the bus counts.
    std::vector<std::uint8_t> head(sizeof(TProcessBlock), 0);
    const TProcessBlock b = TransportHead(rate, block, inputBuses_, outputBuses_);
    std::memcpy(head.data(), &b, sizeof b);
    Send(Host(), kCmdSetActive, 1, head, static_cast<std::int64_t>(head.size()), false);
}

void TBattery::SwitchOff()
{
    // Deactivation sends a zeroed header of the same size; the tests call it before each SwitchOn,
    // even when the plugin is already off.
    std::vector<std::uint8_t> head(sizeof(TProcessBlock), 0);
    Send(Host(), kCmdSetActive, 0, head, static_cast<std::int64_t>(head.size()), false);
}

void TBattery::CheckBlock(const float* out, int frames)
{
    // out holds OutChannels() channels of frames samples, one channel after the other. The first
    // bad sample fails the test, and stage_ goes into the message.
    const TBadSample bad = FindBadSample(out, static_cast<std::size_t>(outChannels_), static_cast<std::size_t>(frames));
    if (bad.Kind != TBadSample::None)
        throw TTestFailure{Format("%s in output channel %zu at frame %zu of a block of %d (%s)",
                                  BadSampleName(bad.Kind), bad.Channel, bad.Frame, frames, stage_.c_str())};
}

void TBattery::Noise(float* in, int frames)
{
    // Fills every input channel with uniform noise in -0.5..0.5 from random_, so a given seed
    // gives the same input.
    for (int i = 0; i < inChannels_ * frames; ++i)
        in[i] = random_.Between(-0.5f, 0.5f);
}

void TBattery::ProcessBlock(const TSource& source, const TEvents& events, const TSink& sink, std::int64_t position,
                            std::vector<TBridgeEvent>* returned)
{
    // Layout of the data: the header, then the inputs channel after channel, then the outputs,
    // then room for kEventRoom events. With 2 inputs, 2 outputs and 512 frames, audioBytes is 4 x
    // 512 x 4 = 8192, and the events start 8192 bytes after the header.
    const int frames = block_;
    const std::size_t audioBytes = static_cast<std::size_t>(inChannels_ + outChannels_) * frames * 4;
    const std::size_t eventOffset = sizeof(TProcessBlock) + audioBytes;
    // assign zero-fills the whole buffer, so a source that writes nothing sends silence and the
    // output area starts clear.
    data_.assign(eventOffset + kEventRoom * sizeof(TBridgeEvent), 0);
    std::vector<TBridgeEvent> incoming;
    if (events)
        events(incoming, frames, position);
    if (incoming.size() > kEventRoom)
        incoming.resize(kEventRoom);

    TProcessBlock b = TransportHead(rate_, frames, inputBuses_, outputBuses_);
    // The transport uses position_, the frames since activation, while the source, events and sink
    // callbacks see position, counted from the start of the current Run.
    PlaceBlock(b, position_, rate_);
    b.Frames = frames;
    b.EventOffset = static_cast<std::int32_t>(eventOffset);
    b.EventCount = static_cast<std::int32_t>(incoming.size());
    std::memcpy(data_.data(), &b, sizeof b);
    auto* in = reinterpret_cast<float*>(data_.data() + sizeof(TProcessBlock));
    if (source)
        source(in, frames, position);
    if (!incoming.empty())
        std::memcpy(data_.data() + eventOffset, incoming.data(), incoming.size() * sizeof(TBridgeEvent));
    // Only the header, the audio and the events present are sent. copyBack over the whole buffer
    // lets the bridge return the outputs, and its own events into the room after them.
    const auto sent = static_cast<std::int64_t>(eventOffset + incoming.size() * sizeof(TBridgeEvent));
    Send(Host(), kCmdProcess, 0, data_, sent, true);
    position_ += frames;

    const float* out = in + static_cast<std::size_t>(inChannels_) * frames;
    CheckBlock(out, frames);
    std::int32_t count = 0;
    // The bridge writes the number of events it returned into the header's EventCount; that number
    // is clamped to the room before the events are copied out.
    std::memcpy(&count, data_.data() + offsetof(TProcessBlock, EventCount), 4);
    if (returned != nullptr) {
        count = std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(kEventRoom));
        const auto* back = reinterpret_cast<const TBridgeEvent*>(data_.data() + eventOffset);
        returned->assign(back, back + count);
    }
    if (sink)
        sink(out, frames, position);
}

void TBattery::Run(std::int64_t frames, const TSource& source, const TEvents& events, const TSink& sink)
{
    bool go = true;
    // The loop sends whole blocks only, so frames 4096 at block 333 sends 13 blocks, 4329 frames.
    // A sink that returns false ends the loop after its block.
    for (std::int64_t position = 0; position < frames && go; position += block_) {
        // The wrapper makes a missing sink mean "go on".
        TSink stopper = [&](const float* out, int n, std::int64_t at) {
            go = !sink || sink(out, n, at);
            return go;
        };
        ProcessBlock(source, events, stopper, position);
    }
}

double TBattery::UntilSilent(double limitSeconds, double& lastLevel)
{
    // limit is in frames. The run may go on to limit + quietFrames, so a quiet stretch that starts
    // just before the limit can still complete.
    const auto limit = static_cast<std::int64_t>(limitSeconds * rate_);
    const auto quietFrames = static_cast<std::int64_t>(kQuietRun * rate_);
    std::int64_t quietSince = -1, position = 0;
    double result = -1;
    lastLevel = 0;
    Run(limit + quietFrames, nullptr, nullptr, [&](const float* out, int frames, std::int64_t at) {
        const double peak = PeakOf(out, static_cast<std::size_t>(outChannels_) * frames);
        position = at + frames;
        // A loud block restarts the quiet count. Once a loud block starts at or past the limit,
        // the measurement gives up and -1 is returned.
        if (peak >= kSilence) {
            quietSince = -1;
            lastLevel = peak;
            return at < limit;
        }
        // At 44100 Hz with 512 frames, quietFrames is 8820. Output that is quiet from the start
        // completes with the block at 8704, whose end 9216 passes 8820, and the result is 0 s. The
        // result is when silence began, in seconds since this call.
        if (quietSince < 0)
            quietSince = at;
        if (position - quietSince >= quietFrames) {
            result = static_cast<double>(quietSince) / rate_;
            return false;
        }
        return true;
    });
    return result;
}

std::vector<float> TBattery::ImpulseResponse(double seconds, std::size_t& frames)
{
    const int outs = OutChannels();
    // frames is set to the requested length; output past it in the last block is dropped.
    frames = static_cast<std::size_t>(seconds * rate_);
    std::vector<float> response(static_cast<std::size_t>(outs) * frames, 0.0f);
    Run(static_cast<std::int64_t>(frames),
        [&](float* in, int n, std::int64_t at) {
            std::fill(in, in + static_cast<std::size_t>(inChannels_) * n, 0.0f);
            // A single 1.0 on the first frame of every input channel; every later frame is zero.
            if (at == 0)
                for (int c = 0; c < inChannels_; ++c)
                    in[static_cast<std::size_t>(c) * n] = 1.0f;
        },
        nullptr,
        [&](const float* out, int n, std::int64_t at) {
            for (int c = 0; c < outs; ++c)
                for (int f = 0; f < n && static_cast<std::size_t>(at + f) < frames; ++f)
                    response[static_cast<std::size_t>(c) * frames + at + f] = out[static_cast<std::size_t>(c) * n + f];
            return true;
        });
    return response;
}

std::vector<float> TBattery::PlayNote(int note, double seconds)
{
    const auto frames = static_cast<std::int64_t>(seconds * rate_);
    std::vector<float> mixed(static_cast<std::size_t>(frames), 0.0f);
    // Note-on at velocity 100 on the first frame; all output channels are summed into one.
    Run(frames, nullptr,
        [&](std::vector<TBridgeEvent>& events, int, std::int64_t at) {
            if (at == 0)
                events.push_back(Midi(0x90, static_cast<std::uint32_t>(note), 100, 0));
        },
        [&](const float* out, int n, std::int64_t at) {
            for (int c = 0; c < OutChannels(); ++c)
                for (int f = 0; f < n && at + f < frames; ++f)
                    mixed[static_cast<std::size_t>(at + f)] += out[static_cast<std::size_t>(c) * n + f];
            return true;
        });
    // The note-off goes in one more block whose output is not kept; the release is left for the
    // caller to measure, as UntilSilent does after it.
    Run(block_, nullptr, [&](std::vector<TBridgeEvent>& events, int, std::int64_t) {
        events.push_back(Midi(0x80, static_cast<std::uint32_t>(note), 0, 0));
    });
    return mixed;
}

// ---------------------------------------------------------------------------
// The tests

TVerdict TBattery::LoadAndFree()
{
    // Two full load-and-free cycles, each in a bridge of its own and not in the shared one.
    std::string times;
    for (int i = 1; i <= 2; ++i) {
        stage_ = Format("load %d", i);
        double ms = 0;
        std::string refusal;
        std::unique_ptr<TBridgeHost> host;
        try {
            host = NewBridge(ms, refusal);
        } catch (const TBridgeLost& lost) {
            if (i == 1) // the other tests need not try again
                noBridge_ = std::string(lost.Hung ? "the plugin hangs" : "the plugin crashes") +
                            " while loading: " + lost.Why;
            throw;
        }
        // Null means refused; the first refusal also becomes noBridge_, so the later tests are
        // skipped.
        if (!host) {
            if (i == 1)
                noBridge_ = refusal;
            throw TTestFailure{Format("load %d: %s", i, refusal.c_str())};
        }
        // identity_ comes from this test's first load, so Description sees the answers of a plugin
        // that was just loaded.
        if (!identity_) {
            identity_ = std::make_unique<TDescriptionBlock>();
            std::memcpy(identity_.get(), host->Channel().DescriptionBlock(), sizeof(TDescriptionBlock));
        }
        stage_ = Format("freeing after load %d", i);
        host->Close();
        host->WaitClosed(5000);
        DWORD code = 0;
        // The bridge must end by itself within 10 s of the close, and with exit code 0; any other
        // code is a failure.
        if (!host->WaitProcessExit(10000, code))
            throw TTestFailure{Format("the bridge did not end within 10 s after the plugin was freed (load %d)", i)};
        if (code != 0)
            throw TTestFailure{Format("the bridge ended with exit code 0x%08lX when the plugin was freed (load %d)",
                                      static_cast<unsigned long>(code), i)};
        // Collects the load times, for example "123 ms and 130 ms".
        times += Format("%s%.0f ms", i == 1 ? "" : " and ", ms);
    }
    return Pass("loaded in " + times + ", freed with exit code 0 both times");
}

TVerdict TBattery::Description()
{
    // Checks identity_, the description as first loaded, not the live one.
    const TDescriptionBlock& d = *identity_;
    auto text = [](const char* field, std::size_t size) { return FieldString(field, size); };
    const std::string name = text(d.Name, sizeof d.Name);
    // An empty name fails before any other check.
    if (name.empty())
        throw TTestFailure{"the plugin has no name"};
    const struct {
        const char* What;
        std::string Text;
    } identity[] = {{"name", name},
                    {"vendor", text(d.Vendor, sizeof d.Vendor)},
                    {"category", text(d.Category, sizeof d.Category)},
                    {"version", text(d.Version, sizeof d.Version)}};
    for (const auto& t : identity)
        if (!PrintableText(t.Text))
            throw TTestFailure{Format("the %s %s holds a control character", t.What, Quoted(t.Text).c_str())};
    auto inRange = [](const char* what, std::int32_t value, std::int32_t lo, std::int32_t hi) {
        if (value < lo || value > hi)
            throw TTestFailure{Format("%s %d is outside %d..%d", what, value, lo, hi)};
    };
    // The counts are checked before the loops below use them as bounds, so every array index stays
    // inside its block.
    inRange("the parameter count", d.ParamCount, 0, kMaxDescribedParams);
    inRange("the program count", d.ProgramCount, 0, kMaxDescribedPrograms);
    // The current program is checked only when there are programs.
    if (d.ProgramCount > 0)
        inRange("the current program", d.CurrentProgram, 0, d.ProgramCount - 1);
    inRange("the input bus count", d.InputBusCount, 0, kMaxDescribedBuses);
    inRange("the output bus count", d.OutputBusCount, 0, kMaxDescribedBuses);
    inRange("the event input bus count", d.EventInputBusCount, 0, kMaxDescribedEventBuses);
    inRange("the event output bus count", d.EventOutputBusCount, 0, kMaxDescribedEventBuses);
    // The latency may be up to 10 s at 96000 Hz, which is 960000 samples.
    inRange("the latency", d.Latency, 0, 10 * 96000);
    for (int i = 0; i < d.ParamCount; ++i) {
        const TParamRecord& p = d.Params[i];
        const std::string pname = text(p.Name, sizeof p.Name);
        if (!PrintableText(pname) || !PrintableText(text(p.Label, sizeof p.Label)))
            throw TTestFailure{Format("parameter %d %s: its name or label holds a control character", i,
                                      Quoted(pname).c_str())};
        // The check is written as a negated range test, so a NaN value fails too.
        if (!(p.Value >= 0.0f && p.Value <= 1.0f))
            throw TTestFailure{Format("parameter %d %s has the value %g, outside 0..1", i, Quoted(pname).c_str(),
                                      static_cast<double>(p.Value))};
    }
    for (int i = 0; i < d.ProgramCount; ++i)
        if (!PrintableText(text(d.ProgramNames[i], sizeof d.ProgramNames[i])))
            throw TTestFailure{Format("the name of program %d holds a control character", i)};
    int ins = 0, outs = 0;
    auto buses = [&](const char* what, std::int32_t count, const TBusInfo* b, int& channels) {
        for (int i = 0; i < count; ++i) {
            if (!PrintableText(text(b[i].Name, sizeof b[i].Name)))
                throw TTestFailure{Format("the name of %s %d holds a control character", what, i)};
            // Each bus may have 0 to 128 channels.
            if (b[i].Channels < 0 || b[i].Channels > 128)
                throw TTestFailure{Format("%s %d has %d channels", what, i, static_cast<int>(b[i].Channels))};
            channels += b[i].Channels;
        }
    };
    buses("input bus", d.InputBusCount, d.InputBuses, ins);
    buses("output bus", d.OutputBusCount, d.OutputBuses, outs);
    int events = 0;
    // Event output buses get the same name and channel checks as the audio buses.
    buses("event output bus", d.EventOutputBusCount, d.EventOutputBuses, events);
    // A plugin passes with audio outputs or with an event output bus; it fails only with neither.
    if (outs == 0 && d.EventOutputBusCount == 0)
        throw TTestFailure{"the plugin has neither audio nor event outputs"};
    return Pass(Format("%s by %s: %s, %d parameters, %d programs, %d in / %d out, latency %d", Quoted(name).c_str(),
                       text(d.Vendor, sizeof d.Vendor).c_str(), d.IsSynth ? "instrument" : "effect", d.ParamCount,
                       d.ProgramCount, ins, outs, d.Latency));
}

TVerdict TBattery::ProcessSignals()
{
    // Instruments, and plugins that take MIDI, get a chord during the noise.
    const bool notes = identity_->IsSynth || identity_->AcceptsMidi;
    std::vector<int> rates = {44100};
    // Level 2 adds 48000 and 96000 Hz to 44100.
    if (options_.Level >= 2)
        rates.assign(std::begin(kRates), std::end(kRates));
    int cases = 0;
    for (int rate : rates)
        for (int block : kBlockSizes) {
            // Off and on again for each pair, so that each pair starts from an activation with its
            // own rate and block size.
            SwitchOff();
            SwitchOn(rate, block);
            // A few thousand frames of each, but block size 1 costs a round trip a frame.
            std::int64_t frames = block == 1 ? 512 : std::max<std::int64_t>(4 * block, 4096);
            if (options_.Level >= 3)
                frames *= 4;
            const char* names[] = {"silence", "noise", "an impulse"};
            for (int signal = 0; signal < 3; ++signal) {
                stage_ = Format("%s, block size %d at %d Hz", names[signal], block, rate);
                Run(frames,
                    [&](float* in, int n, std::int64_t at) {
                        // Signal 0 is silence, 1 is noise, and 2 is an impulse on frame 0 of every
                        // input.
                        if (signal == 1) {
                            Noise(in, n);
                            return;
                        }
                        std::fill(in, in + static_cast<std::size_t>(inChannels_) * n, 0.0f);
                        if (signal == 2 && at == 0)
                            for (int c = 0; c < inChannels_; ++c)
                                in[static_cast<std::size_t>(c) * n] = 1.0f;
                    },
                    [&](std::vector<TBridgeEvent>& events, int n, std::int64_t at) {
                        // An instrument plays a chord through the noise.
                        if (!notes || signal != 1)
                            return;
                        // Keys 48, 55 and 64 go on at the start of the run and off on the last
                        // frame of the block that reaches its end.
                        if (at == 0)
                            for (std::uint32_t key : {48u, 55u, 64u})
                                events.push_back(Midi(0x90, key, 90, 0));
                        if (at + n >= frames)
                            for (std::uint32_t key : {48u, 55u, 64u})
                                events.push_back(Midi(0x80, key, 0, n - 1));
                    });
            }
            ++cases;
        }
    SwitchOff();
    // cases counts every pair of rate and block size, so cases divided by the number of rates is
    // the number of block sizes, 6.
    return Pass(Format("silence, noise and an impulse at %d block sizes and %zu sample rate%s: no NaN, infinity or "
                       "denormal",
                       cases / static_cast<int>(rates.size()), rates.size(), rates.size() > 1 ? "s" : ""));
}

TVerdict TBattery::SilenceOut()
{
    if (identity_->IsSynth)
        return Skip("an instrument (note on, note off checks its silence)");
    // The tail may last up to 10 s, or 30 s at level 3.
    const double limit = options_.Level >= 3 ? 30.0 : 10.0;
    SwitchOff();
    SwitchOn(44100, 512);
    stage_ = "noise at 44100 Hz";
    // Half a second of noise, then silent input; the seconds measured count from the end of the
    // noise.
    Run(44100 / 2, [&](float* in, int n, std::int64_t) { Noise(in, n); });
    stage_ = "silence after noise at 44100 Hz";
    double level = 0;
    const double seconds = UntilSilent(limit, level);
    SwitchOff();
    if (seconds < 0)
        throw TTestFailure{Format("still at %s %.0f s after the input fell silent", Decibels(level).c_str(), limit)};
    return Pass(Format("silent (below -90 dBFS) %.2f s after the input", seconds));
}

TVerdict TBattery::RateAndBlockChanges()
{
    struct TStep {
        int Rate, Block;
    };
    // Level 2 adds a third step.
    std::vector<TStep> steps = {{44100, 512}, {96000, 64}};
    if (options_.Level >= 2)
        steps.push_back({48000, 4096});
    const double tail = options_.Level >= 3 ? 30.0 : 10.0;
    const bool instrument = identity_->IsSynth != 0;
    SwitchOff();
    // Only the first step switches the plugin on; later steps change rate and block with SetFormat
    // alone, so the plugin must follow a change of format carried in a block's header while it is
    // on.
    SwitchOn(steps[0].Rate, steps[0].Block);
    std::vector<double> measured; // response centroid or period, in samples
    std::vector<int> latencies;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const TStep& s = steps[i];
        if (i > 0)
            SetFormat(s.Rate, s.Block); // while the plugin is on
        stage_ = Format("block size %d at %d Hz, %s", s.Block, s.Rate, i == 0 ? "as switched on" : "changed while on");
        if (instrument) {
            // Key 69 held for 0.5 s at the current rate.
            const std::vector<float> tone = PlayNote(69, 0.5);
            // The held part, after the attack.
            const std::size_t from = tone.size() / 5;
            const std::size_t count = std::min<std::size_t>(tone.size() - from, static_cast<std::size_t>(s.Rate / 8));
            const std::vector<float> held(tone.begin() + static_cast<std::ptrdiff_t>(from),
                                          tone.begin() + static_cast<std::ptrdiff_t>(from + count));
            measured.push_back(EstimatePeriod(held, s.Rate / 4000.0, s.Rate / 40.0));
        } else if (InChannels() > 0) {
            std::size_t frames = 0;
            const std::vector<float> response = ImpulseResponse(1.0, frames);
            // An effect with inputs is measured by the energy centroid of a 1 s impulse response.
            measured.push_back(EnergyCentroid(response, static_cast<std::size_t>(OutChannels()), frames));
        } else {
            // With neither notes nor inputs nothing is measured: half a second runs, and -1 stands
            // for no response.
            Run(s.Rate / 2, nullptr);
            measured.push_back(-1);
        }
        // The latency as reported at each step, subtracted from the effect's centroid below.
        latencies.push_back(Live().Latency);
        double level = 0;
        stage_ = Format("the tail at %d Hz", s.Rate);
        // Every step's tail must die away within the limit; the failure names the level still
        // present.
        if (UntilSilent(tail, level) < 0)
            throw TTestFailure{Format("not silent %.0f s after the %s at %d Hz (%s)", tail,
                                      instrument ? "note" : "impulse", s.Rate, Decibels(level).c_str())};
    }
    SwitchOff();
    // No response is a centroid below 0, no pitch a period of 0.
    auto none = [instrument](double m) { return instrument ? m <= 0 : m < 0; };
    // If the first step measured nothing, there is nothing to compare, and the test passes.
    if (none(measured[0]))
        return Pass(instrument ? "the changes went through; no steady pitch to compare across rates"
                               : "the changes went through; no response to compare across rates");
    std::string compared;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        // Once the first step had a response, every later step must have one too.
        if (none(measured[i]))
            throw TTestFailure{Format("%s at %d Hz but none after the change to %d Hz",
                                      instrument ? "a steady pitch" : "a response to an impulse", steps[0].Rate,
                                      steps[i].Rate)};
        // Effects compare centroids after subtracting the reported latency; instruments compare
        // their periods as measured.
        const double a = measured[0] - (instrument ? 0 : latencies[0]);
        const double b = measured[i] - (instrument ? 0 : latencies[i]);
        // CompareTiming judges whether the two measures agree in time or only in samples; the
        // instrument's call passes 0.0 and 0.03 as its own tolerances.
        const TTimingVerdict v = instrument ? CompareTiming(a, steps[0].Rate, b, steps[i].Rate, 0.0, 0.03)
                                            : CompareTiming(a, steps[0].Rate, b, steps[i].Rate);
        // The pitch is the rate divided by the period: a period of 100.2 samples at 44100 Hz is
        // 440.1 Hz.
        const std::string what =
            instrument ? Format("pitch %.1f Hz at %d Hz, %.1f Hz at %d Hz", steps[0].Rate / a, steps[0].Rate,
                                steps[i].Rate / b, steps[i].Rate)
                       : Format("response centred %.1f ms (%.0f samples) after the impulse at %d Hz, %.1f ms (%.0f "
                                "samples) at %d Hz",
                                1000 * a / steps[0].Rate, a, steps[0].Rate, 1000 * b / steps[i].Rate, b, steps[i].Rate);
        if (v == TTimingVerdict::FixedInSamples)
            throw TTestFailure{"the plugin ignores the change of sample rate: " + what +
                               " (the same in samples, not in time)"};
        // Only an instrument fails on an unclear comparison; an effect's unclear comparison is
        // reported and passes.
        if (v == TTimingVerdict::Unclear && instrument)
            throw TTestFailure{"the pitch changes with the sample rate: " + what};
        compared += (compared.empty() ? "" : "; ") + what;
        // An instantaneous response leaves nothing to compare, so the summary replaces all earlier
        // text and the loop ends.
        if (v == TTimingVerdict::Instantaneous) {
            compared = "an instantaneous response at every rate";
            break;
        }
    }
    return Pass(Format("%zu formats while on; ", steps.size()) + compared);
}

TVerdict TBattery::NoteOnNoteOff()
{
    if (!identity_->IsSynth)
        return Skip("not an instrument");
    const double limit = options_.Level >= 3 ? 30.0 : 10.0;
    SwitchOff();
    SwitchOn(44100, 512);
    stage_ = "note 60 held at 44100 Hz";
    // Note 60 held for 0.5 s; the peak of the mixed channels must reach kSounding.
    const std::vector<float> tone = PlayNote(60, 0.5);
    const double peak = PeakOf(tone.data(), tone.size());
    if (peak < kSounding)
        throw TTestFailure{Format("no sound in the 0.5 s after a note-on (peak %s)", Decibels(peak).c_str())};
    stage_ = "after the note-off at 44100 Hz";
    double level = 0;
    // Silence is measured from the end of the note-off block.
    const double seconds = UntilSilent(limit, level);
    SwitchOff();
    if (seconds < 0)
        throw TTestFailure{Format("still sounding at %s %.0f s after the note-off", Decibels(level).c_str(), limit)};
    return Pass(Format("sounds at %s, silent %.2f s after the note-off", Decibels(peak).c_str(), seconds));
}

TVerdict TBattery::MidiOut()
{
    // Skipped only when the plugin takes no MIDI, is no instrument and has no event output bus.
    if (!identity_->AcceptsMidi && !identity_->IsSynth && identity_->EventOutputBusCount == 0)
        return Skip("takes no MIDI");
    SwitchOff();
    SwitchOn(44100, 256);
    stage_ = "notes in at 44100 Hz";
    // sysex_ counts messages that the plugin sends through the host callback; its growth across
    // the blocks below is this test's share.
    const int sysexBefore = sysex_.load();
    int produced = 0;
    const int blocks = 24;
    // 24 blocks of 256 frames: even blocks turn key 60 + i % 12 on, and odd blocks turn off the
    // key the previous block turned on (block 1 has key 61 and turns off 60), each at a random
    // frame.
    for (int i = 0; i < blocks; ++i) {
        std::vector<TBridgeEvent> back;
        ProcessBlock(nullptr,
                     [&](std::vector<TBridgeEvent>& events, int n, std::int64_t) {
                         const auto key = static_cast<std::uint32_t>(60 + i % 12);
                         if (i % 2 == 0)
                             events.push_back(Midi(0x90, key, 100, static_cast<int>(random_.Below(n))));
                         else
                             events.push_back(Midi(0x80, key - 1, 0, static_cast<int>(random_.Below(n))));
                     },
                     nullptr, position_, &back);
        for (const TBridgeEvent& e : back) {
            ++produced;
            // A returned event must have a known type and a frame inside the block, and a MIDI
            // event must hold a well-formed message.
            if (e.Type < kEventMidi || e.Type > kEventBendRange)
                throw TTestFailure{Format("an event of unknown type %d came back", e.Type)};
            if (e.DeltaFrames < 0 || e.DeltaFrames >= block_)
                throw TTestFailure{Format("an event came back at frame %d of a block of %d", e.DeltaFrames, block_)};
            if (e.Type == kEventMidi && !WellFormedMidi(static_cast<std::uint32_t>(e.Value1)))
                throw TTestFailure{Format("a malformed MIDI message came back: %02X %02X %02X",
                                          static_cast<unsigned>(e.Value1 & 0xFF),
                                          static_cast<unsigned>((e.Value1 >> 8) & 0xFF),
                                          static_cast<unsigned>((e.Value1 >> 16) & 0xFF))};
        }
    }
    SwitchOff();
    const int sysex = sysex_.load() - sysexBefore;
    // No events and no system-exclusive messages is a skip, not a failure.
    if (produced == 0 && sysex == 0)
        return Skip(Format("produced no MIDI from %d notes", blocks / 2));
    return Pass(Format("%d events and %d system-exclusive messages back from %d blocks with notes, all well formed",
                       produced, sysex, blocks));
}

TVerdict TBattery::Parameters()
{
    const int count = std::clamp(identity_->ParamCount, 0, kMaxDescribedParams);
    if (count == 0)
        return Skip("no parameters");
    // At level 3 there are 5 rounds: round 1 sets every parameter to 0, round 2 sets every
    // parameter to 1, and the other rounds use random values.
    const int rounds = options_.Level >= 3 ? 5 : 1;
    int settings = 0;
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < count; ++i) {
            const float value = round == 1 ? 0.0f : round == 2 ? 1.0f : random_.Between(0.0f, 1.0f);
            stage_ = Format("parameter %d set to %.4f", i, static_cast<double>(value));
            const float back = SetParam(Host(), i, value);
            const std::string name = FieldString(identity_->Params[i].Name, sizeof identity_->Params[i].Name);
            // The check is written as a negated range test, so a NaN read-back fails too.
            if (!(back >= 0.0f && back <= 1.0f))
                throw TTestFailure{Format("parameter %d %s set to %.4f reads back %g, outside 0..1", i,
                                          Quoted(name).c_str(), static_cast<double>(value),
                                          static_cast<double>(back))};
            // A value the plugin gave back is one it keeps as it is.
            const float again = SetParam(Host(), i, back);
            // The value read back is set again and must come back within 1e-4 of itself.
            if (std::fabs(again - back) > 1e-4f)
                throw TTestFailure{Format("parameter %d %s does not keep its own value: %.6f set reads back %.6f", i,
                                          Quoted(name).c_str(), static_cast<double>(back),
                                          static_cast<double>(again))};
            ++settings;
        }
    stage_ = "the parameters' texts";
    // The display texts are read after all the sets, each at the value it holds now. Only
    // parameters present both in identity_ and in the live description are checked.
    Refresh(Host(), 1);
    const TDescriptionBlock& d = Live();
    for (int i = 0; i < std::min(count, std::clamp(d.ParamCount, 0, kMaxDescribedParams)); ++i) {
        const TParamRecord& p = d.Params[i];
        if (FieldString(p.Display, sizeof p.Display).empty())
            throw TTestFailure{Format("parameter %d %s shows no text at %.4f", i,
                                      Quoted(FieldString(p.Name, sizeof p.Name)).c_str(),
                                      static_cast<double>(p.Value))};
    }
    return Pass(Format("%d values set and read back, each kept as read; every display text non-empty", settings));
}

TVerdict TBattery::Programs()
{
    const int count = std::clamp(identity_->ProgramCount, 0, kMaxDescribedPrograms);
    if (count == 0)
        return Skip("no programs");
    // Up to 64 programs below level 3, all of them at level 3.
    const int tried = options_.Level >= 3 ? count : std::min(count, 64);
    stage_ = "the program list";
    Refresh(Host(), 4);
    // The current program is remembered so it can be restored at the end.
    const int initial = Live().CurrentProgram;
    // Parameter values are read with each program only when the plugin has at most 256 parameters.
    const bool checkValues = identity_->ParamCount <= 256;
    std::string names;
    for (int i = 0; i < tried; ++i) {
        stage_ = Format("program %d", i);
        SetProgram(i);
        // Callers pair bit 4 with reading CurrentProgram and the program names, and bit 1 with
        // reading parameter values.
        Refresh(Host(), checkValues ? 4 | 1 : 4);
        const TDescriptionBlock& d = Live();
        if (d.CurrentProgram != i)
            throw TTestFailure{Format("switched to program %d, the plugin is at %d", i, d.CurrentProgram)};
        const std::string name = FieldString(d.ProgramNames[i], sizeof d.ProgramNames[i]);
        if (!PrintableText(name))
            throw TTestFailure{Format("the name of program %d holds a control character", i)};
        if (i < 4)
            names += (i == 0 ? "" : ", ") + Quoted(name);
        for (int p = 0; checkValues && p < std::clamp(d.ParamCount, 0, kMaxDescribedParams); ++p)
            if (!(d.Params[p].Value >= 0.0f && d.Params[p].Value <= 1.0f))
                throw TTestFailure{Format("in program %d parameter %d has the value %g, outside 0..1", i, p,
                                          static_cast<double>(d.Params[p].Value))};
    }
    // The initial program is clamped before it is restored, so -1 restores program 0. It is
    // restored only on success; a failure leaves the plugin at the program that failed.
    SetProgram(std::clamp(initial, 0, count - 1));
    return Pass(Format("switched through %d of %d programs, names read (%s%s)", tried, count, names.c_str(),
                       tried > 4 ? ", ..." : ""));
}

TVerdict TBattery::State()
{
    const int count = std::clamp(identity_->ParamCount, 0, kMaxDescribedParams);
    stage_ = "parameters set to random values";
    // Random values first, so the saved state holds values that a new load does not have by
    // itself.
    for (int i = 0; i < count; ++i)
        SetParam(Host(), i, random_.Between(0.0f, 1.0f));
    stage_ = "saving the state";
    const std::vector<std::uint8_t> saved = SaveState(Host());
    // before is read after the save, so it shows the values the saved state was taken with.
    const std::vector<float> before = ParamValues(Host());
    if (saved.empty())
        return Skip("the plugin saves an empty state");

    stage_ = "loading the state into a new bridge";
    double ms = 0;
    std::string refusal;
    // A second bridge next to the shared one. A crash in it throws TBridgeLost with Main false, so
    // the shared bridge is not recovered.
    std::unique_ptr<TBridgeHost> fresh = NewBridge(ms, refusal);
    if (!fresh)
        throw TTestFailure{"a new bridge could not load the plugin: " + refusal};
    LoadState(*fresh, saved);
    stage_ = "saving the state again in the new bridge";
    const std::vector<std::uint8_t> again = SaveState(*fresh);
    const std::vector<float> after = ParamValues(*fresh);
    fresh->Close();
    fresh->WaitClosed(2000);
    // Identical bytes pass at once; otherwise the parameter values must agree within 1e-5, and
    // then the byte difference is reported but passes.
    if (again == saved)
        return Pass(Format("%zu bytes, the same when saved again in a new bridge", saved.size()));
    for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i)
        if (std::fabs(before[i] - after[i]) > 1e-5f)
            throw TTestFailure{
                Format("parameter %zu %s was %.4f when saved and %.4f after loading the state into a new bridge", i,
                       Quoted(FieldString(identity_->Params[i].Name, sizeof identity_->Params[i].Name)).c_str(),
                       static_cast<double>(before[i]), static_cast<double>(after[i]))};
    if (before.size() != after.size())
        throw TTestFailure{Format("%zu parameters when saved, %zu after loading", before.size(), after.size())};
    // first is the index of the first byte that differs, or the shorter length when one state is a
    // prefix of the other.
    std::size_t first = 0;
    while (first < std::min(saved.size(), again.size()) && saved[first] == again[first])
        ++first;
    return Pass(Format("%zu bytes saved, %zu when saved again in a new bridge (first difference at byte %zu: a time "
                       "stamp or counter?); every parameter value came back",
                       saved.size(), again.size(), first));
}

TVerdict TBattery::Editor()
{
    if (!identity_->HasEditor)
        return Skip("no editor");
    stage_ = "opening and closing the editor";
    TEditorProbe probe;
    try {
        // ProbeEditor opens and closes the editor on the shared bridge.
        probe = ProbeEditor(Host(), 300);
    } catch (const Exception& e) {
        if (!Host().Connected())
            Lost(Host());
        // Still connected but no answer: the editor holds the bridge's main
        // thread, and every later test would wait for it.
        throw TBridgeLost{true, e.Message()};
    }
    if (!probe.Opened)
        throw TTestFailure{"the editor did not open: no window published"};
    // Every VST3 plugin with an edit controller is described with an editor,
    // and one whose controller gives no view (a plugin without a window of
    // its own, left to the host's generic controls) opens as 0 x 0.
    if ((probe.Width <= 0 || probe.Height <= 0) && target_.Vst3 && probe.Released)
        return Skip(Format("the edit controller gives no view (the editor opened with the size %d x %d)", probe.Width,
                           probe.Height));
    // A size of zero or less fails for any other plugin.
    if (probe.Width <= 0 || probe.Height <= 0)
        throw TTestFailure{Format("the editor opened with the size %d x %d", probe.Width, probe.Height)};
    if (!probe.Released)
        throw TTestFailure{"the editor's window is still published after it was closed"};
    return Pass(Format("opened (%d x %d) and closed", probe.Width, probe.Height));
}

TVerdict TBattery::Automation()
{
    // Runs from level 4 on.
    const int count = std::clamp(identity_->ParamCount, 0, kMaxDescribedParams);
    if (count == 0)
        return Skip("no parameters");
    const bool notes = identity_->IsSynth || identity_->AcceptsMidi;
    int moves = 0;
    for (int rate : {44100, 96000})
        for (int block : {64, 512}) {
            SwitchOff();
            SwitchOn(rate, block);
            stage_ = Format("automation, block size %d at %d Hz", block, rate);
            // Half a second of noise at each rate and block size, with a note-on at the start for
            // plugins that take notes.
            Run(rate / 2, [&](float* in, int n, std::int64_t) { Noise(in, n); },
                [&](std::vector<TBridgeEvent>& events, int n, std::int64_t at) {
                    if (notes && at == 0)
                        events.push_back(Midi(0x90, 60, 100, 0));
                    // Up to 8 parameter changes in each block, at random frames, on random
                    // parameters and with random values; the value's float bytes go in Value2.
                    for (int k = 0; k < std::min(count, 8); ++k) {
                        TBridgeEvent e{};
                        e.Type = kEventParam;
                        e.DeltaFrames = static_cast<std::int32_t>(random_.Below(static_cast<std::uint32_t>(n)));
                        e.Value1 = static_cast<std::int32_t>(random_.Below(static_cast<std::uint32_t>(count)));
                        const float v = random_.Between(0.0f, 1.0f);
                        std::memcpy(e.Value2, &v, 4);
                        events.push_back(e);
                        ++moves;
                    }
                    // Events are sorted by frame, so the note-on and the parameter changes reach
                    // the plugin in time order.
                    std::sort(events.begin(), events.end(), [](const TBridgeEvent& a, const TBridgeEvent& b) {
                        return a.DeltaFrames < b.DeltaFrames;
                    });
                });
        }
    SwitchOff();
    stage_ = "the parameters after automation";
    // After all the runs, every parameter value must still be in 0..1.
    const std::vector<float> values = ParamValues(Host());
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!(values[i] >= 0.0f && values[i] <= 1.0f))
            throw TTestFailure{Format("parameter %zu has the value %g after automation, outside 0..1", i,
                                      static_cast<double>(values[i]))};
    return Pass(Format("%d parameter changes inside blocks at 2 block sizes and 2 sample rates", moves));
}

TVerdict TBattery::HostThreads()
{
    const int params = std::clamp(identity_->ParamCount, 0, kMaxDescribedParams);
    const int programs = std::clamp(identity_->ProgramCount, 0, kMaxDescribedPrograms);
    SwitchOff();
    SwitchOn(44100, 256);
    stage_ = "processing while 3 host threads call the plugin";
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::mutex failureLock;
    std::unique_ptr<TBridgeLost> failure;
    auto worker = [&](int which) {
        // Each worker seeds its own generator from seed_ and its index, so random_ stays with the
        // battery's thread and the choice of calls repeats with the seed, although their timing
        // does not.
        TBatteryRandom random(seed_ + 1000003u * static_cast<std::uint32_t>(which + 1));
        try {
            while (!stop.load()) {
                switch (random.Below(4)) {
                case 0:
                    if (params > 0)
                        SetParam(Host(), static_cast<int>(random.Below(static_cast<std::uint32_t>(params))),
                                 random.Between(0.0f, 1.0f));
                    break;
                // A refresh with a random mask from 1 to 15.
                case 1: Refresh(Host(), static_cast<int>(1 + random.Below(15))); break;
                case 2:
                    // Only worker 1 changes programs.
                    if (programs > 0 && which == 1)
                        SetProgram(static_cast<int>(random.Below(static_cast<std::uint32_t>(programs))));
                    break;
                default:
                    if (which == 0)
                        SaveState(Host()); // one thread only: the state travels in two commands
                    break;
                }
                ++calls;
                // 0 to 2 ms between calls.
                Sleep(random.Below(3));
            }
        } catch (const TBridgeLost& lost) {
            // A worker's loss stops all the workers and the audio loop; only the first loss is
            // kept.
            std::lock_guard<std::mutex> hold(failureLock);
            if (!failure)
                failure = std::make_unique<TBridgeLost>(lost);
            stop = true;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back(worker, i);
    // Audio for at least a second, and until every thread has had its turns.
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    const bool notes = identity_->IsSynth || identity_->AcceptsMidi;
    std::int64_t frames = 0;
    try {
        // Runs blocks of 11025 frames, 0.25 s at 44100 Hz, until at least 1 s has passed and the
        // workers have made 150 calls, for no longer than 20 s; a worker's failure ends the loop
        // early.
        while (!stop.load() && (elapsed() < 1.0 || calls.load() < 150) && elapsed() < 20.0) {
            Run(11025, [&](float* in, int n, std::int64_t) { Noise(in, n); },
                [&](std::vector<TBridgeEvent>& events, int, std::int64_t at) {
                    if (notes && at == 0)
                        events.push_back(Midi(0x90, 60 + static_cast<std::uint32_t>(frames / 11025) % 12, 100, 0));
                },
                [&](const float*, int, std::int64_t) { return !stop.load(); });
            frames += 11025;
        }
    } catch (...) {
        stop = true;
        for (auto& t : threads)
            t.join();
        throw;
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    // A worker's loss is rethrown on the battery's thread, after the join, so RunAll handles it
    // like any other.
    if (failure)
        throw *failure;
    SwitchOff();
    // The seconds assume 44100 Hz, the rate SwitchOn was given.
    return Pass(Format("%.1f s of audio while 3 host threads made %d calls on the other channels",
                       static_cast<double>(frames) / 44100, calls.load()));
}

// ---------------------------------------------------------------------------

int TBattery::RunAll()
{
    // Level is the lowest level at which a test runs: automation from 4, host threads from 5,
    // everything else from 1.
    const TTest tests[] = {
        {"load and free", 1, &TBattery::LoadAndFree},
        {"description", 1, &TBattery::Description},
        {"process", 1, &TBattery::ProcessSignals},
        {"silence in, silence out", 1, &TBattery::SilenceOut},
        {"rate and block size changes", 1, &TBattery::RateAndBlockChanges},
        {"note on, note off", 1, &TBattery::NoteOnNoteOff},
        {"MIDI out", 1, &TBattery::MidiOut},
        {"parameters", 1, &TBattery::Parameters},
        {"programs", 1, &TBattery::Programs},
        {"state", 1, &TBattery::State},
        {"editor", 1, &TBattery::Editor},
        {"automation", 4, &TBattery::Automation},
        {"host threads", 5, &TBattery::HostThreads},
    };
    std::printf("Validating %s (%s) at level %d, seed %u (repeat with --seed %u)\n", target_.Module.c_str(),
                target_.Vst3 ? "VST3" : "VST2", options_.Level, seed_, seed_);
    std::fflush(stdout);
    const auto started = std::chrono::steady_clock::now();
    int passed = 0, failed = 0, skipped = 0;
    std::vector<std::string> failedNames;
    for (const TTest& test : tests) {
        if (options_.Level < test.Level)
            continue;
        TVerdict verdict;
        stage_.clear();
        const auto testStarted = std::chrono::steady_clock::now();
        std::string why;
        // LoadAndFree brings its own bridges. Every other test needs the shared bridge, and
        // without it is skipped with the reason.
        if (test.Run != &TBattery::LoadAndFree && !EnsureBridge(why)) {
            verdict = Skip("no plugin to test: " + why);
        } else {
            try {
                verdict = (this->*test.Run)();
            } catch (const TTestFailure& f) {
                verdict = {TVerdict::Fail, f.Why};
            } catch (const TBridgeLost& lost) {
                verdict = {TVerdict::Fail, std::string(lost.Hung ? "hung" : "crashed") + " during " + test.Name +
                                               (stage_.empty() ? "" : " (" + stage_ + ")") + ": " + lost.Why};
                // Only a loss of the shared bridge is recovered; a bridge a test started for
                // itself has Main false. If recovery fails, host_ is dropped and noBridge_ makes
                // every later test a skip.
                if (lost.Main && host_) {
                    try {
                        recovery_->Recover(host_, 0);
                        verdict.Detail += "; the battery goes on in a new bridge";
                    } catch (const Exception& e) {
                        host_.reset();
                        noBridge_ = "the plugin could not be loaded again: " + e.Message();
                        verdict.Detail += "; " + noBridge_;
                    }
                }
            } catch (const Exception& e) {
                // Any other Exception fails only the test that threw it.
                verdict = {TVerdict::Fail, e.Message()};
            }
        }
        const char* mark = verdict.Kind == TVerdict::Pass ? "PASS" : verdict.Kind == TVerdict::Fail ? "FAIL" : "SKIP";
        const double testSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - testStarted).count();
        std::printf("%s  %-28s %s [%.1f s]\n", mark, test.Name, verdict.Detail.c_str(), testSeconds);
        std::fflush(stdout);
        if (verdict.Kind == TVerdict::Pass)
            ++passed;
        else if (verdict.Kind == TVerdict::Skip)
            ++skipped;
        else {
            ++failed;
            failedNames.push_back(test.Name);
        }
    }
    // The shared bridge is closed at the end, if it still exists.
    if (host_) {
        host_->Close();
        host_->WaitClosed(3000);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string names;
    for (const std::string& n : failedNames)
        names += (names.empty() ? " (" : ", ") + n;
    if (!names.empty())
        names += ")";
    std::printf("Summary: %d passed, %d failed%s, %d skipped in %.1f s (level %d, seed %u)\n", passed, failed,
                names.c_str(), skipped, seconds, options_.Level, seed_);
    // The exit status depends only on the number of failures; skips do not count.
    return ValidateExitCode(failed);
}

} // namespace

int RunValidate(const TValidateOptions& options)
{
    TResolvedTarget target;
    std::string error;
    // An unresolved target or a missing bridge program returns kValidateCouldNotRun before any
    // test runs.
    if (!ResolveTarget(options.Target, target, error)) {
        std::fprintf(stderr, "pelorin-host: %s\n", error.c_str());
        return kValidateCouldNotRun;
    }
    if (GetFileAttributesA(target.Bridge.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "pelorin-host: no bridge program at %s\n", target.Bridge.c_str());
        return kValidateCouldNotRun;
    }
    // An Exception thrown by the battery's constructor, or one not caught inside RunAll, also
    // counts as could not run.
    try {
        TBattery battery(options, target);
        return battery.RunAll();
    } catch (const Exception& e) {
        std::fprintf(stderr, "pelorin-host: %s\n", e.Message().c_str());
        return kValidateCouldNotRun;
    }
}
