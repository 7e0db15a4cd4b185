/*
 * Runs the bridge side of a plugin that lives in a separate process. TAudioPluginHost receives the
 * plugin's calls to its host and answers them locally, writes them into the shared description
 * block, or sends them as commands on the channel. TBridgeClientCore loads the plugin named in the
 * load block, describes it into the description block, and registers one handler per host command
 * or window code. PluginLock is taken shared by the audio and description handlers and exclusive
 * by loading and freeing. While the plugin's own code is on the main thread's stack, inside a load
 * or a popup menu, the plugin is never freed or replaced.
 */
#include "BridgeClientCore.h"

#include "AnsiText.h"
#include "FPUState.h"
#include "LoadRequest.h"
#include "VST3Plug.h"
#include "VSTPlug.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Given to the audio bridge at construction, so the audio side raises the priority of whichever
// thread calls it.
void SetAudioThreadPriority(std::int32_t priority) // [audio thread]
{
    SetThreadPriority(GetCurrentThread(), priority);
}

// Copies the float's bits into an integer so a float can travel in an integer command field, and
// BitsFloat reverses this. For example, 1.0f travels as 0x3F800000 and comes back as 1.0f.
std::int32_t FloatBits(float f)
{
    std::int32_t v;
    std::memcpy(&v, &f, sizeof(v));
    return v;
}

float BitsFloat(std::int32_t v)
{
    float f;
    std::memcpy(&f, &v, sizeof(f));
    return f;
}

// Converts the plugin's ANSI text to UTF-16 and widens each unit to wchar_t, which is 16 bits on
// Windows, so the units are copied unchanged.
std::wstring ToWide(const std::string& s)
{
    std::u16string u;
    AnsiToUtf16(s, u);
    return std::wstring(u.begin(), u.end());
}

} // namespace

// ---------------------------------------------------------------------------
// TAudioPluginHost

void TAudioPluginHost::ParamChanged(std::int32_t Index, float Value) // [any thread]
{
    {
        // The host may drop the block (to grow it) meanwhile.
        const auto view = Client.LockDescriptionView();
        // DescriptionBlock yields null unless a whole block is mapped. In that case, or for an
        // index outside the records already written, no record is touched, but the host is still
        // told below.
        if (TDescriptionBlock* block = Client.DescriptionBlock()) {
            TDescriptionWriter writer(block);
            if (Index >= 0 && Index < writer.WrittenParamCount()) {
                writer.SetParamRecordValue(Index, Value);
                // Refreshes only the changed parameter's record, since the first and last index
                // are both Index.
                writer.UpdateParams(Client.Plugin(), Index, Index);
            }
        }
    }
    // The value travels as its bit pattern in an integer field.
    if (Client.Channel)
        Client.Channel->SendCommand(kHostParamChanged, Index, FloatBits(Value), 0, 0, std::wstring());
}

void TAudioPluginHost::EditorResized(bool)
{
    // EditorNesting is positive only while UpdateEditorState opens the editor. The size it writes
    // after UpdateSize covers any resize made during the open.
    if (Client.EditorNesting > 0)
        return; // the bridge publishes the size itself once the editor is open
    Client.PublishEditorSize();
}

void TAudioPluginHost::ShowMessage(const std::string& Text, std::uint8_t Flag)
{
    if (Client.Channel)
        Client.Channel->SendCommand(kHostShowMessage, Flag, 0, 0, 0, ToWide(Text));
}

void TAudioPluginHost::GetTimeInfo(std::int32_t, THostTimeInfo& Info)
{
    // Copies the time info the audio side last stored, with no channel round trip, so the call can
    // be answered on the audio thread.
    Info = Client.Audio.TimeInfo;
}

void TAudioPluginHost::MidiOut(std::int32_t Msg, bool Flag)
{
    TBridgeEvent e;
    // Zeroes the whole event so the fields not set below are zero in the queue.
    std::memset(&e, 0, sizeof(e));
    e.Type = kEventMidi;
    e.Value1 = Msg;
    e.Value2[0] = Flag ? 1 : 0;
    Client.Audio.QueueEvent(e); // never sends: the audio thread must not block here
}

void TAudioPluginHost::SysexOut(std::int32_t, std::int32_t Size, const void* Data)
{
    // A negative size, or a non-zero size without data, sends nothing. A zero size with null data
    // is sent as an empty message.
    if (Client.Channel == nullptr || Size < 0 || (Size > 0 && Data == nullptr))
        return;
    std::int64_t result = 0;
    // The size is passed as both the data size and the capacity, and the host's result is ignored.
    Client.Channel->SendCommandData(kHostSysex, result, Size, Size, const_cast<void*>(Data), false, 0);
}

