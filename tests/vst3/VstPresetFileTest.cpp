// .vstpreset files as bytes: TBStream's window, the chunk list, and what
// LoadPresetFile hands a plugin - and what it does not when the file lies
// about its offsets and sizes. Natively (with sanitizers) and under Wine.

#include "VstPresetFile.h"

#include "../vst2/LargestAllocation.h"
#include "Vst3StateBytes.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace Vst3;
using namespace vst3bytes;

namespace {

// Builds an in-memory stream holding the bytes and sets its position to 0, so a reader starts at
// the first byte; the write is skipped for empty input, which gives an empty stream.
TMemoryStream StreamOf(const TBytes& bytes)
{
    TMemoryStream s;
    if (!bytes.empty())
        s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s.SetPosition(0);
    return s;
}

// Byte i holds i truncated to 8 bits, so within the first 256 bytes a byte's value is its offset;
// a window opened at offset 20 therefore starts with the value 20.
TBytes Counting(std::size_t n)
{
    TBytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// A text that fails to parse fails the running test through EXPECT_TRUE, but the id's TUID is
// still returned so the test can go on.
TUID Uid(const std::string& text)
{
    FUID id;
    EXPECT_TRUE(id.fromString(text));
    return id.GetTUID();
}

// Drains the stream in 5-byte pieces until read answers anything but kResultOk or returns no
// bytes, so one window is read over several calls; 12 bytes arrive as 5, 5 and 2, and then a read
// of 0 ends the loop.
TBytes ReadAll(IBStream* s)
{
    TBytes out;
    std::uint8_t buffer[5];
    int32 got = 0;
    while (s->read(buffer, sizeof buffer, &got) == kResultOk && got > 0)
        out.insert(out.end(), buffer, buffer + got);
    return out;
}

// A plugin for the preset reader: each call reads its whole window and
// answers as told.
class TPresetModel : public TPresetStateTarget {
public:
    // Controller is what HasController answers, and each answer is what the matching set call
    // returns; Calls and Received grow together, one entry per call in the order of the calls.
    bool Controller = true;
    tresult ComponentAnswer = kResultOk, ControllerComponentAnswer = kResultOk, ControllerAnswer = kResultOk;
    std::vector<std::string> Calls;
    std::vector<TBytes> Received;
    // Holds the most recent window past the end of the call, so a test can use it after
    // LoadPresetFile has returned.
    TInterfaceRef<IBStream> Kept; // a window the plugin holds on to

    tresult SetComponentState(IBStream* S) override { return Take("component", S, ComponentAnswer); }
    bool HasController() override { return Controller; }
    tresult SetControllerComponentState(IBStream* S) override
    {
        return Take("controller component", S, ControllerComponentAnswer);
    }
    tresult SetControllerState(IBStream* S) override { return Take("controller", S, ControllerAnswer); }

private:
    // Records the call, checks that the window starts at position 0, and reads all of it; the
    // addRef before Reset gives Kept a reference of its own to the window.
    tresult Take(const char* what, IBStream* S, tresult answer)
    {
        Calls.push_back(what);
        int64 pos = -1;
        S->tell(&pos);
        EXPECT_EQ(pos, 0) << "every call gets a window of its own at its start";
        Received.push_back(ReadAll(S));
        S->addRef();
        Kept.Reset(S);
        return answer;
    }
};

// The class each file names and the one LoadPresetFile is asked for, unless a case names another.
const std::string kClass = kSynthClassText;

} // namespace

// --- TBStream ----------------------------------------------------------------------

TEST(TBStream, SeekIsHeldInsideTheWindow)
{
    TMemoryStream file = StreamOf(Counting(100));
    const auto w = TBStream::Create(&file, 20, 30);
    // A 30-byte window at offset 20 of 100 bytes; each seek is clamped to 0..30 and is applied to
    // the position the previous case left.
    const struct {
        int64 pos;
        int32 mode;
        int64 expected;
    } cases[] = {
        {-5, kIBSeekSet, 0},  {10, kIBSeekSet, 10}, {5, kIBSeekCur, 15},  {100, kIBSeekSet, 30},
        {-40, kIBSeekCur, 0}, {10, kIBSeekEnd, 30}, {-4, kIBSeekEnd, 26}, {std::numeric_limits<int64>::max(), kIBSeekEnd, 30},
        {std::numeric_limits<int64>::min(), kIBSeekCur, 0}, {12, 7, 0}, // another mode keeps the position
    };
    // Tracing the cases: -5 set gives 0; 10 set gives 10; +5 from 10 gives 15; 100 set clamps to
    // 30; -40 from 30 clamps to 0; end+10 gives 30; end-4 gives 26; the largest int64 from the end
    // stays 30 with no overflow; the smallest from 0 gives 0; unknown mode 7 keeps that 0.
    for (const auto& c : cases) {
        int64 result = -1;
        EXPECT_EQ(w->seek(c.pos, c.mode, &result), kResultOk);
        EXPECT_EQ(result, c.expected) << c.pos << " mode " << c.mode;
        int64 told = -1;
        EXPECT_EQ(w->tell(&told), kResultOk);
        EXPECT_EQ(told, c.expected);
    }
    // Seek accepts a null result pointer, but tell refuses a null one, since its only output is
    // that pointer.
    EXPECT_EQ(w->seek(3, kIBSeekSet, nullptr), kResultOk);
    EXPECT_EQ(w->tell(nullptr), kInvalidArgument);
}

TEST(TBStream, ReadsGiveTheWindowsBytesAndNoMore)
{
    const TBytes bytes = Counting(100);
    TMemoryStream file = StreamOf(bytes);
    const auto w = TBStream::Create(&file, 20, 30);
    std::uint8_t buffer[100] = {};
    int32 got = -1;

    // A 100-byte request returns only the window's 30 bytes, which are source bytes 20 to 49; a
    // further read at the end still answers kResultOk, with 0 bytes.
    EXPECT_EQ(w->read(buffer, 100, &got), kResultOk) << "100 bytes asked of a 30-byte window";
    EXPECT_EQ(got, 30);
    EXPECT_EQ(TBytes(buffer, buffer + 30), TBytes(bytes.begin() + 20, bytes.begin() + 50));
    EXPECT_EQ(w->read(buffer, 100, &got), kResultOk) << "at the end";
    EXPECT_EQ(got, 0);

    // The source is positioned anew for every read, wherever someone left it.
    w->seek(4, kIBSeekSet, nullptr);
    // Moving the source to 77 does not change what the window reads: from window position 4 it
    // reads source bytes 24, 25 and 26.
    file.SetPosition(77);
    EXPECT_EQ(w->read(buffer, 3, &got), kResultOk);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(TBytes(buffer, buffer + 3), (TBytes{24, 25, 26}));
    // Zero and negative lengths succeed, and a null count pointer is allowed; only a null buffer
    // is refused.
    EXPECT_EQ(w->read(buffer, 0, &got), kResultOk);
    EXPECT_EQ(w->read(buffer, -5, nullptr), kResultOk);
    EXPECT_EQ(w->read(nullptr, 3, &got), kInvalidArgument);

    int32 written = -1;
    // The window is read-only, and the written count is set to 0 even on refusal.
    EXPECT_EQ(w->write(buffer, 3, &written), kNotImplemented);
    EXPECT_EQ(written, 0);
}

TEST(TBStream, AWindowBeyondItsSourceReadsFalseAndADetachedOneNothing)
{
    TMemoryStream file = StreamOf(Counting(40));
    // The window covers 30..50 of a 40-byte source, so only 10 bytes exist; the short read answers
    // kResultFalse and reports those 10.
    const auto partly = TBStream::Create(&file, 30, 20); // 10 bytes exist
    std::uint8_t buffer[20];
    int32 got = -1;
    EXPECT_EQ(partly->read(buffer, 20, &got), kResultFalse);
    EXPECT_EQ(got, 10);

    // A window that starts past the source's end yields no bytes and kResultFalse.
    const auto outside = TBStream::Create(&file, 60, 20);
    EXPECT_EQ(outside->read(buffer, 20, &got), kResultFalse);
    EXPECT_EQ(got, 0);

    // The offset plus position 10 would pass the int64 limit; the read must fail with no bytes
    // rather than wrap to a small offset.
    const auto overflow = TBStream::Create(&file, std::numeric_limits<std::int64_t>::max() - 2, 20);
    overflow->seek(10, kIBSeekSet, nullptr);
    EXPECT_EQ(overflow->read(buffer, 20, &got), kResultFalse);
    EXPECT_EQ(got, 0);

    const auto w = TBStream::Create(&file, 0, 40);
    // After Detach, reads answer kNotInitialized with a count of 0; the kept-window test below
    // expects the same answer.
    w->Detach();
    EXPECT_EQ(w->read(buffer, 20, &got), kNotInitialized);
    EXPECT_EQ(got, 0);
}

// An empty window over an empty stream is enough here, since only queryInterface and the reference
// count are checked.
TEST(TBStream, AnswersOnlyItsOwnInterface)
{
    TMemoryStream file;
    const auto w = TBStream::Create(&file, 0, 0);
    // obj is filled beforehand so that the later null check proves the refused query wrote the
    // pointer.
    void* obj = &file;
    EXPECT_EQ(w->queryInterface(IBStream::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IBStream*>(w.Get()));
    // The successful query added a reference; releasing it brings the count back to 1, which the
    // last line checks.
    static_cast<IBStream*>(obj)->release();
    EXPECT_EQ(w->queryInterface(FUnknown::iid, &obj), kResultFalse);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(w->GetRefCount(), 1);
}

// --- The chunk list ----------------------------------------------------------------

TEST(VstPresetFile, ReadsTheHeaderAndTheList)
{
    // The list offset is the int64 at byte 40, so the header takes 48 bytes; the first chunk's
    // data starts at 48 and "Cont" follows "Comp" directly.
    const TBytes comp = SynthState(0.5), cont = SynthControllerState(0.25);
    const TBytes file = PresetFile(kClass, {{"Comp", comp}, {"Cont", cont}, {"Info", TBytes(7, 'x')}});
    TMemoryStream s = StreamOf(file);
    // The reader must seek to the start itself, so it is started from position 33 here.
    s.SetPosition(33); // the reader starts at the beginning whatever the position
    TVSTPresetFile f(s);
    ASSERT_TRUE(f.ReadChunkList());
    EXPECT_EQ(f.Count, 3);
    EXPECT_TRUE(f.ClassID.isEqual(Uid(kClass)));
    const TPresetFileEntry* c = f.FindEntry("Comp");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Offset, 48);
    EXPECT_EQ(c->Size, static_cast<std::int64_t>(comp.size()));
    ASSERT_NE(f.FindEntry("Cont"), nullptr);
    EXPECT_EQ(f.FindEntry("Cont")->Offset, 48 + static_cast<std::int64_t>(comp.size()));
    EXPECT_TRUE(f.HasEntry("Info"));
    EXPECT_FALSE(f.HasEntry("Prog"));
}

TEST(VstPresetFile, AFileThatIsNotOneHasNoList)
{
    const TBytes good = PresetFile(kClass, {{"Comp", SynthState(0.5)}});
    // Copies good and overwrites bytes from at onward, so each case differs from a valid file in
    // one field.
    auto patched = [&](std::size_t at, const TBytes& with) {
        TBytes b = good;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // Writes v as the list offset at byte 40.
    auto offset = [&](std::int64_t v) {
        TBytes b;
        PutInt64(b, v);
        return patched(40, b);
    };
    // Where the valid file's list begins, used to cut or patch the list itself.
    const std::size_t list = static_cast<std::size_t>(Int64At(good, 40));
    const struct {
        const char* what;
        TBytes file;
    } cases[] = {
        {"empty", {}},
        {"another magic", patched(0, {'V', 'S', 'T', '2'})},
        {"cut inside the header", TBytes(good.begin(), good.begin() + 47)},
        {"list offset 0", offset(0)},
        {"negative list offset", offset(-8)},
        {"list offset past the end", offset(static_cast<std::int64_t>(good.size()) + 100)},
        {"list offset beyond any file", offset(std::numeric_limits<std::int64_t>::max())},
        {"the list's head cut short", TBytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(list + 6))},
        {"another list magic", patched(list, {'L', 'I', 'S', 'T'})},
        {"no entries", PresetFile(kClass, {{"Comp", SynthState(0.5)}}, 0)},
        {"a negative count", PresetFile(kClass, {{"Comp", SynthState(0.5)}}, -3)},
        {"the only entry cut short", TBytes(good.begin(), good.end() - 1)},
    };
    // Each rejection must also leave Count at 0, so no partly read list is left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream s = StreamOf(c.file);
        TVSTPresetFile f(s);
        EXPECT_FALSE(f.ReadChunkList());
        EXPECT_EQ(f.Count, 0);
    }
}

