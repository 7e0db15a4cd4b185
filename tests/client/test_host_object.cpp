// The bridge's host object against a real host end of the channel in the same
// process: what each plugin notice records in the shared blocks and what it
// sends to the host.

#include "BridgeClientCore.h"
#include "BridgeHost.h"
#include "FakePlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <mutex>
#include <vector>

namespace {

// Tests the bridge client's host object against a real TBridgeHost in the same process. The host
// is created first, a TSharedMemoryIntf connects to its base name and window, and that channel is
// attached to a TBridgeClientCore holding a fake plugin with four parameters. Every host command
// that reaches the host end goes through OnHost. OnHost copies what the host then sees in the
// shared description block into a TSeen under the mutex, and answers questions with fixed values.
// Tests call host-object methods and poll Seen, so they check both the answers and that the block
// was written before the notice left; the menu tests swap in a MenuTracker and read the built
// Win32 menu back with ReadMenu.
struct TSeen {
    std::uint32_t Code;
    std::int32_t Index, Value;
    std::wstring Text;
    // Stays empty unless the command carried a non-null data pointer with a positive size.
    std::vector<std::uint8_t> Data;
    float RecordValue;      // the described value of parameter Index when the host saw the code
    std::int32_t Latency;   // the latency word then
    std::string KeyName60;  // the described name of key 60 then
};

class HostObjectTest : public ::testing::Test {
protected:
    // The order matters: the bridge needs the host's base name and window, and the core attaches
    // the channel only after WaitConnected (up to 5000 ms) has returned.
    void SetUp() override
    {
        TBridgeHost::TOptions o;
        o.ReplyTimeoutMs = 10000;
        // The two 64-bit arguments are ignored; only index, value, text, size and data are
        // recorded or answered.
        o.OnHostCommand = [this](std::uint32_t code, std::int32_t& index, std::int32_t& value, std::int64_t&,
                                 std::int64_t&, std::wstring& text, std::int64_t& dataSize, void* data) {
            return OnHost(code, index, value, text, dataSize, data);
        };
        host = std::make_unique<TBridgeHost>(o);
        TSharedMemoryIntf::TEvents events;
        bridge = std::make_unique<TSharedMemoryIntf>(host->BaseName(), std::move(events), host->Window());
        host->WaitConnected(5000);
        core = std::make_unique<TBridgeClientCore>(nullptr);
        core->AttachChannel(bridge.get());
        auto p = std::make_unique<TFakePlugin>(&core->Host);
        p->NumParams = 4;
        p->Name = "Fake";
        // A raw pointer is kept before ownership moves into the core, so tests can set values and
        // read calls on the installed plugin.
        plugin = p.get();
        core->InstallPlugin(std::move(p));
        // Describes the plugin's parameters once, so Params[3] later still holds its value from
        // this point.
        TDescriptionWriter(core->DescriptionBlock()).UpdateParams(plugin, -1, -1);
    }
    void TearDown() override
    {
        // Threads stop first so OnHost cannot run while the core, bridge and host are torn down in
        // reverse order of creation.
        bridge->StopThreads();
        core.reset();
        bridge.reset();
        host.reset();
    }

    // Reads the host's own mapping of the description block, so each snapshot shows only what the
    // client wrote before the notice arrived.
    std::int32_t OnHost(std::uint32_t code, std::int32_t& index, std::int32_t& value, std::wstring& text,
                        std::int64_t& dataSize, void* data)
    {
        const auto* d = static_cast<const TDescriptionBlock*>(host->Channel().DescriptionBlock());
        TSeen s{code, index, value, text, {}, 0.0f, d->Latency, std::string(d->KeyNames[60])};
        // Only indexes 0 to 3 name a parameter record; any other index leaves RecordValue at 0.
        if (index >= 0 && index < 4)
            s.RecordValue = d->Params[index].Value;
        if (data != nullptr && dataSize > 0)
            s.Data.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + dataSize);
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(s);
        }
        switch (code) {
        // Integer arithmetic the tests can check: 21 gives 42 here and 21 / 2 = 10 below.
        case kHostToSamples: return index * 2;
        case kHostFromSamples: return index / 2;
        case kHostMessageBox: return 6; // IDYES
        case kHostGetMenuItem:
            // Entries 0 to 9; an empty text past them.
            if (value < 10)
                text = L"Entry " + std::to_wstring(value);
            return 1;
        default: return 0;
        }
    }

    // The codes the host saw so far; queued codes may still be on their way.
    std::vector<TSeen> Seen(std::size_t atLeast)
    {
        // Polls up to 200 times at 10 ms, about two seconds; on a shortfall it returns what
        // arrived, and the size assertion then reports it.
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (seen.size() >= atLeast)
                    return seen;
            }
            Sleep(10);
        }
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    std::unique_ptr<TBridgeHost> host;
    std::unique_ptr<TSharedMemoryIntf> bridge;
    std::unique_ptr<TBridgeClientCore> core;
    TFakePlugin* plugin = nullptr;
    std::mutex mutex;
    std::vector<TSeen> seen;
};