void TAudioPluginHost::HostReservedA(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                     std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                     std::intptr_t)
{
    // The reserved entries are reported through AbstractHostCall instead of being answered.
    AbstractHostCall("HostReservedA");
}

void TAudioPluginHost::HostReservedB(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                     std::intptr_t, std::intptr_t, std::intptr_t)
{
    AbstractHostCall("HostReservedB");
}

void TAudioPluginHost::HostReservedC(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t)
{
    AbstractHostCall("HostReservedC");
}

void TAudioPluginHost::Notify(std::int32_t Value)
{
    if (Client.Channel)
        Client.Channel->SendCommand(kHostNotify, Value, 0, 0, 0, std::wstring());
}

std::int32_t TAudioPluginHost::ConvertTime(bool ToSamples, std::int32_t Value)
{
    std::int64_t result = 0;
    // With no channel, or when the command fails, the conversion answers 0.
    if (Client.Channel == nullptr ||
        !Client.Channel->SendCommandResult(ToSamples ? kHostToSamples : kHostFromSamples, result, Value, 0, 0, 0,
                                           std::wstring()))
        return 0;
    return static_cast<std::int32_t>(result);
}

void TAudioPluginHost::UpdateDisplay(std::int32_t What, bool Flag)
{
    std::int32_t bits = 0;
    // Bit 2 of What maps to kDisplayWhat1, bit 1 to kDisplayPrograms, and bit 4 to
    // kDisplayKeyNames. For example, What = 5 asks for programs and key names.
    if ((What & 2) != 0)
        bits |= kDisplayWhat1;
    TBaseAudioPlugin* plugin = Client.Plugin();
    // Plugins whose name begins with the prefix "Vornish " never get the programs bit.
    if ((What & 1) != 0 && !(plugin != nullptr && plugin->Name.rfind("Vornish ", 0) == 0))
        bits |= kDisplayPrograms;
    if ((What & 4) != 0) {
        // The key names are rewritten under the view lock so the host cannot unmap the block
        // mid-write. The key-names bit is set even when no block is mapped.
        const auto view = Client.LockDescriptionView();
        if (TDescriptionBlock* block = Client.DescriptionBlock())
            TDescriptionWriter(block).UpdateKeyNames(plugin);
        bits |= kDisplayKeyNames;
    }
    // A set Flag travels as 2 in the second field.
    if (Client.Channel)
        Client.Channel->SendCommand(kHostDisplayChanged, bits, Flag ? 2 : 0, 0, 0, std::wstring());
}

void TAudioPluginHost::LatencyChanged(std::int32_t)
{
    // The latency is read from the plugin itself, not from the argument, and is recorded before
    // the host is told.
    if (TBaseAudioPlugin* plugin = Client.Plugin()) {
        const auto view = Client.LockDescriptionView();
        if (TDescriptionBlock* block = Client.DescriptionBlock())
            TDescriptionWriter(block).SetLatency(plugin->Latency);
    }
    if (Client.Channel)
        Client.Channel->SendCommand(kHostDisplayChanged, kDisplayLatency, 0, 0, 0, std::wstring());
}

void TAudioPluginHost::IOChanged()
{
    if (Client.Channel)
        Client.Channel->SendCommand(kHostDisplayChanged, kDisplayIO, 0, 0, 0, std::wstring());
}

std::int32_t TAudioPluginHost::MessageBox(const std::string& Text, std::int32_t Flags)
{
    std::int64_t result = 0;
    std::wstring text = ToWide(Text);
    // No channel or a failed command yields 0.
    if (Client.Channel == nullptr || !Client.Channel->SendCommandText(kHostMessageBox, result, Flags, 0, text))
        return 0;
    return static_cast<std::int32_t>(result);
}

bool TAudioPluginHost::GetMenuItem(std::int32_t MenuId, std::int32_t Index, THostMenuItem& Item)
{
    std::int64_t result = 0;
    std::wstring text;
    // The host replies with the entry's text in text and its flags in result.
    if (Client.Channel == nullptr || !Client.Channel->SendCommandText(kHostGetMenuItem, result, MenuId, Index, text))
        return false;
    // A host has no failed answer to give: an entry without a text is none,
    // and ends the entries of that menu (a separator's text is "-").
    if (text.empty())
        return false;
    // Copies at most TextSize - 1 bytes and always terminates the copy. For example, TextSize 4
    // and "Reverb" give "Rev". Flags are set even when no buffer is given.
    if (Item.Text != nullptr && Item.TextSize > 0) {
        std::string ansi;
        Utf16ToAnsi(std::u16string(text.begin(), text.end()), ansi);
        const std::size_t n = std::min(ansi.size(), static_cast<std::size_t>(Item.TextSize) - 1);
        std::memcpy(Item.Text, ansi.data(), n);
        Item.Text[n] = '\0';
    }
    Item.Flags = static_cast<std::int32_t>(result);
    return true;
}

