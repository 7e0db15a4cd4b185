// Context menus of VST 3 parameters and the PreSonus host commands: the host's
// entries and their translation, the plugin's own entries and targets,
// reference counts across popup and choice, and what a choice reports.

#include "VST3ContextMenu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Vst3;

namespace {

// A host whose menus the test sets, recording what the menu code asks of it.
class TMenuHost : public TBaseAudioPluginHost {
public:
    // One entry of a host menu: its text and the host's flags, which the menu code translates.
    struct TEntry {
        std::string Text;
        std::int32_t Flags;
    };
    // Entries of host menu MenuId (the parameter's index).
    std::vector<std::vector<TEntry>> Menus;
    bool Endless = false; // answers every request

    // Every call is logged in Requests before it is answered, so tests can count fetches,
    // including the final refused one that ends a list.
    bool GetMenuItem(std::int32_t MenuId, std::int32_t Index, THostMenuItem& Item) override
    {
        Requests.push_back({MenuId, Index});
        std::string text;
        std::int32_t flags = 0;
        // Endless ignores Menus and answers any menu and index with "x" and flags 0, to show that
        // the menu code caps how many entries it asks for.
        if (Endless) {
            text = "x";
        } else {
            // Answering false is how the menu code learns where a list ends; the menu id -1 used
            // for unknown parameters always lands here.
            if (MenuId < 0 || MenuId >= static_cast<std::int32_t>(Menus.size()) || Index < 0 ||
                Index >= static_cast<std::int32_t>(Menus[MenuId].size()))
                return false;
            text = Menus[MenuId][Index].Text;
            flags = Menus[MenuId][Index].Flags;
        }
        // At most TextSize - 1 characters are copied, so longer texts are cut to the item's field.
        std::strncpy(Item.Text, text.c_str(), static_cast<std::size_t>(Item.TextSize) - 1);
        Item.Flags = flags;
        return true;
    }
    void MenuItemClicked(std::int32_t MenuId, std::int32_t ItemId) override { Clicks.push_back({MenuId, ItemId}); }
    // Only records the list and the position; the test later plays the user's choice by calling
    // MenuItemSelected with the recorded list.
    void PopupMenu(TMenuItemList* Menu, std::int32_t X, std::int32_t Y) override
    {
        Popups.push_back({Menu, X, Y});
    }

    struct TPopup {
        TMenuItemList* Menu;
        std::int32_t X, Y;
    };
    // Both vectors hold pairs of menu id and entry index.
    std::vector<std::pair<std::int32_t, std::int32_t>> Requests, Clicks;
    std::vector<TPopup> Popups;
};

// The plugin side: parameters 100, 101, 102 at indices 0, 1, 2; an editor at 30, 40.
class TMenuPlugin : public TBaseAudioPlugin, public TVST3PluginLink {
public:
    // The editor's origin at 30, 40 is added to popup positions given relative to the editor.
    explicit TMenuPlugin(TAudioPluginHostIf* host) : TBaseAudioPlugin(host, nullptr, TPluginSettings{44100, 512, 120.0, 16, 4, 960})
    {
        auto editor = std::make_unique<TBaseAudioPluginEditor>(this);
        editor->SetRect(30, 40, 200, 300);
        AddEditor(std::move(editor));
        // Objects gets its own reference through the addRef that follows, so the member and the
        // shared lookup each hold one; the ContextMenuLife test relies on that count.
        Objects.SetComponentHandler3(TInterfaceRef<IComponentHandler3>(Handler3.Get()));
        Handler3->addRef();
        Objects.SetCommandHandler(TInterfaceRef<Presonus::IHostCommandHandler>(Commands.Get()));
        Commands->addRef();
    }
    ~TMenuPlugin() override
    {
        // Detaching cuts each handler's link to this plugin, so a handler kept alive elsewhere
        // stops creating menus and answering lookups instead of reaching a destroyed plugin.
        Handler3->Detach();
        Commands->Detach();
    }