// ParamChanged carries the float's bit pattern in the integer value; memcpy reinterprets those 4
// bytes without a pointer cast.
float BitsToFloat(std::int32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

} // namespace

TEST_F(HostObjectTest, ParamChangedUpdatesTheDescriptionBeforeItIsSent)
{
    // A plugin reports a value it already holds; the record is refreshed from it.
    plugin->Values = {0.1f, 0.2f, 0.7f, 0.4f};
    core->Host.ParamChanged(2, 0.7f);
    // All three notices still reach the host, which the index checks below confirm.
    core->Host.ParamChanged(4, 0.9f);  // equal to the count: nothing stored
    core->Host.ParamChanged(-1, 0.9f); // negative: nothing stored
    const auto s = Seen(3);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].Code, kHostParamChanged);
    EXPECT_EQ(s[0].Index, 2);
    EXPECT_FLOAT_EQ(BitsToFloat(s[0].Value), 0.7f);
    EXPECT_FLOAT_EQ(s[0].RecordValue, 0.7f);
    EXPECT_EQ(s[1].Index, 4);
    EXPECT_EQ(s[2].Index, -1);
    const auto* d = core->DescriptionBlock();
    EXPECT_STREQ(d->Params[2].Name, "Param 2");
    // Values[3] is 0.4 now, but the record keeps the value from SetUp because only the reported
    // index is rewritten.
    EXPECT_FLOAT_EQ(d->Params[3].Value, 3 / 10000.0f) << "its neighbour is not refreshed";
}

TEST_F(HostObjectTest, DisplayLatencyAndIONotices)
{
    plugin->Latency = 128;
    core->Host.LatencyChanged(0);
    core->Host.UpdateDisplay(0x05, true);
    // The rename changes the next UpdateDisplay notice's index from 12 to 8.
    plugin->Name = "Vornish Delay";
    core->Host.UpdateDisplay(0x05, true);
    core->Host.UpdateDisplay(0x02, false);
    core->Host.IOChanged();
    const auto s = Seen(5);
    ASSERT_EQ(s.size(), 5u);
    for (const auto& x : s)
        EXPECT_EQ(x.Code, kHostDisplayChanged);
    EXPECT_EQ(s[0].Index, 16);
    EXPECT_EQ(s[0].Latency, 128) << "the latency word is written before the notice";
    EXPECT_EQ(s[1].Index, 12);
    EXPECT_EQ(s[1].Value, 2);
    EXPECT_EQ(s[1].KeyName60, "Middle C") << "key names are refreshed before the notice";
    EXPECT_EQ(s[2].Index, 8) << "program names of a Vornish plugin are not announced";
    EXPECT_EQ(s[3].Index, 2);
    EXPECT_EQ(s[3].Value, 0);
    EXPECT_EQ(s[4].Index, 1);
}

TEST_F(HostObjectTest, QuestionsGetTheHostsAnswers)
{
    // The host records these in order: the two time conversions, the message box, then the menu
    // query.
    EXPECT_EQ(core->Host.ConvertTime(true, 21), 42);
    EXPECT_EQ(core->Host.ConvertTime(false, 21), 10);
    EXPECT_EQ(core->Host.MessageBox("Error|Something", 0x30), 6);
    // Six bytes: "Entry 7" is cut to five characters plus the terminator.
    char buf[6];
    THostMenuItem item{buf, sizeof(buf), 0};
    EXPECT_TRUE(core->Host.GetMenuItem(3, 7, item));
    EXPECT_STREQ(buf, "Entry") << "cut to the item's buffer";
    EXPECT_EQ(item.Flags, 1);
    const auto s = Seen(4);
    ASSERT_GE(s.size(), 4u);
    // An empty answer is no entry: the end of the host's menu.
    buf[0] = 'k';
    item.Flags = 5;
    // Entry 10 is past the host's ten entries, so the host leaves the text empty.
    EXPECT_FALSE(core->Host.GetMenuItem(3, 10, item));
    EXPECT_EQ(buf[0], 'k');
    EXPECT_EQ(item.Flags, 5);
    EXPECT_EQ(s[2].Code, kHostMessageBox);
    EXPECT_EQ(s[2].Index, 0x30);
    EXPECT_EQ(s[2].Text, L"Error|Something");
    EXPECT_EQ(s[3].Index, 3);
    EXPECT_EQ(s[3].Value, 7);

    const std::uint8_t sysex[] = {0xF0, 0x7D, 0x01, 0xF7};
    core->Host.SysexOut(0, 4, sysex);
    core->Host.ShowMessage("hello", 2);
    // Index 4 is the failed menu query above; the sysex and the message follow it in call order.
    const auto t = Seen(7);
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[4].Code, kHostGetMenuItem);
    EXPECT_EQ(t[5].Code, kHostSysex);
    EXPECT_EQ(t[5].Data, std::vector<std::uint8_t>(sysex, sysex + 4));
    EXPECT_EQ(t[6].Code, kHostShowMessage);
    EXPECT_EQ(t[6].Index, 2);
    EXPECT_EQ(t[6].Text, L"hello");
}

