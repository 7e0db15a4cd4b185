/*
 * Packs a VST 3 plugin's component and controller state into one host blob and unpacks it, and
 * takes and restores in-memory snapshots of the same state. The blob is a little-endian 32-bit
 * version followed by chunks, each a header holding a 32-bit ID and a 64-bit size, then data; a
 * wrapper chunk holds one chunk inside it. SaveVst3State writes options, component and controller
 * chunks, ReadVst3State checks a blob and splits it into TVst3StateParts, and RestoreVst3State
 * applies those parts through the target. Every plugin call goes through Call, which turns an
 * exception into a log line and a warning box, so one failing call does not stop the rest.
 */
#include "VST3StateCore.h"

#include "Exception.h"

#include <algorithm>
#include <cstring>
#include <exception>

using namespace Vst3;

namespace {

void PutInt32(std::uint8_t* b, std::int32_t Value)
{
    // Writes little-endian: 0x01020304 becomes 04 03 02 01. A negative value goes through the
    // unsigned cast, so -1 becomes four 0xFF bytes.
    const auto v = static_cast<std::uint32_t>(Value);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutInt64(std::uint8_t* b, std::int64_t Value)
{
    const auto v = static_cast<std::uint64_t>(Value);
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int32_t GetInt32(const std::uint8_t* b)
{
    // The reverse of PutInt32. The bytes are combined as unsigned and cast to signed only at the
    // end.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                     (static_cast<std::uint32_t>(b[2]) << 16) |
                                     (static_cast<std::uint32_t>(b[3]) << 24));
}

std::int64_t GetInt64(const std::uint8_t* b)
{
    std::uint64_t v = 0;
    // The loop runs from the highest byte down, so b[0] ends up as the lowest byte, matching
    // PutInt64.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    return static_cast<std::int64_t>(v);
}

void WriteChunk(TStream& S, std::int32_t Id, const void* Data, std::int64_t Size)
{
    std::uint8_t head[kVst3ChunkHeaderSize];
    // The header holds the ID at offset 0 and the size at offset 4. A size of 0 writes the header
    // alone and never reads Data.
    PutInt32(head, Id);
    PutInt64(head + 4, Size);
    S.WriteBuffer(head, sizeof head);
    if (Size > 0)
        S.WriteBuffer(Data, Size);
}

// A chunk header read at the stream's position.
struct TChunkHead {
    std::int32_t Id = 0;
    std::int64_t Size = 0;
};

TChunkHead ReadHead(TStream& S)
{
    std::uint8_t b[kVst3ChunkHeaderSize];
    // Reads at the current position and leaves the stream just past the header; the wrapper case
    // relies on this to read the inner header next.
    S.ReadBuffer(b, sizeof b);
    return {GetInt32(b), GetInt64(b + 4)};
}

// One call into the plugin: its result, or Failed when it faulted, which the
// user is shown with Text.
template <class F>
bool Call(TVst3StateTarget& T, const char* Text, const char* What, F&& Fn, tresult& Result)
{
    try {
        // Result is assigned only when Fn returns. On an exception Result keeps the caller's
        // value, so each caller presets it to kResultFalse or ignores it.
        Result = Fn();
        return true;
    } catch (...) {
        // What names the failing call in the log. Text is the user-facing format, whose %s
        // receives the plugin name.
        T.HostLog(std::string("EXCEPTION (") + What + "): " + ExceptionText(std::current_exception()));
        T.MessageBox(Vst3StateText(Text, T.PluginName()), kMessageBoxWarning);
        return false;
    }
}

// A fresh memory stream, or the given one emptied.
void Renew(TInterfaceRef<TVST3BStream>& S)
{
    // An existing stream object is kept and only its data is emptied.
    if (!S)
        S = TVST3BStream::Create();
    S->Data.Clear();
}

void Rewind(TVST3BStream& S)
{
    // Each plugin read starts at 0 because an earlier read of the same stream moved its position.
    S.Data.SetPosition(0);
}

} // namespace

std::string Vst3StateText(const char* Format, const std::string& Name)
{
    // Only the first %s is replaced, and text without one is returned unchanged. The name is
    // inserted literally, so any % it contains is not interpreted.
    std::string text = Format;
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, Name);
    return text;
}

