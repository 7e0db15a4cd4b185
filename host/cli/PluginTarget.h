#pragma once
// The plugin that info, process and validate load: its module checked and
// resolved (the module of a VST3 bundle folder), the bridge program, the
// load request, and a bridge started with the plugin loaded in it (for a
// VST3 module the class chosen through that bridge). [Windows builds only]

#include "BridgeHost.h"
#include "BridgeLayouts.h"
#include "CommandLine.h"
#include "Vst3Target.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TResolvedTarget {
    std::string Module; // full path of the module file to load
    bool Vst3 = false;
    std::string Bridge; // full path of the bridge program
};

// Checks the options and finds the files: false with Error (the message
// the host prints) when the kind is unknown, a VST3-only option is given
// for VST2, the plugin does not exist or a bundle holds no module.
bool ResolveTarget(const TTargetOptions& Options, TResolvedTarget& Target, std::string& Error);

// The load request for Target at the given rate and block size (120 BPM,
// 16 steps a bar, 4 a beat, 960 ticks a beat). A VST3 request names no
// class yet: OpenPlugin settles it.
void FillLoadBlock(TLoadBlock& Load, const TTargetOptions& Options, const TResolvedTarget& Target, std::int32_t Rate,
                   std::int32_t Block);

// The transport header of switching on and of every block: Rate and Block,
// the tempo and time format of FillLoadBlock, the first InputBuses and
// OutputBuses buses active, playing from a jump to the start.
TProcessBlock TransportHead(std::int32_t Rate, std::int32_t Block, int InputBuses, int OutputBuses);
// Moves Head to the block that starts Position frames into the run: its song
// position, the jump at the start only, its place in quarters at 120 BPM.
void PlaceBlock(TProcessBlock& Head, std::int64_t Position, std::int32_t Rate);

// Starts a bridge and loads the plugin of Load. For VST3 the bridge is
// asked for the module's classes first (Classes receives them) and the
// class of Choice is loaded; Load then names that class, so that the same
// request loads it again in a later bridge. ListOnly: stops after the class
// list and returns the bridge with the module's first answer loaded.
// Throws Exception with the message for the user when the bridge cannot be
// started or the plugin does not load.
std::unique_ptr<TBridgeHost> OpenPlugin(const std::string& Bridge, const TBridgeHost::TOptions& HostOptions,
                                        TLoadBlock& Load, const TClassChoice& Choice, bool ListOnly,
                                        std::vector<TVst3ClassEntry>& Classes);

// The answers to a plugin's requests when no one is there to ask: OK to a
// message box, a time conversion unchanged, 0 to everything else.
std::int32_t NeutralHostAnswer(std::uint32_t Code, std::int32_t Index);
// A handler that gives only those answers (info, scan).
TBridgeHost::THostCommandHandler NeutralHostCommands();

// Helpers of the subcommands.
std::wstring Wide(const std::string& Text);
std::string FullPath(const std::string& Path);
std::string DefaultBridge(); // pelorin.exe beside this program
// A text field of a shared block, up to its terminator or its end.
std::string FieldString(const char* Field, std::size_t Size);
// Text of the system's ANSI code page (the shared blocks' texts, paths) as
// UTF-8, the encoding JSON needs.
std::string AnsiToUtf8(const std::string& Text);