TEST_F(HostObjectTest, AnswersInsideTheBridge)
{
    // 5000 calls, but the queue stops at 4096 events, as the next check expects.
    for (int i = 0; i < 5000; ++i)
        core->Host.MidiOut(0x90 + (i & 0x0F), i & 1);
    EXPECT_EQ(core->Audio.QueuedEventCount(), 4096);
    // Bit 1 of HostFlags allows a resize only when the argument is false; with 0 no resize is
    // allowed.
    core->Header()->HostFlags = 1;
    EXPECT_TRUE(core->Host.CanResizeEditor(false));
    EXPECT_FALSE(core->Host.CanResizeEditor(true));
    core->Header()->HostFlags = 0;
    EXPECT_FALSE(core->Host.CanResizeEditor(false));
    core->Audio.TimeInfo.PpqPos = 12.5;
    THostTimeInfo info{};
    core->Host.GetTimeInfo(0, info);
    EXPECT_DOUBLE_EQ(info.PpqPos, 12.5);
    EXPECT_TRUE(core->Host.CanAutomate(3));
    EXPECT_TRUE(core->Host.IsPinConnected(0, true));
    // HostReservedA throws Exception instead of forwarding the call.
    EXPECT_THROW(core->Host.HostReservedA(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), Exception);
    EXPECT_TRUE(Seen(0).empty()) << "none of these reaches the host";
}

TEST_F(HostObjectTest, QuestionsAnswerZeroOnceTheChannelIsClosed)
{
    host->Close();
    // Messages are pumped so the bridge's thread and window can notice the closed channel; the
    // wait is at most 200 passes of 5 ms.
    for (int i = 0; i < 200 && bridge->Connected(); ++i) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
        Sleep(5);
    }
    ASSERT_FALSE(bridge->Connected());
    const DWORD start = GetTickCount();
    EXPECT_EQ(core->Host.ConvertTime(true, 21), 0);
    EXPECT_EQ(core->Host.MessageBox("x", 0), 0);
    char buf[8] = "keep";
    THostMenuItem item{buf, sizeof(buf), 5};
    EXPECT_FALSE(core->Host.GetMenuItem(1, 1, item));
    EXPECT_STREQ(buf, "keep");
    // Well under the 10000 ms reply timeout, so none of the three questions waited for a reply.
    EXPECT_LT(GetTickCount() - start, 1000u) << "no waiting for a host that is gone";
}

namespace {

// What a menu tracker saw of one built menu.
struct TShownMenu {
    std::vector<std::wstring> Texts; // "" for a separator
    std::vector<UINT> Ids, States;
    POINT At{};
    // Non-null by default, so the nullptr check in the test proves the tracker actually stored the
    // owner.
    HWND Owner = reinterpret_cast<HWND>(1);
};

TShownMenu ReadMenu(HMENU menu, POINT at, HWND owner)
{
    TShownMenu shown;
    shown.At = at;
    shown.Owner = owner;
    // Items are read by position; the text buffer takes at most 63 characters plus the terminator.
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[64] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 63;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        // A separator reports its text as empty whatever the menu stores for it.
        const bool separator = (info.fType & MFT_SEPARATOR) != 0;
        shown.Texts.push_back(separator ? L"" : text);
        shown.Ids.push_back(info.wID);
        // Checked, and disabled in either spelling (greyed or not); nothing for a separator.
        shown.States.push_back(separator ? 0 : (info.fState & MFS_CHECKED) | ((info.fState & MFS_DISABLED) ? 1 : 0));
    }
    return shown;
}

} // namespace

