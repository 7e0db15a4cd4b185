// `pelorin-host validate` on fixture plugins with planted faults: each fails
// the test it belongs to with its reason, a plugin that crashes or hangs the
// bridge fails that test while the battery goes on in a new bridge, and the
// exit status counts the failures.

#include "ValidateRunner.h"

TEST(Validate, PlantedFaultsFailTheirTest)
{
    // The hanging plugin hangs once (in its tenth block) and runs on in the new bridge.
    const std::string marker = Temp("hang-once");
    DeleteFileA(marker.c_str());
    SetEnvironmentVariableA("SURVIVAL_AT", "10");
    SetEnvironmentVariableA("SURVIVAL_ONCE", marker.c_str());
    CheckValidateRuns({
        {"NaN for a silent block", "--level 1 " + Fixture("vst2_slapback_nan.dll"),
         {{"PASS", "description", "Test Slapback"},
          {"FAIL", "process", "NaN in output channel 0 at frame 0 of a block of 1 (silence, block size 1 at 44100 Hz)"},
          {"FAIL", "silence in, silence out", "in output channel 0"},
          {"PASS", "state", "came back"}}},
        {"the sample rate ignored", "--level 1 " + Fixture("vst2_slapback_fixed_rate.dll"),
         {{"PASS", "process", "no NaN"},
          {"FAIL", "rate and block size changes",
           "ignores the change of sample rate: response centred 10.0 ms (441 samples) after the impulse at 44100 "
           "Hz, 4.6 ms (441 samples) at 96000 Hz"},
          {"PASS", "state", "came back"}}},
        {"a state that loses a parameter", "--level 1 " + Fixture("vst2_slapback_lost_state.dll"),
         {{"PASS", "rate and block size changes", "10.0 ms"},
          {"FAIL", "state", "parameter 1 \"Echo\" was "},
          {"FAIL", "state", "after loading the state into a new bridge"}}},
        {"a crash in the third test", "--level 1 " + Fixture("vst2_slapback_odd_blocks.dll"),
         {{"PASS", "description", "Test Slapback"},
          {"FAIL", "process", "crashed during process (silence, block size 1 at 44100 Hz): the bridge ended"},
          {"FAIL", "process", "the battery goes on in a new bridge"},
          {"PASS", "silence in, silence out", "silent"},
          {"PASS", "rate and block size changes", "10.0 ms"},
          {"PASS", "state", "came back"}}},
        {"a hang", "--level 1 --timeout 5000 " + Fixture("Survival_hang.dll"),
         {{"FAIL", "process", "hung during process (silence, block size 1 at 44100 Hz): no answer within 5000 ms"},
          {"PASS", "MIDI out", "all well formed"},
          {"PASS", "state", "the same"}}},
        {"an editor that hangs the bridge, then automation in a new bridge",
         "--level 4 --timeout 5000 " + Fixture("vst2_slapback_hung_editor.dll"),
         {{"FAIL", "editor", "hung during editor (opening and closing the editor)"},
          {"FAIL", "editor", "the battery goes on in a new bridge"},
          {"PASS", "automation", "parameter changes inside blocks"}}},
        {"a plugin that does not load", "--level 1 " + Fixture("vst2_entry_nil.dll"),
         {{"FAIL", "load and free", "could not load"}, {"SKIP", "process", "no plugin to test"}}},
        {"a plugin that crashes while loading", "--level 1 " + Fixture("vst2_entry_threadcrash.dll"),
         {{"FAIL", "load and free", "crashed during load and free (load 1): the bridge ended"},
          {"SKIP", "state", "no plugin to test"}}},
    });
    SetEnvironmentVariableA("SURVIVAL_AT", nullptr);
    SetEnvironmentVariableA("SURVIVAL_ONCE", nullptr);
    DeleteFileA(marker.c_str());
}
