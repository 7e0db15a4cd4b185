#pragma once
// The command-line host's --param ID=VALUE: a parameter value set before
// processing. ID is the parameter's ID for a VST3 plugin and its index for a
// VST2 plugin; VALUE is normalised, 0 to 1. The parsing is pure; setting the
// values goes through the bridge (Windows builds only).

#include <cstdint>
#include <string>
#include <vector>

struct TParamSetting {
    std::uint32_t Id = 0;
    double Value = 0;
};

// "ID=VALUE": ID a decimal number up to 4294967295, VALUE a number from 0 to
// 1. False with a message for anything else.
bool ParseParamSetting(const std::string& text, TParamSetting& setting, std::string& error);

class TSharedMemoryIntf;
struct TDescriptionBlock;

// Sets the values in order through the bridge's channel: by ID for a VST3
// plugin, by index (below the described parameter count) for a VST2 plugin.
// A line per value set goes to lines. False, with a message, at the first
// parameter the plugin does not have or when the bridge does not answer.
bool ApplyParamSettings(TSharedMemoryIntf& channel, const TDescriptionBlock& description, bool vst3,
                        const std::vector<TParamSetting>& settings, std::vector<std::string>& lines,
                        std::string& error);
