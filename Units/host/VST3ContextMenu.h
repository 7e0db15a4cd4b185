#pragma once
// Context menus of a VST 3 plugin's parameters and the PreSonus host-command
// extension, built on the format-neutral menu lists (part of unit VST3Plug,
// kept in its own files):
//
//   TVST3ComponentHandler3       IComponentHandler3: the context menu of a
//                                parameter, filled with the host's entries
//   TVST3ContextMenu             IContextMenu: the host's entries and the
//                                plugin's own, popped up through the host
//   TVST3MenuItemList            its entries (TVST3ParamMenuInfo)
//   TVST3ContextMenuTarget       the IContextMenuTarget of the host's entries
//   TPresonusHostCommandHandler  IHostCommandHandler: the host's commands of a
//                                parameter as a command list
//   TPresonusCommandList         ICommandList over a TPresonusMenuItemList
//   AddHostParamMenu             the host's entries of one parameter, fetched
//                                one by one with GetMenuItem
//   VST3MenuItemSelected         what a choice in a popped-up menu does
//
// How a menu lives: the plugin holds its references; popping it up takes one
// more, which the host gives back through MenuItemSelected once the menu has
// closed, with the chosen index or -1 when nothing was chosen. The handlers
// keep their live menus and lists only to hand the same object out again for
// the same parameter; every request fetches the host's entries afresh.
//
// A handler reaches the plugin through the link of VST3HostObjects.h; the
// plugin detaches it when it goes (a plugin that keeps a handler gets empty
// answers from then on). Menus and lists reach the plugin through their
// handler, and are detached from it when it goes.
//
// Threads: menus are requested, built and popped up on the main thread, from
// the plugin's editor; nothing here is locked. Pure code, no Windows header.

#include "AudioPlug.h"
#include "VST3HostObjects.h"
#include "VST3_IPSLHostCommands.h"
#include "Vst3Base.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TVST3ContextMenu;
class TVST3ContextMenuTarget;
class TPresonusCommandList;

// Host entries asked for per parameter before the host is taken to answer
// without end.
inline constexpr std::int32_t kMaxHostMenuItems = 1024;
// The text buffer handed to GetMenuItem.
inline constexpr std::int32_t kHostMenuTextBytes = 512;

// Menu-list flags of a host entry from GetMenuItem's flags (0x01 disabled,
// 0x02 ticked) and its text ("-" is a separator).
std::int32_t HostMenuItemFlags(std::int32_t HostFlags, const std::u16string& Text);
// Menu-list flags to the flags of an IContextMenuItem, and back; FirstPlugin
// adds the mark of the first plugin entry.
std::int32_t ContextMenuItemFlags(std::int32_t MenuFlags);
std::int32_t MenuFlagsOfContextItem(std::int32_t ItemFlags, bool FirstPlugin);
// Text with every '&' removed, cut to Size - 1 units and terminated.
void MenuTextToField(const std::u16string& Text, Vst3::TChar* Field, std::size_t Size);

// Appends the host's entries of parameter ParamIndex to List: entry i is
// GetMenuItem(ParamIndex, i) until the host answers false.
void AddHostParamMenu(TMenuItemList& List, std::int32_t ParamIndex, TAudioPluginHostIf& Host);

// A choice in a menu that the host popped up: Index is the chosen entry, -1
// for none. A host entry is reported with MenuItemClicked, a plugin entry is
// executed on its target; in every case the reference that the popup took is
// given back. Lists of other kinds are left alone; false for those.
bool VST3MenuItemSelected(TMenuItemList* Menu, std::int32_t Index, TAudioPluginHostIf& Host);

// --- IComponentHandler3 ----------------------------------------------------------

class TVST3ComponentHandler3 final : public TVST3Object<TVST3ComponentHandler3, Vst3::IComponentHandler3> {
public:
    // A handler with one reference for the caller.
    static Vst3::TInterfaceRef<TVST3ComponentHandler3> Create(TVST3PluginLink* Plugin);

    // The plugin's shared lookup.
    Vst3::tresult VST3CALL queryInterface(const Vst3::TUID& iid, void** obj) override;
    // The menu of *paramID with the host's entries, one more reference for
    // the caller; null for a null view or identifier, or once detached.
    Vst3::IContextMenu* VST3CALL createContextMenu(Vst3::IPlugView* plugView, const Vst3::ParamID* paramID) override;

