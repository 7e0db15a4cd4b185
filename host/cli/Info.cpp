/*
 * Turns the description block that a bridge publishes for a loaded plugin into console text or
 * JSON. RunInfo resolves the target, opens the plugin through a bridge that gives neutral answers
 * to plugin requests, copies the shared description block into a private copy and closes the
 * bridge, all before any formatting. PrintDescription and DescriptionJson both read that copy.
 * Both clamp every count to the fixed capacity of its array, so a negative or oversized count from
 * a plugin never reads past the arrays. PluginIdText supplies the JSON's id field.
 */
#include "Info.h"

#include "Exception.h"
#include "PluginTarget.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

// Every text field goes through FieldString, so a field that fills its whole array without a
// terminator still prints only its own bytes.
void PrintDescription(const TDescriptionBlock& d)
{
    std::printf("Plugin:     %s\n", FieldString(d.Name, sizeof(d.Name)).c_str());
    std::printf("Vendor:     %s\n", FieldString(d.Vendor, sizeof(d.Vendor)).c_str());
    std::printf("Category:   %s\n", FieldString(d.Category, sizeof(d.Category)).c_str());
    std::printf("Version:    %s\n", FieldString(d.Version, sizeof(d.Version)).c_str());
    std::printf("Unique id:  0x%08X\n", static_cast<unsigned>(d.UniqueID));
    // The raw flag word comes first, then one word for each of the four booleans that is nonzero;
    // for example, an instrument with an editor prints " editor instrument" after the hex value.
    std::printf("Flags:      0x%08X%s%s%s%s\n", static_cast<unsigned>(d.PluginFlags), d.HasEditor ? " editor" : "",
                d.IsSynth ? " instrument" : "", d.AcceptsMidi ? " midi" : "", d.IsShell ? " shell" : "");
    std::printf("Latency:    %d samples\n", d.Latency);
    // A negative ParamCount prints 0 parameters. A count above kMaxDescribedParams stops at that
    // capacity, because Params holds no more entries.
    const int params = std::clamp(d.ParamCount, 0, kMaxDescribedParams);
    std::printf("Parameters: %d\n", params);
    for (int i = 0; i < params; ++i) {
        const TParamRecord& p = d.Params[i];
        std::printf("  %4d  %-32s = %-12s %-8s (%.6f)\n", i, FieldString(p.Name, 32).c_str(),
                    FieldString(p.Display, 32).c_str(), FieldString(p.Label, 32).c_str(), p.Value);
    }
    const int programs = std::clamp(d.ProgramCount, 0, kMaxDescribedPrograms);
    // CurrentProgram is printed as the plugin reports it, without clamping, so it can lie outside
    // the listed range.
    std::printf("Programs:   %d (current %d)\n", programs, d.CurrentProgram);
    for (int i = 0; i < programs; ++i)
        std::printf("  %4d  %s\n", i, FieldString(d.ProgramNames[i], 64).c_str());
    // Shared by the four bus lists. It clamps the count to the given capacity (event buses have
    // their own) and marks buses that are not active by default.
    auto buses = [](const char* what, std::int32_t count, const TBusInfo* b, int limit) {
        count = std::clamp<std::int32_t>(count, 0, limit);
        std::printf("%s %d\n", what, count);
        for (int i = 0; i < count; ++i) {
            const std::int32_t channels = b[i].Channels;
            std::printf("  %4d  %-32s %d channel(s)%s\n", i, FieldString(b[i].Name, 64).c_str(), channels,
                        b[i].DefaultActive ? "" : " (inactive)");
        }
    };
    buses("Input buses: ", d.InputBusCount, d.InputBuses, kMaxDescribedBuses);
    buses("Output buses:", d.OutputBusCount, d.OutputBuses, kMaxDescribedBuses);
    buses("Event inputs:", d.EventInputBusCount, d.EventInputBuses, kMaxDescribedEventBuses);
    buses("Event outputs:", d.EventOutputBusCount, d.EventOutputBuses, kMaxDescribedEventBuses);
}

namespace {

// A text field as UTF-8, for JSON.
std::string Text(const char* field, std::size_t size)
{
    // Takes the field's bytes up to its terminator, then converts them from the ANSI code page,
    // because JSON text must be UTF-8.
    return AnsiToUtf8(FieldString(field, size));
}

} // namespace

// For a VST3 plugin, each ClassID byte becomes two uppercase hex digits in array order. For VST2,
// the UniqueID is written as 0x and eight hex digits, for example 0x00001234. The 40-byte buffer
// fits either piece.
std::string PluginIdText(const TDescriptionBlock& d, bool vst3)
{
    char text[40];
    std::string id;
    if (vst3) {
        for (std::uint8_t b : d.ClassID) {
            std::snprintf(text, sizeof text, "%02X", b);
            id += text;
        }
    } else {
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(d.UniqueID));
        id = text;
    }
    return id;
}