// --- The blob --------------------------------------------------------------------------

TVst3StateRead ReadVst3State(TStream& Stream, TVst3StateParts& Parts)
{
    // The reset keeps parts from an earlier blob from surviving. After Malformed, Parts may be
    // partly filled, and RestoreVst3State then uses none of it.
    Parts = TVst3StateParts{};
    const std::int64_t end = Stream.GetSize();
    std::int64_t pos = Stream.GetPosition();
    // Fewer than 4 bytes, an empty blob included, counts as another version, not as damage.
    if (end - pos < 4)
        return TVst3StateRead::OtherVersion;
    std::uint8_t version[4];
    Stream.ReadBuffer(version, sizeof version);
    const std::int32_t v = GetInt32(version);
    // Version 0 is accepted as well as the current version.
    if (v != 0 && v != kVst3StateVersion)
        return TVst3StateRead::OtherVersion;
    pos += 4;

    while (pos < end) {
        // Every size is checked against what is left before anything is read
        // or allocated on its strength.
        if (end - pos < kVst3ChunkHeaderSize)
            return TVst3StateRead::Malformed;
        Stream.SetPosition(pos);
        TChunkHead head = ReadHead(Stream);
        const std::int64_t dataAt = pos + kVst3ChunkHeaderSize;
        // The size is checked against the bytes left after the header before anything is sized
        // from it. With end 100 and data at 40, a size of 61 is rejected.
        if (head.Size < 0 || head.Size > end - dataAt)
            return TVst3StateRead::Malformed;
        const std::int64_t next = dataAt + head.Size;
        std::int64_t at = dataAt;
        std::int64_t size = head.Size;
        // The inner size must fit in the wrapper minus the inner header. next is still taken from
        // the wrapper's size, so any bytes after the inner chunk are skipped.
        if (head.Id == kVst3ChunkWrapper) {
            // The wrapped chunk, header and data, lies inside its wrapper.
            if (head.Size < kVst3ChunkHeaderSize)
                return TVst3StateRead::Malformed;
            const TChunkHead inner = ReadHead(Stream);
            if (inner.Size < 0 || inner.Size > head.Size - kVst3ChunkHeaderSize)
                return TVst3StateRead::Malformed;
            head.Id = inner.Id;
            at = dataAt + kVst3ChunkHeaderSize;
            size = inner.Size;
        }
        Stream.SetPosition(at);
        if (head.Id == kVst3ChunkOptions) {
            // A shorter options chunk fills only its own length, and the rest stays zero from the
            // reset; a longer one is cut to kVst3OptionsSize. A chunk whose ID matches none of
            // these branches is skipped.
            Stream.ReadBuffer(Parts.Options.data(), std::min(size, kVst3OptionsSize));
            Parts.OptionsSeen = true;
        } else if (head.Id == kVst3ChunkComponent || head.Id == kVst3ChunkController) {
            // Reused for a repeated ID: the last chunk wins.
            TInterfaceRef<TVST3BStream>& part = head.Id == kVst3ChunkComponent ? Parts.Component : Parts.Controller;
            Renew(part);
            // The part is sized first and the data read straight into its memory. A zero-size
            // chunk still yields a part, empty but present.
            part->Data.SetSize(size);
            if (size > 0)
                Stream.ReadBuffer(part->Data.Memory(), size);
        }
        // The next chunk starts where the header says, however much of this chunk was read.
        pos = next;
    }
    Stream.SetPosition(end);
    return TVst3StateRead::Read;
}

