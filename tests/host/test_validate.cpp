// `pelorin-host validate` on our well-behaved fixture plugins: every test
// passes or does not apply, at the quick level and at the highest; and a run
// that cannot start is told apart from one that counts failures.

#include "ValidateRunner.h"

TEST(Validate, OurWellBehavedPluginsPass)
{
    // Each entry pairs a label and arguments with rows of status, test name and a piece of that
    // test's detail. The slapback rows trace 10 ms as 441 samples at 44100 Hz and 960 samples at
    // 96000 Hz. The example instrument must hold 220 Hz at both rates. Instruments skip the
    // silence test and effects skip the note test. Level 5 adds three rates, automation and host
    // threads.
    CheckValidateRuns({
        {"an effect with programs and parameters", "--level 1 " + Fixture("vst2_gain.dll"),
         {{"PASS", "load and free", "freed with exit code 0 both times"},
          {"PASS", "description", "\"Test Gain\" by Pelorin Fixtures: effect, 3 parameters, 5 programs, 2 in / 2 out"},
          {"PASS", "process", "6 block sizes"},
          {"PASS", "silence in, silence out", "silent"},
          {"PASS", "rate and block size changes", "an instantaneous response at every rate"},
          {"SKIP", "note on, note off", "not an instrument"},
          {"PASS", "parameters", "3 values set and read back"},
          {"PASS", "programs", "switched through 5 of 5 programs"},
          {"PASS", "state", "the same when saved again in a new bridge"},
          {"SKIP", "editor", "no editor"}}},
        {"the example instrument", "--level 1 " + Example("ExampleSynth.dll"),
         {{"PASS", "note on, note off", "silent"},
          {"PASS", "rate and block size changes", "pitch 220.0 Hz at 44100 Hz, 220.0 Hz at 96000 Hz"},
          {"SKIP", "silence in, silence out", "an instrument"}}},
        {"the example echo, its tail and its timing", "--level 1 " + Example("ExampleEcho.dll"),
         {{"PASS", "silence in, silence out", "silent"},
          {"PASS", "rate and block size changes", "at 44100 Hz"}}},
        {"an echo whose state holds the time it was saved", "--level 1 " + Fixture("vst2_slapback.dll"),
         {{"PASS", "state", "every parameter value came back"},
          {"PASS", "rate and block size changes",
           "10.0 ms (441 samples) after the impulse at 44100 Hz, 10.0 ms (960 samples) at 96000 Hz"}}},
        {"an editor", "--level 1 " + Fixture("vst2_editor.dll"), {{"PASS", "editor", "opened ("}}},
        {"a shell, tested as its first sub-plugin", "--level 1 " + Fixture("vst2_shell.dll"),
         {{"PASS", "description", "\"Shell Alpha\" by Pelorin Fixtures"}, {"PASS", "state", "the same"}}},
        {"a VST3 effect without a view", "--level 1 " + Fixture("vst3/PelorinEcho.vst3"),
         {{"PASS", "description", "\"Pelorin Echo\" by Pelorin Test Works: effect, 2 parameters"},
          {"PASS", "process", "6 block sizes"},
          {"PASS", "silence in, silence out", "silent"},
          {"PASS", "rate and block size changes", "an instantaneous response at every rate"},
          {"PASS", "parameters", "2 values set and read back"},
          {"PASS", "state", "the same when saved again in a new bridge"},
          {"SKIP", "editor", "the edit controller gives no view"}}},
        {"a VST3 instrument with program data", "--level 1 " + Fixture("vst3/PelorinKeys.vst3"),
         {{"PASS", "note on, note off", "silent"},
          {"PASS", "rate and block size changes", "pitch 440.0 Hz at 44100 Hz, 440.0 Hz at 96000 Hz"},
          {"PASS", "programs", "switched through 2 of 2 programs"},
          {"PASS", "state", "the same when saved again in a new bridge"}}},
        {"a VST3 view", "--level 1 " + Fixture("vst3/PelorinView.vst3"), {{"PASS", "editor", "opened (320 x 200)"}}},
        {"the highest level: three rates, automation, host threads",
         "--level 5 " + Fixture("Survival_plain.dll"),
         {{"PASS", "process", "3 sample rates"},
          {"PASS", "rate and block size changes", "3 formats while on"},
          {"PASS", "MIDI out", "all well formed"},
          {"PASS", "automation", "parameter changes inside blocks"},
          {"PASS", "host threads", "while 3 host threads made"}}},
    });
}

TEST(Validate, ARunThatCannotStartIsToldApart)
{
    // A run that cannot start, because the plugin file or the bridge program is missing, ends with
    // 125. A command line with a bad value ends with the usage status 2. Level 6 is refused here
    // while level 5 runs above.
    const struct {
        std::string args;
        DWORD exitCode;
        const char* message;
    } cases[] = {
        {"validate " + Fixture("none.dll"), 125, "no such plugin file"},
        {"validate --bridge \"" + kBuild + "/none.exe\" " + Fixture("vst2_gain.dll"), 125, "no bridge program"},
        {"validate --level 6 " + Fixture("vst2_gain.dll"), 2, "bad value \"6\" for --level"},
        {"validate --seed -1 " + Fixture("vst2_gain.dll"), 2, "bad value \"-1\" for --seed"},
    };
    for (const auto& c : cases) {
        // Each case starts the host afresh from kBuild and checks its status and that its message
        // appears in the output.
        const THostRun r = RunCommandLineHost(kBuild, c.args);
        EXPECT_EQ(r.ExitCode, c.exitCode) << c.args << "\n" << r.Out;
        EXPECT_NE(r.Out.find(c.message), std::string::npos) << c.args << "\n" << r.Out;
    }
}