// Holds the same content as PrintDescription, under fixed keys. Text goes through Text so the dump
// is valid UTF-8. Each text field is read with the full sizeof of its array.
nlohmann::json DescriptionJson(const TDescriptionBlock& d, bool vst3)
{
    using nlohmann::json;
    // When several flags are set, kind prefers shell, then instrument, then effect. Flags are cast
    // to unsigned so a word with the top bit set is not written as a negative number.
    json j = {
        {"format", vst3 ? "VST3" : "VST2"},
        {"name", Text(d.Name, sizeof d.Name)},
        {"vendor", Text(d.Vendor, sizeof d.Vendor)},
        {"vendor_url", Text(d.VendorURL, sizeof d.VendorURL)},
        {"vendor_email", Text(d.VendorEmail, sizeof d.VendorEmail)},
        {"category", Text(d.Category, sizeof d.Category)},
        {"version", Text(d.Version, sizeof d.Version)},
        {"id", PluginIdText(d, vst3)},
        {"kind", d.IsShell ? "shell" : d.IsSynth ? "instrument" : "effect"},
        {"flags", static_cast<std::uint32_t>(d.PluginFlags)},
        {"editor", d.HasEditor != 0},
        {"accepts_midi", d.AcceptsMidi != 0},
        {"latency", d.Latency},
    };
    json params = json::array();
    // Counts are clamped as in PrintDescription, so negative counts give empty arrays.
    for (int i = 0; i < std::clamp(d.ParamCount, 0, kMaxDescribedParams); ++i) {
        const TParamRecord& p = d.Params[i];
        params.push_back({{"index", i},
                          {"name", Text(p.Name, sizeof p.Name)},
                          {"label", Text(p.Label, sizeof p.Label)},
                          {"display", Text(p.Display, sizeof p.Display)},
                          {"value", p.Value}});
    }
    j["parameters"] = std::move(params);
    json names = json::array();
    for (int i = 0; i < std::clamp(d.ProgramCount, 0, kMaxDescribedPrograms); ++i)
        names.push_back(Text(d.ProgramNames[i], sizeof d.ProgramNames[i]));
    // The current index is stored unclamped beside the clamped list of names.
    j["programs"] = {{"current", d.CurrentProgram}, {"names", std::move(names)}};
    // Same clamping as the text version's lambda. Each bus becomes an object with name, channel
    // count and its default-active flag as a boolean.
    auto buses = [](std::int32_t count, const TBusInfo* b, int limit) {
        json list = json::array();
        for (int i = 0; i < std::clamp<std::int32_t>(count, 0, limit); ++i)
            list.push_back({{"name", Text(b[i].Name, sizeof b[i].Name)},
                            {"channels", static_cast<std::int32_t>(b[i].Channels)},
                            {"active", b[i].DefaultActive != 0}});
        return list;
    };
    j["audio_inputs"] = buses(d.InputBusCount, d.InputBuses, kMaxDescribedBuses);
    j["audio_outputs"] = buses(d.OutputBusCount, d.OutputBuses, kMaxDescribedBuses);
    j["event_inputs"] = buses(d.EventInputBusCount, d.EventInputBuses, kMaxDescribedEventBuses);
    j["event_outputs"] = buses(d.EventOutputBusCount, d.EventOutputBuses, kMaxDescribedEventBuses);
    return j;
}

// Returns 1 when the target cannot be resolved or loading throws an Exception, and 1 when a JSON
// file cannot be written. Otherwise it returns 0.
int RunInfo(const TInfoOptions& o)
{
    TResolvedTarget target;
    std::string error;
    if (!ResolveTarget(o.Target, target, error)) {
        std::fprintf(stderr, "pelorin-host: %s\n", error.c_str());
        return 1;
    }
    TBridgeHost::TOptions hostOptions;
    // Sets how long, in milliseconds, each bridge reply is awaited.
    hostOptions.ReplyTimeoutMs = static_cast<DWORD>(o.ReplyLimit);
    // Nobody is there to answer a plugin's requests, so the neutral answers are used.
    hostOptions.OnHostCommand = NeutralHostCommands();
    // A heap copy that outlives the bridge, which is closed before anything is printed.
    auto description = std::make_unique<TDescriptionBlock>();
    try {
        auto load = std::make_unique<TLoadBlock>();
        // The 44100 Hz rate and 512-frame blocks only fill in the load request. Info processes no
        // audio.
        FillLoadBlock(*load, o.Target, target, 44100, 512);
        std::vector<TVst3ClassEntry> classes;
        // ListOnly is false, so for a VST3 module the class chosen with --class is actually
        // loaded, not just listed.
        std::unique_ptr<TBridgeHost> host =
            OpenPlugin(target.Bridge, hostOptions, *load, o.Target.Class, false, classes);
        // Copied before Close, so the formatting below never touches the channel again.
        std::memcpy(description.get(), host->Channel().DescriptionBlock(), sizeof(TDescriptionBlock));
        host->Close();
        // The wait result is not checked, so a bridge that closes slowly still gets its
        // description printed.
        host->WaitClosed(5000);
    } catch (const Exception& e) {
        std::fprintf(stderr, "pelorin-host: %s\n", e.Message().c_str());
        return 1;
    }
    // Without --json the output is text only.
    if (o.Json.empty()) {
        PrintDescription(*description);
        return 0;
    }
    nlohmann::json j = DescriptionJson(*description, target.Vst3);
    // Added after the description keys: the resolved module path, in UTF-8.
    j["module"] = AnsiToUtf8(target.Module);
    // Indented by two spaces and ended with a newline.
    const std::string text = j.dump(2) + "\n";
    // "-" sends the JSON alone to stdout, with no text description, so stdout holds nothing but
    // JSON.
    if (o.Json == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    // Binary mode writes the newlines exactly as they are, without CRLF translation.
    std::ofstream f(o.Json, std::ios::binary);
    f << text;
    // The stream state is checked only after the write, so a failure to open and a failure to
    // write both end here.
    if (!f) {
        std::fprintf(stderr, "pelorin-host: cannot write %s\n", o.Json.c_str());
        return 1;
    }
    // After a file is written, the text description still goes to the console.
    PrintDescription(*description);
    std::printf("Wrote %s\n", o.Json.c_str());
    return 0;
}
