// Plugin editors through the bridge process: a host of our own starts
// pelorin.exe, loads the editor fixtures and opens, resizes and closes their
// editors through the header block and the window code 0xFF000006; the VST3
// view takes keys and wheel steps, and its context menus pop up in the
// bridge, are picked with keystrokes and report back to the host.

#include "BridgeHost.h"
#include "BridgeLayouts.h"
#include "ProcessWindows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const std::string kBuild = PELORIN_BUILD_DIR;
const std::wstring kBridge = std::wstring(kBuild.begin(), kBuild.end()) + L"/dist/64bit/pelorin.exe";

// Parameters of the GDI editor fixture ("Test Editor").
enum : std::int32_t { kGrow, kResize, kIdles, kOpens, kCloses, kZero, kAsk, kDrop, kBig };
// Parameters of the OpenGL editor fixture ("Test GL Editor").
enum : std::int32_t { kContexts, kFrames, kPixel, kGLOpens };

std::int32_t Bits(float f)
{
    std::int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

std::string Field(const char* f, std::size_t n)
{
    const void* z = std::memchr(f, 0, n);
    return std::string(f, z ? static_cast<const char*>(z) - f : n);
}

std::wstring ClassOf(HWND wnd)
{
    wchar_t name[128] = {};
    GetClassNameW(wnd, name, 128);
    return name;
}

SIZE ClientSize(HWND wnd)
{
    RECT r{};
    GetClientRect(wnd, &r);
    return {r.right, r.bottom};
}

// The host's menus as the editor tests answer them: the entries of
// parameter 0 ("Gain") and 1 ("Mix"), an empty text past them; every request
// and every reported choice is kept.
struct THostMenus {
    std::mutex Lock;
    std::vector<std::pair<std::int32_t, std::int32_t>> Requests, Clicks;

    std::int32_t Answer(std::uint32_t code, std::int32_t index, std::int32_t value, std::wstring& text)
    {
        static const struct {
            const wchar_t* Text;
            std::int32_t Flags;
        } kGain[] = {{L"Automate", 0}, {L"-", 0}, {L"&Learn", 1}, {L"Ticked", 2}},
          kMix[] = {{L"Undo", 0}, {L"Redo", 0}, {L"Keep", 0}};
        std::lock_guard<std::mutex> lock(Lock);
        if (code == kHostMenuItemClicked)
            Clicks.push_back({index, value});
        if (code != kHostGetMenuItem)
            return 0;
        Requests.push_back({index, value});
        if (index == 0 && value >= 0 && value < 4) {
            text = kGain[value].Text;
            return kGain[value].Flags;
        }
        if (index == 1 && value >= 0 && value < 3) {
            text = kMix[value].Text;
            return kMix[value].Flags;
        }
        text.clear();
        return 0;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> ClicksNow()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Clicks;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> RequestsNow()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Requests;
    }
    // Waits until count choices have been reported; false on time-out.
    bool WaitClicks(std::size_t count, DWORD timeoutMs)
    {
        const DWORD start = GetTickCount();
        while (ClicksNow().size() < count) {
            if (GetTickCount() - start > timeoutMs)
                return false;
            Sleep(10);
        }
        return true;
    }
};

// A bridge with one of the editor fixtures loaded.
struct TEditorSession {
    std::unique_ptr<TBridgeHost> Host;
    HWND BridgeWindow = nullptr;
    THostMenus Menus;

    explicit TEditorSession(const std::string& fixture, std::int32_t kind = 0)
    {
        TBridgeHost::TOptions o;
        o.ReplyTimeoutMs = 20000;
        o.OnHostCommand = [this](std::uint32_t code, std::int32_t& index, std::int32_t& value, std::int64_t&,
                                 std::int64_t&, std::wstring& text, std::int64_t&, void*) -> std::int32_t {
            return Menus.Answer(code, index, value, text);
        };
        Host = std::make_unique<TBridgeHost>(o);
        Host->Launch(kBridge);
        BridgeWindow = Host->WaitConnected(15000);
        auto* load = static_cast<TLoadBlock*>(Host->Channel().LoadBlock());
        std::memset(load, 0, sizeof(TLoadBlock));
        load->Kind = kind;
        const std::string path = kBuild + "/fixtures/" + fixture;
        std::strncpy(load->FileName, path.c_str(), sizeof(load->FileName) - 1);
        load->Settings = {44100, 512, 120.0, 16, 4, 24};
        Host->PostCode(kCodeLoadPlugin, 0);
        Loaded = Host->WaitForCode(kCodePluginLoaded, 20000) == 1;
    }

    bool Loaded = false;
    THeaderBlock& Header() { return *Host->Channel().Header(); }
    HWND EditorWindow() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(Header().EditorWindow)); }

    // The editor notices (0xFF000006) the bridge has sent so far.
    int Notices() const
    {
        int n = 0;
        for (const auto& code : Host->ReceivedCodes())
            n += code.first == kCodeEditorState ? 1 : 0;
        return n;
    }
    // Waits until at least count notices have come; false on time-out.
    bool WaitNotices(int count, DWORD timeoutMs) const
    {
        const DWORD start = GetTickCount();
        while (Notices() < count) {
            if (GetTickCount() - start > timeoutMs)
                return false;
            Sleep(5);
        }
        return true;
    }
    // Writes the request, sends 0xFF000006 and waits for the answer.
    bool Request(bool open)
    {
        const int before = Notices();
        Header().EditorRequest = open ? 1 : 0;
        Host->PostCode(kCodeEditorState, 0);
        return WaitNotices(before + 1, 10000);
    }
    void Control(std::uint32_t code, std::int32_t index = 0, std::int32_t value = 0)
    {
        std::int64_t result = 0, p1 = 0, p2 = 0;
        std::wstring text;
        EXPECT_TRUE(Host->Channel().SendCommandFull(code, result, index, value, p1, p2, text, 0, 0, nullptr, false))
            << std::hex << code;
    }
    // A control command with Param1; its result.
    std::int64_t Command(std::uint32_t code, std::int64_t param1)
    {
        std::int64_t result = 0, p2 = 0;
        std::wstring text;
        EXPECT_TRUE(Host->Channel().SendCommandFull(code, result, 0, 0, param1, p2, text, 0, 0, nullptr, false))
            << std::hex << code;
        return result;
    }
    void SetParam(std::int32_t index, float value) { Control(kCmdSetParamValue, index, Bits(value)); }
    // Waits until parameter index shows text; false on time-out.
    bool WaitDisplay(std::int32_t index, const std::string& text, DWORD timeoutMs = 5000)
    {
        const DWORD start = GetTickCount();
        while (Display(index) != text) {
            if (GetTickCount() - start > timeoutMs)
                return false;
            Sleep(20);
        }
        return true;
    }
    // A parameter's display text as the plugin shows it now.
    std::string Display(std::int32_t index)
    {
        Control(kCmdRefreshDescription, 1);
        const auto* d = static_cast<const TDescriptionBlock*>(Host->Channel().DescriptionBlock());
        return Field(d->Params[index].Display, sizeof d->Params[index].Display);
    }
    int Count(std::int32_t index) { return std::atoi(Display(index).c_str()); }
};

