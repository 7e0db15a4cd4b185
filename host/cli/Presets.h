#pragma once
// Presets and programs in the command-line host: which load kind a preset
// file goes to the bridge with, and the program list as it is printed. Pure:
// no Windows header.

#include <cstdint>
#include <string>
#include <vector>

// The bridge's load kinds of --load-preset.
inline constexpr std::int32_t kPresetLoadVst2 = 3; // .fxp/.fxb files
inline constexpr std::int32_t kPresetLoadVst3 = 4; // .vstpreset files

// The load kind of a preset file for a VST2 or VST3 plugin: a .vstpreset
// file (any letter case) goes as a VST3 preset to both; any other file is a
// VST2 preset, which a VST3 plugin does not take. False with Error then.
bool PresetLoadKind(const std::string& Path, bool Vst3Plugin, std::int32_t& Kind, std::string& Error);

// Whether --save-preset writes a bank: as PresetKind says ("bank" or
// "program"), or without it when the file's extension is .fxb (any letter
// case).
bool SavesPresetBank(const std::string& Path, const std::string& PresetKind);

// "Programs:   n (current c)" and one line per program: its index, whether it
// is one of the plugin's programs or a preset file from a VST3 preset
// folder, and its name.
std::string ProgramListing(const std::vector<std::string>& Names, std::int32_t Current);