    tresult QueryInterface(const TUID& iid, void** obj) override { return Objects.Lookup(iid, obj); }
    TBaseAudioPlugin& LinkedPlugin() override { return *this; }
    // Ids 100 to 102 map to indices 0 to 2, and any other id maps to -1; the index is the host
    // menu requested, for example 101 gives menu 1.
    std::int32_t ParamIndexOf(ParamID id) override { return id >= 100 && id <= 102 ? static_cast<std::int32_t>(id - 100) : -1; }
    void QueueParamValue(std::int32_t, std::int32_t, std::int32_t, double, bool) override {}
    std::int32_t ProcessorLatency() override { return 0; }
    void ReadProgramList() override {}
    // Routes the host's popup choice back into the menu code, which decides between a host click
    // and the plugin entry's target.
    void MenuItemSelected(TMenuItemList* Menu, std::int32_t Index) override { VST3MenuItemSelected(Menu, Index, *Host); }

    TInterfaceRef<TVST3ComponentHandler3> Handler3 = TVST3ComponentHandler3::Create(this);
    TInterfaceRef<TPresonusHostCommandHandler> Commands = TPresonusHostCommandHandler::Create(this);
    // Declared after both handlers, so they already exist when the lookup is built and when the
    // constructor body registers them.
    TVST3PluginObjects Objects{*this};
};

// A plugin's target: counts its references and what it executes.
class TPluginTarget final : public IContextMenuTarget {
public:
    // Answers no interface, which keeps this target's reference count driven only by the menu and
    // the test.
    tresult VST3CALL queryInterface(const TUID&, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
    // Refs starts at 1 for the test's own reference; addRef and release only count, so tests can
    // read how many references the menu holds.
    uint32 VST3CALL addRef() override { return static_cast<uint32>(++Refs); }
    uint32 VST3CALL release() override { return static_cast<uint32>(--Refs); }
    tresult VST3CALL executeMenuItem(int32 tag) override
    {
        Executed.push_back(tag);
        return kResultOk;
    }
    int Refs = 1;
    std::vector<int32> Executed;
};

// The value-initialized item supplies the terminating zero after the copied name, so names must be
// shorter than the field.
IContextMenuItem Item(const std::u16string& name, int32 tag, int32 flags)
{
    IContextMenuItem item{};
    std::copy(name.begin(), name.end(), item.name);
    item.tag = tag;
    item.flags = flags;
    return item;
}

std::u16string Name(const IContextMenuItem& item) { return std::u16string(item.name); }

// A view pointer for createContextMenu; never called.
IPlugView* const kSomeView = reinterpret_cast<IPlugView*>(std::uintptr_t{0x1000});

class ContextMenus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Menu 0 has five entries and belongs to parameter 100; menu 1 has three and belongs to
        // parameter 101. The host flags 1, 2 and 3 exercise greyed, ticked and both.
        Host.Menus = {
            {{"Automate", 0}, {"-", 0}, {"&Learn && Map", 1}, {"Ticked", 2}, {"Both", 3}},
            {{"Undo", 0}, {"Redo", 1}, {"Keep", 2}},
        };
    }
    // A menu of parameter id, with the caller's reference.
    TVST3ContextMenu* MenuOf(ParamID id)
    {
        // The id is passed by address, as createContextMenu expects, and the returned menu carries
        // one reference for the caller.
        return static_cast<TVST3ContextMenu*>(Plugin.Handler3->createContextMenu(kSomeView, &id));
    }

    TMenuHost Host;
    // Declared after Host, so the plugin is built after the host it points to and destroyed before
    // it.
    TMenuPlugin Plugin{&Host};
};

} // namespace

TEST(ContextMenuFlags, Translations)
{
    const struct {
        std::int32_t HostFlags;
        const char16_t* Text;
        std::int32_t MenuFlags, ItemFlags;
    } hostEntries[] = {
        {0, u"Automate", 0x09, 0},
        {1, u"Off", 0x08, IContextMenuItem::kIsDisabled},
        {2, u"On", 0x0D, IContextMenuItem::kIsChecked},
        {3, u"Both", 0x0C, IContextMenuItem::kIsDisabled | IContextMenuItem::kIsChecked},
        {0, u"-", 0x0B, IContextMenuItem::kIsSeparator},
    };
    for (const auto& e : hostEntries) {
        // A failure is labelled with the text's first character, narrowed to char.
        EXPECT_EQ(HostMenuItemFlags(e.HostFlags, e.Text), e.MenuFlags) << std::string(e.Text, e.Text + 1);
        EXPECT_EQ(ContextMenuItemFlags(e.MenuFlags), e.ItemFlags) << e.MenuFlags;
    }
    const struct {
        std::int32_t ItemFlags;
        bool First;
        std::int32_t MenuFlags;
    } pluginItems[] = {
        {0, false, 0x01},
        {0, true, 0x11},
        {IContextMenuItem::kIsDisabled, false, 0x00},
        {IContextMenuItem::kIsChecked, false, 0x05},
        {IContextMenuItem::kIsSeparator, true, 0x13},
        {IContextMenuItem::kIsGroupStart, false, 0x00},
        {IContextMenuItem::kIsGroupEnd, false, 0x03},
    };
    for (const auto& p : pluginItems)
        EXPECT_EQ(MenuFlagsOfContextItem(p.ItemFlags, p.First), p.MenuFlags) << p.ItemFlags << " " << p.First;
}

