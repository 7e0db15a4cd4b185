/*
 * Runs the process subcommand. It checks the options, gathers the audio (a WAV file or a generated
 * two-channel tone) and any MIDI, opens the plugin through a bridge, then applies state, preset,
 * program and parameter changes before switching processing on. Audio goes block by block in a
 * single buffer that holds the process header, planar input and output samples and a MIDI event
 * area. Each reply's output is copied into a float track that is summarised, plotted or written as
 * WAV. A TBridgeRecovery keeps the load request, the switch-on bytes and periodic states so a
 * missed block can restart the bridge. Processing is then switched off, state and preset saves are
 * taken and the bridge is closed. Any failure prints a message and exits with status 1.
 */
#include "Process.h"

#include "BridgeHost.h"
#include "BridgeLayouts.h"
#include "BridgeRecovery.h"
#include "EditorWindow.h"
#include "Exception.h"
#include "Info.h"
#include "MidiInput.h"
#include "ParamOption.h"
#include "Presets.h"
#include "PluginTarget.h"
#include "Vst3Load.h"
#include "WavFile.h"
#include "WavePlot.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Ends the process at once with status 1. stdout is flushed first so progress lines printed before
// the error are not lost. The call never returns, so callers need no error path after it.
[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "pelorin-host: %s\n", message.c_str());
    std::fflush(stdout);
    std::exit(1);
}

// Tallies kept by the host-command handler: sysex messages, and every request code without its own
// answer. Sysex is printed in the summary.
struct TCounters {
    std::atomic<int> Sysex{0};
    std::atomic<int> Notices{0};
};

// Sends a command that uses only its index and a data buffer. dataSize is the number of bytes
// sent, and data.size() is the room given for the reply. Any unanswered command ends the run with
// what named in the message.
void SendOrFail(TSharedMemoryIntf& ch, std::uint32_t code, std::int64_t& result, std::int32_t index,
                std::vector<std::uint8_t>& data, std::int64_t dataSize, bool copyBack, const char* what)
{
    std::int64_t p1 = 0, p2 = 0;
    std::wstring text;
    if (!ch.SendCommandFull(code, result, index, 0, p1, p2, text, dataSize, static_cast<std::int64_t>(data.size()),
                            data.data(), copyBack))
        Fail(std::string("the bridge did not answer ") + what);
}

// State kinds of the save and load commands.
constexpr std::int32_t kStateKindPlugin = 0;
constexpr std::int32_t kStateKindProgramFile = 1;
constexpr std::int32_t kStateKindBankFile = 2;

// A failed save exits. An empty result is returned as it is, and the preset save checks for that.
std::vector<std::uint8_t> SaveKind(TSharedMemoryIntf& ch, std::int32_t kind, const char* what)
{
    std::vector<std::uint8_t> bytes;
    if (!SaveBridgeState(ch, kind, bytes))
        Fail(std::string("the bridge did not answer ") + what);
    return bytes;
}

// Sends bytes of the given kind to be loaded. A load that gets no answer ends the run.
void LoadKind(TSharedMemoryIntf& ch, std::int32_t kind, const std::vector<std::uint8_t>& bytes, const char* what)
{
    if (!LoadBridgeState(ch, kind, bytes))
        Fail(std::string("the bridge did not answer ") + what);
}

} // namespace