void TAudioPluginHost::MenuItemClicked(std::int32_t MenuId, std::int32_t ItemId)
{
    if (Client.Channel)
        Client.Channel->SendCommand(kHostMenuItemClicked, MenuId, ItemId, 0, 0, std::wstring());
}

void TAudioPluginHost::PopupMenu(TMenuItemList* Menu, std::int32_t X, std::int32_t Y)
{
    Client.PopupMenu(Menu, X, Y);
}

bool TAudioPluginHost::CanResizeEditor(bool Flag)
{
    // A request with Flag set is always refused. Otherwise the answer is bit 0 of the host's flags
    // in the header, and false when no header is mapped.
    if (Flag)
        return false;
    const THeaderBlock* header = Client.Header();
    return header != nullptr && (header->HostFlags & 1) != 0;
}

// ---------------------------------------------------------------------------
// Context menus

TOwnedMenu BuildPopupMenu(const TMenuItemList& Menu)
{
    // If creation fails, the empty owner is returned and nothing is appended.
    TOwnedMenu popup(CreatePopupMenu());
    if (!popup)
        return popup;
    // Starting as true keeps a separator from being inserted before the first entry.
    bool lastSeparator = true; // none at the top
    for (std::int32_t i = 0; i < Menu.Count(); ++i) {
        const TParamMenuInfo* entry = Menu.GetItems(i);
        const bool separator = (entry->Flags & kMenuItemSeparator) != 0;
        // Inserts a separator before the first plugin entry only when the previous item is not one
        // already and this entry is not one itself, so separators never double up.
        if ((entry->Flags & kMenuItemFirstPluginItem) != 0 && !lastSeparator && !separator)
            AppendMenuW(popup.Get(), MF_SEPARATOR, 0, nullptr);
        if (separator) {
            // Separators also take command i + 1 so that command numbers stay aligned with entry
            // indexes. Command 0 is left to mean that nothing was chosen.
            AppendMenuW(popup.Get(), MF_SEPARATOR, static_cast<UINT_PTR>(i) + 1, nullptr);
            lastSeparator = true;
            continue;
        }
        std::wstring text;
        // Doubling a plugin's '&' makes the menu show it literally, so "A&B" shows as "A&B"
        // instead of underlining B.
        for (char16_t c : entry->Text) {
            text.push_back(static_cast<wchar_t>(c));
            // A plugin's text shows its ampersands; a host's marks mnemonics.
            if (c == u'&' && (entry->Flags & kMenuItemHostOwned) == 0)
                text.push_back(L'&');
        }
        UINT flags = MF_STRING;
        // Entries without the enabled flag are greyed, and ticked entries get a check mark.
        if ((entry->Flags & kMenuItemEnabled) == 0)
            flags |= MF_GRAYED;
        if ((entry->Flags & kMenuItemTicked) != 0)
            flags |= MF_CHECKED;
        AppendMenuW(popup.Get(), flags, static_cast<UINT_PTR>(i) + 1, text.c_str());
        lastSeparator = false;
    }
    return popup;
}

namespace {

// The system's popup menu, modal on this thread. The owner must be a window
// of this thread; when its top-level window is ours too it comes to the
// front, so that a click elsewhere closes the menu.
UINT TrackMenu(HMENU menu, POINT at, HWND owner)
{
    // Only a root window owned by this thread is brought to the front. A window of another thread,
    // such as the host's, is left alone.
    HWND top = owner != nullptr ? GetAncestor(owner, GA_ROOT) : nullptr;
    if (top != nullptr && GetWindowThreadProcessId(top, nullptr) == GetCurrentThreadId())
        SetForegroundWindow(top);
    // TPM_RETURNCMD returns the chosen command instead of posting WM_COMMAND, and TPM_NONOTIFY
    // keeps menu notifications from the owner. A dismissed menu returns 0.
    const UINT command = static_cast<UINT>(TrackPopupMenuEx(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, owner,
        nullptr));
    // Posts an empty message to the owner once tracking ends, so its message loop has a message to
    // process after the menu closes.
    if (owner != nullptr)
        PostMessageW(owner, WM_NULL, 0, 0);
    return command;
}

} // namespace