TEST(VstPresetFile, EntriesStopAtTheFirstIncompleteOneAndAt128)
{
    // A count larger than the entries that follow.
    TBytes b = PresetFile(kClass, {{"Comp", SynthState(0.5)}, {"Cont", SynthControllerState(0.5)}}, 1000000);
    b.resize(b.size() - 3);
    TMemoryStream s = StreamOf(b);
    TVSTPresetFile f(s);
    ResetLargestAllocation();
    EXPECT_TRUE(f.ReadChunkList());
    EXPECT_EQ(f.Count, 1);
    // A reader that sized a buffer from the count would go far past 4096 bytes here.
    EXPECT_LE(LargestAllocation(), 4096u) << "the count decides no allocation";

    // 200 entries: the first 128 are considered.
    std::vector<TPresetChunk> many;
    // "Comp" is entry 150 of 200, so it lies beyond the 128 entries that are read and is not
    // found.
    for (int i = 0; i < 200; ++i)
        many.push_back({i == 150 ? "Comp" : "Info", TBytes(1, static_cast<std::uint8_t>(i))});
    TMemoryStream m = StreamOf(PresetFile(kClass, many));
    TVSTPresetFile g(m);
    EXPECT_TRUE(g.ReadChunkList());
    EXPECT_EQ(g.Count, 128);
    EXPECT_FALSE(g.HasEntry("Comp"));
}

