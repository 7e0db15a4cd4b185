#pragma once
// `pelorin-host validate PLUGIN`: a battery of named tests run on the plugin
// through the bridge, as the host would run it. Each test prints PASS, FAIL
// (with its reason) or SKIP (not for this plugin); a plugin that crashes or
// hangs the bridge during a test fails it with "crashed during <test>" or
// "hung during <test>", and the battery goes on in a new bridge.
// [Windows builds only]

#include "CommandLine.h"

// Returns the exit status: the number of failed tests (at most 100), or 125
// when the battery could not run (no such plugin, no bridge program).
int RunValidate(const TValidateOptions& Options);
