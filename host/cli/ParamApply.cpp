// Setting the --param values through the bridge.

#include "ParamOption.h"

#include "BridgeLayouts.h"
#include "BridgedComms.h"
#include "PluginTarget.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Each setting is one kCmdSetParamValue sent in order. The float's bits travel in the command's
// second integer. The reply's result is read back as float bits, giving the value the plugin
// reports.
bool ApplyParamSettings(TSharedMemoryIntf& channel, const TDescriptionBlock& description, bool vst3,
                        const std::vector<TParamSetting>& settings, std::vector<std::string>& lines,
                        std::string& error)
{
    const std::int32_t count = std::min(description.ParamCount, kMaxDescribedParams);
    for (const TParamSetting& s : settings) {
        // A VST2 index is checked locally against the described count; with 10 parameters, index
        // 10 fails before anything is sent. A negative ParamCount counts as 0 here. VST3 IDs are
        // checked only by the bridge.
        if (!vst3 && s.Id >= static_cast<std::uint32_t>(std::max(count, 0))) {
            error = "the plugin has no parameter with index " + std::to_string(s.Id);
            return false;
        }
        const float value = static_cast<float>(s.Value);
        std::int32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        // For VST3, param1 asks the bridge to find the parameter by ID. param2 comes back holding
        // its index, which is negative when no parameter has that ID.
        std::int64_t result = 0, param1 = vst3 ? kSetParamById : 0, param2 = 0;
        std::wstring text;
        if (!channel.SendCommandFull(kCmdSetParamValue, result, static_cast<std::int32_t>(s.Id), bits, param1,
                                     param2, text, 0, 0, nullptr, false)) {
            error = "the bridge did not answer setting parameter " + std::to_string(s.Id);
            return false;
        }
        const std::int64_t index = vst3 ? param2 : static_cast<std::int64_t>(s.Id);
        if (index < 0) {
            error = "the plugin has no parameter with ID " + std::to_string(s.Id);
            return false;
        }
        float back;
        const auto backBits = static_cast<std::int32_t>(result);
        std::memcpy(&back, &backBits, sizeof back);
        std::string name;
        // A name is shown only when the index lies among the described parameters. Otherwise the
        // parentheses in the line stay empty.
        if (index < count)
            name = FieldString(description.Params[index].Name, sizeof description.Params[index].Name);
        char line[160];
        std::snprintf(line, sizeof line, "Parameter %s %u (%s) set to %.6f, reads %.6f", vst3 ? "ID" : "index",
                      static_cast<unsigned>(s.Id), name.c_str(), s.Value, static_cast<double>(back));
        lines.push_back(line);
    }
    return true;
}