TEST(VstPresetFile, AClassTextShorterThan32CharactersIsNoClass)
{
    // A 16-character class text does not stop the list from being read; ClassID is simply left
    // value-initialised.
    TMemoryStream s = StreamOf(PresetFile("50454C4F52494E32", {{"Comp", SynthState(0.5)}}));
    TVSTPresetFile f(s);
    EXPECT_TRUE(f.ReadChunkList());
    EXPECT_TRUE(f.ClassID.isEqual(TUID{}));
}

// --- Loading --------------------------------------------------------------------------

TEST(LoadPresetFile, HandsEachStateToItsCallInOrder)
{
    // Component state is also what the controller's component call receives; only the "controller"
    // call gets the "Cont" bytes, as the loop at the end checks.
    const TBytes comp = SynthState(0.5), cont = SynthControllerState(0.25);
    const struct {
        const char* what;
        TBytes file;
        bool controller;
        std::vector<std::string> calls;
        bool loaded;
    } cases[] = {
        {"component and controller", PresetFile(kClass, {{"Info", TBytes(3, 1)}, {"Comp", comp}, {"Cont", cont}}), true,
         {"component", "controller component", "controller"}, true},
        {"no controller state", PresetFile(kClass, {{"Comp", comp}}), true, {"component", "controller component"}, true},
        {"no controller: \"Cont\" is not read", PresetFile(kClass, {{"Comp", comp}, {"Cont", cont}}), false,
         {"component"}, true},
        {"a repeated ID: the first counts", PresetFile(kClass, {{"Comp", comp}, {"Comp", cont}}), false, {"component"},
         true},
    };
    // Across the cases, the calls go component, controller component, controller; a missing "Cont"
    // drops only the last one, and with no controller only the component is called.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream s = StreamOf(c.file);
        TPresetModel m;
        m.Controller = c.controller;
        EXPECT_EQ(LoadPresetFile(s, Uid(kClass), m), c.loaded);
        EXPECT_EQ(m.Calls, c.calls);
        for (std::size_t i = 0; i < m.Calls.size(); ++i)
            EXPECT_EQ(m.Received[i], m.Calls[i] == "controller" ? cont : comp) << m.Calls[i];
    }
}

