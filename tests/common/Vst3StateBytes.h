#pragma once
// Bytes the VST3 state tests write by hand: .vstpreset files, state blobs and
// the states our VST3 test modules keep (tests/plugins/vst3/Vst3Fixture.cpp).
// Header only, no Windows header.

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vst3bytes {

using TBytes = std::vector<std::uint8_t>;

inline void PutInt32(TBytes& b, std::int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}

inline void PutInt64(TBytes& b, std::int64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
}

inline void PutText(TBytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
}

inline void PutDouble(TBytes& b, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    PutInt64(b, static_cast<std::int64_t>(bits));
}

inline std::int32_t Int32At(const TBytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return static_cast<std::int32_t>(v);
}

inline std::int64_t Int64At(const TBytes& b, std::size_t at)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return static_cast<std::int64_t>(v);
}

// A number left as the bytes make it.
inline constexpr std::int64_t kAsIs = std::numeric_limits<std::int64_t>::min();

// One chunk of a preset file. Offset and Size, when given, replace what the
// list would say, so that a test can lie about them.
struct TPresetChunk {
    std::string Id;
    TBytes Data;
    std::int64_t Offset = kAsIs;
    std::int64_t Size = kAsIs;
};

// A .vstpreset file: the header with the class's 32-character text, the
// chunks' data one after the other from byte 48, then the list.
inline TBytes PresetFile(const std::string& ClassText, const std::vector<TPresetChunk>& Chunks,
                         std::int64_t ListCount = kAsIs)
{
    TBytes b;
    PutText(b, "VST3");
    PutInt32(b, 1);
    std::string cid = ClassText;
    cid.resize(32, '\0');
    PutText(b, cid);
    PutInt64(b, 0); // the list offset, filled in below
    std::vector<std::int64_t> offsets;
    for (const TPresetChunk& c : Chunks) {
        offsets.push_back(static_cast<std::int64_t>(b.size()));
        b.insert(b.end(), c.Data.begin(), c.Data.end());
    }
    const auto list = static_cast<std::int64_t>(b.size());
    for (int i = 0; i < 8; ++i)
        b[40 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(list) >> (8 * i));
    PutText(b, "List");
    PutInt32(b, static_cast<std::int32_t>(ListCount != kAsIs ? ListCount : static_cast<std::int64_t>(Chunks.size())));
    for (std::size_t i = 0; i < Chunks.size(); ++i) {
        std::string id = Chunks[i].Id;
        id.resize(4, '\0');
        PutText(b, id);
        PutInt64(b, Chunks[i].Offset != kAsIs ? Chunks[i].Offset : offsets[i]);
        PutInt64(b, Chunks[i].Size != kAsIs ? Chunks[i].Size : static_cast<std::int64_t>(Chunks[i].Data.size()));
    }
    return b;
}

// One chunk of a state blob.
struct TStateChunk {
    std::int32_t Id;
    TBytes Data;
    std::int64_t Size = kAsIs; // the data's size unless given
};

inline void PutStateChunk(TBytes& b, const TStateChunk& c)
{
    PutInt32(b, c.Id);
    PutInt64(b, c.Size != kAsIs ? c.Size : static_cast<std::int64_t>(c.Data.size()));
    b.insert(b.end(), c.Data.begin(), c.Data.end());
}

// A state blob: the version, then the chunks.
inline TBytes StateBlob(std::int32_t Version, const std::vector<TStateChunk>& Chunks)
{
    TBytes b;
    PutInt32(b, Version);
    for (const TStateChunk& c : Chunks)
        PutStateChunk(b, c);
    return b;
}

// A wrapper chunk (ID 0) around one chunk.
inline TStateChunk Wrapped(const TStateChunk& Inner)
{
    TStateChunk w{0, {}};
    PutStateChunk(w.Data, Inner);
    return w;
}

// 64 option bytes with the first one given.
inline TBytes Options(std::uint8_t First, std::size_t Size = 64)
{
    TBytes b(Size, 0);
    if (Size > 0)
        b[0] = First;
    return b;
}

// --- The states of our VST3 test modules -------------------------------------------

inline const std::string kEffectClassText = "50454C4F52494E314543483000000001";
inline const std::string kSynthClassText = "50454C4F52494E3253594E3000000002";

// The effect's component state: "PECH", version, Gain, Mix.
inline TBytes EchoState(double Gain, double Mix, std::int32_t Version = 1)
{
    TBytes b;
    PutText(b, "PECH");
    PutInt32(b, Version);
    PutDouble(b, Gain);
    PutDouble(b, Mix);
    return b;
}

// The instrument's component state: "PELORIN-SYNTH-STATE" with its zero, Cutoff.
inline TBytes SynthState(double Cutoff)
{
    TBytes b;
    PutText(b, std::string("PELORIN-SYNTH-STATE", 20));
    PutDouble(b, Cutoff);
    return b;
}

// The instrument's controller state: "PSYC", version, Volume.
inline TBytes SynthControllerState(double Volume)
{
    TBytes b;
    PutText(b, "PSYC");
    PutInt32(b, 1);
    PutDouble(b, Volume);
    return b;
}

} // namespace vst3bytes