TEST(ContextMenuFlags, AmpersandsAreRemovedAndTextsCutToTheirField)
{
    TChar field[8];
    const struct {
        const char16_t* In;
        const char16_t* Out;
    } cases[] = {{u"&File", u"File"}, {u"Save && Load", u"Save  L"}, {u"&&&", u""}, {u"abcdefghij", u"abcdefg"}};
    for (const auto& c : cases) {
        // Filling with '#' exposes any slot the call fails to write.
        std::fill(std::begin(field), std::end(field), u'#');
        MenuTextToField(c.In, field, 8);
        EXPECT_EQ(std::u16string(field), c.Out);
        EXPECT_EQ(field[7], u'\0');
    }
}

TEST_F(ContextMenus, TheHostsEntriesOfTheParameterBecomeItemsWithTheHostsTarget)
{
    // Without a parameter, or without a view, no menu is made and the host is never asked.
    EXPECT_EQ(Plugin.Handler3->createContextMenu(nullptr, nullptr), nullptr);
    const ParamID id = 100;
    EXPECT_EQ(Plugin.Handler3->createContextMenu(nullptr, &id), nullptr);
    EXPECT_TRUE(Host.Requests.empty());

    TVST3ContextMenu* menu = MenuOf(100);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetRefCount(), 1);
    // Entries 0 to 4 of host menu 0 (the parameter's index), then the end.
    ASSERT_EQ(Host.Requests.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Host.Requests[i], std::make_pair(0, i));
    ASSERT_EQ(menu->getItemCount(), 5);
    // HostItemCount marks where the plugin's entries will start.
    EXPECT_EQ(menu->Items.HostItemCount, 5);

    const struct {
        const char16_t* Name;
        int32 Flags;
    } expected[] = {
        {u"Automate", 0},
        {u"-", IContextMenuItem::kIsSeparator},
        {u"Learn  Map", IContextMenuItem::kIsDisabled},
        {u"Ticked", IContextMenuItem::kIsChecked},
        {u"Both", IContextMenuItem::kIsDisabled | IContextMenuItem::kIsChecked},
    };
    IContextMenuTarget* first = nullptr;
    for (int32 i = 0; i < 5; ++i) {
        // The item is pre-filled with garbage, so getItem must overwrite every field.
        IContextMenuItem item = Item(u"garbage", 99, 99);
        IContextMenuTarget* target = nullptr;
        ASSERT_EQ(menu->getItem(i, item, &target), kResultOk);
        EXPECT_EQ(Name(item), expected[i].Name) << i;
        // A host entry's tag is its index, which is how the shared target finds the entry to
        // click.
        EXPECT_EQ(item.tag, i);
        EXPECT_EQ(item.flags, expected[i].Flags) << i;
        ASSERT_NE(target, nullptr);
        if (i == 0)
            first = target;
        EXPECT_EQ(target, first) << "one target for the host's entries";
    }
    // The target answers only its own interface.
    void* out = nullptr;
    // queryInterface added a reference, and the release that follows balances it.
    EXPECT_EQ(first->queryInterface(IContextMenuTarget::iid, &out), kResultOk);
    EXPECT_EQ(out, first);
    first->release();
    EXPECT_EQ(first->queryInterface(FUnknown::iid, &out), kResultFalse);
    EXPECT_EQ(out, nullptr);
    // The menu itself answers no interface.
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(menu->queryInterface(IContextMenu::iid, &out), kResultFalse);
    EXPECT_EQ(out, nullptr);

    // Out of range: a zeroed item, no target.
    for (int32 bad : {-1, 5}) {
        IContextMenuItem item = Item(u"garbage", 99, 99);
        IContextMenuTarget* target = first;
        EXPECT_EQ(menu->getItem(bad, item, &target), kInvalidArgument);
        EXPECT_EQ(target, nullptr);
        const IContextMenuItem zero{};
        EXPECT_EQ(std::memcmp(&item, &zero, sizeof item), 0);
    }
    IContextMenuItem any{};
    EXPECT_EQ(menu->getItem(0, any, nullptr), kResultOk) << "the target may be left out";

    // A parameter the controller did not list asks the host for menu -1.
    Host.Requests.clear();
    // 555 is outside 100 to 102, so ParamIndexOf gives -1; the host refuses at once, giving a
    // single request and an empty menu.
    TVST3ContextMenu* unknown = MenuOf(555);
    EXPECT_EQ(unknown->getItemCount(), 0);
    ASSERT_EQ(Host.Requests.size(), 1u);
    EXPECT_EQ(Host.Requests[0].first, -1);
    unknown->release();
    // Reaching 0 destroys the menu, and the handler's count of live menus drops with it.
    EXPECT_EQ(menu->release(), 0u);
    EXPECT_EQ(Plugin.Handler3->MenuCount(), 0u);
}