void TBridgeClientCore::PopupMenu(TMenuItemList* menu, std::int32_t x, std::int32_t y) // [main thread]
{
    TBaseAudioPlugin* plugin = Plugin();
    if (menu == nullptr || plugin == nullptr)
        return;
    std::int32_t chosen = -1;
    // Off the main thread, or with no entries, no menu is shown and chosen stays -1. The plugin is
    // still called below.
    if (GetCurrentThreadId() == MainThreadId && menu->Count() > 0) {
        const TOwnedMenu popup = BuildPopupMenu(*menu);
        // Positions arrive relative to the editor window, which the host has
        // embedded somewhere on the screen.
        POINT at{x, y};
        // Converts from the parent's client area to the screen. Without a parent, the coordinates
        // are used as they are.
        if (EditorParent != nullptr)
            ClientToScreen(EditorParent, &at);
        UINT command = 0;
        if (popup) {
            // Raises PopupDepth for as long as the modal loop runs and lowers it on every exit,
            // including exceptions. While it is positive, PluginOnStack blocks freeing and
            // UpdateEditorState defers its work.
            struct TDepth {
                int& Depth;
                explicit TDepth(int& d) : Depth(d) { ++Depth; }
                ~TDepth() { --Depth; }
            } open(PopupDepth);
            // An injected tracker, such as one set by tests, takes the place of the system menu.
            command = MenuTracker ? MenuTracker(popup.Get(), at, EditorParent) : TrackMenu(popup.Get(), at, EditorParent);
        }
        // Command k selects entry k - 1, so command 3 selects entry 2. Both 0 (dismissed) and any
        // value above Count leave -1.
        if (command >= 1 && command <= static_cast<UINT>(menu->Count()))
            chosen = static_cast<std::int32_t>(command) - 1;
    }
    // The menu loop ran plugin and system code, so the FPU state is restored before the plugin is
    // called again.
    RestoreFPUState();
    // The choice, or none: either way the plugin gets back what it lent the menu.
    if (Plugin() == plugin)
        plugin->MenuItemSelected(menu, chosen);
}

// ---------------------------------------------------------------------------
// TBridgeClientCore

TBridgeClientCore::TBridgeClientCore(HWND editorParent) : Audio(&SetAudioThreadPriority), EditorParent(editorParent)
{
}

TBridgeClientCore::~TBridgeClientCore()
{
    // The pointer is released without deleting the plugin, because destroying it here would remove
    // code that is still on this thread's stack.
    if (PluginOnStack()) {
        // The process ends from inside the load or a menu of the plugin: its
        // code is still on this thread's stack, so it is left to the end of
        // the process.
        (void)PluginPtr.release();
        return;
    }
    FreePlugin();
}

TDescriptionBlock* TBridgeClientCore::DescriptionBlock() const
{
    // Null when there is no channel or the view is smaller than a whole block, so callers never
    // write past the mapping.
    if (Channel == nullptr || Channel->Channel(kDescriptionChannel).ViewBytes() < static_cast<std::int64_t>(sizeof(TDescriptionBlock)))
        return nullptr;
    return static_cast<TDescriptionBlock*>(Channel->DescriptionBlock());
}

std::shared_lock<std::shared_mutex> TBridgeClientCore::LockDescriptionView() const
{
    // With no channel, returns a lock that owns nothing.
    if (Channel == nullptr)
        return {};
    return Channel->Channel(kDescriptionChannel).LockView();
}

TLoadBlock* TBridgeClientCore::LoadBlock() const
{
    if (Channel == nullptr || Channel->Channel(kLoadChannel).ViewBytes() < static_cast<std::int64_t>(sizeof(TLoadBlock)))
        return nullptr;
    return static_cast<TLoadBlock*>(Channel->LoadBlock());
}

THeaderBlock* TBridgeClientCore::Header() const
{
    return Channel != nullptr ? Channel->Header() : nullptr;
}

std::int64_t TBridgeClientCore::DataCapacity(int index) const
{
    if (Channel == nullptr)
        return 0;
    // The capacity is the view size minus kRecordSize, floored at 0. A view smaller than one
    // record gives 0, never a negative count.
    return std::max<std::int64_t>(Channel->Channel(index).ViewBytes() - kRecordSize, 0);
}

void TBridgeClientCore::FreePlugin() // [main thread]
{
    // Called from inside a load or a menu of the plugin on this thread: the
    // process is ending and the plugin's own code is on the stack; it stays
    // as it is.
    if (PluginOnStack())
        return;
    // The exclusive lock waits until the audio and description handlers holding it shared have
    // finished.
    std::lock_guard<std::shared_mutex> lock(PluginLock);
    PluginPtr.reset();
}