int RunProcess(const TProcessOptions& o)
{
    // Options are checked before any file is read or any bridge started, so a bad preset kind
    // fails at once.
    if (!o.PresetKind.empty() && o.PresetKind != "program" && o.PresetKind != "bank")
        Fail("unknown preset kind \"" + o.PresetKind + "\" (program or bank)");
    TResolvedTarget target;
    std::string error;
    TTargetOptions targetOptions = o.Target;
    if (o.ListClasses)
        targetOptions.Class.Given = true; // the same check as --class
    if (!ResolveTarget(targetOptions, target, error))
        Fail(error);
    // Only VST2 .fxp and .fxb files are written, so a preset save for VST3 is refused before the
    // plugin is loaded.
    if (!o.SavePreset.empty() && target.Vst3)
        Fail("preset files are saved as VST2 .fxp/.fxb files; this plugin is not a VST2 plugin");
    std::int32_t presetLoadKind = kPresetLoadVst2;
    if (!o.LoadPreset.empty() && !PresetLoadKind(o.LoadPreset, target.Vst3, presetLoadKind, error))
        Fail(error);
    // Computed even when no preset is saved; it matters only with --save-preset.
    const bool presetAsBank = SavesPresetBank(o.SavePreset, o.PresetKind);
    const std::string& bridge = target.Bridge;

    // Audio source.
    TWavData input;
    if (!o.In.empty()) {
        std::vector<std::uint8_t> bytes;
        std::string err;
        if (!ReadFileBytes(o.In, bytes))
            Fail("cannot read " + o.In);
        if (!ParseWav(bytes, input, err))
            Fail(o.In + ": " + err);
    } else if (o.ToneSeconds > 0) {
        input.SampleRate = o.Rate;
        // The frame count is rounded to the nearest: 1.5 s at 44100 Hz gives 66150 frames. The
        // left channel is a 440 Hz sine at half amplitude, the right a 660 Hz sine at quarter
        // amplitude.
        const std::size_t frames = static_cast<std::size_t>(std::llround(o.ToneSeconds * o.Rate));
        input.Channels.assign(2, std::vector<float>(frames));
        for (std::size_t f = 0; f < frames; ++f) {
            input.Channels[0][f] = 0.5f * static_cast<float>(std::sin(2 * kPi * 440.0 * f / o.Rate));
            input.Channels[1][f] = 0.25f * static_cast<float>(std::sin(2 * kPi * 660.0 * f / o.Rate));
        }
    }
    // A WAV file's own rate wins over --rate. The MIDI times below are converted to frames at the
    // same rate.
    const std::int32_t rate = input.SampleRate > 0 ? input.SampleRate : o.Rate;
    std::vector<TMidiMessage> midi;
    if (!o.Midi.empty()) {
        std::vector<std::uint8_t> bytes;
        std::string err;
        if (!ReadFileBytes(o.Midi, bytes))
            Fail("cannot read " + o.Midi);
        if (!ParseMidiInput(bytes, rate, midi, err))
            Fail(o.Midi + ": " + err);
    }

    TCounters counters;
    TBridgeHost::TOptions hostOptions;
    hostOptions.ReplyTimeoutMs = static_cast<DWORD>(o.ReplyLimit);
    // Unlike the neutral handler, this one counts sysex and other requests and prints a plugin's
    // message text to stderr. Time conversions are returned unchanged.
    hostOptions.OnHostCommand = [&counters](std::uint32_t code, std::int32_t& index, std::int32_t&, std::int64_t&,
                                            std::int64_t&, std::wstring& text, std::int64_t&, void*) -> std::int32_t {
        switch (code) {
        case kHostSysex: ++counters.Sysex; return 0;
        case kHostMessageBox: return 1; // IDOK
        case kHostShowMessage: std::fprintf(stderr, "plugin message: %ls\n", text.c_str()); return 0;
        case kHostToSamples:
        case kHostFromSamples: return index;
        default: ++counters.Notices; return 0;
        }
    };
    try {
        // The load request; a VST3 module's class is chosen through the first
        // bridge, which then serves, and a recovery loads the class it settled on.
        auto loadBlock = std::make_unique<TLoadBlock>();
        // The same request object goes to OpenPlugin, which may rewrite its kind and class, and
        // then to TBridgeRecovery.
        TLoadBlock* load = loadBlock.get();
        FillLoadBlock(*load, o.Target, target, rate, o.Block);
        std::vector<TVst3ClassEntry> classes;
        std::unique_ptr<TBridgeHost> host =
            OpenPlugin(bridge, hostOptions, *load, o.Target.Class, o.ListClasses, classes);
        // Listing classes closes the bridge and ends the run without processing any audio.
        if (o.ListClasses) {
            PrintVst3Classes(classes);
            host->Close();
            host->WaitClosed(5000);
            return 0;
        }
        // Built after OpenPlugin, so it receives the class that was settled on.
        auto recovery = std::make_unique<TBridgeRecovery>(Wide(bridge), hostOptions, *load);
        // A pointer into the live shared block, not a copy, so the refresh below shows up through
        // it.
        const auto* description = static_cast<const TDescriptionBlock*>(host->Channel().DescriptionBlock());
        if (!o.Quiet)
            PrintDescription(*description);
        else
            std::printf("Plugin:     %s\n", FieldString(description->Name, sizeof(description->Name)).c_str());

        // Only channel counts are kept. nIn and nOut add up the channels of all described buses,
        // so a stereo main input plus a stereo side-chain gives nIn of 4.
        std::vector<std::int32_t> inBuses, outBuses;
        for (int i = 0; i < std::min(description->InputBusCount, kMaxDescribedBuses); ++i)
            inBuses.push_back(description->InputBuses[i].Channels);
        for (int i = 0; i < std::min(description->OutputBusCount, kMaxDescribedBuses); ++i)
            outBuses.push_back(description->OutputBuses[i].Channels);
        std::int32_t nIn = 0, nOut = 0;
        for (auto c : inBuses)
            nIn += c;
        for (auto c : outBuses)
            nOut += c;

        std::int64_t result = 0;
        if (!o.LoadState.empty()) {
            std::vector<std::uint8_t> state;
            if (!ReadFileBytes(o.LoadState, state))
                Fail("cannot read " + o.LoadState);
            // The state is also remembered, so a recovered bridge can be given it again.
            LoadKind(host->Channel(), kStateKindPlugin, state, "the state load");
            recovery->RememberState(state, 0);
            std::printf("State loaded: %zu bytes from %s\n", state.size(), o.LoadState.c_str());
        }
        if (!o.LoadPreset.empty()) {
            std::vector<std::uint8_t> preset;
            if (!ReadFileBytes(o.LoadPreset, preset))
                Fail("cannot read " + o.LoadPreset);
            LoadKind(host->Channel(), presetLoadKind, preset, "the preset load");
            std::printf("Preset loaded: %zu bytes from %s\n", preset.size(), o.LoadPreset.c_str());
        }
        // A --program below 0 means no program change.
        if (o.Program >= 0) {
            std::vector<std::uint8_t> none;
            SendOrFail(host->Channel(), kCmdSetProgram, result, o.Program, none, 0, false, "the program change");
        }
        // The description is refreshed only when a state, preset or program may have changed the
        // plugin's values.
        if (!o.LoadState.empty() || !o.LoadPreset.empty() || o.Program >= 0) {
            // The description shows what the plugin holds now.
            std::vector<std::uint8_t> none;
            SendOrFail(host->Channel(), kCmdRefreshDescription, result, 1 | 4, none, 0, false,
                       "the description refresh");
            if (!o.Quiet) {
                std::printf("After loading:\n");
                PrintDescription(*description);
            }
        }

        // Listing programs also ends the run before any audio. The names come from the possibly
        // refreshed description.
        if (o.ListPrograms) {
            std::vector<std::string> names;
            for (int i = 0; i < std::min(description->ProgramCount, kMaxDescribedPrograms); ++i)
                names.push_back(FieldString(description->ProgramNames[i], sizeof description->ProgramNames[i]));
            std::fputs(ProgramListing(names, description->CurrentProgram).c_str(), stdout);
            host->Close();
            host->WaitClosed(5000);
            return 0;
        }

        // Parameters are set after the state, preset and program, so the values set here win over
        // those the loads brought.
        if (!o.Params.empty()) {
            std::vector<std::string> lines;
            if (!ApplyParamSettings(host->Channel(), *description, target.Vst3, o.Params, lines, error))
                Fail(error);
            for (const std::string& line : lines)
                std::printf("%s\n", line.c_str());
        }

        if (o.Editor.Show)
            RunEditor(*host, o.Editor);

        // The transport header shared by switching on and every block.
        TProcessBlock head = TransportHead(rate, o.Block, static_cast<int>(inBuses.size()),
                                           static_cast<int>(outBuses.size()));
        // The switch-on command carries just the header. The same bytes go to the recovery, so a
        // new bridge is switched on the same way.
        std::vector<std::uint8_t> data(sizeof(TProcessBlock));
        std::memcpy(data.data(), &head, sizeof(head));
        SendOrFail(host->Channel(), kCmdSetActive, result, 1, data, static_cast<std::int64_t>(data.size()), false,
                   "switching on");
        recovery->SetSwitchOn(data);
        std::uint64_t blocksLost = 0;

        const std::size_t total = input.Frames();
        if (total > 0 || !midi.empty()) {
            // With no audio, the run lasts until one block past the last MIDI event. Events are
            // consumed in order, so midi has to be sorted by frame.
            const std::size_t frames = total > 0 ? total : static_cast<std::size_t>(midi.back().Frame + o.Block);
            TWavData output;
            output.SampleRate = rate;
            // One output track for each output channel, each as long as the whole run. Lost blocks
            // stay zero.
            output.Channels.assign(static_cast<std::size_t>(nOut), std::vector<float>(frames));
            // Planar 32-bit floats, first every input then every output channel, for a full block.
            // With 2 inputs, 2 outputs and 512 frames that is 8192 bytes.
            const std::size_t audioBytes = static_cast<std::size_t>(nIn + nOut) * o.Block * 4;
            const std::size_t eventRoom = 4096;
            data.assign(sizeof(TProcessBlock) + audioBytes + eventRoom * sizeof(TBridgeEvent), 0);
            std::size_t nextMidi = 0, midiOut = 0, lastShown = 0;
            const DWORD started = GetTickCount();
            std::uint64_t blockIndex = 0;
            for (std::size_t pos = 0; pos < frames; pos += static_cast<std::size_t>(o.Block), ++blockIndex) {
                // With --recover, every StateEvery-th block, starting with block 0, first fetches
                // a state for later restores. A failed fetch is reported and processing goes on.
                if (o.Recover && blockIndex % static_cast<std::uint64_t>(o.StateEvery) == 0 &&
                    !recovery->FetchState(*host, blockIndex))
                    std::fprintf(stderr, "pelorin-host: the state of block %llu could not be fetched\n",
                                 static_cast<unsigned long long>(blockIndex));
                // The last block can be short: 1000 frames in blocks of 512 gives 512, then 488.
                const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(o.Block, frames - pos));
                PlaceBlock(head, static_cast<std::int64_t>(pos), rate);
                head.Frames = n;
                // The event area follows an audio area sized for a full block, so its offset stays
                // the same for a short last block.
                head.EventOffset = static_cast<std::int32_t>(sizeof(TProcessBlock) + audioBytes);
                head.EventCount = 0;
                auto* events = reinterpret_cast<TBridgeEvent*>(data.data() + head.EventOffset);
                // Places every event due before this block ends, up to the event room. Events that
                // do not fit stay for the next block.
                while (nextMidi < midi.size() && midi[nextMidi].Frame < static_cast<std::int64_t>(pos) + n &&
                       head.EventCount < static_cast<std::int32_t>(eventRoom)) {
                    TBridgeEvent& e = events[head.EventCount++];
                    std::memset(&e, 0, sizeof(e));
                    e.Type = kEventMidi;
                    // An event earlier than the block start, carried over from the previous block,
                    // gets delta 0 and plays at once.
                    e.DeltaFrames = static_cast<std::int32_t>(std::max<std::int64_t>(midi[nextMidi].Frame - static_cast<std::int64_t>(pos), 0));
                    e.Value1 = static_cast<std::int32_t>(midi[nextMidi].Packed);
                    ++nextMidi;
                }
                // The header is copied only after the events are counted, so EventCount goes out
                // correct.
                std::memcpy(data.data(), &head, sizeof(head));
                auto* audio = reinterpret_cast<float*>(data.data() + sizeof(TProcessBlock));
                // Inputs are laid out with a stride of n. A plugin with more inputs than the
                // source has gets source channels in turn (3 inputs from stereo: L, R, L). Past
                // the source's end, or with no source at all, it gets silence.
                for (std::int32_t c = 0; c < nIn; ++c) {
                    const auto& src = input.Channels.empty() ? std::vector<float>()
                                                             : input.Channels[static_cast<std::size_t>(c) % input.Channels.size()];
                    for (std::int32_t f = 0; f < n; ++f)
                        audio[c * n + f] = pos + f < src.size() ? src[pos + f] : 0.0f;
                }
                // Only the header, the audio and the events actually used are sent. The whole
                // buffer's size is offered as room for the reply.
                const std::int64_t sent = head.EventOffset + static_cast<std::int64_t>(head.EventCount) * 44;
                std::int64_t p1 = 0, p2 = 0;
                std::wstring noText;
                if (!host->Channel().SendCommandFull(kCmdProcess, result, 0, 0, p1, p2, noText, sent,
                                                     static_cast<std::int64_t>(data.size()), data.data(), true)) {
                    // Without --recover, or after three recoveries, a missed block ends the run.
                    if (!o.Recover || recovery->Recoveries() >= 3)
                        Fail("the bridge did not answer an audio block (" + TBridgeRecovery::FailureOf(*host) + ")");
                    // The report's lost blocks are added up for the summary line.
                    const TBridgeRecovery::TReport r = recovery->Recover(host, blockIndex);
                    blocksLost += r.BlocksLost;
                    std::printf("Recovered at block %llu: %s; new bridge in %.0f ms, ", 
                                static_cast<unsigned long long>(r.FailedBlock), r.Reason.c_str(), r.Milliseconds);
                    if (r.StateRestored)
                        std::printf("state of block %llu restored (%zu bytes), %llu blocks lost\n",
                                    static_cast<unsigned long long>(r.StateBlock), r.StateBytes,
                                    static_cast<unsigned long long>(r.BlocksLost));
                    else
                        std::printf("no state to restore, %llu blocks lost\n",
                                    static_cast<unsigned long long>(r.BlocksLost));
                    std::fflush(stdout);
                    continue; // this block's output stays silent
                }
                // In the reply, the output channels follow the inputs, n floats each, and are
                // copied to their place in the run.
                for (std::int32_t c = 0; c < nOut; ++c)
                    std::memcpy(output.Channels[c].data() + pos, audio + (nIn + c) * n, static_cast<std::size_t>(n) * 4);
                std::int32_t returned;
                // The reply's EventCount is read from the buffer. A negative count adds nothing.
                std::memcpy(&returned, data.data() + offsetof(TProcessBlock, EventCount), 4);
                midiOut += static_cast<std::size_t>(std::max(returned, 0));
                // Progress is shown only for runs longer than ten seconds, about once every tenth
                // of the run.
                if (frames > 10 * static_cast<std::size_t>(rate) && pos - lastShown >= frames / 10) {
                    lastShown = pos;
                    std::printf("  processed %zu of %zu frames (%zu%%)\n", pos + n, frames, (pos + n) * 100 / frames);
                    std::fflush(stdout);
                }
            }
            // DWORD subtraction is unsigned, so the elapsed time stays right across a GetTickCount
            // wraparound.
            const DWORD ms = GetTickCount() - started;
            double peak = 0, sum = 0;
            for (const auto& c : output.Channels)
                for (float v : c) {
                    peak = std::max(peak, std::fabs(static_cast<double>(v)));
                    sum += static_cast<double>(v) * v;
                }
            // RMS over every sample of every output channel, with lost blocks counted as zeros.
            const double rms = output.Channels.empty() ? 0 : std::sqrt(sum / (frames * output.Channels.size()));
            if (recovery->Recoveries() > 0)
                std::printf("Recoveries: %d, blocks lost in all: %llu\n", recovery->Recoveries(),
                            static_cast<unsigned long long>(blocksLost));
            // nextMidi equals the number of events sent, since each placed event advances it. The
            // block count rounds up: 1000 frames in blocks of 512 gives 2.
            std::printf("Processed %zu frames in %zu blocks of %d at %d Hz (%lu ms): %d in, %d out channels, "
                        "peak %.4f, rms %.4f, %zu MIDI events sent, %zu MIDI events and %d sysex received\n",
                        frames, (frames + o.Block - 1) / o.Block, o.Block, rate, static_cast<unsigned long>(ms), nIn,
                        nOut, peak, rms, nextMidi, midiOut, counters.Sysex.load());
            if (!o.Plot.empty()) {
                std::vector<TPlotTrack> tracks;
                // The input track appears only when there was audio input, so a MIDI-only run
                // plots the output alone.
                if (input.Frames() > 0)
                    tracks.push_back({"Input", input.Channels});
                tracks.push_back({"Output", output.Channels});
                const std::vector<std::uint8_t> png = EncodePng(RenderWavePlot(tracks, rate));
                // An empty PNG counts as a write failure.
                if (png.empty() || !WriteFileBytes(o.Plot, png))
                    Fail("cannot write " + o.Plot);
                std::printf("Wrote %s\n", o.Plot.c_str());
            }
            if (!o.Out.empty()) {
                if (!WriteFileBytes(o.Out, BuildFloatWav(output)))
                    Fail("cannot write " + o.Out);
                std::printf("Wrote %s\n", o.Out.c_str());
            }
        }
        // Switching off sends a zeroed header. It happens even when no audio was processed.
        data.assign(sizeof(TProcessBlock), 0);
        TSharedMemoryIntf& ch = host->Channel();
        SendOrFail(ch, kCmdSetActive, result, 0, data, static_cast<std::int64_t>(data.size()), false, "switching off");

        if (!o.SaveState.empty()) {
            const std::vector<std::uint8_t> state = SaveKind(ch, kStateKindPlugin, "the state save");
            if (!WriteFileBytes(o.SaveState, state))
                Fail("cannot write " + o.SaveState);
            std::printf("State saved: %zu bytes to %s\n", state.size(), o.SaveState.c_str());
        }
        if (!o.SavePreset.empty()) {
            const std::vector<std::uint8_t> preset =
                SaveKind(ch, presetAsBank ? kStateKindBankFile : kStateKindProgramFile, "the preset save");
            // An empty preset from the bridge ends the run instead of writing an empty file.
            if (preset.empty())
                Fail("the plugin gave no preset");
            if (!WriteFileBytes(o.SavePreset, preset))
                Fail("cannot write " + o.SavePreset);
            std::printf("Preset saved (%s): %zu bytes to %s\n", presetAsBank ? "bank" : "program", preset.size(),
                        o.SavePreset.c_str());
        }

        host->Close();
        // A close the bridge does not confirm is only reported. The exit-code check still follows.
        if (!host->WaitClosed(5000))
            std::fprintf(stderr, "pelorin-host: the bridge did not confirm the close\n");
        DWORD exitCode = 0;
        // A nonzero exit code from the bridge fails the run even after every block succeeded. A
        // wait that times out is not treated as a failure.
        if (host->WaitProcessExit(5000, exitCode) && exitCode != 0)
            Fail("the bridge ended with exit code " + std::to_string(exitCode));
    } catch (const Exception& e) {
        // Exceptions from opening, loading or recovery all end the run through Fail, with their
        // message.
        Fail(e.Message());
    }
    return 0;
}