TEST_F(ContextMenus, ASecondRequestForTheParameterRefillsTheSameMenu)
{
    TVST3ContextMenu* menu = MenuOf(101);
    ASSERT_EQ(menu->getItemCount(), 3);
    TPluginTarget target;
    menu->addItem(Item(u"Mine", 7, 0), &target);
    ASSERT_EQ(menu->getItemCount(), 4);
    // addItem took its own reference on the plugin's target: 1 becomes 2.
    EXPECT_EQ(target.Refs, 2);

    // Removing "Keep" lets the refill show that the host's current entries are fetched again.
    Host.Menus[1].pop_back();
    Host.Requests.clear();
    TVST3ContextMenu* again = MenuOf(101);
    EXPECT_EQ(again, menu);
    EXPECT_EQ(menu->GetRefCount(), 2);
    // Three requests: the two remaining entries, then the refused end.
    EXPECT_EQ(Host.Requests.size(), 3u) << "the host's entries fetched again";
    EXPECT_EQ(menu->getItemCount(), 2) << "refilled from scratch";
    EXPECT_EQ(menu->Items.HostItemCount, 2);
    EXPECT_EQ(target.Refs, 1) << "the plugin's entry went with its reference";
    EXPECT_EQ(Plugin.Handler3->MenuCount(), 1u);

    // A different parameter gets a separate menu, counted beside the first.
    TVST3ContextMenu* other = MenuOf(100);
    EXPECT_NE(other, menu);
    EXPECT_EQ(Plugin.Handler3->MenuCount(), 2u);
    other->release();
    menu->release();
    // Two releases are needed, one for each MenuOf call that returned this menu.
    EXPECT_EQ(menu->release(), 0u);
    EXPECT_EQ(Plugin.Handler3->MenuCount(), 0u);
}

