// Fuzzes the VST3 state blob reader: any bytes as a blob, restored into a
// plugin model whose shape the first byte chooses (with or without a
// controller, one object or two). What stops the run:
//  - a blob that was not read whole (another version, damage) reaching the
//    plugin at all;
//  - a plugin given more bytes than the input holds, a component state that
//    differs between the component and a separate controller, or a state
//    handed over twice;
//  - what the restored model saves not reading back, whole and the same,
//    into a fresh model of the same shape.
// The script runs it with a malloc limit, so that a size taken from the
// bytes and allocated before it was checked stops the run as well.

#include "VST3StateCore.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace Vst3;

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes ReadAll(IBStream* s)
{
    TBytes out;
    std::uint8_t buffer[4096];
    int32 got = 0;
    while (s->read(buffer, sizeof buffer, &got) == kResultOk && got > 0)
        out.insert(out.end(), buffer, buffer + got);
    return out;
}

void Write(IBStream* s, const TBytes& b)
{
    int32 written = 0;
    if (!b.empty())
        s->write(const_cast<std::uint8_t*>(b.data()), static_cast<int32>(b.size()), &written);
}

class TModel : public TVst3StateTarget {
public:
    bool Controller = true;
    bool Single = false;
    bool Properties[16] = {};
    int Calls = 0, ComponentSets = 0, ControllerSets = 0, ComponentStateSets = 0;
    TBytes Component, Controller2, ComponentState;
    std::size_t InputSize = 0;
    int Boxes = 0;

    std::string PluginName() override { return "Fuzz"; }
    bool HasController() override { return Controller; }
    bool IsSingleComponent() override { return Single; }
    bool GetProperty(int Index) override { return Properties[Index]; }
    void SetProperty(int Index, bool Value) override
    {
        ++Calls;
        Properties[Index] = Value;
    }
    tresult ComponentGetState(IBStream* S) override
    {
        Write(S, Component);
        return kResultOk;
    }
    tresult ComponentSetState(IBStream* S) override
    {
        ++Calls;
        ++ComponentSets;
        Component = Checked(ReadAll(S));
        return kResultOk;
    }
    tresult ControllerGetState(IBStream* S) override
    {
        Write(S, Controller2);
        return kResultOk;
    }
    tresult ControllerSetState(IBStream* S) override
    {
        ++Calls;
        ++ControllerSets;
        Controller2 = Checked(ReadAll(S));
        return kResultOk;
    }
    tresult ControllerSetComponentState(IBStream* S) override
    {
        ++Calls;
        ++ComponentStateSets;
        ComponentState = Checked(ReadAll(S));
        return kResultOk;
    }
    void HostLog(const std::string&) override {}
    std::int32_t MessageBox(const std::string&, std::int32_t) override
    {
        ++Boxes;
        return 1;
    }

private:
    TBytes Checked(TBytes b)
    {
        if (b.size() > InputSize)
            __builtin_trap();
        return b;
    }
};

TModel Shape(std::uint8_t selector)
{
    TModel m;
    m.Controller = (selector & 1) != 0;
    m.Single = (selector & 2) != 0;
    m.Properties[2] = (selector & 4) != 0;
    return m;
}

TVst3StateRead Restore(TModel& m, const std::uint8_t* data, std::size_t size)
{
    TMemoryStream s;
    if (size > 0)
        s.WriteBuffer(data, static_cast<std::int64_t>(size));
    s.SetPosition(0);
    m.InputSize = size;
    return RestoreVst3State(s, m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    TModel m = Shape(data[0]);
    const TVst3StateRead read = Restore(m, data + 1, size - 1);
    if (read != TVst3StateRead::Read) {
        if (m.Calls != 0 || (read == TVst3StateRead::Malformed) != (m.Boxes == 1))
            __builtin_trap();
        return 0;
    }
    if (m.ComponentSets > 1 || m.ControllerSets > 1 || m.ComponentStateSets > 1 || m.Boxes != 0)
        __builtin_trap();
    if (m.ComponentStateSets == 1 && (m.Single || !m.Controller || m.ComponentState != m.Component))
        __builtin_trap();
    if (m.ControllerSets == 1 && !m.Controller)
        __builtin_trap();

    // What it holds now, saved and read back into a fresh model.
    TMemoryStream saved;
    SaveVst3State(saved, m);
    TModel back = Shape(data[0]);
    back.Properties[2] = !m.Properties[2];
    if (Restore(back, saved.Memory(), static_cast<std::size_t>(saved.GetSize())) != TVst3StateRead::Read)
        __builtin_trap();
    if (back.Properties[2] != m.Properties[2] || back.Component != m.Component || back.ComponentSets != 1 ||
        back.Boxes != 0)
        __builtin_trap();
    if (m.Controller && (back.Controller2 != m.Controller2 || back.ControllerSets != 1))
        __builtin_trap();
    return 0;
}
