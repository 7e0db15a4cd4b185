// The command-line host with VST3 states and preset files: .vstpreset files
// into VST3 and VST2 plugins, states saved and loaded again, and the program
// list with the preset files of the real preset folders of the test prefix.

#include "CliRunner.h"

#include "Vst3StateBytes.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vst3bytes;

namespace {

// All fixture modules are read from the build tree named by PELORIN_BUILD_DIR.
const std::string kFixtures = std::string(PELORIN_BUILD_DIR) + "/fixtures/";
const std::string kEcho = kFixtures + "vst3/PelorinEcho.vst3";
const std::string kSynth = kFixtures + "vst3/PelorinSynth.vst3";
const std::string kKeys = kFixtures + "vst3/PelorinKeys.vst3";
// This is a VST2 module with a chunk state; a test below loads a .vstpreset into it.
const std::string kChunk = kFixtures + "vst2_chunk.dll";

std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

bool Has(const TRun& r, const std::string& text)
{
    return r.Out.find(text) != std::string::npos;
}

// The part of the output after "After loading:".
std::string AfterLoading(const TRun& r)
{
    // An empty result when the marker is missing makes the finds below fail, instead of matching
    // values printed before the preset or state was loaded.
    const std::size_t at = r.Out.find("After loading:");
    return at == std::string::npos ? std::string() : r.Out.substr(at);
}

void Write(const std::string& path, const TBytes& bytes)
{
    // An ASSERT failure inside this void helper returns only from the helper; the calling test
    // carries on.
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << path;
}

TBytes Read(const std::string& path)
{
    TBytes bytes;
    // A read failure is recorded as a non-fatal failure and an empty vector is returned.
    EXPECT_TRUE(ReadFileBytes(path, bytes)) << path;
    return bytes;
}

} // namespace

TEST(CommandLineHostVst3Presets, APresetFileWrittenByHandLoadsIntoAVst3Plugin)
{
    // The upper-case extension on the synth file checks that the .vstpreset extension is matched
    // without regard to case.
    const std::string echo = Temp("echo.vstpreset"), synth = Temp("synth.VSTPRESET");
    // PresetFile takes the class ID text and a list of tagged chunks. The echo preset holds only a
    // "Comp" chunk, while the synth preset holds "Comp" and "Cont" chunks.
    Write(echo, PresetFile(kEffectClassText, {{"Comp", EchoState(0.25, 0.875)}}));
    Write(synth, PresetFile(kSynthClassText, {{"Comp", SynthState(0.0625)}, {"Cont", SynthControllerState(0.375)}}));

    const TRun e = RunHost("--load-preset " + Quoted(echo) + " " + Quoted(kEcho));
    EXPECT_EQ(e.ExitCode, 0u) << e.Out;
    EXPECT_TRUE(Has(e, "Preset loaded: ")) << e.Out;
    // After loading, the Gain parameter with ID 100 must show the 0.25 written into the component
    // state, and another value must read 0.875.
    EXPECT_NE(AfterLoading(e).find("0.25 #100"), std::string::npos) << e.Out;
    EXPECT_NE(AfterLoading(e).find("(0.875000)"), std::string::npos) << e.Out;

    const TRun s = RunHost("--load-preset " + Quoted(synth) + " " + Quoted(kSynth));
    EXPECT_EQ(s.ExitCode, 0u) << s.Out;
    // The 0.0625 in the synth's component state shows as 1250 Hz. The 0.375 from the "Cont" chunk
    // must show as a parameter value.
    EXPECT_NE(AfterLoading(s).find("1250 Hz"), std::string::npos) << s.Out;
    EXPECT_NE(AfterLoading(s).find("(0.375000)"), std::string::npos) << s.Out;

    // A VST2 preset is not for a VST3 plugin, and none is saved for one.
    const TRun fxp = RunHost("--load-preset " + Quoted(Temp("x.fxp")) + " " + Quoted(kEcho));
    EXPECT_EQ(fxp.ExitCode, 1u) << fxp.Out;
    EXPECT_TRUE(Has(fxp, "takes .vstpreset files")) << fxp.Out;
    const TRun save = RunHost("--save-preset " + Quoted(Temp("x.fxp")) + " " + Quoted(kEcho));
    EXPECT_EQ(save.ExitCode, 1u) << save.Out;
    std::remove(echo.c_str());
    std::remove(synth.c_str());
}

TEST(CommandLineHostVst3Presets, AVst3StateIsSavedAndLoadedAgain)
{
    const std::string preset = Temp("state.vstpreset"), state = Temp("synth.state");
    // The state file saved after loading must match StateBlob byte for byte. Both the tags 1, 3, 2
    // and their order are fixed by this comparison.
    Write(preset, PresetFile(kSynthClassText, {{"Comp", SynthState(0.0625)}, {"Cont", SynthControllerState(0.375)}}));
    const TRun first = RunHost("--quiet --load-preset " + Quoted(preset) + " --save-state " + Quoted(state) + " " +
                               Quoted(kSynth));
    ASSERT_EQ(first.ExitCode, 0u) << first.Out;
    EXPECT_EQ(Read(state), StateBlob(1, {{1, Options(1)}, {3, SynthState(0.0625)}, {2, SynthControllerState(0.375)}}));

    // A separate run loading only the saved state must restore the same values as the preset did.
    const TRun second = RunHost("--load-state " + Quoted(state) + " " + Quoted(kSynth));
    EXPECT_EQ(second.ExitCode, 0u) << second.Out;
    EXPECT_NE(AfterLoading(second).find("1250 Hz"), std::string::npos) << second.Out;
    EXPECT_NE(AfterLoading(second).find("(0.375000)"), std::string::npos) << second.Out;
    std::remove(preset.c_str());
    std::remove(state.c_str());
}

