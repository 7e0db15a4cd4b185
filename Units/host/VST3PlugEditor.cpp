#include "VST3PlugEditor.h"

#include "AnsiText.h"
#include "FPUState.h"
#include "FaultGuard.h"
#include "VST3Plug.h"

#include <algorithm>
#include <cwctype>
#include <exception>
#include <string>

using namespace Vst3;

namespace {

// Windows virtual keys and their VST 3 key codes.
struct TKeyPair {
    std::int32_t Windows;
    std::int16_t Vst3;
};
constexpr TKeyPair kKeyCodes[] = {
    {0x08, 1},   {0x09, 2},   {0x0C, 3},   {0x0D, 4},                  // back, tab, clear, return
    {0x13, 5},   {0x1B, 6},   {0x20, 7},                               // pause, escape, space
    {0x21, 15},  {0x22, 16},  {0x23, 9},   {0x24, 10},                 // page up/down, end, home
    {0x25, 11},  {0x26, 12},  {0x27, 13},  {0x28, 14},                 // left, up, right, down
    {0x29, 17},  {0x2A, 18},  {0x2C, 20},                              // select, print, snapshot
    {0x2D, 21},  {0x2E, 22},  {0x2F, 23},                              // insert, delete, help
    {0x10, 54},  {0x11, 55},  {0x5D, 58},                              // shift, control, applications
    {0x60, 24},  {0x61, 25},  {0x62, 26},  {0x63, 27},  {0x64, 28},    // numeric pad 0..4
    {0x65, 29},  {0x66, 30},  {0x67, 31},  {0x68, 32},  {0x69, 33},    // numeric pad 5..9
    {0x6A, 34},  {0x6B, 35},  {0x6C, 36},  {0x6D, 37},  {0x6E, 38},  {0x6F, 39}, // * + separator - . /
    {0x70, 40},  {0x71, 41},  {0x72, 42},  {0x73, 43},  {0x74, 44},  {0x75, 45}, // F1..F6
    {0x76, 46},  {0x77, 47},  {0x78, 48},  {0x79, 49},  {0x7A, 50},  {0x7B, 51}, // F7..F12
    {0x90, 52},  {0x91, 53},                                           // num lock, scroll lock
    {0xAE, 64},  {0xAF, 63},                                           // volume down, up
    {0xB0, 62},  {0xB1, 61},  {0xB2, 60},  {0xB3, 59},                 // next, previous, stop, play/pause
};

// The class of the window with the keyboard focus names a native control
// (an edit field, a button, a list...): keys typed there are the control's.
bool NativeControlHasFocus()
{
    const HWND focus = GetFocus();
    if (focus == nullptr || !IsWindowVisible(focus))
        return false;
    wchar_t name[65] = {};
    GetClassNameW(focus, name, 65);
    std::wstring cls(name);
    for (wchar_t& c : cls)
        c = static_cast<wchar_t>(std::towlower(c));
    return cls.find(L"edit") != std::wstring::npos || cls == L"button" || cls == L"scrollbar" ||
           cls == L"combobox" || cls == L"listbox";
}

// A size of the view, limited to what a window can be.
std::int32_t SideOf(std::int32_t from, std::int32_t to)
{
    const std::int64_t side = static_cast<std::int64_t>(to) - from;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(side, 0, kMaxViewSide));
}

} // namespace

std::int16_t Vst3KeyCode(std::int32_t WindowsKey)
{
    for (const TKeyPair& k : kKeyCodes)
        if (k.Windows == WindowsKey)
            return k.Vst3;
    return static_cast<std::int16_t>(WindowsKey & 0xFF);
}

std::int16_t Vst3Modifiers(TShiftState Shift)
{
    std::int16_t m = 0;
    if (Shift & kShiftStateShift)
        m |= 1; // kShiftKey
    if (Shift & kShiftStateAlt)
        m |= 2; // kAlternateKey
    if (Shift & kShiftStateControl)
        m |= 8; // kControlKey
    return m;
}