void TBridgeClientCore::InstallPlugin(std::unique_ptr<TBaseAudioPlugin> plugin) // [main thread]
{
    if (PluginOnStack())
        return;
    std::lock_guard<std::shared_mutex> lock(PluginLock);
    PluginPtr = std::move(plugin);
}

void TBridgeClientCore::Idle() // [main thread]
{
    // A request deferred while a menu was open runs on the first idle pass after the menu has
    // closed.
    if (EditorStateDeferred && PopupDepth == 0) {
        EditorStateDeferred = false;
        UpdateEditorState();
    }
    if (!PluginPtr)
        return;
    // CheckLatency runs only for plugins that are TVSTPlugin objects.
    if (auto* vst = dynamic_cast<TVSTPlugin*>(PluginPtr.get()))
        vst->CheckLatency();
    PluginPtr->Idle();
}

void TBridgeClientCore::DescribeAll(TBaseAudioPlugin* plugin)
{
    // Writes the parameter, program, bus and event-bus sections in full, with -1, -1 meaning every
    // parameter.
    if (TDescriptionBlock* block = DescriptionBlock()) {
        TDescriptionWriter w(block);
        w.UpdateParams(plugin, -1, -1);
        w.UpdatePrograms(plugin);
        w.UpdateBuses(plugin);
        w.UpdateEventBuses(plugin);
    }
}

bool TBridgeClientCore::LoadPlugin() // [main thread]
{
    Host.Log("LoadPlugin", 0, 1);
    // This check must come before the exclusive lock: the same thread locking again from inside a
    // load would deadlock.
    if (PluginOnStack()) {
        Host.Log(InsideLoad() ? "Finished (LoadPlugin) - refused inside a load"
                              : "Finished (LoadPlugin) - refused while a menu of the plugin is open",
                 0, -1);
        return false;
    }
    // The exclusive lock stalls audio processing and description refreshes for the whole load.
    std::lock_guard<std::shared_mutex> lock(PluginLock);
    struct TLoading {
        std::atomic<DWORD>& Thread;
        explicit TLoading(std::atomic<DWORD>& t) : Thread(t) { Thread.store(GetCurrentThreadId()); }
        ~TLoading() { Thread.store(0); }
    } loading(LoadingThread);
    // The previous plugin is freed before the new one is created, and the FPU state is restored
    // after its teardown.
    PluginPtr.reset();                                      // 1
    RestoreFPUState();                                      // 2
    TLoadBlock* load = LoadBlock();
    TDescriptionBlock* block = DescriptionBlock();
    if (load == nullptr || block == nullptr) {
        Host.Log("Finished (LoadPlugin) - result=0", 0, -1);
        return false;
    }
    // Copies the request out of the shared load block.
    TLoadRequest request = ReadLoadRequest(*load);          // 3
    Host.Log("1", 0, 0);
    std::unique_ptr<TBaseAudioPlugin> created;              // 4
    // The kind picks the class, and VST2 kinds also pass ShellId. An unknown kind leaves created
    // empty, so the load reports 0.
    switch (request.Description.Kind) {
    case kKindVst2:
    case kKindVst2Alt:
        created = std::make_unique<TVSTPlugin>(&Host, &request.Description, request.Settings,
                                               request.Description.ShellId);
        break;
    case kKindVst3Effect:
    case kKindVst3Instrument:
        created = std::make_unique<TVST3Plugin>(&Host, &request.Description, request.Settings);
        break;
    default:
        break; // unknown kinds load nothing
    }
    // From here on the plugin is the loaded one: what it reports while it is
    // described reaches the host object with the plugin in place.
    PluginPtr = std::move(created);
    Host.Log("2", 0, 0);
    TDescriptionWriter writer(block);
    // The block is cleared even when nothing loaded, so the host never sees the previous plugin's
    // description.
    writer.Clear();                                         // 5
    // A plugin that reports itself invalid is freed at once, and the load then counts as failed.
    if (PluginPtr && !PluginPtr->IsValid) {                 // 6
        Host.Log("NOT Plugin.IsValid", 0, 0);
        PluginPtr.reset();
    }
    TBaseAudioPlugin* plugin = PluginPtr.get();
    if (plugin) {                                           // 7
        plugin->UpdateInfo();
        writer.UpdateIdentity(plugin);
        writer.UpdateKeyNames(plugin);
        // snprintf truncates the trace line to the 96-byte buffer.
        char stage[96];
        std::snprintf(stage, sizeof(stage), "3 - size=%d - pluginstate=%p", static_cast<int>(sizeof(TDescriptionBlock)),
                      static_cast<void*>(plugin));
        Host.Log(stage, 0, 0);
        DescribeAll(plugin);
        writer.SetShellFlag(plugin->IsShell);
        Host.Log("4", 0, 0);
        if (plugin->IsShell) {
            plugin->ScanShellPlugins();
            // The shell's sub-plugins are written back into the load block for the host to read.
            WriteShellList(*load, plugin->ShellPlugins);
        }
        Host.Log("5", 0, 0);
        // The last argument is true unless the plugin sets kPluginAlways.
        Audio.PrepareBuffers(plugin, 0, (plugin->PluginFlags & kPluginAlways) == 0);
    }
    request.ShellList.reset();                              // 8
    Host.Log("6", 0, 0);
    // The plugin is described a second time after the shell scan and buffer preparation, so the
    // block holds what it reports after those steps.
    if (plugin)                                             // 9
        DescribeAll(plugin);
    Host.Log("7", 0, 0);
    RestoreFPUState();                                      // 10
    const bool loaded = plugin != nullptr;
    char line[64];
    std::snprintf(line, sizeof(line), "Finished (LoadPlugin) - result=%d", loaded ? 1 : 0);
    Host.Log(line, 0, -1);
    return loaded;
}

