#pragma once
// `pelorin-host info PLUGIN`: the plugin's description as the bridge
// publishes it, as text or as JSON. [Windows builds only]

#include "BridgeLayouts.h"
#include "CommandLine.h"

#include <nlohmann/json.hpp>

#include <string>

// The description as text: name, vendor, category, version, id, flags,
// latency, parameters with their display texts, programs, buses.
void PrintDescription(const TDescriptionBlock& Description);

// The plugin's identifier as text: a VST2 plugin's unique ID ("0x5074476E"),
// a VST3 class identifier as the 32 hexadecimal digits of its 16 bytes.
std::string PluginIdText(const TDescriptionBlock& Description, bool Vst3);

// The same as JSON.
nlohmann::json DescriptionJson(const TDescriptionBlock& Description, bool Vst3);

// Runs the info subcommand; returns the exit status (0, or 1 with a message
// when the plugin could not be loaded or the file not written).
int RunInfo(const TInfoOptions& Options);