    // The plugin is gone. [main thread]
    void Detach() { Plugin.store(nullptr); }
    TVST3PluginLink* Link() const { return Plugin.load(); }
    std::size_t MenuCount() const { return Menus.size(); }

private:
    friend class TVST3Object<TVST3ComponentHandler3, Vst3::IComponentHandler3>;
    friend class TVST3ContextMenu;
    explicit TVST3ComponentHandler3(TVST3PluginLink* plugin) : Plugin(plugin) {}
    ~TVST3ComponentHandler3();

    std::atomic<TVST3PluginLink*> Plugin;
    std::vector<TVST3ContextMenu*> Menus; // live menus, not referenced
};

// --- The context menu ------------------------------------------------------------

// One entry of a context menu: the item as the plugin reads it and the target
// that executes it (the host's own target for host entries).
class TVST3ParamMenuInfo : public TParamMenuInfo {
public:
    Vst3::IContextMenuItem Item{};
    Vst3::TInterfaceRef<Vst3::IContextMenuTarget> Target; // one reference, or none
};

class TVST3MenuItemList : public TMenuItemList {
public:
    explicit TVST3MenuItemList(TVST3ContextMenu& AMenu);
    ~TVST3MenuItemList() override;

    std::unique_ptr<TParamMenuInfo> NewItem() override;
    // Fills the entry's item from its text, index and flags; host entries get
    // the list's target.
    void ItemAdded(std::int32_t Index, TParamMenuInfo* Entry) override;
    // A plugin's item with its target; the new index or -1.
    std::int32_t AddPluginItem(std::int32_t ParamIndex, const Vst3::IContextMenuItem& Item,
                               Vst3::IContextMenuTarget* ATarget);
    TVST3ParamMenuInfo* Entry(std::int32_t Index) const { return static_cast<TVST3ParamMenuInfo*>(GetItems(Index)); }

    TVST3ContextMenu& Menu;
    Vst3::TInterfaceRef<TVST3ContextMenuTarget> Target; // created with the list
    std::int32_t HostItemCount = 0; // the host's entries, which come first
};

class TVST3ContextMenu final : public TVST3Object<TVST3ContextMenu, Vst3::IContextMenu> {
public:
    // Answers no interface identifier.
    Vst3::tresult VST3CALL queryInterface(const Vst3::TUID& iid, void** obj) override;
    Vst3::int32 VST3CALL getItemCount() override { return Items.Count(); }
    // A zeroed item and no target, then kInvalidArgument for an index outside
    // the entries; otherwise the entry's item and target (no reference added).
    Vst3::tresult VST3CALL getItem(Vst3::int32 index, Item& item, Vst3::IContextMenuTarget** target) override;
    Vst3::tresult VST3CALL addItem(const Item& item, Vst3::IContextMenuTarget* target) override;
    // The first entry with the item's tag (one with the same target first);
    // kResultFalse when there is none. A host entry removed counts no more
    // in HostItemCount; the plugin's first entry removed leaves its mark to
    // the next.
    Vst3::tresult VST3CALL removeItem(const Item& item, Vst3::IContextMenuTarget* target) override;
    // Shows the entries through the host at x, y relative to the plugin's
    // editor; one reference is kept until the host reports the choice.
    Vst3::tresult VST3CALL popup(Vst3::UCoord x, Vst3::UCoord y) override;

    Vst3::ParamID GetParamID() const { return ParamID; }
    TVST3ComponentHandler3* GetOwner() const { return Owner; }
    // The plugin through the owner, or null.
    TVST3PluginLink* Link() const { return Owner != nullptr ? Owner->Link() : nullptr; }

    TVST3MenuItemList Items{*this};

private:
    friend class TVST3Object<TVST3ContextMenu, Vst3::IContextMenu>;
    friend class TVST3ComponentHandler3;
    TVST3ContextMenu(TVST3ComponentHandler3* AOwner, Vst3::ParamID AParamID);
    ~TVST3ContextMenu();

    TVST3ComponentHandler3* Owner; // null once the handler is gone
    Vst3::ParamID ParamID;
};

