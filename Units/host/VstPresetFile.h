#pragma once
// VST 3 preset files (.vstpreset) as the bridge reads them, and TBStream, the
// read-only window through which one chunk of such a file reaches a plugin.
//
// Layout (all integers little-endian):
//   0   "VST3"
//   4   version (any value is accepted)
//   8   the class identifier as 32 hexadecimal characters
//   40  offset of the chunk list (64-bit, from the start of the file)
//   at the list offset: "List", the number of entries (32-bit), then per
//   entry its chunk ID (4 characters), data offset and data size (64-bit each)
//
// Only "Comp" (the component's state) and "Cont" (the controller's state) are
// loaded. Offsets and sizes come from the file and are trusted only after
// they were checked against its length: an entry that reaches beyond the file
// loads nothing, and nothing is allocated on the strength of a count or a
// size read from it. No Windows header.

#include "Streams.h"
#include "VST3HostObjects.h"
#include "Vst3Base.h"

#include <array>
#include <cstdint>

// The chunk IDs the reader knows, in the order of the format.
inline constexpr char kPresetChunkHeader[] = "VST3";
inline constexpr char kPresetChunkComponent[] = "Comp";
inline constexpr char kPresetChunkController[] = "Cont";
inline constexpr char kPresetChunkProgram[] = "Prog";
inline constexpr char kPresetChunkInfo[] = "Info";
inline constexpr char kPresetChunkList[] = "List";

// Bytes: the header up to the list offset, the list's head, one entry.
inline constexpr std::int64_t kPresetHeaderSize = 48;
inline constexpr std::int64_t kPresetListHeadSize = 8;
inline constexpr std::int64_t kPresetEntrySize = 20;
// Entries beyond this number are not considered.
inline constexpr std::int32_t kMaxPresetEntries = 128;

struct TPresetFileEntry {
    std::array<char, 4> ID{};
    std::int64_t Offset = 0; // from the start of the file
    std::int64_t Size = 0;
};

// An IBStream over Size bytes of Source from Offset: reads only, Position
// within the window, Source positioned anew for every read. Created with one
// reference for the caller. Once Detach has cut it off its source (a plugin
// may keep a stream beyond the call it was given to), reads answer
// kNotInitialized.
class TBStream final : public TVST3Object<TBStream, Vst3::IBStream> {
public:
    static Vst3::TInterfaceRef<TBStream> Create(TStream* Source, std::int64_t Offset, std::int64_t Size);

    // At most the bytes left in the window; kResultOk when they all came,
    // kResultFalse when the source gave fewer or could not be positioned.
    Vst3::tresult VST3CALL read(void* buffer, Vst3::int32 numBytes, Vst3::int32* numBytesRead) override;
    // kNotImplemented.
    Vst3::tresult VST3CALL write(void* buffer, Vst3::int32 numBytes, Vst3::int32* numBytesWritten) override;
    // mode 0 from the start, 1 from the position, 2 from the end of the window
    // (any other mode keeps the position); the result is held to 0..Size.
    Vst3::tresult VST3CALL seek(Vst3::int64 pos, Vst3::int32 mode, Vst3::int64* result) override;
    Vst3::tresult VST3CALL tell(Vst3::int64* pos) override;

    void Detach() { Source = nullptr; }

    TStream* Source; // not owned
    std::int64_t Offset;
    std::int64_t Size;
    std::int64_t Position = 0;

private:
    friend class TVST3Object<TBStream, Vst3::IBStream>;
    TBStream(TStream* ASource, std::int64_t AOffset, std::int64_t ASize)
        : Source(ASource), Offset(AOffset), Size(ASize)
    {
    }
    ~TBStream() = default;
};

// The chunk list of one preset file.
class TVSTPresetFile {
public:
    explicit TVSTPresetFile(TStream& ASource) : Source(&ASource) {}

    // Reads the header and the list from the start of Source. False, with
    // Count 0, when the file is not a preset file, its list offset is not
    // positive or not in the file, or the list has no complete entry.
    bool ReadChunkList();
    // The first entry with the ID, or null.
    const TPresetFileEntry* FindEntry(const char (&Id)[5]) const;
    bool HasEntry(const char (&Id)[5]) const { return FindEntry(Id) != nullptr; }
    // The entry's data lies inside the file.
    bool InFile(const TPresetFileEntry& Entry) const;

    TStream* Source; // not owned
    Vst3::FUID ClassID;
    std::int32_t Count = 0;
    std::array<TPresetFileEntry, kMaxPresetEntries> Entries{};
};

// The three calls through which a preset file reaches a plugin. A fault in
// the plugin may be thrown as an exception; it ends the load.
class TPresetStateTarget {
public:
    virtual ~TPresetStateTarget() = default;
    virtual Vst3::tresult SetComponentState(Vst3::IBStream* State) = 0;
    virtual bool HasController() = 0;
    virtual Vst3::tresult SetControllerComponentState(Vst3::IBStream* State) = 0;
    virtual Vst3::tresult SetControllerState(Vst3::IBStream* State) = 0;
};

// Loads a preset file for the class ClassID: the component's state from
// "Comp", then, with a controller, the same bytes as its component state and
// "Cont" (when there is one) as its own. True when every step was taken and
// answered kResultOk or kNotImplemented. The file's class must match, and
// "Comp" (and "Cont" when it will be used) must lie inside the file, before
// the plugin is given anything. Each call gets a window of its own.
bool LoadPresetFile(TStream& Stream, const Vst3::TUID& ClassID, TPresetStateTarget& Target);
// The same with the interfaces called directly; Controller may be null.
bool LoadPresetFile(TStream& Stream, const Vst3::TUID& ClassID, Vst3::IEditController* Controller,
                    Vst3::IComponent* Component);