void SaveVst3State(TStream& Stream, TVst3StateTarget& Target)
{
    // Remembered so a failed save can be cut back to where it began.
    const std::int64_t start = Stream.GetPosition();
    try {
        std::uint8_t version[4];
        PutInt32(version, kVst3StateVersion);
        Stream.WriteBuffer(version, sizeof version);
        std::array<std::uint8_t, kVst3OptionsSize> options{};
        // Byte 0 carries the cycle flag as bit 0; the other option bytes stay zero.
        options[0] = Target.GetProperty(kVst3StateCycleFlag) ? 1 : 0;
        WriteChunk(Stream, kVst3ChunkOptions, options.data(), kVst3OptionsSize);

        // Each part gets a fresh stream. Its chunk is written only when getState returns kResultOk
        // without throwing, so a failed part is left out and the rest of the blob stays valid.
        auto part = [&](std::int32_t id, const char* what, auto&& getState) {
            const TInterfaceRef<TVST3BStream> state = TVST3BStream::Create();
            tresult r = kResultFalse;
            if (Call(Target, kVst3GetStateErrorText, what, [&] { return getState(state.Get()); }, r) && r == kResultOk)
                WriteChunk(Stream, id, state->Data.Memory(), state->Data.GetSize());
        };
        part(kVst3ChunkComponent, "IComponent.getState", [&](IBStream* s) { return Target.ComponentGetState(s); });
        if (Target.HasController())
            part(kVst3ChunkController, "IEditController.getState",
                 [&](IBStream* s) { return Target.ControllerGetState(s); });
    } catch (...) {
        // The host's own side failed (memory): no blob rather than half of one.
        Target.HostLog("EXCEPTION (SaveRestoreState): " + ExceptionText(std::current_exception()));
        try {
            // Truncating back to start removes any partly written chunks. The nested try keeps a
            // failure here from escaping the save.
            Stream.SetSize(start);
            Stream.SetPosition(start);
        } catch (...) {
        }
    }
}

TVst3StateRead RestoreVst3State(TStream& Stream, TVst3StateTarget& Target)
{
    TVst3StateParts parts;
    TVst3StateRead read = TVst3StateRead::Malformed;
    try {
        // An exception while reading, such as a failed read on a short stream, is treated as a
        // damaged blob.
        read = ReadVst3State(Stream, parts);
    } catch (...) {
        Target.HostLog("EXCEPTION (SaveRestoreState): " + ExceptionText(std::current_exception()));
        read = TVst3StateRead::Malformed;
    }
    // Only logged, with no message box, so an empty or foreign blob restores nothing quietly.
    if (read == TVst3StateRead::OtherVersion) {
        Target.HostLog("SaveRestoreState: not a state of a known version, nothing restored");
        return read;
    }
    if (read == TVst3StateRead::Malformed) {
        Target.HostLog("SaveRestoreState: the state is cut short or damaged, nothing restored");
        Target.MessageBox(Vst3StateText(kVst3ComponentStateErrorText, Target.PluginName()), kMessageBoxWarning);
        return read;
    }

    try {
        // Applied only when an options chunk was present; otherwise the property keeps its current
        // value. An exception here is logged and the restore goes on.
        if (parts.OptionsSeen)
            Target.SetProperty(kVst3StateCycleFlag, (parts.Options[0] & 1) != 0);
    } catch (...) {
        Target.HostLog("EXCEPTION (SaveRestoreState): " + ExceptionText(std::current_exception()));
    }
    tresult ignored = kResultOk;
    // The setState results are discarded. A separate controller also receives the component state,
    // and the stream is rewound before that second read.
    if (parts.Component) {
        TVST3BStream& state = *parts.Component.Get();
        Call(Target, kVst3ComponentStateErrorText, "IComponent.setState",
             [&] {
                 Rewind(state);
                 Target.ComponentSetState(&state);
                 if (Target.HasController() && !Target.IsSingleComponent()) {
                     Rewind(state);
                     Target.ControllerSetComponentState(&state);
                 }
                 return kResultOk;
             },
             ignored);
    }
    // A controller chunk is skipped when the target has no controller.
    if (parts.Controller && Target.HasController()) {
        TVST3BStream& state = *parts.Controller.Get();
        Call(Target, kVst3ControllerStateErrorText, "IEditController.setState",
             [&] {
                 Rewind(state);
                 return Target.ControllerSetState(&state);
             },
             ignored);
    }
    // Read is returned even when plugin calls failed; those failures surface only through Call.
    return read;
}

// --- The snapshot --------------------------------------------------------------------

