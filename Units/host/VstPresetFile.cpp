/*
 * Reads a VST3 preset file and hands its entries to a component and controller. ReadChunkList
 * checks the header, takes the class identifier, seeks to the chunk list and fills Entries;
 * FindEntry and InFile then pick an entry and check its bounds. LoadPresetFile matches the class,
 * checks every entry it will use before sending anything, and passes each one through a TBStream
 * window that WithWindow detaches after the call. TBStream is a read-only IBStream over one byte
 * range of the TStream and seeks the source before every read.
 */
#include "VstPresetFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

using namespace Vst3;

namespace {

// The eight bytes are little-endian; the loop folds them from b[7] down to b[0].
std::int64_t DecodeInt64(const std::uint8_t* b)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    return static_cast<std::int64_t>(v);
}

std::int32_t DecodeInt32(const std::uint8_t* b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                     (static_cast<std::uint32_t>(b[2]) << 16) |
                                     (static_cast<std::uint32_t>(b[3]) << 24));
}

// Only four bytes are compared; the literal's terminating zero is not part of the identifier.
bool SameId(const void* bytes, const char (&Id)[5])
{
    return std::memcmp(bytes, Id, 4) == 0;
}

// Exactly Count bytes from the source, or false.
bool ReadExact(TStream& Source, void* Buffer, std::int64_t Count)
{
    return Source.Read(Buffer, Count) == Count;
}

bool Accepted(tresult r)
{
    // kNotImplemented counts as success, so a target that does not implement a state call does not
    // fail the load.
    return r == kResultOk || r == kNotImplemented;
}

// A window over one entry for the length of one call: cut off the file
// afterwards, whatever the plugin does with its reference.
template <class F>
tresult WithWindow(TStream& Source, const TPresetFileEntry& Entry, F&& Call)
{
    const TInterfaceRef<TBStream> window = TBStream::Create(&Source, Entry.Offset, Entry.Size);
    // The destructor detaches the window even when Call throws, so no call outlives its window.
    struct TCut {
        TBStream* W;
        ~TCut() { W->Detach(); }
    } cut{window.Get()};
    return Call(static_cast<IBStream*>(window.Get()));
}

class TDirectTarget final : public TPresetStateTarget {
public:
    TDirectTarget(IEditController* AController, IComponent* AComponent) : Controller(AController), Component(AComponent)
    {
    }
    tresult SetComponentState(IBStream* State) override
    {
        // A null component answers kResultFalse, which Accepted rejects.
        return Component ? Component->setState(State) : kResultFalse;
    }
    bool HasController() override { return Controller != nullptr; }
    // LoadPresetFile calls the controller methods only after HasController returned true.
    tresult SetControllerComponentState(IBStream* State) override { return Controller->setComponentState(State); }
    tresult SetControllerState(IBStream* State) override { return Controller->setState(State); }

private:
    IEditController* Controller;
    IComponent* Component;
};

} // namespace

// --- TBStream ------------------------------------------------------------------------

TInterfaceRef<TBStream> TBStream::Create(TStream* Source, std::int64_t Offset, std::int64_t Size)
{
    // A negative size becomes an empty window.
    return TInterfaceRef<TBStream>(new TBStream(Source, Offset, std::max<std::int64_t>(Size, 0)));
}

tresult VST3CALL TBStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytesRead)
        *numBytesRead = 0;
    if (Source == nullptr)
        return kNotInitialized;
    // Reads are limited to the bytes left in the window: with Size 10 and Position 8, a request
    // for 5 reads 2. At the end, 0 bytes are read and the call answers kResultOk.
    const std::int64_t n = std::min<std::int64_t>(numBytes, Size - Position);
    if (n <= 0)
        return kResultOk;
    if (buffer == nullptr)
        return kInvalidArgument;
    std::int64_t at = 0;
    if (__builtin_add_overflow(Offset, Position, &at) || at < 0)
        return kResultFalse;
    // The source is positioned before every read, so reads land correctly even when something else
    // has moved it meanwhile.
    if (Source->Seek(at, TSeekOrigin::soBeginning) != at)
        return kResultFalse;
    const std::int64_t got = std::max<std::int64_t>(Source->Read(buffer, n), 0);
    Position += got;
    if (numBytesRead)
        *numBytesRead = static_cast<int32>(got);
    // A short read still advances Position by the bytes received, but reports kResultFalse.
    return got == n ? kResultOk : kResultFalse;
}

tresult VST3CALL TBStream::write(void*, int32, int32* numBytesWritten)
{
    if (numBytesWritten)
        *numBytesWritten = 0;
    return kNotImplemented;
}

tresult VST3CALL TBStream::seek(int64 pos, int32 mode, int64* result)
{
    std::int64_t base = 0;
    bool move = true;
    switch (mode) {
    case kIBSeekSet: base = 0; break;
    case kIBSeekCur: base = Position; break;
    case kIBSeekEnd: base = Size; break;
    default: move = false; break;
    }
    if (move) {
        std::int64_t target = 0;
        // An overflowing sum saturates, and the clamp keeps Position inside 0 to Size. With Size
        // 10, seeking +15 from position 2 gives 10, and kIBSeekSet -3 gives 0. An unknown mode
        // leaves Position as it was.
        if (__builtin_add_overflow(base, pos, &target))
            target = pos > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
        Position = std::clamp<std::int64_t>(target, 0, Size);
    }
    if (result)
        *result = Position;
    return kResultOk;
}