TShiftState CurrentShiftState()
{
    TShiftState s = 0;
    if (GetKeyState(VK_SHIFT) < 0)
        s |= kShiftStateShift;
    if (GetKeyState(VK_MENU) < 0)
        s |= kShiftStateAlt;
    if (GetKeyState(VK_CONTROL) < 0)
        s |= kShiftStateControl;
    return s;
}

// ---------------------------------------------------------------------------
// TVST3Panel

bool TVST3Panel::HandleMessage(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result)
{
    if (Editor != nullptr && Editor->Plugin != nullptr) {
        // Nothing may leave a window procedure as an exception.
        try {
            bool taken = false;
            switch (Msg) {
            case WM_KEYDOWN:
                taken = Editor->Plugin->KeyDown(static_cast<std::int32_t>(WParam), CurrentShiftState());
                break;
            case WM_KEYUP:
                taken = Editor->Plugin->KeyUp(static_cast<std::int32_t>(WParam), CurrentShiftState());
                break;
            case WM_MOUSEWHEEL:
                taken = Editor->Plugin->MouseWheel(GET_WHEEL_DELTA_WPARAM(WParam));
                break;
            default:
                break;
            }
            if (taken) {
                Result = 0;
                return true;
            }
        } catch (const std::exception&) {
        }
    }
    return TWPControl::HandleMessage(Msg, WParam, LParam, Result);
}

// ---------------------------------------------------------------------------
// TVST3EditorFrame

TInterfaceRef<TVST3EditorFrame> TVST3EditorFrame::Create(TVST3Editor* AEditor)
{
    return TInterfaceRef<TVST3EditorFrame>(new TVST3EditorFrame(AEditor));
}

tresult VST3CALL TVST3EditorFrame::resizeView(IPlugView*, ViewRect* newSize)
{
    if (Editor == nullptr)
        return kResultFalse;
    // Called by the plugin: nothing may unwind into its frames.
    try {
        return Editor->ResizeView(newSize);
    } catch (const std::exception&) {
        return kInternalError;
    }
}

// ---------------------------------------------------------------------------
// TVST3Editor

TVST3Editor::TVST3Editor(TVST3Plugin* APlugin)
    : TPanelEditor(APlugin), Frame(TVST3EditorFrame::Create(this)), Vst3Plugin(APlugin)
{
    CanShow = true;
    CreateAndInitView();
}

TVST3Editor::~TVST3Editor()
{
    try {
        DropView();
    } catch (...) {
    }
    Frame->Detach();
    ReleasePanel();
}

void TVST3Editor::CreateAndInitView() // [main thread]
{
    if (View)
        return;
    IEditController* controller = Vst3Plugin->Controller.Get();
    TVST3InstanceInfo* module = Vst3Plugin->ModuleInfo;
    if (controller == nullptr || module == nullptr || !module->Calls)
        return;
    IPlugView* view = nullptr;
    CallPluginCode([&] { module->Calls->CreateView(controller, kEditor, view); });
    View.Reset(view);
    if (View) {
        tresult supported = kResultFalse;
        CallPluginCode([&] { supported = View->isPlatformTypeSupported(kPlatformTypeHWND); });
        if (supported != kResultOk)
            CallPluginCode([&] { View.Reset(); });
    }
    if (View)
        CallPluginCode([&] { View->setFrame(Frame.Get()); });
    RestoreFPUState();
}

void TVST3Editor::DropView() // [main thread]
{
    if (IsOpen)
        Close();
    if (!View)
        return;
    CallPluginCode([&] { View->setFrame(nullptr); });
    CallPluginCode([&] { View.Reset(); });
    RestoreFPUState();
}