// The bridge's editor window holds our panel, which holds the plugin's window.
struct TEditorWindows {
    HWND Panel = nullptr;
    HWND Plugin = nullptr;
};
TEditorWindows FindEditorWindows(HWND editorWindow, const wchar_t* pluginClass)
{
    TEditorWindows w;
    w.Panel = FindWindowExW(editorWindow, nullptr, L"TWPControl", nullptr);
    if (w.Panel != nullptr)
        w.Plugin = FindWindowExW(w.Panel, nullptr, pluginClass, nullptr);
    return w;
}

// Kernel handles open in a process, counted by duplicating every handle
// value in turn (the platform's own handle count is not available under Wine).
int CountHandles(HANDLE process)
{
    int n = 0;
    for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
        HANDLE copy = nullptr;
        if (DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            ++n;
            CloseHandle(copy);
        }
    }
    return n;
}

BOOL CALLBACK CountChild(HWND, LPARAM param)
{
    ++*reinterpret_cast<int*>(param);
    return TRUE;
}

struct TWindowCount {
    DWORD Pid;
    int Count;
};
BOOL CALLBACK CountTopLevel(HWND wnd, LPARAM param)
{
    auto* c = reinterpret_cast<TWindowCount*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    if (pid == c->Pid) {
        ++c->Count;
        EnumChildWindows(wnd, &CountChild, reinterpret_cast<LPARAM>(&c->Count));
    }
    return TRUE;
}

// Every window of a process, children included.
int CountWindows(DWORD pid)
{
    TWindowCount c{pid, 0};
    EnumWindows(&CountTopLevel, reinterpret_cast<LPARAM>(&c));
    return c.Count;
}

} // namespace

