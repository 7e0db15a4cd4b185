#pragma once
// `pelorin-host info PLUGIN`: the plugin's description as the bridge
// publishes it, as text or as JSON. [Windows builds only]

#include "BridgeLayouts.h"
#include "CommandLine.h"

#include <nlohmann/json.hpp>

// The description as text: name, vendor, category, version, id, flags,
// latency, parameters with their display texts, programs, buses.
void PrintDescription(const TDescriptionBlock& Description);

// The same as JSON.
nlohmann::json DescriptionJson(const TDescriptionBlock& Description, bool Vst3);

// Runs the info subcommand; returns the exit status (0, or 1 with a message
// when the plugin could not be loaded or the file not written).
int RunInfo(const TInfoOptions& Options);