TEST_F(ContextMenus, ThePluginsEntriesKeepTheirTargetsAndCanBeRemoved)
{
    TVST3ContextMenu* menu = MenuOf(101);
    TPluginTarget a, b;
    EXPECT_EQ(menu->addItem(Item(u"Copy && Paste", 1, 0), &a), kResultOk);
    EXPECT_EQ(menu->addItem(Item(u"Grey", 2, IContextMenuItem::kIsDisabled | IContextMenuItem::kIsChecked), &b),
              kResultOk);
    EXPECT_EQ(menu->addItem(Item(u"Twin", 2, 0), &a), kResultOk);
    // A plugin that drops its own reference right after adding.
    a.release();
    b.release();
    // a was added twice and released once: 1 + 2 - 1 = 2; b: 1 + 1 - 1 = 1.
    EXPECT_EQ(a.Refs, 2);
    EXPECT_EQ(b.Refs, 1);

    // Three host entries plus three plugin entries.
    ASSERT_EQ(menu->getItemCount(), 6);
    const TVST3ParamMenuInfo* copy = menu->Items.Entry(3);
    EXPECT_EQ(copy->Flags, kMenuItemEnabled | kMenuItemFirstPluginItem);
    EXPECT_EQ(copy->MenuId, 1);
    EXPECT_EQ(copy->ItemIndex, 1);
    // The stored text keeps its ampersands; getItem strips them only when it fills the plugin's
    // item.
    EXPECT_EQ(copy->Text, u"Copy && Paste") << "the text as the plugin gave it";
    IContextMenuItem item{};
    IContextMenuTarget* target = nullptr;
    ASSERT_EQ(menu->getItem(3, item, &target), kResultOk);
    EXPECT_EQ(Name(item), u"Copy  Paste");
    EXPECT_EQ(target, &a);
    ASSERT_EQ(menu->getItem(4, item, &target), kResultOk);
    EXPECT_EQ(item.flags, IContextMenuItem::kIsDisabled | IContextMenuItem::kIsChecked);
    // Disabled plus checked gives only the ticked flag, and only the first plugin entry carries
    // the first-item mark.
    EXPECT_EQ(menu->Items.Entry(4)->Flags, kMenuItemTicked) << "not the first plugin entry";

    // removeItem: by tag, the entry with the same target first.
    EXPECT_EQ(menu->removeItem(Item(u"", 9, 0), &a), kResultFalse);
    // "Grey" also has tag 2 and comes earlier, but "Twin" shares target a, so "Twin" goes, and a
    // drops from 2 to 1.
    EXPECT_EQ(menu->removeItem(Item(u"", 2, 0), &a), kResultOk);
    ASSERT_EQ(menu->getItemCount(), 5);
    EXPECT_EQ(Name(menu->Items.Entry(4)->Item), u"Grey");
    EXPECT_EQ(a.Refs, 1);
    EXPECT_EQ(menu->removeItem(Item(u"", 2, 0), &b), kResultOk);
    EXPECT_EQ(b.Refs, 0);
    EXPECT_EQ(menu->getItemCount(), 4);
    // No entry with that target: the first with the tag, here the host's "Keep".
    EXPECT_EQ(menu->removeItem(Item(u"", 2, 0), nullptr), kResultOk);
    ASSERT_EQ(menu->getItemCount(), 3);
    EXPECT_EQ(Name(menu->Items.Entry(2)->Item), u"Copy  Paste");

    EXPECT_EQ(menu->release(), 0u);
    // The menu held the last reference on a, for the "Copy" entry, and returned it on destruction.
    EXPECT_EQ(a.Refs, 0) << "the menu gave its references back";
}

TEST_F(ContextMenus, RemovingEntriesLeavesTheMarkOnThePluginsFirstEntryAlone)
{
    // The host's "Undo" (tag 0) goes before or between the plugin's entries:
    // either way the first of them alone carries the mark the separator goes before.
    for (const bool removeFirst : {true, false}) {
        SCOPED_TRACE(removeFirst ? "removed before the plugin's entries" : "removed between them");
        TVST3ContextMenu* menu = MenuOf(101);
        TPluginTarget mine;
        if (removeFirst)
            ASSERT_EQ(menu->removeItem(Item(u"", 0, 0), nullptr), kResultOk);
        menu->addItem(Item(u"One", 10, 0), &mine);
        if (!removeFirst)
            ASSERT_EQ(menu->removeItem(Item(u"", 0, 0), nullptr), kResultOk);
        menu->addItem(Item(u"Two", 11, 0), &mine);
        // Whichever order is used, removing a host entry lowers the host count, so plugin entries
        // still start at index 2.
        EXPECT_EQ(menu->Items.HostItemCount, 2);
        ASSERT_EQ(menu->getItemCount(), 4);
        EXPECT_EQ(Name(menu->Items.Entry(1)->Item), u"Keep");
        EXPECT_EQ(menu->Items.Entry(2)->Flags, kMenuItemEnabled | kMenuItemFirstPluginItem);
        EXPECT_EQ(menu->Items.Entry(3)->Flags, kMenuItemEnabled);
        EXPECT_EQ(menu->release(), 0u);
    }

    // The plugin's first entry removed: the next takes the mark, and the one
    // added after them does not.
    TVST3ContextMenu* menu = MenuOf(101);
    TPluginTarget mine;
    menu->addItem(Item(u"One", 10, 0), &mine);
    menu->addItem(Item(u"Two", 11, 0), &mine);
    // Removes "One", so "Two" at index 3 is now the first plugin entry and must take the mark.
    ASSERT_EQ(menu->removeItem(Item(u"", 10, 0), &mine), kResultOk);
    menu->addItem(Item(u"Three", 12, 0), &mine);
    // Three host entries plus "Two" and "Three".
    ASSERT_EQ(menu->getItemCount(), 5);
    EXPECT_EQ(Name(menu->Items.Entry(3)->Item), u"Two");
    EXPECT_EQ(menu->Items.Entry(3)->Flags, kMenuItemEnabled | kMenuItemFirstPluginItem);
    EXPECT_EQ(menu->Items.Entry(4)->Flags, kMenuItemEnabled);
    EXPECT_EQ(menu->release(), 0u);
}