std::int32_t TBridgeClientCore::SaveState(std::int32_t kind) // [main thread]
{
    // Kind 0 saves the full state, and kinds 1 and 2 save a preset with true or false. Any other
    // kind leaves the stream empty and returns 0. The host then collects the bytes with
    // FetchState.
    StateStream.Clear();
    switch (kind) {
    case 0: PluginPtr->SaveRestoreState(StateStream, true, 0); break;
    case 1: PluginPtr->SavePreset(StateStream, true); break;
    case 2: PluginPtr->SavePreset(StateStream, false); break;
    default: break; // an empty state
    }
    return static_cast<std::int32_t>(StateStream.GetSize());
}

void TBridgeClientCore::FetchState(TCommandArgs& a) // [main thread]
{
    // The first 4 bytes of the record's data hold the byte count the host wants. The state is
    // copied in after kFetchStateDataOffset.
    if (a.Data == nullptr || a.Capacity < static_cast<std::int64_t>(kFetchStateDataOffset)) {
        StateStream.Clear();
        return;
    }
    std::uint32_t wanted;
    std::memcpy(&wanted, a.Data, sizeof(wanted));
    // Never more than the record's data can hold after the 8-byte head.
    const std::int64_t room = a.Capacity - static_cast<std::int64_t>(kFetchStateDataOffset);
    // For example, with room for 100 bytes and 300 wanted, 100 bytes are copied and DataSize
    // becomes the offset plus 100.
    const std::int64_t n = std::min<std::int64_t>(wanted, room);
    StateStream.SetPosition(0);
    const std::int64_t got = StateStream.Read(static_cast<std::uint8_t*>(a.Data) + kFetchStateDataOffset, n);
    // The stream is cleared after one fetch, so a second fetch reads nothing.
    StateStream.Clear();
    // The reply carries the head and the bytes read, so that the host's copy
    // of the record's data holds the state and not only the request.
    a.DataSize = static_cast<std::int64_t>(kFetchStateDataOffset) + got;
}

void TBridgeClientCore::LoadPluginState(TCommandArgs& a) // [main thread]
{
    char line[96];
    std::snprintf(line, sizeof(line), "LoadPluginState (info=%.8llx kind=%d)",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(a.Data)), a.Index);
    Host.Log(line, 0, 1);
    // Bounded by both the size sent and the buffer's capacity.
    const std::int64_t available = std::min(a.DataSize, a.Capacity);
    if (a.Data == nullptr || available < static_cast<std::int64_t>(kStateFrameHeader)) {
        Host.Log("Refused: no state frame", 0, -1);
        return;
    }
    std::int64_t n;
    // The frame begins with a 64-bit byte count, followed by the state after kStateFrameHeader
    // bytes.
    std::memcpy(&n, a.Data, sizeof(n));
    // A frame that claims more bytes than it carries is refused: loading a cut
    // state would lose the plugin's current one for a broken one.
    if (n < 0 || n > available - static_cast<std::int64_t>(kStateFrameHeader)) {
        Host.Log("Refused: the state frame is larger than its data", 0, -1);
        return;
    }
    std::snprintf(line, sizeof(line), "size=%lld", static_cast<long long>(n));
    Host.Log(line, 0, 0);
    // The stream is sized, filled and rewound before the plugin reads it.
    StateStream.SetSize(n);
    StateStream.SetPosition(0);
    StateStream.Write(static_cast<const std::uint8_t*>(a.Data) + kStateFrameHeader, n);
    StateStream.SetPosition(0);
    // Index 0 loads the full state, 3 a preset, and 4 a VST3 preset. Any other index still clears
    // the stream.
    switch (a.Index) {
    case 0: PluginPtr->SaveRestoreState(StateStream, false, 0); break;
    case 3: PluginPtr->LoadPreset(StateStream); break;
    case 4: PluginPtr->LoadVst3Preset(StateStream); break;
    default: break; // received and dropped
    }
    Host.Log("Loaded, clearing state", 0, 0);
    StateStream.Clear();
    RestoreFPUState();
    Host.Log("Finished (LoadPluginState)", 0, -1);
}

