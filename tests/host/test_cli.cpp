// The command-line host run as a program: it starts the bridge, loads our
// fixture plugins and processes files.

#include "CliRunner.h"
#include "WavFile.h"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// The build folder, fixed at compile time by PELORIN_BUILD_DIR; the fixture and example plugins
// and the bridge paths below are all built from it.
const std::string kBuild = PELORIN_BUILD_DIR;

} // namespace

// Processes 3000 frames in blocks of 333. That is 9 full blocks (2997 frames) plus one block of 3,
// which is why the output must report 10 blocks.
TEST(CommandLineHost, ProcessesAWavFileThroughTheGainPlugin)
{
    // A 16-bit stereo input of 3000 frames, processed in odd-sized blocks.
    TWavData in;
    in.SampleRate = 48000;
    in.Channels.assign(2, std::vector<float>(3000));
    for (int f = 0; f < 3000; ++f) {
        // Each sample is a whole number of 16-bit steps (at most 16000 of 32768), so writing it as
        // 16-bit PCM and reading it back gives exactly the same float. The comparison at the end
        // depends on that. Channel 1 is channel 0 negated, so a swap of channels would show.
        in.Channels[0][f] = std::round(16000.0f * std::sin(f * 0.01f)) / 32768.0f;
        in.Channels[1][f] = -in.Channels[0][f];
    }
    // The RIFF/WAVE header written by hand for the input. The data size follows it, and then the
    // samples.
    std::vector<std::uint8_t> pcm = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                     1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0, 0xEE, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a'};
    // Frames times bytes per frame (2 channels of 2 bytes): 3000 × 4 = 12000. It is appended low
    // byte first.
    const std::uint32_t bytes = 3000 * 4;
    for (int i = 0; i < 4; ++i)
        pcm.push_back(static_cast<std::uint8_t>(bytes >> (8 * i)));
    for (int f = 0; f < 3000; ++f)
        for (int c = 0; c < 2; ++c) {
            // Undoes the scaling above to get back the 16-bit integer. Samples are interleaved
            // frame by frame, channel 0 then channel 1, each low byte first.
            const auto v = static_cast<std::int16_t>(std::lround(in.Channels[c][f] * 32768.0f));
            pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
            pcm.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
    const std::string inPath = Temp("in.wav"), outPath = Temp("out.wav"), statePath = Temp("state.bin");
    ASSERT_TRUE(WriteFileBytes(inPath, pcm));
    // An odd block size means no block boundary falls on a round frame count. The state saved here
    // is loaded again in the second run.
    const TRun r = RunHost("--block 333 --in \"" + inPath + "\" --out \"" + outPath + "\" --save-state \"" + statePath +
                       "\" \"" + kBuild + "/fixtures/vst2_gain.dll\"");
    ASSERT_EQ(r.ExitCode, 0u) << r.Out;
    EXPECT_NE(r.Out.find("Plugin:     Test Gain"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Processed 3000 frames in 10 blocks of 333 at 48000 Hz"), std::string::npos) << r.Out;
    std::vector<std::uint8_t> outBytes;
    ASSERT_TRUE(ReadFileBytes(outPath, outBytes));
    TWavData out;
    std::string err;
    ASSERT_TRUE(ParseWav(outBytes, out, err)) << err;
    ASSERT_EQ(out.Channels.size(), 2u);
    ASSERT_EQ(out.Frames(), 3000u);
    EXPECT_EQ(out.SampleRate, 48000);
    // Frames 332 and 333 lie on each side of the first block boundary, and 2999 is in the short
    // last block. Output equal to input at these frames means the gain plugin left the signal
    // unchanged at its default settings.
    for (int f : {0, 332, 333, 1000, 2999})
        for (int c = 0; c < 2; ++c)
            EXPECT_FLOAT_EQ(out.Channels[c][f], in.Channels[c][f]) << "unity gain, frame " << f << " channel " << c;

    // The saved state loads back.
    const TRun again = RunHost("--quiet --load-state \"" + statePath + "\" \"" + kBuild + "/fixtures/vst2_gain.dll\"");
    EXPECT_EQ(again.ExitCode, 0u) << again.Out;
    EXPECT_NE(again.Out.find("State loaded"), std::string::npos) << again.Out;
    // Reached only if no ASSERT above failed, because a failed ASSERT returns from the test first.
    DeleteFileA(inPath.c_str());
    DeleteFileA(outPath.c_str());
    DeleteFileA(statePath.c_str());
}

// Each case must exit with a non-zero status and print its message. "bad input file" gives the
// plugin DLL as --in, so the WAV reader is handed a file that is not WAV. "missing bridge" points
// --bridge at an executable that does not exist.
TEST(CommandLineHost, FailuresEndWithAMessageAndANonZeroStatus)
{
    const struct {
        const char* what;
        std::string args;
        const char* message;
    } cases[] = {
        {"no plugin given", "", "usage:"},
        {"missing plugin", "\"" + kBuild + "/fixtures/none.dll\"", "no such plugin file"},
        {"plugin that faults in its entry", "\"" + kBuild + "/fixtures/vst2_entry_fault.dll\"", "could not load"},
        {"missing bridge", "--bridge \"" + kBuild + "/none.exe\" \"" + kBuild + "/fixtures/vst2_gain.dll\"",
         "could not be started"},
        {"bad input file", "--in \"" + kBuild + "/fixtures/vst2_gain.dll\" \"" + kBuild + "/fixtures/vst2_gain.dll\"",
         "not a RIFF/WAVE file"},
        {"bad block size", "--block 0 x.dll", "bad value"},
    };
    // EXPECT rather than ASSERT, so every case runs and reports even after an earlier one fails.
    for (const auto& c : cases) {
        const TRun r = RunHost(c.args);
        EXPECT_NE(r.ExitCode, 0u) << c.what;
        EXPECT_NE(r.Out.find(c.message), std::string::npos) << c.what << ": " << r.Out;
    }
}

TEST(CommandLineHost, PlaysMidiIntoTheInstrument)
{
    const std::string midiPath = Temp("notes.txt");
    // Two MIDI events, each a time followed by three hex bytes. 90 is a note-on and 80 a note-off
    // for the same key 3C. The second event is timed in seconds ("0.01s").
    const std::string text = "0 90 3C 64\n0.01s 80 3C 00\n";
    ASSERT_TRUE(WriteFileBytes(midiPath, std::vector<std::uint8_t>(text.begin(), text.end())));
    const TRun r = RunHost("--quiet --rate 44100 --midi \"" + midiPath + "\" \"" + kBuild + "/fixtures/vst2_synth.dll\"");
    ASSERT_EQ(r.ExitCode, 0u) << r.Out;
    // Both lines of the file must count as sent events.
    EXPECT_NE(r.Out.find("2 MIDI events sent, 2 MIDI events and"), std::string::npos) << r.Out;
    DeleteFileA(midiPath.c_str());
}

TEST(CommandLineHost, TheExampleChainSoundsAndIsDrawn)
{
    // The main job's two steps: the example instrument plays the arpeggio,
    // its output goes through the example echo; both are drawn.
    const std::string synthWav = Temp("synth.wav"), synthPng = Temp("synth.png");
    const std::string echoWav = Temp("echo.wav"), echoPng = Temp("echo.png");
    // The arpeggio file is read from the examples folder two levels above the build folder. The
    // synth's WAV output becomes the echo's input in the next run.
    TRun synth = RunHost("--quiet --block 256 --midi \"" + kBuild + "/../../examples/arpeggio.txt\" --out \"" +
                         synthWav + "\" --plot \"" + synthPng + "\" \"" + kBuild + "/examples/ExampleSynth.dll\"");
    ASSERT_EQ(synth.ExitCode, 0u) << synth.Out;
    TRun echo = RunHost("--quiet --in \"" + synthWav + "\" --out \"" + echoWav + "\" --plot \"" + echoPng + "\" \"" +
                        kBuild + "/examples/ExampleEcho.dll\"");
    ASSERT_EQ(echo.ExitCode, 0u) << echo.Out;

    // Uses EXPECT because gtest's ASSERT macros can only be used in functions that return void. On
    // failure it returns an empty TWavData, and the channel-count ASSERTs that follow then stop
    // the test.
    auto load = [](const std::string& path) {
        std::vector<std::uint8_t> bytes;
        TWavData w;
        std::string err;
        EXPECT_TRUE(ReadFileBytes(path, bytes) && ParseWav(bytes, w, err)) << path << ": " << err;
        return w;
    };
    const TWavData dry = load(synthWav), wet = load(echoWav);
    ASSERT_EQ(dry.Channels.size(), 2u);
    ASSERT_EQ(wet.Channels.size(), 2u);
    // The echo must produce exactly as many frames as it was given.
    ASSERT_EQ(dry.Frames(), wet.Frames());
    // Windowed RMS of one channel around a time in seconds.
    auto rms = [](const TWavData& w, int channel, double at) {
        // The window starts at the frame for the given time; for example 1.0 s at 48000 Hz is
        // frame 48000. The sum stops at the last frame but is still divided by 2048, so a window
        // cut short by the end reads lower.
        const std::size_t from = static_cast<std::size_t>(at * w.SampleRate);
        double sum = 0;
        for (std::size_t f = from; f < from + 2048 && f < w.Frames(); ++f)
            sum += static_cast<double>(w.Channels[channel][f]) * w.Channels[channel][f];
        return std::sqrt(sum / 2048);
    };
    // The instrument sounds while the notes play, not clipped, and is silent
    // at the end, after the chord's release.
    double peak = 0;
    for (const auto& c : dry.Channels)
        for (float v : c)
            peak = std::max(peak, std::fabs(static_cast<double>(v)));
    // Loud enough to hear, yet never reaching full scale.
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(peak, 1.0);
    EXPECT_GT(rms(dry, 0, 1.0), 0.02);
    EXPECT_GT(rms(dry, 1, 5.0), 0.02);
    // Starts 0.1 s before the end. At 44100 Hz a 2048-frame window lasts about 46 ms, so it fits
    // inside that last tenth of a second.
    const double endTime = static_cast<double>(dry.Frames()) / dry.SampleRate - 0.1;
    EXPECT_LT(rms(dry, 0, endTime), 1e-4);
    // The echo changes the sound and carries it past the instrument's end.
    EXPECT_GT(rms(wet, 1, endTime - 0.3), rms(dry, 1, endTime - 0.3) + 1e-3);

    // Each picture must be larger than 1000 bytes and start with the first four bytes of the PNG
    // signature.
    for (const std::string& png : {synthPng, echoPng}) {
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(ReadFileBytes(png, bytes)) << png;
        ASSERT_GT(bytes.size(), 1000u);
        EXPECT_EQ(0, std::memcmp(bytes.data(), "\x89PNG", 4));
    }
    for (const std::string& f : {synthWav, synthPng, echoWav, echoPng})
        DeleteFileA(f.c_str());
}

TEST(CommandLineHost, ScanGivesARowForEveryPluginAndEveryFailure)
{
    // A folder as users have them: plugins, a shell, a module that is no
    // plugin, one that hangs, one that brings its process down, and a VST3
    // bundle folder whose module is not a VST3 plugin.
    const std::string dir = Temp("scan");
    const std::string fixtures = kBuild + "/fixtures/";
    // The results are not checked; the copies below fail on their ASSERT if a folder could not be
    // created.
    CreateDirectoryA(dir.c_str(), nullptr);
    CreateDirectoryA((dir + "/sub").c_str(), nullptr);
    const std::string bundle = dir + "/Fake.vst3";
    // The .vst3 bundle layout, with a VST2 DLL as its module. That is why its row must be
    // "refused" and not "ok".
    for (const std::string& d : {bundle, bundle + "/Contents", bundle + "/Contents/x86_64-win"})
        CreateDirectoryA(d.c_str(), nullptr);
    // Eight copies, which gives "8 modules". The rows are gain 1, synth 1, shell 3, nil 1, hang 1,
    // threadcrash 1, Fake 1 and duo 2, making 11. Of these, 7 are ok (gain, synth, 3 shell, 2
    // duo), 2 refused (nil, Fake), 1 crashed and 1 hung.
    const std::vector<std::pair<std::string, std::string>> copies = {
        {"vst2_gain.dll", "gain.dll"},
        {"vst2_synth.dll", "sub/synth.dll"},
        {"vst2_shell.dll", "shell.dll"},
        {"vst2_entry_nil.dll", "nil.dll"},
        {"vst2_entry_hang.dll", "hang.dll"},
        {"vst2_entry_threadcrash.dll", "threadcrash.dll"},
        {"vst2_gain.dll", "Fake.vst3/Contents/x86_64-win/Fake.vst3"},
        {"vst3/PelorinDuo.vst3", "duo.vst3"},
    };
    for (const auto& [from, to] : copies)
        ASSERT_TRUE(CopyFileA((fixtures + from).c_str(), (dir + "/" + to).c_str(), FALSE)) << from;
    const std::string json = Temp("scan.json");
    // Scans the folder and its subfolder with three jobs at once, and writes the rows to a JSON
    // file as well as the table on the console.
    TRun run = RunHost("scan \"" + dir + "\" -j 3 --timeout 8000 --json \"" + json + "\"");
    ASSERT_EQ(run.ExitCode, 0u) << run.Out;
    EXPECT_NE(run.Out.find("8 modules, 11 rows: 7 ok, 2 refused, 1 crashed, 1 hung, 0 failed"), std::string::npos)
        << run.Out;

    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(json, bytes));
    const nlohmann::json rows = nlohmann::json::parse(bytes.begin(), bytes.end());
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.size(), 11u) << rows.dump(1);
    // Finds the first row whose module path ends with file and, when name is given, whose name
    // equals it. For example, "synth.dll" matches the copy in "sub". When nothing matches, it
    // records a failure and returns an empty object, so the comparisons that follow fail instead
    // of stopping the test.
    auto row = [&](const std::string& file, const std::string& name = "") -> nlohmann::json {
        for (const auto& r : rows) {
            const std::string module = r["module"];
            if (module.size() >= file.size() && module.compare(module.size() - file.size(), file.size(), file) == 0 &&
                (name.empty() || r.value("name", "") == name))
                return r;
        }
        ADD_FAILURE() << "no row for " << file << " " << name;
        return nlohmann::json::object();
    };
    const auto gain = row("gain.dll");
    EXPECT_EQ(gain["status"], "ok");
    EXPECT_EQ(gain["format"], "VST2");
    EXPECT_EQ(gain["kind"], "effect");
    EXPECT_EQ(gain["name"], "Test Gain");
    EXPECT_EQ(gain["id"], "0x5074476E"); // "PtGn"
    EXPECT_EQ(gain["audio_inputs"], 2);
    EXPECT_EQ(gain["audio_outputs"], 2);
    EXPECT_EQ(gain["parameters"], 3);
    EXPECT_EQ(gain["programs"], 5);
    EXPECT_EQ(gain["editor"], false);
    const auto synth = row("synth.dll");
    EXPECT_EQ(synth["kind"], "instrument");
    EXPECT_EQ(synth["audio_inputs"], 0);
    // The shell is shown as its sub-plugins, each loaded on its own.
    for (const char* sub : {"Shell Alpha", "Shell Beta", "Shell Gamma"})
        EXPECT_EQ(row("shell.dll", sub)["status"], "ok") << sub;
    EXPECT_EQ(row("nil.dll")["status"], "refused");
    EXPECT_EQ(row("hang.dll")["status"], "hung");
    EXPECT_EQ(row("threadcrash.dll")["status"], "crashed");
    // A VST3 module with two classes: one row per class, each loaded by its identifier.
    const auto echo = row("duo.vst3", "Pelorin Echo");
    const auto synthClass = row("duo.vst3", "Pelorin Synth");
    EXPECT_EQ(echo["status"], "ok");
    EXPECT_EQ(echo["format"], "VST3");
    EXPECT_EQ(echo["kind"], "effect");
    EXPECT_EQ(synthClass["status"], "ok");
    EXPECT_EQ(synthClass["kind"], "instrument");
    // A VST3 class identifier is given as 32 characters of text, and each class in the module has
    // its own.
    EXPECT_EQ(echo["id"].get<std::string>().size(), 32u);
    EXPECT_NE(echo["id"], synthClass["id"]);
    const auto fake = row("Fake.vst3");
    EXPECT_EQ(fake["format"], "VST3");
    EXPECT_EQ(fake["status"], "refused");
    // The table says the same.
    for (const char* text : {"Test Gain", "Shell Beta", "hung", "crashed", "threadcrash.dll"})
        EXPECT_NE(run.Out.find(text), std::string::npos) << text;
    // The error_code overload does not throw, so cleanup cannot end the test with an exception.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    DeleteFileA(json.c_str());
}
TEST(CommandLineHost, SavesAndLoadsStatesAndPresetFiles)
{
    const std::string plugin = "\"" + kBuild + "/fixtures/vst2_programs.dll\"";
    // forced has a .preset extension, which is neither fxp nor fxb, so only --preset-kind can
    // choose its format.
    const std::string fxp = Temp("a.fxp"), fxb = Temp("b.fxb"), state = Temp("s.bin"), forced = Temp("c.preset");
    const TRun first = RunHost("--quiet --save-preset \"" + fxp + "\" " + plugin);
    ASSERT_EQ(first.ExitCode, 0u) << first.Out;
    std::vector<std::uint8_t> program;
    ASSERT_TRUE(ReadFileBytes(fxp, program));
    // 56 header bytes plus three parameter values of 4 bytes each: 56 + 12 = 68.
    ASSERT_EQ(program.size(), 56u + 12) << "a program of three values";
    EXPECT_EQ(std::string(program.begin() + 8, program.begin() + 12), "FxCk");

    // Parameter 0 of the file becomes 0.5 (big-endian 3F 00 00 00); loaded, it
    // shows in the description and goes into the saved state and bank.
    program[56] = 0x3F;
    program[57] = program[58] = program[59] = 0;
    ASSERT_TRUE(WriteFileBytes(fxp, program));
    const TRun second = RunHost("--load-preset \"" + fxp + "\" --save-state \"" + state + "\" --save-preset \"" + fxb +
                                "\" " + plugin);
    ASSERT_EQ(second.ExitCode, 0u) << second.Out;
    // The same 68 bytes written above.
    EXPECT_NE(second.Out.find("Preset loaded: 68 bytes"), std::string::npos) << second.Out;
    const std::size_t after = second.Out.find("After loading:");
    ASSERT_NE(after, std::string::npos) << second.Out;
    // The value is searched for only after the "After loading:" line, so a value printed before
    // loading cannot match.
    EXPECT_NE(second.Out.find("(0.500000)", after), std::string::npos) << second.Out;
    std::vector<std::uint8_t> bank;
    ASSERT_TRUE(ReadFileBytes(fxb, bank));
    // A 156-byte bank header followed by 32 programs of 68 bytes: 156 + 2176 = 2332.
    EXPECT_EQ(bank.size(), 156u + 32 * 68) << "a bank of the 32 programs";
    EXPECT_EQ(std::string(bank.begin() + 8, bank.begin() + 12), "FxBk");

    // Loads the state saved by the second run and writes a bank to a file whose extension is not
    // .fxb.
    const TRun third = RunHost("--load-state \"" + state + "\" --preset-kind bank --save-preset \"" + forced + "\" " +
                               plugin);
    ASSERT_EQ(third.ExitCode, 0u) << third.Out;
    EXPECT_NE(third.Out.find("State loaded"), std::string::npos) << third.Out;
    EXPECT_NE(third.Out.find("(0.500000)", third.Out.find("After loading:")), std::string::npos) << third.Out;
    std::vector<std::uint8_t> again;
    ASSERT_TRUE(ReadFileBytes(forced, again));
    // Byte-for-byte equal to the bank from the second run. The 0.5 therefore survived the trip
    // through the saved state, and the kind option overrode the extension.
    EXPECT_EQ(again, bank) << "--preset-kind bank, whatever the extension";

    // "both" is not an accepted value for --preset-kind.
    const TRun bad = RunHost("--preset-kind both --save-preset \"" + fxp + "\" " + plugin);
    EXPECT_NE(bad.ExitCode, 0u);
    EXPECT_NE(bad.Out.find("unknown preset kind"), std::string::npos) << bad.Out;
    for (const std::string& f : {fxp, fxb, state, forced})
        DeleteFileA(f.c_str());
}

TEST(CommandLineHost, InfoDescribesThePluginAsTextOrJson)
{
    const std::string gain = "\"" + kBuild + "/fixtures/vst2_gain.dll\"";
    const TRun text = RunHost("info " + gain);
    ASSERT_EQ(text.ExitCode, 0u) << text.Out;
    for (const char* line : {"Plugin:     Test Gain", "Vendor:     Pelorin Fixtures", "Parameters: 3", "Programs:   5",
                             "Loud", "Input buses:  1"})
        EXPECT_NE(text.Out.find(line), std::string::npos) << line << "\n" << text.Out;
    // Info only describes the plugin; it must not report processing anything.
    EXPECT_EQ(text.Out.find("Processed"), std::string::npos) << "info processes nothing\n" << text.Out;

    // The JSON says the same; for a VST3 class its identifier is the one scan gives.
    const struct {
        std::string args;
        const char* name;
        const char* format;
        const char* kind;
        std::size_t params;
        std::size_t programs;
        std::size_t eventInputs;
    } cases[] = {
        {gain, "Test Gain", "VST2", "effect", 3, 5, 0},
        {"--class 1 \"" + kBuild + "/fixtures/vst3/PelorinDuo.vst3\"", "Pelorin Synth", "VST3", "instrument", 3, 3, 1},
    };
    for (const auto& c : cases) {
        // The whole output is parsed as JSON, so with "-" as the target nothing but the JSON may
        // be printed.
        const TRun r = RunHost("info --json - " + c.args);
        ASSERT_EQ(r.ExitCode, 0u) << r.Out;
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(r.Out)) << r.Out;
        EXPECT_EQ(j["name"], c.name);
        EXPECT_EQ(j["format"], c.format);
        EXPECT_EQ(j["kind"], c.kind);
        ASSERT_EQ(j["parameters"].size(), c.params) << j.dump(1);
        EXPECT_EQ(j["programs"]["names"].size(), c.programs);
        EXPECT_EQ(j["event_inputs"].size(), c.eventInputs);
        for (const auto& p : j["parameters"])
            EXPECT_FALSE(p["name"].get<std::string>().empty()) << p.dump();
    }
    const TRun json = RunHost("info --json - " + gain);
    const nlohmann::json j = nlohmann::json::parse(json.Out);
    EXPECT_EQ(j["id"], "0x5074476E");
    EXPECT_EQ(j["parameters"][0]["name"], "Gain");
    EXPECT_EQ(j["parameters"][0]["display"], "1.00");
    // The parameter's stored value is 0.5, while its display text is "1.00".
    EXPECT_FLOAT_EQ(j["parameters"][0]["value"].get<float>(), 0.5f);
    EXPECT_EQ(j["programs"]["names"][2], "Loud");
    EXPECT_EQ(j["audio_outputs"][0]["channels"], 2);

    const TRun missing = RunHost("info \"" + kBuild + "/fixtures/none.dll\"");
    // A missing plugin file must give exit status exactly 1, not just any non-zero status.
    EXPECT_EQ(missing.ExitCode, 1u);
    EXPECT_NE(missing.Out.find("no such plugin file"), std::string::npos) << missing.Out;
}