TEST_F(ContextMenus, APopupHoldsTheMenuUntilTheChoiceAndTheChoiceIsReported)
{
    TPluginTarget mine;
    const struct {
        std::int32_t Chosen;
        std::vector<std::pair<std::int32_t, std::int32_t>> Clicks;
        std::vector<int32> Executed;
    } cases[] = {
        {0, {{0, 0}}, {}},    // a host entry: reported with MenuItemClicked
        {3, {{0, 3}}, {}},    // a ticked host entry
        {5, {}, {42}},        // the plugin's entry: executed on its target
        {-1, {}, {}},         // nothing chosen
        {6, {}, {}},          // an index past the entries
    };
    for (const auto& c : cases) {
        Host.Clicks.clear();
        Host.Popups.clear();
        mine.Executed.clear();
        TVST3ContextMenu* menu = MenuOf(100);
        menu->addItem(Item(u"Mine", 42, 0), &mine);
        // The position is relative to the editor: 30 + 5 = 35 and 40 + 6 = 46.
        ASSERT_EQ(menu->popup(5, 6), kResultOk);
        ASSERT_EQ(Host.Popups.size(), 1u);
        EXPECT_EQ(Host.Popups[0].Menu, &menu->Items);
        EXPECT_EQ(Host.Popups[0].X, 35) << "relative to the editor at 30, 40";
        EXPECT_EQ(Host.Popups[0].Y, 46);
        // The popup adds a reference that it holds until the choice arrives.
        EXPECT_EQ(menu->GetRefCount(), 2);
        menu->release(); // the plugin lets go while the menu is shown
        // The menu stays alive through the popup's reference alone.
        EXPECT_EQ(Plugin.Handler3->MenuCount(), 1u);

        // Every outcome, including -1 and 6, releases the popup's reference, so the menu is
        // destroyed here.
        Plugin.MenuItemSelected(Host.Popups[0].Menu, c.Chosen);
        EXPECT_EQ(Host.Clicks, c.Clicks) << c.Chosen;
        EXPECT_EQ(mine.Executed, c.Executed) << c.Chosen;
        EXPECT_EQ(Plugin.Handler3->MenuCount(), 0u) << "the popup's reference was the last: " << c.Chosen;
    }
    // Every menu gave back its reference on mine, leaving only the test's own.
    EXPECT_EQ(mine.Refs, 1);
}

TEST_F(ContextMenus, APluginThatDrawsItsOwnMenuExecutesTheHostsEntriesOnTheirTarget)
{
    TVST3ContextMenu* menu = MenuOf(101);
    IContextMenuItem item{};
    IContextMenuTarget* target = nullptr;
    // Entry 2 of menu 1 is "Keep", whose tag 2 becomes a host click on menu 1, entry 2.
    ASSERT_EQ(menu->getItem(2, item, &target), kResultOk);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->executeMenuItem(item.tag), kResultOk);
    EXPECT_EQ(Host.Clicks, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 2}}));
    EXPECT_EQ(target->executeMenuItem(7), kResultFalse) << "no host entry with that tag";
    EXPECT_EQ(Host.Clicks.size(), 1u);

    // A target the plugin kept outlives its menu and then does nothing.
    target->addRef();
    EXPECT_EQ(menu->release(), 0u);
    EXPECT_EQ(target->executeMenuItem(0), kResultFalse);
    EXPECT_EQ(Host.Clicks.size(), 1u);
    EXPECT_EQ(target->release(), 0u);
}