void TBridgeClientCore::RefreshDescription(std::int32_t bits) // [description thread]
{
    // The shared lock lets this run alongside audio processing, but never during a load or free.
    std::shared_lock<std::shared_mutex> lock(PluginLock);
    TBaseAudioPlugin* plugin = PluginPtr.get();
    TDescriptionBlock* block = DescriptionBlock();
    if (plugin == nullptr || block == nullptr)
        return;
    TDescriptionWriter w(block);
    // Bit 1 selects parameters, 4 programs, 2 buses and 8 event buses. For example, bits = 5
    // refreshes parameters and programs.
    if (bits & 1)
        w.UpdateParams(plugin, -1, -1);
    if (bits & 4)
        w.UpdatePrograms(plugin);
    if (bits & 2)
        w.UpdateBuses(plugin);
    if (bits & 8)
        w.UpdateEventBuses(plugin);
}

void TBridgeClientCore::PublishEditorSize()
{
    TBaseAudioPlugin* plugin = Plugin();
    THeaderBlock* header = Header();
    // Only the first editor is published, and only when at least one exists.
    if (plugin == nullptr || header == nullptr || plugin->EditorCount() == 0)
        return;
    const TBaseAudioPluginEditor* editor = plugin->GetEditors(0);
    header->EditorWidth = editor->Width;
    header->EditorHeight = editor->Height;
    // The peer is told only after the header holds the new size.
    if (Channel)
        Channel->SendPeer(kCodeEditorState, 0, true);
}

void TBridgeClientCore::UpdateEditorState() // [main thread]
{
    // EditorBusy stops plugin callbacks made during Open or Close from re-entering.
    if (EditorBusy)
        return; // nested inside an open or close
    if (PopupDepth > 0) {
        // The menu's loop runs inside the plugin's editor: the request is
        // handled (and answered) by the idle pass after the menu has closed.
        EditorStateDeferred = true;
        // EndMenu closes the open menu, so the deferred request is answered soon.
        EndMenu();
        return;
    }
    Host.Log("UpdateEditorState", 0, 1);
    EditorBusy = true;
    TBaseAudioPlugin* plugin = Plugin();
    THeaderBlock* header = Header();
    if (plugin != nullptr && plugin->HasEditor && plugin->EditorCount() > 0 && header != nullptr) {
        TBaseAudioPluginEditor* editor = plugin->GetEditors(0);
        // A non-zero request opens the editor if it is not already open, recording its size and
        // window. A zero request closes it and clears the window.
        if (header->EditorRequest != 0) {
            ++EditorNesting;
            if (!editor->IsOpen) {
                editor->Open(nullptr, reinterpret_cast<TWindowHandle>(EditorParent), 0, 0);
                editor->UpdateSize();
                header->EditorWidth = editor->Width;
                header->EditorHeight = editor->Height;
                header->EditorWindow = WindowValue(EditorParent);
            }
            --EditorNesting;
        } else {
            editor->Close();
            header->EditorWindow = 0;
        }
    }
    RestoreFPUState();
    EditorBusy = false;
    // The peer is answered even when nothing was done, for example with no plugin, editor or
    // header.
    if (Channel)
        Channel->SendPeer(kCodeEditorState, 0, true);
    if (plugin != nullptr)
        plugin->RefreshEditors(true);
    Host.Log("Finished (UpdateEditorState)", 0, -1);
}

