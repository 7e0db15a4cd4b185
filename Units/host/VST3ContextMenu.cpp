// Context menus of VST 3 parameters and the PreSonus host commands.

#include "VST3ContextMenu.h"

#include "AnsiText.h"

#include <algorithm>
#include <cstring>
#include <exception>

using namespace Vst3;

namespace {

// The host object of the plugin behind a link, or null.
TAudioPluginHostIf* HostOf(TVST3PluginLink* link)
{
    // A null link gives a null host, which the callers turn into kResultFalse.
    return link != nullptr ? link->LinkedPlugin().Host : nullptr;
}

// Where the plugin's editor sits in the window the host gave it: menu
// positions relative to the editor become positions in that window.
void AddEditorOrigin(TVST3PluginLink& link, std::int32_t& x, std::int32_t& y)
{
    // Only the first editor counts; with no editor the coordinates stay as given. Example: an
    // editor at X 10, Y 20 and a menu asked for at 5, 5 pops up at 15, 25.
    TBaseAudioPlugin& plugin = link.LinkedPlugin();
    if (plugin.EditorCount() == 0)
        return;
    const TBaseAudioPluginEditor* editor = plugin.GetEditors(0);
    x += editor->X;
    y += editor->Y;
}

// Shows Items through the host; false when the host could not take it (the
// caller then gives back the reference it took for the popup).
bool ShowThroughHost(TVST3PluginLink& link, TMenuItemList& items, std::int32_t x, std::int32_t y)
{
    // Only exceptions derived from std::exception are caught here; the popup's reference is then
    // given back by the caller.
    try {
        link.LinkedPlugin().Host->PopupMenu(&items, x, y);
        return true;
    } catch (const std::exception&) {
        return false; // a host without menus; nothing may reach the plugin's code
    }
}

// Reports a chosen host entry; false when the host could not take it (no
// exception may reach the plugin's code, which is what called us).
bool ReportClick(TAudioPluginHostIf& host, std::int32_t menuId, std::int32_t itemIndex)
{
    // Callers that return void ignore the result; executeMenuItem and executeCommand turn it into
    // kResultOk or kResultFalse.
    try {
        host.MenuItemClicked(menuId, itemIndex);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The live menu or list of a handler for one parameter, or null.
template <class T>
T* FindByParam(const std::vector<T*>& objects, ParamID id)
{
    // Returns the first object with the identifier, in the order the handler added them.
    for (T* object : objects)
        if (object->GetParamID() == id)
            return object;
    return nullptr;
}

} // namespace

// --- Flags and texts ----------------------------------------------------------------

std::int32_t HostMenuItemFlags(std::int32_t HostFlags, const std::u16string& Text)
{
    // Every host entry carries kMenuItemHostOwned, which later sends a choice to MenuItemClicked
    // instead of to a plugin target. Example: HostFlags 0x02 with text "Mix" gives host-owned,
    // enabled and ticked; HostFlags 0x01 with "-" gives host-owned and separator only.
    std::int32_t flags = kMenuItemHostOwned;
    if ((HostFlags & 0x01) == 0)
        flags |= kMenuItemEnabled;
    if ((HostFlags & 0x02) != 0)
        flags |= kMenuItemTicked;
    if (Text == u"-")
        flags |= kMenuItemSeparator;
    return flags;
}

// The enabled bit turns into its inverse, kIsDisabled; kMenuItemHostOwned and
// kMenuItemFirstPluginItem have no counterpart and are dropped.
std::int32_t ContextMenuItemFlags(std::int32_t MenuFlags)
{
    std::int32_t flags = 0;
    if ((MenuFlags & kMenuItemEnabled) == 0)
        flags |= IContextMenuItem::kIsDisabled;
    if ((MenuFlags & kMenuItemTicked) != 0)
        flags |= IContextMenuItem::kIsChecked;
    if ((MenuFlags & kMenuItemSeparator) != 0)
        flags |= IContextMenuItem::kIsSeparator;
    return flags;
}

// Inverse of ContextMenuItemFlags: an item without kIsDisabled becomes enabled.
std::int32_t MenuFlagsOfContextItem(std::int32_t ItemFlags, bool FirstPlugin)
{
    std::int32_t flags = 0;
    if ((ItemFlags & IContextMenuItem::kIsDisabled) == 0)
        flags |= kMenuItemEnabled;
    if ((ItemFlags & IContextMenuItem::kIsChecked) != 0)
        flags |= kMenuItemTicked;
    if ((ItemFlags & IContextMenuItem::kIsSeparator) != 0)
        flags |= kMenuItemSeparator;
    if (FirstPlugin)
        flags |= kMenuItemFirstPluginItem;
    return flags;
}

// A zero size leaves the field untouched, since no terminator would fit.
void MenuTextToField(const std::u16string& Text, TChar* Field, std::size_t Size)
{
    if (Size == 0)
        return;
    std::size_t n = 0;
    for (char16_t c : Text) {
        // The check comes first so one unit always stays free for the terminator; dropped '&'
        // characters use no room. Example: "&Save" with Size 4 gives 'S', 'a', 'v', '\0'.
        if (n + 1 >= Size)
            break;
        if (c != u'&')
            Field[n++] = c;
    }
    // Pads the whole rest of the field with zeros, not just one terminator.
    std::fill(Field + n, Field + Size, u'\0');
}

// A String128 up to its terminator.
static std::u16string FieldText(const TChar* field, std::size_t size)
{
    // Stops at size when the plugin left no terminator in the field.
    std::size_t n = 0;
    while (n < size && field[n] != u'\0')
        ++n;
    return std::u16string(field, n);
}

void AddHostParamMenu(TMenuItemList& List, std::int32_t ParamIndex, TAudioPluginHostIf& Host)
{
    char text[kHostMenuTextBytes];
    for (std::int32_t i = 0; i < kMaxHostMenuItems; ++i) {
        // Cleared on every pass, so a shorter answer never carries the tail of a longer one before
        // it.
        std::memset(text, 0, sizeof text);
        // Flags start at 0 (enabled, not ticked) for a host that does not set them.
        THostMenuItem item{text, kHostMenuTextBytes, 0};
        try {
            if (!Host.GetMenuItem(ParamIndex, i, item))
                break;
        } catch (const std::exception&) {
            break; // a host without menus: the host part stays as it is
        }
        // Forced terminator, so the conversion stays inside the buffer even when the host fills
        // all of it.
        text[sizeof text - 1] = '\0';
        const std::u16string caption = AnsiToUtf16(std::string(text));
        // i is handed on as the entry's item index, which MenuItemClicked later reports back to
        // the host.
        List.AddItem(ParamIndex, i, HostMenuItemFlags(item.Flags, caption), caption);
    }
}

bool VST3MenuItemSelected(TMenuItemList* Menu, std::int32_t Index, TAudioPluginHostIf& Host)
{
    // Both list kinds are tested; any other kind returns false without giving a reference back.
    if (auto* commands = dynamic_cast<TPresonusMenuItemList*>(Menu)) {
        // Index -1 (nothing chosen) falls outside the range and skips straight to the release.
        if (Index >= 0 && Index < commands->Count()) {
            const TParamMenuInfo* entry = commands->GetItems(Index);
            if ((entry->Flags & kMenuItemHostOwned) != 0)
                ReportClick(Host, entry->MenuId, entry->ItemIndex);
        }
        // Must stay the last use of commands: after this call it may no longer exist.
        commands->CommandList.release(); // the popup's reference; may free the list
        return true;
    }
    // For a context menu, host entries go to the host directly; plugin entries run on the target
    // the plugin gave with addItem.
    if (auto* items = dynamic_cast<TVST3MenuItemList*>(Menu)) {
        if (Index >= 0 && Index < items->Count()) {
            TVST3ParamMenuInfo* entry = items->Entry(Index);
            if ((entry->Flags & kMenuItemHostOwned) != 0) {
                ReportClick(Host, entry->MenuId, entry->ItemIndex);
            } else if (IContextMenuTarget* t = entry->Target.Get()) {
                // Held while it runs: the plugin may remove the entry meanwhile.
                const std::int32_t tag = entry->ItemIndex;
                // The added reference is the one hold gives back when the block ends.
                t->addRef();
                const TInterfaceRef<IContextMenuTarget> hold(t);
                t->executeMenuItem(tag);
            }
        }
        // As above, nothing of items or the menu may be touched after this call.
        items->Menu.release(); // the popup's reference; may free the menu
        return true;
    }
    return false;
}

// --- TVST3ComponentHandler3 ---------------------------------------------------------

TInterfaceRef<TVST3ComponentHandler3> TVST3ComponentHandler3::Create(TVST3PluginLink* APlugin)
{
    return TInterfaceRef<TVST3ComponentHandler3>(new TVST3ComponentHandler3(APlugin));
}

// Menus can outlive the handler while the plugin holds them; clearing Owner keeps their
// destructors away from the freed Menus vector and makes their Link() null.
TVST3ComponentHandler3::~TVST3ComponentHandler3()
{
    for (TVST3ContextMenu* menu : Menus)
        menu->Owner = nullptr;
}

tresult VST3CALL TVST3ComponentHandler3::queryInterface(const TUID& iid, void** obj)
{
    return AskLinkedPlugin(Plugin, iid, obj);
}

IContextMenu* VST3CALL TVST3ComponentHandler3::createContextMenu(IPlugView* plugView, const ParamID* paramID)
{
    // Loaded once, so the checks and the use below see the same link.
    TVST3PluginLink* p = Plugin.load();
    if (plugView == nullptr || paramID == nullptr || p == nullptr)
        return nullptr;
    const ParamID id = *paramID;
    // One menu per parameter: a second request hands out the same object again.
    TVST3ContextMenu* menu = FindByParam(Menus, id);
    if (menu == nullptr) {
        // Created with a count of 0, so the addRef below is its only reference.
        menu = new TVST3ContextMenu(this, id);
        Menus.push_back(menu);
    }
    menu->addRef(); // the caller's
    // Both the host's and the plugin's earlier entries go; the host's are fetched afresh.
    menu->Items.Clear();
    menu->Items.HostItemCount = 0;
    AddHostParamMenu(menu->Items, p->ParamIndexOf(id), *p->LinkedPlugin().Host);
    // Marks where the host part ends, so the plugin's first addItem gets the first-plugin mark.
    // Example: three host entries give HostItemCount 3; the plugin's first addItem sees Count() ==
    // 3, the second sees 4.
    menu->Items.HostItemCount = menu->Items.Count();
    return menu;
}

// --- TVST3ContextMenu ---------------------------------------------------------------

TVST3ContextMenu::TVST3ContextMenu(TVST3ComponentHandler3* AOwner, Vst3::ParamID AParamID)
    : TVST3Object<TVST3ContextMenu, IContextMenu>(0), Owner(AOwner), ParamID(AParamID)
{
}

TVST3ContextMenu::~TVST3ContextMenu()
{
    // Taken out of the owner's list so a later createContextMenu never finds a freed menu.
    if (Owner != nullptr) {
        auto& menus = Owner->Menus;
        menus.erase(std::remove(menus.begin(), menus.end(), this), menus.end());
    }
}

tresult VST3CALL TVST3ContextMenu::queryInterface(const TUID&, void** obj)
{
    // Without obj there is nothing to clear, hence kInvalidArgument rather than kResultFalse.
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    return kResultFalse;
}

tresult VST3CALL TVST3ContextMenu::getItem(int32 index, Item& item, IContextMenuTarget** target)
{
    // Outputs are cleared before the range check, so a failing call still leaves them defined.
    std::memset(&item, 0, sizeof item);
    if (target != nullptr)
        *target = nullptr;
    if (index < 0 || index >= Items.Count())
        return kInvalidArgument;
    const TVST3ParamMenuInfo* entry = Items.Entry(index);
    item = entry->Item;
    if (target != nullptr)
        *target = entry->Target.Get();
    return kResultOk;
}

tresult VST3CALL TVST3ContextMenu::addItem(const Item& item, IContextMenuTarget* target)
{
    TVST3PluginLink* link = Link();
    // A detached menu still takes the item, with parameter index -1; kResultOk is returned even
    // when AddItem gives -1.
    Items.AddPluginItem(link != nullptr ? link->ParamIndexOf(ParamID) : -1, item, target);
    return kResultOk;
}

tresult VST3CALL TVST3ContextMenu::removeItem(const Item& item, IContextMenuTarget* target)
{
    std::int32_t found = -1;
    for (std::int32_t i = 0; i < Items.Count(); ++i) {
        const TVST3ParamMenuInfo* entry = Items.Entry(i);
        if (entry->ItemIndex != item.tag)
            continue;
        // An entry with the same tag and the same target wins at once; otherwise the first entry
        // with the tag is kept. Example: tags 5 with target A and 5 with target B; removing 5 with
        // B hits index 1, with C index 0.
        if (entry->Target.Get() == target) {
            found = i;
            break;
        }
        if (found < 0)
            found = i;
    }
    if (found < 0)
        return kResultFalse;
    // The host's entries come first: one fewer of them, so that the plugin's
    // next entry is told apart by the count as before. The plugin's first
    // entry hands its mark on to the one after it.
    if (found < Items.HostItemCount)
        --Items.HostItemCount;
    // Example: host h0, h1, then plugin p0 (marked) and p1; removing p0 at index 2 moves p1 to
    // index 2 and gives it the mark.
    const bool first = (Items.Entry(found)->Flags & kMenuItemFirstPluginItem) != 0;
    Items.Delete(found);
    if (first && found < Items.Count())
        Items.Entry(found)->Flags |= kMenuItemFirstPluginItem;
    return kResultOk;
}

tresult VST3CALL TVST3ContextMenu::popup(UCoord x, UCoord y)
{
    TVST3PluginLink* link = Link();
    // A detached menu has no host to pop up through.
    if (link == nullptr)
        return kResultFalse;
    AddEditorOrigin(*link, x, y);
    addRef(); // given back with the choice
    if (!ShowThroughHost(*link, Items, x, y)) {
        release();
        return kResultFalse;
    }
    return kResultOk;
}

// --- TVST3MenuItemList --------------------------------------------------------------

TVST3MenuItemList::TVST3MenuItemList(TVST3ContextMenu& AMenu)
    : Menu(AMenu), Target(TVST3ContextMenuTarget::Create(&AMenu))
{
}

TVST3MenuItemList::~TVST3MenuItemList()
{
    // Must come before Detach: clearing drops the references the host entries hold on the target.
    Clear(); // the entries hold references on the target
    // The target may still be held elsewhere; once detached its executeMenuItem answers
    // kResultFalse instead of reading this menu.
    Target->Detach();
}

std::unique_ptr<TParamMenuInfo> TVST3MenuItemList::NewItem()
{
    // The derived type is what makes the static_cast in Entry valid.
    return std::make_unique<TVST3ParamMenuInfo>();
}

void TVST3MenuItemList::ItemAdded(std::int32_t, TParamMenuInfo* AEntry)
{
    auto* entry = static_cast<TVST3ParamMenuInfo*>(AEntry);
    // The plugin reads name, tag and flags from Item, so each is derived from the generic entry
    // here.
    MenuTextToField(entry->Text, entry->Item.name, std::size(entry->Item.name));
    entry->Item.tag = entry->ItemIndex;
    entry->Item.flags = ContextMenuItemFlags(entry->Flags);
    entry->Target.Reset();
    if ((entry->Flags & kMenuItemHostOwned) != 0) {
        // Every host entry shares the one target, each with its own reference.
        Target->addRef();
        entry->Target.Reset(Target.Get());
    }
}

std::int32_t TVST3MenuItemList::AddPluginItem(std::int32_t ParamIndex, const IContextMenuItem& Item,
                                              IContextMenuTarget* ATarget)
{
    // True only while no plugin entry has been added after the host part.
    const std::int32_t flags = MenuFlagsOfContextItem(Item.flags, Count() == HostItemCount);
    const std::int32_t index = AddItem(ParamIndex, Item.tag, flags, FieldText(Item.name, std::size(Item.name)));
    // No target is kept for a failed add or a null target.
    if (index >= 0 && ATarget != nullptr) {
        // Kept with a reference: plugins often drop their own right after adding.
        ATarget->addRef();
        Entry(index)->Target.Reset(ATarget);
    }
    return index;
}

// --- TVST3ContextMenuTarget ---------------------------------------------------------

TInterfaceRef<TVST3ContextMenuTarget> TVST3ContextMenuTarget::Create(TVST3ContextMenu* AMenu)
{
    return TInterfaceRef<TVST3ContextMenuTarget>(new TVST3ContextMenuTarget(AMenu));
}

tresult VST3CALL TVST3ContextMenuTarget::executeMenuItem(int32 tag)
{
    // Menu is null once the list that created this target is destroyed.
    if (Menu == nullptr)
        return kResultFalse;
    TAudioPluginHostIf* host = HostOf(Menu->Link());
    if (host == nullptr)
        return kResultFalse;
    const TVST3MenuItemList& items = Menu->Items;
    for (std::int32_t i = 0; i < items.Count(); ++i) {
        const TVST3ParamMenuInfo* entry = items.Entry(i);
        // Only host entries match; a plugin entry with the same tag is passed over, and the first
        // match is reported.
        if ((entry->Flags & kMenuItemHostOwned) != 0 && entry->ItemIndex == tag)
            return ReportClick(*host, entry->MenuId, entry->ItemIndex) ? kResultOk : kResultFalse;
    }
    return kResultFalse;
}

// --- TPresonusHostCommandHandler ----------------------------------------------------

TInterfaceRef<TPresonusHostCommandHandler> TPresonusHostCommandHandler::Create(TVST3PluginLink* APlugin)
{
    return TInterfaceRef<TPresonusHostCommandHandler>(new TPresonusHostCommandHandler(APlugin));
}

TPresonusHostCommandHandler::~TPresonusHostCommandHandler()
{
    // Same as for the component handler: lists outliving the handler lose their owner.
    for (TPresonusCommandList* list : Lists)
        list->Owner = nullptr;
}

tresult VST3CALL TPresonusHostCommandHandler::queryInterface(const TUID& iid, void** obj)
{
    return AskLinkedPlugin(Plugin, iid, obj);
}

Presonus::ICommandList* VST3CALL TPresonusHostCommandHandler::createParamCommands(ParamID id)
{
    TVST3PluginLink* p = Plugin.load();
    if (p == nullptr)
        return nullptr;
    TPresonusCommandList* list = FindByParam(Lists, id);
    // An existing list gains the caller's reference and loses its old commands before they are
    // fetched again.
    if (list != nullptr) {
        list->addRef();
        list->Items.Clear();
    } else {
        list = new TPresonusCommandList(this, id); // its one reference goes to the caller
        Lists.push_back(list);
    }
    AddHostParamMenu(list->Items, p->ParamIndexOf(id), *p->LinkedPlugin().Host);
    return list;
}

tresult VST3CALL TPresonusHostCommandHandler::popupCommandMenu(Presonus::ICommandList* commands, int32 x, int32 y,
                                                               void* view)
{
    TVST3PluginLink* p = Plugin.load();
    // Only a list of ours: compared by address, never by looking into an
    // object the plugin made.
    TPresonusCommandList* list = nullptr;
    for (TPresonusCommandList* l : Lists)
        if (static_cast<Presonus::ICommandList*>(l) == commands)
            list = l;
    if (p == nullptr || list == nullptr)
        return kResultFalse;
    // With a view the coordinates are taken as they are; without one they are relative to the
    // editor.
    if (view == nullptr)
        AddEditorOrigin(*p, x, y);
    // Given back in VST3MenuItemSelected once the host reports the choice.
    list->addRef(); // given back with the choice
    if (!ShowThroughHost(*p, list->Items, x, y)) {
        list->release();
        return kResultFalse;
    }
    return kResultOk;
}

// --- TPresonusCommandList -----------------------------------------------------------

TPresonusCommandList::~TPresonusCommandList()
{
    // Taken out of the handler's list, so createParamCommands and popupCommandMenu never see a
    // freed list.
    if (Owner != nullptr) {
        auto& lists = Owner->Lists;
        lists.erase(std::remove(lists.begin(), lists.end(), this), lists.end());
    }
}

tresult VST3CALL TPresonusCommandList::getCommandInfo(int32 index, Presonus::CommandInfo& info)
{
    // Cleared before the range check, as in getItem.
    std::memset(&info, 0, sizeof info);
    if (index < 0 || index >= Items.Count())
        return kResultFalse;
    info = Items.Entry(index)->Info;
    return kResultOk;
}

tresult VST3CALL TPresonusCommandList::executeCommand(int32 index)
{
    TAudioPluginHostIf* host = HostOf(Link());
    if (host == nullptr || index < 0 || index >= Items.Count())
        return kResultFalse;
    // Reported without checking kMenuItemHostOwned: every entry createParamCommands adds comes
    // from the host.
    const TParamMenuInfo* entry = Items.GetItems(index);
    return ReportClick(*host, entry->MenuId, entry->ItemIndex) ? kResultOk : kResultFalse;
}

// --- TPresonusMenuItemList ----------------------------------------------------------

std::unique_ptr<TParamMenuInfo> TPresonusMenuItemList::NewItem()
{
    return std::make_unique<TPresonusParamMenuInfo>();
}

void TPresonusMenuItemList::ItemAdded(std::int32_t, TParamMenuInfo* AEntry)
{
    auto* entry = static_cast<TPresonusParamMenuInfo*>(AEntry);
    MenuTextToField(entry->Text, entry->Info.title, std::size(entry->Info.title));
    // Only these three bits pass; kMenuItemHostOwned and any other list flags stay out of the
    // command's flags.
    entry->Info.flags = entry->Flags & (kMenuItemEnabled | kMenuItemSeparator | kMenuItemTicked);
}
