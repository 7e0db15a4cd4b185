// Fuzzes the .vstpreset reader and TBStream: any bytes as a preset file for
// a plugin model whose shape and answers the first byte chooses, read through
// windows that the model seeks and reads in the pattern the next eight bytes
// choose; and the same file into a VST2 plugin model through the fake
// component. What stops the run:
//  - a window that gives a byte that is not the file's byte at that place,
//    more bytes than its entry holds, or a position outside 0..Size;
//  - a plugin handed a window of an entry that does not lie inside the file,
//    or given anything when the file's class or "Comp" entry is wrong;
//  - a VST2 chunk larger than the input, or any violation the VST2 plugin
//    model counts.
// The script runs it with a malloc limit, so that a count or a size taken
// from the bytes and allocated before it was checked stops the run as well.

#include "VSTStateCore.h"
#include "VstPresetFile.h"
#include "VstStateModel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Vst3;

namespace {

using TBytes = std::vector<std::uint8_t>;

// The class the fuzzed files are read for (the seeds carry it).
const TUID kClass = [] {
    FUID id;
    id.fromString("50454C4F52494E3253594E3000000002");
    return id.GetTUID();
}();

class TModel : public TPresetStateTarget {
public:
    const std::uint8_t* File = nullptr;
    std::int64_t FileSize = 0;
    const std::uint8_t* Pattern = nullptr; // 8 bytes
    bool Controller = false;
    tresult Answers[3] = {kResultOk, kResultOk, kResultOk};
    int Calls = 0;

    tresult SetComponentState(IBStream* S) override { return Take(S, 0); }
    bool HasController() override { return Controller; }
    tresult SetControllerComponentState(IBStream* S) override { return Take(S, 1); }
    tresult SetControllerState(IBStream* S) override { return Take(S, 2); }

private:
    // The window is checked against the file: each byte read is the file's
    // byte at the window's offset plus the position read from.
    tresult Take(IBStream* S, int which)
    {
        ++Calls;
        auto* w = static_cast<TBStream*>(S);
        if (w->Offset < 0 || w->Size < 0 || w->Offset > FileSize || w->Size > FileSize - w->Offset)
            __builtin_trap(); // an entry outside the file reached the plugin
        for (int step = 0; step < 8; ++step) {
            const std::uint8_t p = Pattern[step];
            int64 pos = 0;
            const int64 amount = (p & 0x08) != 0 ? -static_cast<int64>(p >> 4) * 3 : static_cast<int64>(p >> 4) * 5;
            S->seek(amount, p & 0x03, &pos);
            if (pos < 0 || pos > w->Size)
                __builtin_trap();
            std::uint8_t buffer[64];
            int32 got = -1;
            const int32 want = static_cast<int32>((p >> 2) & 0x03) * 21;
            const tresult r = S->read(buffer, want, &got);
            if (got < 0 || got > want || pos + got > w->Size || (r == kResultOk && got != std::min<int64>(want, w->Size - pos)))
                __builtin_trap();
            if (got > 0 && std::memcmp(buffer, File + w->Offset + pos, static_cast<std::size_t>(got)) != 0)
                __builtin_trap();
        }
        return Answers[which];
    }
};

tresult AnswerOf(std::uint8_t bits)
{
    switch (bits & 3) {
    case 0: return kResultOk;
    case 1: return kNotImplemented;
    case 2: return kResultFalse;
    default: return kInvalidArgument;
    }
}

TMemoryStream StreamOf(const std::uint8_t* data, std::size_t size)
{
    TMemoryStream s;
    if (size > 0)
        s.WriteBuffer(data, static_cast<std::int64_t>(size));
    s.SetPosition(0);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 9)
        return 0;
    const std::uint8_t selector = data[0];
    const std::uint8_t* pattern = data + 1;
    const std::uint8_t* file = data + 9;
    const std::size_t fileSize = size - 9;

    // The reader on its own: a list that was read has complete entries only.
    {
        TMemoryStream s = StreamOf(file, fileSize);
        TVSTPresetFile f(s);
        const bool listed = f.ReadChunkList();
        if (listed != (f.Count > 0) || f.Count > kMaxPresetEntries)
            __builtin_trap();
    }

    // Into a VST3 plugin model.
    {
        TMemoryStream s = StreamOf(file, fileSize);
        TModel m;
        m.File = file;
        m.FileSize = static_cast<std::int64_t>(fileSize);
        m.Pattern = pattern;
        m.Controller = (selector & 1) != 0;
        m.Answers[0] = AnswerOf(selector >> 1);
        m.Answers[1] = AnswerOf(selector >> 3);
        m.Answers[2] = AnswerOf(selector >> 5);
        const bool loaded = LoadPresetFile(s, kClass, m);
        TMemoryStream again = StreamOf(file, fileSize);
        TVSTPresetFile f(again);
        const bool forUs = f.ReadChunkList() && f.ClassID.isEqual(kClass) && f.HasEntry(kPresetChunkComponent);
        if (!forUs && (m.Calls != 0 || loaded))
            __builtin_trap();
        if (m.Calls > 3 || (loaded && m.Calls == 0))
            __builtin_trap();
    }

    // Into a VST2 plugin model through the fake component.
    {
        TMemoryStream s = StreamOf(file, fileSize);
        TVstStateModel m;
        m.Chunks = true;
        m.InputSize = static_cast<std::int64_t>(fileSize);
        LoadVst3PresetIntoVst2(s, m, kClass);
        if (m.Violations != 0 || m.BankChunk.size() > fileSize || m.Calls.size() > 1)
            __builtin_trap();
    }
    return 0;
}