void TBridgeClientCore::RegisterCommands(const TRegister& add)
{
    // Each handler checks for a plugin before it uses one.
    add(kCmdRefreshDescription, [this](TCommandArgs& a) {
        RefreshDescription(a.Index);
        return 0;
    });
    // The state's byte count is the command's result.
    add(kCmdSaveState, [this](TCommandArgs& a) { return PluginPtr ? SaveState(a.Index) : 0; });
    add(kCmdFetchState, [this](TCommandArgs& a) {
        if (PluginPtr)
            FetchState(a);
        return 0;
    });
    add(kCmdLoadState, [this](TCommandArgs& a) {
        if (PluginPtr)
            LoadPluginState(a);
        return 0;
    });
    add(kCmdSetActive, [this](TCommandArgs& a) {
        if (!PluginPtr)
            return 0;
        // Index 1 activates and any other value deactivates. A transport header is applied before
        // activation only when the data holds a whole one.
        const bool on = a.Index == 1;
        if (on && a.Data != nullptr && std::min(a.DataSize, a.Capacity) >= static_cast<std::int64_t>(sizeof(TTransportHeader))) {
            TTransportHeader h;
            std::memcpy(&h, a.Data, sizeof(h));
            Audio.ApplyHeader(PluginPtr.get(), h);
        }
        PluginPtr->SetActive(on);
        return 0;
    });
    add(kCmdReset, [this](TCommandArgs&) {
        if (PluginPtr)
            PluginPtr->Reset();
        return 0;
    });
    add(kCmdSetProgram, [this](TCommandArgs& a) {
        if (PluginPtr)
            PluginPtr->SetProgram(a.Index, 0);
        return 0;
    });
    add(kCmdSetProgramName, [this](TCommandArgs& a) {
        if (!PluginPtr)
            return 0;
        std::string name;
        // The name is converted to ANSI, set, and sent back in Text, so the host sees what
        // survived the conversion.
        Utf16ToAnsi(std::u16string(a.Text.begin(), a.Text.end()), name);
        PluginPtr->SetProgramName(a.Index, name, true);
        a.Text = ToWide(name);
        return 0;
    });
    add(kCmdPropertyFlags, [this](TCommandArgs& a) {
        if (!PluginPtr)
            return 0;
        // The flags are set and then read back into a.Value, so the reply carries the flags
        // actually in effect.
        PluginPtr->SetPropertyFlags(a.Index, a.Value);
        PluginPtr->GetPropertyFlags(a.Index, a.Value);
        return 0;
    });
    add(kCmdSetParamValue, [this](TCommandArgs& a) {
        if (!PluginPtr)
            return 0;
        std::int32_t index = a.Index;
        // Ids resolve only for VST3 plugins, and any other plugin gives -1. The index is returned
        // in Param2, and an unknown id returns 0 without setting anything.
        if ((a.Param1 & kSetParamById) != 0) {
            auto* vst3 = dynamic_cast<TVST3Plugin*>(PluginPtr.get());
            index = vst3 != nullptr ? vst3->ParamIndexOf(static_cast<Vst3::ParamID>(a.Index)) : -1;
            a.Param2 = index;
            if (index < 0)
                return 0;
        }
        PluginPtr->SetParamValue(index, (a.Param1 & kSetParamRefresh) != 0, BitsFloat(a.Value),
                                 (a.Param1 & kSetParamNotify) != 0);
        // The value the plugin actually took is read back, recorded, and returned as bits.
        const float back = PluginPtr->GetParamValue(index);
        if (TDescriptionBlock* block = DescriptionBlock())
            TDescriptionWriter(block).SetParamRecordValue(index, back);
        return FloatBits(back);
    });
    add(kCmdMouseWheel, [this](TCommandArgs& a) {
        if (!PluginPtr)
            return 0;
        // The low 32 bits of Param1 are the wheel amount.
        return PluginPtr->MouseWheel(static_cast<std::int32_t>(a.Param1 & 0xFFFFFFFF)) ? 1 : 0;
    });
    add(kCmdUpdateEditorState, [this](TCommandArgs&) {
        if (PluginPtr)
            UpdateEditorState();
        return 0;
    });
    add(kCmdProcess, [this](TCommandArgs& a) { // [audio thread]
        // Runs on the audio thread. A load holding the lock alone stalls processing until it ends.
        std::shared_lock<std::shared_mutex> lock(PluginLock);
        if (PluginPtr)
            Audio.Process(PluginPtr.get(), a.Index, static_cast<std::uint8_t*>(a.Data), a.DataSize, a.Capacity);
        return 0;
    });
    add(kCodeLoadPlugin, [this](TCommandArgs&) {
        // The load's result goes to the peer as a separate kCodePluginLoaded message, and the
        // handler itself returns 0.
        const bool loaded = LoadPlugin();
        if (Channel)
            Channel->SendPeer(kCodePluginLoaded, loaded ? 1 : 0, true);
        return 0;
    });
    add(kCodeEditorState, [this](TCommandArgs&) {
        if (PluginPtr)
            UpdateEditorState();
        return 0;
    });
    add(kCodeRefreshEditors, [this](TCommandArgs&) {
        if (PluginPtr)
            PluginPtr->RefreshEditors(true);
        return 0;
    });
    add(kCodeVendorCommand, [this](TCommandArgs& a) {
        if (PluginPtr)
            PluginPtr->VendorCommand(a.Index);
        return 0;
    });
}