void TVST3Editor::Open(void*, TWindowHandle AParent, std::int32_t AX, std::int32_t AY) // [main thread]
{
    // A view is attached to one window at a time.
    if (IsOpen)
        Close();
    CreateAndInitView();
    if (!View) {
        CanShow = false;
        return;
    }
    TVST3Panel& panel = CreatePanel(reinterpret_cast<HWND>(AParent), false);
    panel.Editor = this;
    RestoreFPUState();
    tresult attached = kResultFalse;
    CallPluginCode([&] { attached = View->attached(panel.Handle(), kPlatformTypeHWND); });
    RestoreFPUState();
    if (attached != kResultOk)
        return; // closed, the panel hidden; the next Open replaces it
    UpdateSize();
    SetPanelBounds(AX, AY, Width, Height);
    Panel->BringToFront();
    Panel->SetVisible(true);
    IsOpen = true;
    // What the view asked for while it was attached is in the size just read,
    // which the bridge publishes with the opening.
    Vst3Plugin->EditorResizePending = false;
}

void TVST3Editor::Close() // [main thread]
{
    if (!View || !IsOpen)
        return;
    IsOpen = false;
    CallPluginCode([&] { View->removed(); });
    RestoreFPUState();
    ReleasePanel();
    // A removed view is not attached again: the next Open asks for a new one.
    CallPluginCode([&] { View->setFrame(nullptr); });
    CallPluginCode([&] { View.Reset(); });
    RestoreFPUState();
}

void TVST3Editor::SetPosition(std::int32_t AX, std::int32_t AY)
{
    if (Panel)
        SetPanelBounds(AX, AY, Width, Height);
    UpdateSize();
}

void TVST3Editor::UpdateSize()
{
    Width = 0;
    Height = 0;
    if (!View)
        return;
    ViewRect rect{};
    tresult r = kResultFalse;
    CallPluginCode([&] { r = View->getSize(&rect); });
    RestoreFPUState();
    if (r == kResultOk) {
        Width = SideOf(rect.left, rect.right);
        Height = SideOf(rect.top, rect.bottom);
    }
}

bool TVST3Editor::ForwardKey(bool IsDown, std::int32_t Key, TShiftState Shift) // [main thread]
{
    if (!View || !IsOpen || NativeControlHasFocus())
        return false;
    const char c = KeyToChar(Key);
    char16 key = 0;
    if (c != 0) {
        const std::u16string wide = AnsiToUtf16(std::string(1, c));
        key = wide.empty() ? 0 : wide[0];
    }
    const std::int16_t code = Vst3KeyCode(Key);
    const std::int16_t modifiers = Vst3Modifiers(Shift);
    CallPluginCode([&] {
        if (IsDown)
            View->onKeyDown(key, code, modifiers);
        else
            View->onKeyUp(key, code, modifiers);
    });
    RestoreFPUState();
    return true;
}

bool TVST3Editor::Wheel(float Distance) // [main thread]
{
    if (!View || !IsOpen)
        return false;
    tresult r = kResultFalse;
    CallPluginCode([&] { r = View->onWheel(Distance); });
    RestoreFPUState();
    return r == kResultOk;
}

tresult TVST3Editor::ResizeView(ViewRect* NewSize) // [main thread]
{
    if (NewSize == nullptr)
        return kInvalidArgument;
    ViewRect rect = *NewSize;
    if (View) {
        tresult resizable = kResultFalse;
        CallPluginCode([&] { resizable = View->canResize(); });
        if (resizable == kResultOk)
            CallPluginCode([&] { View->checkSizeConstraint(&rect); });
        RestoreFPUState();
    }
    const std::int64_t w = static_cast<std::int64_t>(rect.right) - rect.left;
    const std::int64_t h = static_cast<std::int64_t>(rect.bottom) - rect.top;
    if (w < 0 || h < 0 || w > kMaxViewSide || h > kMaxViewSide)
        return kInvalidArgument;
    Width = static_cast<std::int32_t>(w);
    Height = static_cast<std::int32_t>(h);
    // Not under the lock: the panel's resize marks the size for the host.
    if (Panel)
        Panel->SetBounds(Panel->Left(), Panel->Top(), Width, Height);
    if (View)
        CallPluginCode([&] { View->onSize(&rect); });
    RestoreFPUState();
    return kResultOk;
}

void TVST3Editor::PanelResized()
{
    Vst3Plugin->EditorResizePending = true;
}
