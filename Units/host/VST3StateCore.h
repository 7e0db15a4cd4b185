#pragma once
// The VST3 state blob that the host keeps in its projects, the snapshot of a
// plugin's state, and the names of the VST3 preset folders and the preset
// files found in them. The byte handling works on a TVst3StateTarget, the few
// calls it makes into the plugin, so that it runs without a plugin (tests,
// fuzzing) and TVST3Plugin supplies the real ones. No Windows header.
//
// Blob (integers little-endian, no padding):
//   version (32-bit): 1 when written; 0 and 1 are read, any other blob is ignored
//   chunks until the end: ID (32-bit), Size (64-bit), Size bytes
// IDs: 1 options (64 bytes; bit 0 of the first byte is Properties flag 2),
// 3 the component's state, 2 the controller's state, 0 a wrapper whose data
// begins with the header of the chunk it wraps (its own Size says where the
// next chunk starts), anything else is skipped. The last chunk of an ID wins.
//
// The reader takes the blob apart completely before it hands the plugin
// anything: a chunk (or wrapped chunk) that runs past the end, a negative
// size or a header cut short makes the whole blob unreadable, and the plugin
// keeps the state it has. Nothing is allocated beyond the blob's own size.

#include "Streams.h"
#include "VST3HostObjects.h"
#include "Vst3Base.h"

#include <array>
#include <cstdint>
#include <string>

inline constexpr std::int32_t kVst3StateVersion = 1;
inline constexpr std::int32_t kVst3ChunkWrapper = 0;
inline constexpr std::int32_t kVst3ChunkOptions = 1;
inline constexpr std::int32_t kVst3ChunkController = 2;
inline constexpr std::int32_t kVst3ChunkComponent = 3;
inline constexpr std::int64_t kVst3ChunkHeaderSize = 12;
inline constexpr std::int64_t kVst3OptionsSize = 64;

// The Properties flags the blob and the snapshot touch.
inline constexpr int kVst3StateCycleFlag = 2;
inline constexpr int kVst3SnapshotFlag = 5;

// The texts shown for a plugin that fails while its state moves, with %s for
// its name.
inline constexpr char kVst3GetStateErrorText[] =
    "Error|There was an error getting the state of the VST3 plugin \"%s\".\r\nThe state wasn't saved.";
inline constexpr char kVst3ComponentStateErrorText[] =
    "Error|There was an error setting the state of the VST3 plugin \"%s\".\r\nThe component state wasn't restored.";
inline constexpr char kVst3ControllerStateErrorText[] =
    "Error|There was an error setting the state of the VST3 plugin \"%s\".\r\nThe controller state wasn't restored.";

// Text with its one %s replaced by Name.
std::string Vst3StateText(const char* Format, const std::string& Name);

// What the state transfer asks of the plugin. The calls into the plugin
// answer its result; a fault inside the plugin is thrown as a std::exception.
class TVst3StateTarget {
public:
    virtual ~TVst3StateTarget() = default;

    virtual std::string PluginName() = 0;
    virtual bool HasController() = 0;
    // The controller is the component itself.
    virtual bool IsSingleComponent() = 0;
    virtual bool GetProperty(int Index) = 0;
    virtual void SetProperty(int Index, bool Value) = 0;

    virtual Vst3::tresult ComponentGetState(Vst3::IBStream* State) = 0;
    virtual Vst3::tresult ComponentSetState(Vst3::IBStream* State) = 0;
    virtual Vst3::tresult ControllerGetState(Vst3::IBStream* State) = 0;
    virtual Vst3::tresult ControllerSetState(Vst3::IBStream* State) = 0;
    virtual Vst3::tresult ControllerSetComponentState(Vst3::IBStream* State) = 0;

    // A trace line for the host's log.
    virtual void HostLog(const std::string& Text) = 0;
    virtual std::int32_t MessageBox(const std::string& Text, std::int32_t Flags) = 0;
};

// A blob taken apart.
struct TVst3StateParts {
    bool OptionsSeen = false;
    std::array<std::uint8_t, kVst3OptionsSize> Options{};
    // The last component and controller chunks, when there were any.
    Vst3::TInterfaceRef<TVST3BStream> Component;
    Vst3::TInterfaceRef<TVST3BStream> Controller;
};

enum class TVst3StateRead {
    Read,         // every chunk complete
    OtherVersion, // not a blob of version 0 or 1, or too short to have a version
    Malformed,    // a chunk cut short or with a negative size
};

// Takes the blob from the stream's position to its end apart into Parts.
TVst3StateRead ReadVst3State(TStream& Stream, TVst3StateParts& Parts);

// Appends the blob at the stream's position: version 1, the options, the
// component's chunk when its getState answered kResultOk, the controller's
// when there is a controller and its getState answered kResultOk. A fault in
// either leaves its chunk out and is shown to the user. Never throws.
void SaveVst3State(TStream& Stream, TVst3StateTarget& Target);

// Reads a blob from the stream's position and applies it: the options
// (Properties flag 2), the component's state (and, to a separate controller,
// the same bytes as its component state), then the controller's state. A blob
// of another version restores nothing and says nothing; a malformed one
// restores nothing and is shown to the user; a fault in the plugin is shown
// and the next part goes on. The plugin's answers are not examined.
// Never throws.
TVst3StateRead RestoreVst3State(TStream& Stream, TVst3StateTarget& Target);

// A copy of the plugin's state in memory, for the host to go back to.
struct TVst3Snapshot {
    Vst3::TInterfaceRef<TVST3BStream> Component;
    Vst3::TInterfaceRef<TVST3BStream> Controller;
};

// The component's state, then (when that worked and there is a controller)
// the controller's; Properties flag 5 tells whether the last call worked.
void TakeVst3Snapshot(TVst3StateTarget& Target, TVst3Snapshot& Snapshot);
// What the snapshot holds back into the plugin. Never throws.
void RestoreVst3Snapshot(TVst3StateTarget& Target, TVst3Snapshot& Snapshot);

// --- Preset folders and the preset files in them ---------------------------------

// The shell's special folders the presets are looked for in, by folder number:
// the user's documents, the user's application data, the common application
// data.
inline constexpr std::array<std::int32_t, 3> kVst3PresetFolderCsidl = {5, 26, 35};
// What the program list puts before a preset file's name, by folder number.
inline constexpr std::array<const char*, 3> kVst3PresetPrefixes = {"VST - User\\", "VST - User factory\\",
                                                                  "VST - Shared\\"};
inline constexpr char kVst3PresetExtension[] = ".VSTPRESET";
inline constexpr char kVst3PresetFileExtension[] = ".vstpreset";

// Text with each of the characters  " * / : < > ? \ |  replaced by '_'.
std::string Vst3PresetFolderName(const std::string& Text);
// "VST3 Presets\<vendor>\<name>\" with both names made fit for a folder.
std::string Vst3PresetFolderSuffix(const std::string& Vendor, const std::string& Name);
// A found file's entry in the program list: the folder's prefix and the path
// relative to the folder, without its extension.
std::string Vst3PresetDisplayName(std::int32_t Folder, const std::string& RelativeName);
// The file of a program-list entry, relative to its folder: the display name
// without the folder's prefix (when it starts with it), with ".vstpreset".
std::string Vst3PresetRelativePath(std::int32_t Folder, const std::string& DisplayName);