// Across the cases, kResultFalse or kInvalidArgument from any call ends the load as a failure
// right after that call, while kNotImplemented lets the next call go ahead and the load still
// succeeds.
TEST(LoadPresetFile, ARefusalStopsTheLoadAndNotImplementedDoesNot)
{
    const TBytes file = PresetFile(kClass, {{"Comp", SynthState(0.5)}, {"Cont", SynthControllerState(0.25)}});
    const struct {
        tresult component, controllerComponent, controller;
        std::size_t calls;
        bool loaded;
    } cases[] = {
        {kResultFalse, kResultOk, kResultOk, 1, false},
        {kInvalidArgument, kResultOk, kResultOk, 1, false},
        {kNotImplemented, kResultOk, kResultOk, 3, true},
        {kResultOk, kResultFalse, kResultOk, 2, false},
        {kResultOk, kNotImplemented, kNotImplemented, 3, true},
        {kResultOk, kResultOk, kResultFalse, 3, false},
    };
    for (const auto& c : cases) {
        TMemoryStream s = StreamOf(file);
        TPresetModel m;
        m.ComponentAnswer = c.component;
        m.ControllerComponentAnswer = c.controllerComponent;
        m.ControllerAnswer = c.controller;
        EXPECT_EQ(LoadPresetFile(s, Uid(kClass), m), c.loaded);
        EXPECT_EQ(m.Calls.size(), c.calls);
    }
}