TEST(EditorEndToEnd, GdiEditorOpensInTheBridgesWindowFollowsItsSizeAndCloses)
{
    TEditorSession s("vst2_editor.dll");
    ASSERT_TRUE(s.Loaded);
    EXPECT_EQ(static_cast<const TDescriptionBlock*>(s.Host->Channel().DescriptionBlock())->HasEditor, 1);
    EXPECT_EQ(s.Header().EditorWindow, 0u);

    // Open: the bridge's hidden window and the plugin's size are published.
    ASSERT_TRUE(s.Request(true));
    const HWND editorWindow = s.EditorWindow();
    ASSERT_NE(editorWindow, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(editorWindow, &pid);
    EXPECT_EQ(pid, s.Host->ProcessId()) << "a window of the bridge";
    EXPECT_NE(editorWindow, s.BridgeWindow) << "not the channel window";
    EXPECT_EQ(ClassOf(editorWindow), L"x32x64_WindowInstance_ClassName");
    EXPECT_FALSE(IsWindowVisible(editorWindow)) << "the bridge never shows its editor window itself";
    EXPECT_EQ(s.Header().EditorWidth, 320);
    EXPECT_EQ(s.Header().EditorHeight, 200);
    const TEditorWindows windows = FindEditorWindows(editorWindow, L"PelorinTestEditor");
    ASSERT_NE(windows.Panel, nullptr);
    ASSERT_NE(windows.Plugin, nullptr);
    EXPECT_EQ(ClientSize(windows.Panel).cx, 320);
    EXPECT_EQ(ClientSize(windows.Panel).cy, 200);
    EXPECT_EQ(s.Display(kDrop), "ok") << "the editor could not register as a drop target: no OLE on its thread";

    // A second open request is answered and changes nothing.
    ASSERT_TRUE(s.Request(true));
    EXPECT_EQ(s.EditorWindow(), editorWindow);
    EXPECT_EQ(s.Count(kOpens), 1) << "no second effEditOpen";
    EXPECT_EQ(FindEditorWindows(editorWindow, L"PelorinTestEditor").Panel, windows.Panel);

    // The bridge's timer idles the open editor.
    const int idles = s.Count(kIdles);
    Sleep(300);
    EXPECT_GT(s.Count(kIdles), idles);

    // The editor grows through audioMasterSizeWindow: one notice.
    int notices = s.Notices();
    s.SetParam(kGrow, 1.0f);
    ASSERT_TRUE(s.WaitNotices(notices + 1, 3000));
    EXPECT_EQ(s.Header().EditorWidth, 400);
    EXPECT_EQ(s.Header().EditorHeight, 260);
    EXPECT_EQ(ClientSize(windows.Panel).cx, 400);
    EXPECT_EQ(ClientSize(windows.Panel).cy, 260);
    Sleep(400); // several idle passes
    EXPECT_EQ(s.Notices(), notices + 1) << "the panel's own resize gave no second notice";

    // The editor changes its size on its own: one notice at the next idle pass.
    notices = s.Notices();
    s.SetParam(kResize, 1.0f);
    ASSERT_TRUE(s.WaitNotices(notices + 1, 3000));
    EXPECT_EQ(s.Header().EditorWidth, 360);
    EXPECT_EQ(s.Header().EditorHeight, 240);
    Sleep(400);
    EXPECT_EQ(s.Notices(), notices + 1) << "exactly one notice";

    // Close: the window handle goes back to 0, the panel is gone, no more idling.
    ASSERT_TRUE(s.Request(false));
    EXPECT_EQ(s.Header().EditorWindow, 0u);
    EXPECT_EQ(s.Count(kCloses), 1);
    EXPECT_FALSE(IsWindow(windows.Panel));
    EXPECT_TRUE(IsWindow(editorWindow)) << "the bridge keeps its editor window for the next opening";
    const int closedIdles = s.Count(kIdles);
    Sleep(300);
    EXPECT_EQ(s.Count(kIdles), closedIdles) << "idle calls after the editor closed";

    // Closing a closed editor is answered too.
    ASSERT_TRUE(s.Request(false));
    EXPECT_EQ(s.Header().EditorWindow, 0u);
    EXPECT_EQ(s.Count(kCloses), 1);

    // An editor that resizes itself while it opens: one answer, with the
    // size read after the opening.
    s.SetParam(kBig, 1.0f);
    notices = s.Notices();
    ASSERT_TRUE(s.Request(true));
    EXPECT_EQ(s.Header().EditorWidth, 500);
    EXPECT_EQ(s.Header().EditorHeight, 300);
    Sleep(300);
    EXPECT_EQ(s.Notices(), notices + 1) << "the resize during the opening gave a notice of its own";
    EXPECT_TRUE(s.Host->Connected());
}

TEST(EditorEndToEnd, OpenGLEditorDrawsAndFiftyOpeningsLeakNothing)
{
    TEditorSession s("vst2_editor_gl.dll");
    ASSERT_TRUE(s.Loaded);

    ASSERT_TRUE(s.Request(true));
    const HWND editorWindow = s.EditorWindow();
    ASSERT_NE(editorWindow, nullptr);
    EXPECT_EQ(s.Header().EditorWidth, 300);
    EXPECT_EQ(s.Header().EditorHeight, 180);
    const TEditorWindows windows = FindEditorWindows(editorWindow, L"PelorinTestGLView");
    ASSERT_NE(windows.Plugin, nullptr);
    EXPECT_EQ(ClientSize(windows.Plugin).cx, 300);
    EXPECT_EQ(ClientSize(windows.Plugin).cy, 180);
    wchar_t title[160] = {};
    GetWindowTextW(windows.Plugin, title, 160);
    EXPECT_EQ(std::wstring(title).rfind(L"GL: ", 0), 0u) << "the context is current: " << std::wstring(title);
    EXPECT_EQ(s.Count(kContexts), 1);
    Sleep(200);
    EXPECT_GT(s.Count(kFrames), 1);
    EXPECT_EQ(s.Display(kPixel), "FFFF00") << "the middle of the frame as rendered";
    ASSERT_TRUE(s.Request(false));
    EXPECT_EQ(s.Count(kContexts), 0);

    // The counts after one full opening, then after fifty more.
    const int handles = CountHandles(s.Host->Process());
    const int windowsBefore = CountWindows(s.Host->ProcessId());
    ASSERT_GT(handles, 0);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(s.Request(true)) << i;
        ASSERT_NE(s.Header().EditorWindow, 0u) << i;
        ASSERT_TRUE(s.Request(false)) << i;
        ASSERT_EQ(s.Header().EditorWindow, 0u) << i;
    }
    const int handlesAfter = CountHandles(s.Host->Process());
    const int windowsAfter = CountWindows(s.Host->ProcessId());
    std::printf("bridge after 1 opening: %d handles, %d windows; after 51: %d handles, %d windows\n", handles,
                windowsBefore, handlesAfter, windowsAfter);
    EXPECT_EQ(s.Count(kGLOpens), 51);
    EXPECT_EQ(s.Count(kContexts), 0);
    EXPECT_EQ(windowsAfter, windowsBefore) << "the bridge's window count changed";
    EXPECT_LE(handlesAfter, handles) << "the bridge's handle count grew";
    EXPECT_TRUE(s.Host->Connected());
}