TEST_F(ContextMenus, AHostWithoutMenusGivesAnEmptyHostPartAndNoPopup)
{
    TBaseAudioPluginHost none; // GetMenuItem, MenuItemClicked and PopupMenu unimplemented
    TMenuPlugin plugin(&none);
    const ParamID id = 100;
    auto* menu = static_cast<TVST3ContextMenu*>(plugin.Handler3->createContextMenu(kSomeView, &id));
    ASSERT_NE(menu, nullptr);
    // The base host answers no entries, so the host part is empty.
    EXPECT_EQ(menu->getItemCount(), 0);
    TPluginTarget mine;
    menu->addItem(Item(u"Mine", 1, 0), &mine);
    // The mark goes to the first plugin entry even when that entry is the list's first.
    EXPECT_EQ(menu->Items.Entry(0)->Flags, kMenuItemEnabled | kMenuItemFirstPluginItem);
    EXPECT_EQ(menu->popup(0, 0), kResultFalse);
    EXPECT_EQ(menu->GetRefCount(), 1) << "no reference kept for a popup that did not happen";
    EXPECT_EQ(menu->release(), 0u);

    // A host that never says no is not asked without end.
    TMenuHost endless;
    endless.Endless = true;
    TMenuItemList list;
    AddHostParamMenu(list, 0, endless);
    // The fetch stops at kMaxHostMenuItems entries.
    EXPECT_EQ(list.Count(), kMaxHostMenuItems);
}

TEST(ContextMenuLife, MenusOutliveTheirHandlerAndHandlersOutliveThePlugin)
{
    TMenuHost host;
    host.Menus = {{{"Automate", 0}}};
    auto plugin = std::make_unique<TMenuPlugin>(&host);
    const ParamID id = 100;
    IContextMenu* orphan = plugin->Handler3->createContextMenu(kSomeView, &id);
    ASSERT_NE(orphan, nullptr);
    IComponentHandler3* kept = plugin->Handler3.Get();
    kept->addRef();
    plugin.reset(); // the plugin goes; its handler is detached
    // A detached handler makes no menus and answers no interface.
    EXPECT_EQ(kept->createContextMenu(kSomeView, &id), nullptr);
    void* out = nullptr;
    EXPECT_EQ(kept->queryInterface(IComponentHandler3::iid, &out), kResultFalse);
    // The handler held three references: its creation, the one for Objects, and kept's. The
    // plugin's destruction released two, so kept's release is the last.
    EXPECT_EQ(kept->release(), 0u);
    // The menu has no handler any more: it still answers, but shows nothing.
    EXPECT_EQ(orphan->getItemCount(), 1);
    // Without a handler, the popup cannot reach the host.
    EXPECT_EQ(orphan->popup(0, 0), kResultFalse);
    EXPECT_TRUE(host.Popups.empty());
    EXPECT_EQ(orphan->release(), 0u);
}

