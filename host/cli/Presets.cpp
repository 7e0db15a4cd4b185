/*
 * Chooses, from file names and extensions, the kind a preset is loaded as and whether a save
 * writes a bank, and formats the program list, all without calling the bridge.
 */
#include "Presets.h"

#include "VST3StateCore.h"

#include <cstdio>

namespace {

// An extension counts only when its dot comes after the last separator, so "dir.v1\file" has none.
// The result keeps the dot and lowers ASCII letters only: ".FXB" becomes ".fxb".
std::string LowerExtension(const std::string& Path)
{
    const std::size_t dot = Path.find_last_of('.');
    const std::size_t slash = Path.find_last_of("\\/");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = Path.substr(dot);
    for (char& c : ext)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return ext;
}

bool IsPresetFileName(const std::string& Name)
{
    // A name counts as a preset file when it starts with any of kVst3PresetPrefixes.
    for (const char* prefix : kVst3PresetPrefixes)
        if (Name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

} // namespace

bool PresetLoadKind(const std::string& Path, bool Vst3Plugin, std::int32_t& Kind, std::string& Error)
{
    // The .vstpreset test comes first, so such a file is sent as a VST3 preset even to a VST2
    // plugin.
    if (LowerExtension(Path) == kVst3PresetFileExtension) {
        Kind = kPresetLoadVst3;
        return true;
    }
    if (Vst3Plugin) {
        Error = "a VST3 plugin takes .vstpreset files; " + Path + " is not one";
        return false;
    }
    Kind = kPresetLoadVst2;
    return true;
}

bool SavesPresetBank(const std::string& Path, const std::string& PresetKind)
{
    // An explicit kind wins over the extension, so "x.fxb" with kind "program" saves a program.
    return PresetKind.empty() ? LowerExtension(Path) == ".fxb" : PresetKind == "bank";
}

std::string ProgramListing(const std::vector<std::string>& Names, std::int32_t Current)
{
    char line[512];
    // snprintf cuts any line longer than 512 bytes, including a very long program name.
    std::snprintf(line, sizeof line, "Programs:   %d (current %d)\n", static_cast<int>(Names.size()),
                  static_cast<int>(Current));
    std::string out = line;
    for (std::size_t i = 0; i < Names.size(); ++i) {
        std::snprintf(line, sizeof line, "  %4d  %-12s %s\n", static_cast<int>(i),
                      IsPresetFileName(Names[i]) ? "preset file" : "program", Names[i].c_str());
        out += line;
    }
    return out;
}