namespace {

// The view fixture's report texts (its parameters 2 to 8).
enum : std::int32_t { kViewSize = 2, kViewKeys, kViewWheel, kViewRefs, kViewMenu, kViewOwn, kViewCommands };
const char kViewFixture[] = "vst3/PelorinView.vst3";
constexpr std::int32_t kKindVst3 = 7;

// The popup menu the process shows, once it is on the screen; null when none comes.
HWND WaitForPopupMenu(DWORD pid, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const HWND menu = FindVisibleWindowOf(pid, L"#32768");
        if (menu != nullptr || GetTickCount() - start > timeoutMs)
            return menu;
        Sleep(20);
    }
}

// Keystrokes for the menu's own loop, in order.
void PressKeys(HWND menu, std::initializer_list<WPARAM> keys)
{
    for (WPARAM key : keys) {
        PostMessageW(menu, WM_KEYDOWN, key, 1);
        PostMessageW(menu, WM_KEYUP, key, 0xC0000001);
    }
}

} // namespace

TEST(EditorEndToEnd, Vst3ViewOpensInTheBridgesWindowResizesWithinItsLimitsTakesKeysAndWheelAndIsReleased)
{
    TEditorSession s(kViewFixture, kKindVst3);
    ASSERT_TRUE(s.Loaded);
    EXPECT_EQ(static_cast<const TDescriptionBlock*>(s.Host->Channel().DescriptionBlock())->HasEditor, 1);
    EXPECT_EQ(s.Display(kViewRefs), "v1 r2") << "the view is asked for while the plugin loads";

    // Open: inside the bridge's hidden window, at the view's size, one answer.
    ASSERT_TRUE(s.Request(true));
    const HWND editorWindow = s.EditorWindow();
    ASSERT_NE(editorWindow, nullptr);
    EXPECT_EQ(ClassOf(editorWindow), L"x32x64_WindowInstance_ClassName");
    EXPECT_EQ(s.Header().EditorWidth, 320);
    EXPECT_EQ(s.Header().EditorHeight, 200);
    const TEditorWindows windows = FindEditorWindows(editorWindow, L"PelorinTestVst3View");
    ASSERT_NE(windows.Panel, nullptr);
    ASSERT_NE(windows.Plugin, nullptr);
    EXPECT_EQ(ClientSize(windows.Plugin).cx, 320);
    EXPECT_EQ(ClientSize(windows.Plugin).cy, 200);
    EXPECT_EQ(s.Display(kViewSize), "320x200 a1 r0 s1");
    Sleep(400);
    EXPECT_EQ(s.Notices(), 1) << "the view's resizeView while attached gave no notice of its own";

    // Clicks grow the view, within what it accepts: each new size is published.
    const struct {
        int W, H;
        bool Notice;
    } clicks[] = {{420, 260, true}, {520, 320, true}, {600, 380, true}, {600, 400, true}, {600, 400, false}};
    for (const auto& c : clicks) {
        const int notices = s.Notices();
        PostMessageW(windows.Plugin, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        if (c.Notice) {
            ASSERT_TRUE(s.WaitNotices(notices + 1, 5000)) << c.W << " x " << c.H;
        } else {
            Sleep(400);
            EXPECT_EQ(s.Notices(), notices) << "no new size, no notice";
        }
        EXPECT_EQ(s.Header().EditorWidth, c.W);
        EXPECT_EQ(s.Header().EditorHeight, c.H);
        EXPECT_EQ(ClientSize(windows.Panel).cx, c.W);
        EXPECT_EQ(ClientSize(windows.Panel).cy, c.H);
    }

    // A key and wheel steps: through the panel, and the wheel through the host's command.
    PostMessageW(windows.Panel, WM_KEYDOWN, 'A', 1);
    PostMessageW(windows.Panel, WM_KEYUP, 'A', 0xC0000001);
    EXPECT_TRUE(s.WaitDisplay(kViewKeys, "a/65/0 d1 u1")) << s.Display(kViewKeys);
    EXPECT_EQ(s.Command(kCmdMouseWheel, 120), 1);
    EXPECT_EQ(s.Display(kViewWheel), "1 1.0");
    PostMessageW(windows.Panel, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), 0);
    EXPECT_TRUE(s.WaitDisplay(kViewWheel, "2 -2.0")) << s.Display(kViewWheel);

    // Close: removed and released; only the plugin's own reference is left.
    ASSERT_TRUE(s.Request(false));
    EXPECT_EQ(s.Header().EditorWindow, 0u);
    EXPECT_FALSE(IsWindow(windows.Panel));
    EXPECT_EQ(s.Display(kViewRefs), "v1 r1");
    EXPECT_EQ(s.Display(kViewSize), "600x400 a1 r1 s6");
    EXPECT_EQ(s.Command(kCmdMouseWheel, 120), 0) << "no open view to take it";

    // Fifty more openings: every view is released and nothing is left behind.
    const int handles = CountHandles(s.Host->Process());
    const int windowsBefore = CountWindows(s.Host->ProcessId());
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(s.Request(true)) << i;
        ASSERT_NE(s.Header().EditorWindow, 0u) << i;
        ASSERT_EQ(s.Header().EditorWidth, 600) << i;
        ASSERT_TRUE(s.Request(false)) << i;
        ASSERT_EQ(s.Header().EditorWindow, 0u) << i;
    }
    const int handlesAfter = CountHandles(s.Host->Process());
    const int windowsAfter = CountWindows(s.Host->ProcessId());
    std::printf("bridge before 50 openings of the VST3 view: %d handles, %d windows; after: %d handles, %d windows\n",
                handles, windowsBefore, handlesAfter, windowsAfter);
    EXPECT_EQ(s.Display(kViewSize), "600x400 a51 r51 s56");
    EXPECT_EQ(s.Display(kViewRefs), "v1 r1") << "one view alive, held by the plugin alone";
    EXPECT_EQ(windowsAfter, windowsBefore) << "the bridge's window count changed";
    EXPECT_LE(handlesAfter, handles) << "the bridge's handle count grew";
    EXPECT_TRUE(s.Host->Connected());
}