TEST_F(ContextMenus, HostCommandsOfAParameter)
{
    Presonus::IHostCommandHandler* handler = Plugin.Commands.Get();
    auto* list = static_cast<TPresonusCommandList*>(handler->createParamCommands(101));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetRefCount(), 1);
    ASSERT_EQ(list->getCommandCount(), 3);
    const struct {
        const char16_t* Title;
        int32 Flags;
    } expected[] = {{u"Undo", 0x09 & 7}, {u"Redo", 0x08 & 7}, {u"Keep", 0x0D & 7}};
    for (int32 i = 0; i < 3; ++i) {
        Presonus::CommandInfo info{};
        ASSERT_EQ(list->getCommandInfo(i, info), kResultOk);
        EXPECT_EQ(std::u16string(info.title), expected[i].Title);
        EXPECT_EQ(info.flags, expected[i].Flags) << i;
    }
    // An out-of-range index clears the info and executes nothing.
    for (int32 bad : {-1, 3}) {
        Presonus::CommandInfo info{};
        info.flags = 77;
        info.title[0] = u'x';
        EXPECT_EQ(list->getCommandInfo(bad, info), kResultFalse);
        EXPECT_EQ(info.flags, 0);
        EXPECT_EQ(info.title[0], u'\0');
        EXPECT_EQ(list->executeCommand(bad), kResultFalse);
    }
    // Command 2 of parameter 101 becomes a click on menu 1, entry 2.
    EXPECT_EQ(list->executeCommand(2), kResultOk);
    EXPECT_EQ(Host.Clicks, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 2}}));
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(list->queryInterface(Presonus::ICommandList::iid, &out), kResultOk);
    // queryInterface added a reference, which the next line gives back.
    EXPECT_EQ(out, static_cast<Presonus::ICommandList*>(list));
    list->release();
    EXPECT_EQ(list->queryInterface(FUnknown::iid, &out), kResultFalse);
    EXPECT_EQ(out, nullptr);

    // The same list again while the plugin holds it, refilled.
    Host.Requests.clear();
    // The live list is returned again with one more reference and refilled: three entries plus the
    // end give four requests.
    EXPECT_EQ(handler->createParamCommands(101), list);
    EXPECT_EQ(list->GetRefCount(), 2);
    EXPECT_EQ(list->getCommandCount(), 3);
    EXPECT_EQ(Host.Requests.size(), 4u);
    list->release();

    // Popped up: relative to the editor without a view, as given with one.
    Host.Clicks.clear();
    // Without a view, the position is taken as relative to the editor (1 + 30 = 31, 2 + 40 = 42);
    // with a view it is passed on as given.
    EXPECT_EQ(handler->popupCommandMenu(list, 1, 2, nullptr), kResultOk);
    EXPECT_EQ(handler->popupCommandMenu(list, 1, 2, reinterpret_cast<void*>(1)), kResultOk);
    ASSERT_EQ(Host.Popups.size(), 2u);
    EXPECT_EQ(Host.Popups[0].X, 31);
    EXPECT_EQ(Host.Popups[0].Y, 42);
    EXPECT_EQ(Host.Popups[1].X, 1);
    EXPECT_EQ(Host.Popups[1].Y, 2);
    // Each of the two popups holds a reference: 1 + 2 = 3.
    EXPECT_EQ(list->GetRefCount(), 3);
    Plugin.MenuItemSelected(Host.Popups[0].Menu, 1);
    Plugin.MenuItemSelected(Host.Popups[1].Menu, -1);
    EXPECT_EQ(Host.Clicks, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 1}}));
    // Both choices, including the -1, gave their popup's reference back.
    EXPECT_EQ(list->GetRefCount(), 1);

    // A list that is not ours is refused, and not looked into.
    TPresonusHostCommandHandler* otherOwner = TPresonusHostCommandHandler::Create(&Plugin).Detach();
    Presonus::ICommandList* foreign = otherOwner->createParamCommands(100);
    // A list made by another handler is refused without showing a popup, as is a null list.
    EXPECT_EQ(handler->popupCommandMenu(foreign, 0, 0, nullptr), kResultFalse);
    EXPECT_EQ(handler->popupCommandMenu(nullptr, 0, 0, nullptr), kResultFalse);
    EXPECT_EQ(Host.Popups.size(), 2u);
    foreign->release();
    otherOwner->release();

    EXPECT_EQ(Plugin.Commands->ListCount(), 1u);
    EXPECT_EQ(list->release(), 0u);
    EXPECT_EQ(Plugin.Commands->ListCount(), 0u);
}

TEST_F(ContextMenus, TheHandlersAnswerThroughThePluginsSharedLookup)
{
    // Both handlers go through the plugin's shared lookup, so each returns the same objects; every
    // reference handed out is released in the loop.
    for (FUnknown* obj : {static_cast<FUnknown*>(Plugin.Handler3.Get()), static_cast<FUnknown*>(Plugin.Commands.Get())}) {
        const struct {
            const TUID* Iid;
            FUnknown* Expected;
        } rows[] = {
            {&IComponentHandler3::iid, Plugin.Handler3.Get()},
            {&Presonus::IHostCommandHandler::iid, Plugin.Commands.Get()},
            {&IHostApplication::iid, Plugin.Objects.HostApplication()},
            {&IComponentHandler::iid, Plugin.Objects.ComponentHandler()},
        };
        for (const auto& r : rows) {
            void* out = nullptr;
            ASSERT_EQ(obj->queryInterface(*r.Iid, &out), kResultOk);
            EXPECT_EQ(static_cast<FUnknown*>(out), r.Expected);
            static_cast<FUnknown*>(out)->release();
        }
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(obj->queryInterface(FUnknown::iid, &out), kResultFalse);
        EXPECT_EQ(out, nullptr);
    }
}