TEST_F(HostObjectTest, PopupMenuShowsThePluginsEntriesAndReportsTheChoice)
{
    TMenuItemList menu;
    menu.AddItem(0, 0, kMenuItemHostOwned | kMenuItemEnabled, u"&Automate");
    menu.AddItem(0, 1, kMenuItemHostOwned | kMenuItemEnabled | kMenuItemSeparator, u"-");
    menu.AddItem(0, 2, kMenuItemHostOwned | kMenuItemTicked, u"Learn");
    menu.AddItem(0, 7, kMenuItemEnabled | kMenuItemFirstPluginItem, u"Copy & Paste");
    menu.AddItem(0, 8, kMenuItemEnabled | kMenuItemTicked, u"Fine");

    TShownMenu shown;
    UINT answer = 0;
    core->MenuTracker = [&](HMENU m, POINT at, HWND owner) {
        shown = ReadMenu(m, at, owner);
        return answer;
    };
    // Commands 1, 3, 4 and 5 map to list positions 0, 2, 3 and 4; the fourth item is reported as
    // "menu 3", its position, not its tag 7. Command 0 (dismissed) and 6 (no such entry) report
    // -1.
    const struct {
        UINT Command;
        const char* Reported;
    } cases[] = {{1, "menu 0"}, {3, "menu 2"}, {4, "menu 3"}, {5, "menu 4"}, {0, "menu -1"}, {6, "menu -1"}};
    for (const auto& c : cases) {
        answer = c.Command;
        plugin->Calls.clear();
        core->Host.PopupMenu(&menu, 12, 34);
        ASSERT_EQ(plugin->Calls, std::vector<std::string>{c.Reported}) << c.Command;
        EXPECT_EQ(plugin->LastMenu, &menu);
    }
    // Commands are entry + 1; a plugin's ampersand is shown as it is, a host's
    // marks the mnemonic; a separator between the host's entries and the plugin's.
    EXPECT_EQ(shown.Texts, (std::vector<std::wstring>{L"&Automate", L"", L"Learn", L"", L"Copy && Paste", L"Fine"}));
    // The separator inserted before the plugin's entries has id 0 and takes no command number.
    EXPECT_EQ(shown.Ids, (std::vector<UINT>{1, 2, 3, 0, 4, 5}));
    EXPECT_EQ(shown.States, (std::vector<UINT>{0, 0, MFS_CHECKED | 1, 0, 0, MFS_CHECKED}));
    EXPECT_EQ(shown.At.x, 12) << "no editor window: the position as given";
    EXPECT_EQ(shown.At.y, 34);
    // No editor window, so the menu has no owner.
    EXPECT_EQ(shown.Owner, nullptr);

    // Nothing to show, or not on the main thread: nothing chosen, and the
    // plugin still hears of it (it gets its reference back).
    shown = TShownMenu{};
    TMenuItemList empty;
    plugin->Calls.clear();
    core->Host.PopupMenu(&empty, 0, 0);
    // The same menu asked for from a worker thread is never shown; joining keeps the call order
    // for the check below.
    std::thread([&] { core->Host.PopupMenu(&menu, 0, 0); }).join();
    EXPECT_EQ(plugin->Calls, (std::vector<std::string>{"menu -1", "menu -1"}));
    EXPECT_TRUE(shown.Texts.empty()) << "no menu was shown";
}

TEST_F(HostObjectTest, WhileAMenuIsOpenThePluginStaysAndTheEditorWaits)
{
    TMenuItemList menu;
    menu.AddItem(0, 0, kMenuItemHostOwned | kMenuItemEnabled, u"Automate");
    const auto editorNotices = [&] {
        int n = 0;
        for (const auto& code : host->ReceivedCodes())
            n += code.first == kCodeEditorState ? 1 : 0;
        return n;
    };
    bool loaded = true;
    auto other = std::make_unique<TFakePlugin>(&core->Host); // made now: never at the address of the one freed
    // Runs while the menu is open, standing in for messages the menu loop may dispatch.
    core->MenuTracker = [&](HMENU, POINT, HWND) {
        // What the menu's loop may dispatch meanwhile: a load, the end of the
        // process (which frees the plugin), another plugin, an editor request.
        loaded = core->LoadPlugin();
        core->FreePlugin();
        core->InstallPlugin(std::move(other));
        core->UpdateEditorState();
        return 1u;
    };
    plugin->Calls.clear();
    core->Host.PopupMenu(&menu, 0, 0);
    // A load is refused while the menu is open.
    EXPECT_FALSE(loaded);
    ASSERT_EQ(core->Plugin(), plugin) << "the plugin whose menu is open stays";
    EXPECT_EQ(plugin->Calls, std::vector<std::string>{"menu 0"}) << "and hears of the choice";
    Sleep(200);
    EXPECT_EQ(editorNotices(), 0) << "the editor request waits for the menu to close";
    // The deferred editor request goes out at this idle pass, and the loop waits up to two seconds
    // for it.
    core->Idle();
    for (int i = 0; i < 200 && editorNotices() == 0; ++i)
        Sleep(10);
    EXPECT_EQ(editorNotices(), 1) << "handled and answered at the next idle pass";
    // A second idle pass must not send the notice again.
    core->Idle();
    Sleep(100);
    EXPECT_EQ(editorNotices(), 1);
}