TEST(EditorEndToEnd, Vst3ContextMenusPopUpInTheBridgeAndTheChoiceReachesTheHostOrThePlugin)
{
    TEditorSession s(kViewFixture, kKindVst3);
    ASSERT_TRUE(s.Loaded);
    ASSERT_TRUE(s.Request(true));
    const TEditorWindows windows = FindEditorWindows(s.EditorWindow(), L"PelorinTestVst3View");
    ASSERT_NE(windows.Plugin, nullptr);
    const DWORD pid = s.Host->ProcessId();
    const auto rightClick = [&] {
        PostMessageW(windows.Plugin, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(20, 20));
        PostMessageW(windows.Plugin, WM_RBUTTONUP, 0, MAKELPARAM(20, 20));
        return WaitForPopupMenu(pid, 10000);
    };
    using TPairs = std::vector<std::pair<std::int32_t, std::int32_t>>;

    // The host's entries of "Gain" are fetched one by one until the empty
    // answer; the first entry is picked with the keyboard and reported.
    HWND menu = rightClick();
    ASSERT_NE(menu, nullptr) << "no popup menu in the bridge";
    EXPECT_EQ(s.Menus.RequestsNow(), (TPairs{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}));
    PressKeys(menu, {VK_DOWN, VK_RETURN});
    ASSERT_TRUE(s.Menus.WaitClicks(1, 5000));
    EXPECT_EQ(s.Menus.ClicksNow(), (TPairs{{0, 0}}));
    EXPECT_EQ(WaitForPopupMenu(pid, 0), nullptr) << "the menu closed";

    // The last entry is the plugin's own "Fine & Smooth": executed on its
    // target in the plugin, nothing for the host.
    menu = rightClick();
    ASSERT_NE(menu, nullptr);
    PressKeys(menu, {VK_UP, VK_RETURN});
    EXPECT_TRUE(s.WaitDisplay(kViewMenu, "n7 t1002 x1")) << s.Display(kViewMenu);

    // Dismissed: nothing chosen, and the bridge goes on.
    menu = rightClick();
    ASSERT_NE(menu, nullptr);
    PressKeys(menu, {VK_ESCAPE});
    const DWORD start = GetTickCount();
    while (WaitForPopupMenu(pid, 0) != nullptr && GetTickCount() - start < 5000)
        Sleep(20);
    EXPECT_EQ(WaitForPopupMenu(pid, 0), nullptr);
    EXPECT_EQ(s.Display(kViewMenu), "n7 t1002 x1");

    // The host's commands of "Mix" (PreSonus), from a middle click.
    PostMessageW(windows.Plugin, WM_MBUTTONUP, 0, MAKELPARAM(30, 30));
    menu = WaitForPopupMenu(pid, 10000);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(s.Display(kViewCommands), "n3 Undo b1 r-1");
    PressKeys(menu, {VK_DOWN, VK_DOWN, VK_RETURN});
    ASSERT_TRUE(s.Menus.WaitClicks(2, 5000));
    EXPECT_EQ(s.Menus.ClicksNow().back(), std::make_pair(1, 1));

    // A menu the plugin draws itself from the host's entries (key M), and a
    // command it executes itself (key P): out-of-range entries are refused,
    // the entries it runs reach the host.
    PostMessageW(windows.Panel, WM_KEYDOWN, 'M', 1);
    EXPECT_TRUE(s.WaitDisplay(kViewOwn, "b80070057 e80070057 r0")) << s.Display(kViewOwn);
    PostMessageW(windows.Panel, WM_KEYDOWN, 'P', 1);
    EXPECT_TRUE(s.WaitDisplay(kViewCommands, "n3 Undo b1 r0")) << s.Display(kViewCommands);
    ASSERT_TRUE(s.Menus.WaitClicks(4, 5000));
    EXPECT_EQ(s.Menus.ClicksNow(), (TPairs{{0, 0}, {1, 1}, {0, 0}, {1, 2}}));

    ASSERT_TRUE(s.Request(false));
    EXPECT_EQ(s.Display(kViewRefs), "v1 r1");
    EXPECT_TRUE(s.Host->Connected());
}