void TakeVst3Snapshot(TVst3StateTarget& Target, TVst3Snapshot& Snapshot)
{
    // The component stream is reused between snapshots.
    Renew(Snapshot.Component);
    tresult r = kResultFalse;
    bool ok = Call(Target, kVst3GetStateErrorText, "IComponent.getState",
                   [&] { return Target.ComponentGetState(Snapshot.Component.Get()); }, r) &&
              r == kResultOk;
    // The controller is captured only when the component succeeded. In every other case it is
    // reset, so RestoreVst3Snapshot skips it.
    if (ok && Target.HasController()) {
        Renew(Snapshot.Controller);
        ok = Call(Target, kVst3GetStateErrorText, "IEditController.getState",
                  [&] { return Target.ControllerGetState(Snapshot.Controller.Get()); }, r) &&
             r == kResultOk;
    } else {
        Snapshot.Controller.Reset();
    }
    try {
        // The flag is true only if every captured part succeeded. A failed getState leaves
        // whatever was written in its stream.
        Target.SetProperty(kVst3SnapshotFlag, ok);
    } catch (...) {
        Target.HostLog("EXCEPTION (TakeSnapshot): " + ExceptionText(std::current_exception()));
    }
}

void RestoreVst3Snapshot(TVst3StateTarget& Target, TVst3Snapshot& Snapshot)
{
    tresult ignored = kResultOk;
    if (Snapshot.Component) {
        TVST3BStream& state = *Snapshot.Component.Get();
        Call(Target, kVst3ComponentStateErrorText, "IComponent.setState",
             [&] {
                 Rewind(state);
                 Target.ComponentSetState(&state);
                 // Here the controller receives the component state whenever that state is
                 // non-empty, with no single-component test.
                 if (Target.HasController() && state.Data.GetSize() > 0) {
                     Rewind(state);
                     Target.ControllerSetComponentState(&state);
                 }
                 return kResultOk;
             },
             ignored);
    }
    // A missing or empty controller snapshot is skipped.
    if (Snapshot.Controller && Snapshot.Controller->Data.GetSize() > 0 && Target.HasController()) {
        TVST3BStream& state = *Snapshot.Controller.Get();
        Call(Target, kVst3ControllerStateErrorText, "IEditController.setState",
             [&] {
                 Rewind(state);
                 return Target.ControllerSetState(&state);
             },
             ignored);
    }
}

// --- Preset folders --------------------------------------------------------------------

std::string Vst3PresetFolderName(const std::string& Text)
{
    std::string out = Text;
    for (char& c : out)
        if (std::strchr("\"*/:<>?\\|", c) != nullptr && c != '\0')
            c = '_';
    return out;
}

std::string Vst3PresetFolderSuffix(const std::string& Vendor, const std::string& Name)
{
    // Vendor "X" and name "Y" give VST3 Presets\X\Y\, separated by backslashes and ending in one.
    return "VST3 Presets\\" + Vst3PresetFolderName(Vendor) + "\\" + Vst3PresetFolderName(Name) + "\\";
}

std::string Vst3PresetDisplayName(std::int32_t Folder, const std::string& RelativeName)
{
    // A folder outside the prefix table leaves the name unchanged.
    if (Folder < 0 || Folder >= static_cast<std::int32_t>(kVst3PresetPrefixes.size()))
        return RelativeName;
    return kVst3PresetPrefixes[static_cast<std::size_t>(Folder)] + RelativeName;
}

std::string Vst3PresetRelativePath(std::int32_t Folder, const std::string& DisplayName)
{
    // The reverse of Vst3PresetDisplayName, plus the extension. The extension is appended, then
    // the folder's prefix is stripped if the name starts with it; rfind at position 0 is a
    // starts-with test.
    std::string name = DisplayName + kVst3PresetFileExtension;
    if (Folder >= 0 && Folder < static_cast<std::int32_t>(kVst3PresetPrefixes.size())) {
        const std::string prefix = kVst3PresetPrefixes[static_cast<std::size_t>(Folder)];
        if (name.rfind(prefix, 0) == 0)
            name.erase(0, prefix.size());
    }
    return name;
}