TEST(CommandLineHostVst3Presets, AVst2PluginTakesAVst3PresetMadeForIt)
{
    // The chunk plugin's bank chunk, program 0's Drive at 0.875.
    const std::string state = Temp("chunk.state"), preset = Temp("chunk.vstpreset");
    // For this VST2 module, the saved state is 13 + 1000 bytes long. The first 13 are cut off,
    // leaving 1000 bytes that are edited and wrapped as the preset's "Comp" chunk.
    const TRun first = RunHost("--quiet --save-state " + Quoted(state) + " " + Quoted(kChunk));
    ASSERT_EQ(first.ExitCode, 0u) << first.Out;
    TBytes chunk = Read(state);
    ASSERT_EQ(chunk.size(), 13u + 1000);
    chunk.erase(chunk.begin(), chunk.begin() + 13);
    const float drive = 0.875f;
    // The float 0.875 is copied in native byte order to byte 32 of the remaining chunk, the place
    // the comment above gives for program 0's Drive.
    std::memcpy(chunk.data() + 8 + 24, &drive, 4);
    // The hex class text passed here is what ties this .vstpreset to the chunk plugin.
    Write(preset, PresetFile("5653545074436b74657374206368756e", {{"Comp", chunk}}));

    const TRun r = RunHost("--load-preset " + Quoted(preset) + " " + Quoted(kChunk));
    EXPECT_EQ(r.ExitCode, 0u) << r.Out;
    EXPECT_NE(AfterLoading(r).find("(0.875000)"), std::string::npos) << r.Out;
    std::remove(state.c_str());
    std::remove(preset.c_str());
}

// The preset folders of the prefix itself: the user's application data and
// the common application data (the documents folder may lead out of the
// prefix, so the test leaves it alone). The keys module is used by no other
// test, so its folders are this test's own.
TEST(CommandLineHostVst3Presets, ListsAndLoadsThePresetFilesOfTheRealPresetFolders)
{
    // Returns the vendor folder under a shell folder. The query is checked with EXPECT only, so a
    // failure is recorded and the test goes on.
    auto folder = [](int csidl) {
        wchar_t path[MAX_PATH] = {};
        EXPECT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)));
        return std::filesystem::path(path) / "VST3 Presets" / "Pelorin_Test Works";
    };
    const std::filesystem::path appData = folder(CSIDL_APPDATA), shared = folder(CSIDL_COMMON_APPDATA);
    // Both folders are emptied first, so files left by an earlier run cannot add rows to the
    // listing.
    std::filesystem::remove_all(appData);
    std::filesystem::remove_all(shared);
    // Each file goes under vendor / "Pelorin Keys_ Grand" / relative. A relative path with a
    // subfolder, such as "Keys/Piano.VSTPRESET", has its folders created first.
    auto put = [](const std::filesystem::path& vendor, const std::string& relative, double cutoff) {
        const std::filesystem::path path = vendor / "Pelorin Keys_ Grand" / relative;
        std::filesystem::create_directories(path.parent_path());
        const TBytes bytes = PresetFile(kSynthClassText, {{"Comp", SynthState(cutoff)}});
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    };
    put(appData, "Bass.vstpreset", 0.5);
    put(shared, "Keys/Piano.VSTPRESET", 0.625);

    const TRun list = RunHost("--quiet --list-programs " + Quoted(kKeys));
    EXPECT_EQ(list.ExitCode, 0u) << list.Out;
    // The plugin's two programs come first and the two files after them, the user folder before
    // the shared one. File rows show the path relative to the plugin's folder without its
    // extension.
    EXPECT_TRUE(Has(list, "Programs:   4 (current 0)")) << list.Out;
    EXPECT_TRUE(Has(list, "     0  program      Init")) << list.Out;
    EXPECT_TRUE(Has(list, "     1  program      Bass")) << list.Out;
    EXPECT_TRUE(Has(list, "     2  preset file  VST - User factory\\Bass")) << list.Out;
    EXPECT_TRUE(Has(list, "     3  preset file  VST - Shared\\Keys\\Piano")) << list.Out;
    // Listing programs ends the run before any audio is processed.
    EXPECT_FALSE(Has(list, "Processed")) << list.Out;

    // Index 3 is the shared Piano file, written with a cutoff of 0.625, which shows as 12500 Hz.
    const TRun chosen = RunHost("--program 3 " + Quoted(kKeys));
    EXPECT_EQ(chosen.ExitCode, 0u) << chosen.Out;
    EXPECT_NE(AfterLoading(chosen).find("12500 Hz"), std::string::npos) << chosen.Out;

    std::filesystem::remove_all(appData);
    std::filesystem::remove_all(shared);
}