// A file that lies about where its chunks are hands the plugin nothing, and
// nothing is allocated on the strength of its numbers.
TEST(LoadPresetFile, OffsetsAndSizesOutsideTheFileLoadNothing)
{
    // Fields given as kAsIs are left to PresetFile; the cases without a controller fail on "Comp"
    // alone, so "Cont" plays no part.
    const TBytes comp = SynthState(0.5), cont = SynthControllerState(0.25);
    const std::int64_t huge = std::int64_t{1} << 62, max = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char* what;
        std::vector<TPresetChunk> chunks;
        bool controller;
    } cases[] = {
        {"component size past the end", {{"Comp", comp, kAsIs, 10000}}, true},
        {"component size 2^62", {{"Comp", comp, kAsIs, huge}}, true},
        {"component size the largest", {{"Comp", comp, kAsIs, max}}, false},
        {"component offset past the end", {{"Comp", comp, 100000}}, true},
        {"component offset the largest", {{"Comp", comp, max, 4}}, true},
        {"component offset and size adding past the end", {{"Comp", comp, 60, max - 50}}, false},
        {"negative component offset", {{"Comp", comp, -1000000, 4}}, true},
        {"negative component size", {{"Comp", comp, kAsIs, -28}}, false},
        {"controller state past the end, with a controller", {{"Comp", comp}, {"Cont", cont, kAsIs, 5000}}, true},
        {"negative controller offset", {{"Comp", comp}, {"Cont", cont, -64}}, true},
    };
    // Each bad file must fail before any call reaches the plugin and must allocate no more than
    // 4096 bytes, whatever its numbers say.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TBytes file = PresetFile(kClass, c.chunks);
        TMemoryStream s = StreamOf(file);
        TPresetModel m;
        m.Controller = c.controller;
        ResetLargestAllocation();
        EXPECT_FALSE(LoadPresetFile(s, Uid(kClass), m));
        // gtest evaluates the streamed message only when the check fails, so front() is never
        // called on an empty list.
        EXPECT_TRUE(m.Calls.empty()) << "handed to the plugin: " << m.Calls.front();
        EXPECT_LE(LargestAllocation(), 4096u);
    }

    // Without a controller a broken "Cont" does not matter.
    TMemoryStream s = StreamOf(PresetFile(kClass, {{"Comp", comp}, {"Cont", cont, kAsIs, huge}}));
    TPresetModel m;
    m.Controller = false;
    EXPECT_TRUE(LoadPresetFile(s, Uid(kClass), m));
    EXPECT_EQ(m.Received, std::vector<TBytes>{comp});
}