tresult VST3CALL TBStream::tell(int64* pos)
{
    if (!pos)
        return kInvalidArgument;
    *pos = Position;
    return kResultOk;
}

// --- TVSTPresetFile -----------------------------------------------------------------

bool TVSTPresetFile::ReadChunkList()
{
    // Count is reset first, so a failed read leaves no entries behind.
    Count = 0;
    TStream& s = *Source;
    if (s.Seek(0, TSeekOrigin::soBeginning) != 0)
        return false;
    std::uint8_t head[kPresetHeaderSize];
    if (!ReadExact(s, head, sizeof head) || !SameId(head, kPresetChunkHeader))
        return false;
    // The list offset is the 64-bit field at byte 40 of the header.
    const std::int64_t listOffset = DecodeInt64(head + 40);
    const std::int64_t size = s.GetSize();
    // The list's head must be in the file: a position past its end reads nothing.
    if (listOffset <= 0 || listOffset > size - kPresetListHeadSize)
        return false;
    if (s.Seek(listOffset, TSeekOrigin::soBeginning) != listOffset)
        return false;

    // The class identifier: the text up to its first zero byte.
    const auto* text = reinterpret_cast<const char*>(head + 8);
    // The class identifier is the text at byte 8, at most 32 characters, up to its first zero
    // byte.
    ClassID = FUID();
    ClassID.fromString(std::string_view(text, static_cast<std::size_t>(std::find(text, text + 32, '\0') - text)));

    std::uint8_t list[kPresetListHeadSize];
    if (!ReadExact(s, list, sizeof list) || !SameId(list, kPresetChunkList))
        return false;
    // The entry count is clamped, so Count never exceeds kMaxPresetEntries and a negative count
    // reads nothing.
    const std::int32_t wanted = std::clamp<std::int32_t>(DecodeInt32(list + 4), 0, kMaxPresetEntries);
    for (std::int32_t i = 0; i < wanted; ++i) {
        std::uint8_t e[kPresetEntrySize];
        // A list that ends early keeps the entries read so far.
        if (!ReadExact(s, e, sizeof e))
            break;
        TPresetFileEntry& entry = Entries[static_cast<std::size_t>(Count)];
        std::memcpy(entry.ID.data(), e, 4);
        entry.Offset = DecodeInt64(e + 4);
        entry.Size = DecodeInt64(e + 12);
        ++Count;
    }
    return Count > 0;
}

const TPresetFileEntry* TVSTPresetFile::FindEntry(const char (&Id)[5]) const
{
    for (std::int32_t i = 0; i < Count; ++i)
        if (SameId(Entries[static_cast<std::size_t>(i)].ID.data(), Id))
            return &Entries[static_cast<std::size_t>(i)];
    return nullptr;
}

bool TVSTPresetFile::InFile(const TPresetFileEntry& Entry) const
{
    const std::int64_t size = Source->GetSize();
    // The test subtracts rather than adds, so Offset + Size cannot overflow. In a 100-byte file,
    // Offset 60 with Size 40 passes and Size 41 fails.
    return Entry.Offset >= 0 && Entry.Size >= 0 && Entry.Offset <= size && Entry.Size <= size - Entry.Offset;
}

// --- Loading -------------------------------------------------------------------------

bool LoadPresetFile(TStream& Stream, const TUID& ClassID, TPresetStateTarget& Target)
{
    TVSTPresetFile file(Stream);
    if (!file.ReadChunkList() || !file.ClassID.isEqual(ClassID))
        return false;
    const TPresetFileEntry* component = file.FindEntry(kPresetChunkComponent);
    if (component == nullptr || !file.InFile(*component))
        return false;
    const bool controller = Target.HasController();
    const TPresetFileEntry* own = controller ? file.FindEntry(kPresetChunkController) : nullptr;
    if (own != nullptr && !file.InFile(*own))
        return false; // checked before the component is given anything

    // The component entry goes to the component, and then the same bytes go to the controller's
    // setComponentState.
    if (!Accepted(WithWindow(Stream, *component, [&](IBStream* s) { return Target.SetComponentState(s); })))
        return false;
    if (!controller)
        return true;
    if (!Accepted(WithWindow(Stream, *component, [&](IBStream* s) { return Target.SetControllerComponentState(s); })))
        return false;
    // A missing controller entry is not an error; the load succeeds without it.
    return own == nullptr ||
           Accepted(WithWindow(Stream, *own, [&](IBStream* s) { return Target.SetControllerState(s); }));
}

bool LoadPresetFile(TStream& Stream, const TUID& ClassID, IEditController* Controller, IComponent* Component)
{
    TDirectTarget target(Controller, Component);
    return LoadPresetFile(Stream, ClassID, target);
}