class TVST3ContextMenuTarget final : public TVST3Object<TVST3ContextMenuTarget, Vst3::IContextMenuTarget> {
public:
    static Vst3::TInterfaceRef<TVST3ContextMenuTarget> Create(TVST3ContextMenu* Menu);
    // A plugin that draws the menu itself executes a host entry it got from
    // getItem: the host hears of it with MenuItemClicked for the menu's
    // parameter and this tag. kResultFalse when the menu holds no host entry
    // with that tag or is gone.
    Vst3::tresult VST3CALL executeMenuItem(Vst3::int32 tag) override;

    void Detach() { Menu = nullptr; }

private:
    friend class TVST3Object<TVST3ContextMenuTarget, Vst3::IContextMenuTarget>;
    explicit TVST3ContextMenuTarget(TVST3ContextMenu* AMenu) : Menu(AMenu) {}
    ~TVST3ContextMenuTarget() = default;

    TVST3ContextMenu* Menu;
};

// --- The PreSonus host commands -----------------------------------------------------

class TPresonusParamMenuInfo : public TParamMenuInfo {
public:
    Presonus::CommandInfo Info{};
};

class TPresonusMenuItemList : public TMenuItemList {
public:
    explicit TPresonusMenuItemList(TPresonusCommandList& AList) : CommandList(AList) {}
    ~TPresonusMenuItemList() override { Clear(); }

    std::unique_ptr<TParamMenuInfo> NewItem() override;
    // Title from the text, flags 0x01 / 0x02 / 0x04 as they are.
    void ItemAdded(std::int32_t Index, TParamMenuInfo* Entry) override;
    TPresonusParamMenuInfo* Entry(std::int32_t Index) const
    {
        return static_cast<TPresonusParamMenuInfo*>(GetItems(Index));
    }

    TPresonusCommandList& CommandList;
};

class TPresonusHostCommandHandler final
    : public TVST3Object<TPresonusHostCommandHandler, Presonus::IHostCommandHandler> {
public:
    static Vst3::TInterfaceRef<TPresonusHostCommandHandler> Create(TVST3PluginLink* Plugin);

    // The plugin's shared lookup.
    Vst3::tresult VST3CALL queryInterface(const Vst3::TUID& iid, void** obj) override;
    // The host's commands of the parameter, with one reference for the
    // caller (the same list again while the plugin holds it); null once detached.
    Presonus::ICommandList* VST3CALL createParamCommands(Vst3::ParamID id) override;
    // Pops up a list of ours at x, y (relative to the plugin's editor when
    // view is null); kResultFalse for any other list.
    Vst3::tresult VST3CALL popupCommandMenu(Presonus::ICommandList* commands, Vst3::int32 x, Vst3::int32 y,
                                            void* view) override;

    void Detach() { Plugin.store(nullptr); }
    TVST3PluginLink* Link() const { return Plugin.load(); }
    std::size_t ListCount() const { return Lists.size(); }

private:
    friend class TVST3Object<TPresonusHostCommandHandler, Presonus::IHostCommandHandler>;
    friend class TPresonusCommandList;
    explicit TPresonusHostCommandHandler(TVST3PluginLink* plugin) : Plugin(plugin) {}
    ~TPresonusHostCommandHandler();

    std::atomic<TVST3PluginLink*> Plugin;
    std::vector<TPresonusCommandList*> Lists; // live lists, not referenced
};

class TPresonusCommandList final : public TVST3Object<TPresonusCommandList, Presonus::ICommandList> {
public:
    Vst3::int32 VST3CALL getCommandCount() override { return Items.Count(); }
    // A zeroed record, then kResultFalse for an index outside the commands.
    Vst3::tresult VST3CALL getCommandInfo(Vst3::int32 index, Presonus::CommandInfo& info) override;
    // The host hears of the command with MenuItemClicked.
    Vst3::tresult VST3CALL executeCommand(Vst3::int32 index) override;

    Vst3::ParamID GetParamID() const { return ParamID; }
    TPresonusHostCommandHandler* GetOwner() const { return Owner; }
    TVST3PluginLink* Link() const { return Owner != nullptr ? Owner->Link() : nullptr; }

    TPresonusMenuItemList Items{*this};

private:
    friend class TVST3Object<TPresonusCommandList, Presonus::ICommandList>;
    friend class TPresonusHostCommandHandler;
    TPresonusCommandList(TPresonusHostCommandHandler* AOwner, Vst3::ParamID AParamID)
        : Owner(AOwner), ParamID(AParamID)
    {
    }
    ~TPresonusCommandList();

    TPresonusHostCommandHandler* Owner;
    Vst3::ParamID ParamID;
};