TEST(LoadPresetFile, AnotherClassOrNoComponentStateLoadsNothing)
{
    const TBytes comp = SynthState(0.5);
    const struct {
        const char* what;
        TBytes file;
    } cases[] = {
        {"another class", PresetFile(kEffectClassText, {{"Comp", comp}})},
        {"the class in lower case reads the same, one digit off does not",
         PresetFile("50454c4f52494e3253594e3000000003", {{"Comp", comp}})},
        {"no component state", PresetFile(kClass, {{"Cont", SynthControllerState(0.5)}, {"Prog", comp}})},
        {"not a preset file", comp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream s = StreamOf(c.file);
        TPresetModel m;
        EXPECT_FALSE(LoadPresetFile(s, Uid(kClass), m));
        EXPECT_TRUE(m.Calls.empty());
    }
    // The lower-case spelling of the wanted class loads, so class texts are compared after
    // parsing, not as strings.
    TMemoryStream s = StreamOf(PresetFile("50454c4f52494e3253594e3000000002", {{"Comp", comp}}));
    TPresetModel m;
    EXPECT_TRUE(LoadPresetFile(s, Uid(kClass), m)) << "the class text in lower case";
}

// The plugin keeps the window past its call; afterwards a seek and read through it must give
// nothing.
TEST(LoadPresetFile, AWindowThePluginKeepsIsCutOffAfterTheCall)
{
    TMemoryStream s = StreamOf(PresetFile(kClass, {{"Comp", SynthState(0.5)}}));
    TPresetModel m;
    m.Controller = false;
    ASSERT_TRUE(LoadPresetFile(s, Uid(kClass), m));
    ASSERT_TRUE(m.Kept);
    m.Kept->seek(0, kIBSeekSet, nullptr);
    std::uint8_t b[4];
    int32 got = -1;
    EXPECT_EQ(m.Kept->read(b, 4, &got), kNotInitialized);
    EXPECT_EQ(got, 0);
}

// LoadPresetFile is given a component object directly, with nullptr in place of the other
// interface, and that component's setState must receive exactly the "Comp" bytes.
TEST(LoadPresetFile, TheInterfacesAreCalledDirectly)
{
    // The component and controller of a plugin, as plain objects.
    struct TComponent final : TVST3Object<TComponent, IComponent> {
        TBytes In;
        TComponent() : TVST3Object(1) {}
        tresult VST3CALL initialize(FUnknown*) override { return kResultOk; }
        tresult VST3CALL terminate() override { return kResultOk; }
        tresult VST3CALL getControllerClassId(TUID&) override { return kResultOk; }
        tresult VST3CALL setIoMode(IoMode) override { return kResultOk; }
        int32 VST3CALL getBusCount(MediaType, BusDirection) override { return 0; }
        tresult VST3CALL getBusInfo(MediaType, BusDirection, int32, BusInfo&) override { return kResultOk; }
        tresult VST3CALL getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kResultOk; }
        tresult VST3CALL activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
        tresult VST3CALL setActive(TBool) override { return kResultOk; }
        tresult VST3CALL setState(IBStream* s) override
        {
            // Drains the window the same way TPresetModel does, so In ends up as the bytes the
            // load handed over.
            In = ReadAll(s);
            return kResultOk;
        }
        tresult VST3CALL getState(IBStream*) override { return kResultOk; }
    };
    TInterfaceRef<TComponent> component(new TComponent);
    const TBytes comp = SynthState(0.5);
    TMemoryStream s = StreamOf(PresetFile(kClass, {{"Comp", comp}}));
    EXPECT_TRUE(LoadPresetFile(s, Uid(kClass), nullptr, component.Get()));
    EXPECT_EQ(component->In, comp);
}
