// The host-side VST 3 objects: message, attribute list, memory stream, and the
// objects tied to one plugin with their shared lookup.

#include "VST3HostObjects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

using namespace Vst3;

// --- TVST3AttributeList -----------------------------------------------------------

TInterfaceRef<TVST3AttributeList> TVST3AttributeList::Create()
{
    // The new object starts with the one reference that TVST3Object's constructor gives by
    // default, and the returned TInterfaceRef takes that reference over. When the last release
    // brings the count to 0, the object is freed.
    return TInterfaceRef<TVST3AttributeList>(new TVST3AttributeList());
}

// The lookup turns the ID into a std::string key, so entries are matched by content, not by
// pointer. std::get_if yields null when the stored value is of another kind. For example, getInt
// on an ID that holds a double answers kResultFalse and does not convert the value.
template <class T>
const T* TVST3AttributeList::Find(AttrID id) const
{
    // This is checked before find, because building the std::string key from a null pointer would
    // be undefined behaviour.
    if (!id)
        return nullptr;
    auto it = Entries.find(id);
    if (it == Entries.end())
        return nullptr;
    return std::get_if<T>(&it->second);
}

tresult VST3CALL TVST3AttributeList::setInt(AttrID id, int64 value)
{
    if (!id)
        return kInvalidArgument;
    // operator[] inserts a new entry or overwrites the old one, whatever its kind. For example,
    // setFloat("x", 1.5) after setInt("x", 2) leaves only the double under "x".
    Entries[id] = value;
    return kResultOk;
}

tresult VST3CALL TVST3AttributeList::getInt(AttrID id, int64& value)
{
    const int64* v = Find<int64>(id);
    if (!v)
        return kResultFalse;
    value = *v;
    return kResultOk;
}

tresult VST3CALL TVST3AttributeList::setFloat(AttrID id, double value)
{
    if (!id)
        return kInvalidArgument;
    Entries[id] = value;
    return kResultOk;
}

tresult VST3CALL TVST3AttributeList::getFloat(AttrID id, double& value)
{
    const double* v = Find<double>(id);
    if (!v)
        return kResultFalse;
    value = *v;
    return kResultOk;
}

tresult VST3CALL TVST3AttributeList::setString(AttrID id, const TChar* string)
{
    if (!id || !string)
        return kInvalidArgument;
    // The copy stops at the caller's first null unit. The push_back keeps the terminator inside
    // the stored size, so "abc" is stored as four units (8 bytes), and getString copies all of
    // them.
    std::u16string text(string);
    text.push_back(u'\0'); // stored with its terminator
    Entries[id] = std::move(text);
    return kResultOk;
}

tresult VST3CALL TVST3AttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes)
{
    // A null buffer is accepted only with size 0. That form just reports whether a string exists
    // under the ID.
    if (!string && sizeInBytes > 0)
        return kInvalidArgument;
    const std::u16string* v = Find<std::u16string>(id);
    if (!v)
        return kResultFalse;
    if (sizeInBytes == 0)
        return kResultOk;
    std::memset(string, 0, sizeInBytes);
    // n is the smaller of the buffer size and the stored bytes, terminator included. For example,
    // "abc" (8 bytes) copied into a 20-byte buffer fills the first 8 bytes, and the memset above
    // leaves the other 12 zero.
    const std::size_t n = std::min<std::size_t>(sizeInBytes, v->size() * sizeof(char16_t));
    std::memcpy(string, v->data(), n);
    return kResultOk;
}

tresult VST3CALL TVST3AttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes)
{
    // Null data with size 0 is accepted and stores an empty vector, since p + 0 on a null pointer
    // is an empty range.
    if (!id || (!data && sizeInBytes > 0))
        return kInvalidArgument;
    const auto* p = static_cast<const std::uint8_t*>(data);
    Entries[id] = std::vector<std::uint8_t>(p, p + sizeInBytes);
    return kResultOk;
}

tresult VST3CALL TVST3AttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes)
{
    const auto* v = Find<std::vector<std::uint8_t>>(id);
    if (!v)
        return kResultFalse;
    // data points into the stored vector's own buffer. For an empty entry it may be null, with a
    // size of 0. The cast cannot lose bits, because setBinary only accepts a uint32 size.
    data = v->data();
    sizeInBytes = static_cast<uint32>(v->size());
    return kResultOk;
}

// --- TVST3Message -----------------------------------------------------------------

TVST3Message::TVST3Message() : Attributes(TVST3AttributeList::Create()) {}

// The constructor above also creates the message's attribute list. The message holds that list's
// only host-side reference for as long as the message lives.
TInterfaceRef<TVST3Message> TVST3Message::Create() { return TInterfaceRef<TVST3Message>(new TVST3Message()); }

// The ID is stored as a copy, so the caller's buffer may go away afterwards. The pointer returned
// by getMessageID stays valid until the next setMessageID.
void VST3CALL TVST3Message::setMessageID(FIDString id) { MessageID = id ? id : ""; }

// --- TVST3BStream -----------------------------------------------------------------

TInterfaceRef<TVST3BStream> TVST3BStream::Create() { return TInterfaceRef<TVST3BStream>(new TVST3BStream()); }

// The read count is zeroed first, so every early return leaves a defined count. A count of zero or
// less reads nothing and answers kResultOk. A short read also answers kResultOk, so only the count
// shows how many bytes came.
tresult VST3CALL TVST3BStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytesRead)
        *numBytesRead = 0;
    if (!buffer && numBytes > 0)
        return kInvalidArgument;
    const std::int64_t n = numBytes > 0 ? Data.Read(buffer, numBytes) : 0;
    if (numBytesRead)
        *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

tresult VST3CALL TVST3BStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten)
        *numBytesWritten = 0;
    if (!buffer && numBytes > 0)
        return kInvalidArgument;
    std::int64_t n = 0;
    if (numBytes > 0) {
        // A plugin may seek anywhere; the end must stay within kMaxSize.
        if (Data.GetPosition() > kMaxSize - numBytes)
            return kOutOfMemory;
        // Allocation failures inside the memory stream are turned into kOutOfMemory. This keeps
        // those exceptions from unwinding back through the interface call into the plugin.
        try {
            n = Data.Write(buffer, numBytes);
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        } catch (const std::length_error&) {
            return kOutOfMemory;
        }
    }
    if (numBytesWritten)
        *numBytesWritten = static_cast<int32>(n);
    return kResultOk;
}

// An unknown mode skips the move but still reports the current position through result, and it
// answers kResultOk.
tresult VST3CALL TVST3BStream::seek(int64 pos, int32 mode, int64* result)
{
    std::int64_t base = 0;
    bool move = true;
    switch (mode) {
    case kIBSeekSet:
        base = 0;
        break;
    case kIBSeekCur:
        base = Data.GetPosition();
        break;
    case kIBSeekEnd:
        base = Data.GetSize();
        break;
    default:
        move = false;
        break;
    }
    if (move) {
        std::int64_t target = 0;
        // When the sum overflows, a positive pos saturates to the largest int64 and a negative one
        // to 0. Without overflow, a negative target is raised to 0 below. For example, kIBSeekEnd
        // on a 100-byte stream with pos -500 gives -400, and the position becomes 0.
        if (__builtin_add_overflow(base, pos, &target))
            target = pos > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
        Data.SetPosition(std::max<std::int64_t>(0, target));
    }
    if (result)
        *result = Data.GetPosition();
    return kResultOk;
}

tresult VST3CALL TVST3BStream::tell(int64* pos)
{
    if (!pos)
        return kInvalidArgument;
    *pos = Data.GetPosition();
    return kResultOk;
}

// --- Objects tied to one plugin -----------------------------------------------------

tresult AskLinkedPlugin(const std::atomic<TVST3PluginLink*>& plugin, const TUID& iid, void** obj)
{
    // *obj is cleared before the plugin pointer is read, so a detached object still leaves a
    // defined null out-pointer.
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    // The link is loaded once. It reads null after ~TVST3PluginObjects has stored null, and the
    // answer is then kResultFalse.
    TVST3PluginLink* p = plugin.load();
    return p ? p->QueryInterface(iid, obj) : kResultFalse;
}

// All three plugin-tied objects answer through the same Lookup, so a plugin holding any one of
// them can reach the others and the two handlers set later.
tresult VST3CALL TVST3HostInstance::queryInterface(const TUID& iid, void** obj) { return AskLinkedPlugin(Plugin, iid, obj); }

tresult VST3CALL TVST3HostInstance::getName(TChar* name)
{
    if (!name)
        return kInvalidArgument;
    const std::u16string_view host(kVST3HostName);
    // At most 127 units are copied and the terminator goes at index n, so the write never passes
    // unit 128 of the caller's buffer.
    const std::size_t n = std::min<std::size_t>(host.size(), 127);
    std::copy_n(host.data(), n, name);
    name[n] = u'\0';
    return kResultOk;
}

tresult VST3CALL TVST3HostInstance::createInstance(const TUID&, const TUID& iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!(iid == IMessage::iid))
        return kResultFalse;
    TInterfaceRef<TVST3Message> message = TVST3Message::Create();
    // The caller's reference comes from queryInterface; the creation reference
    // goes when `message` does.
    return message->queryInterface(IMessage::iid, obj);
}

tresult VST3CALL TVST3ComponentHandler::queryInterface(const TUID& iid, void** obj)
{
    return AskLinkedPlugin(Plugin, iid, obj);
}

tresult VST3CALL TVST3ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized)
{
    // A detached or disabled handler still answers kResultOk, so edits the plugin makes while it
    // loads are dropped without any error reaching the plugin.
    TVST3PluginLink* p = Plugin.load();
    if (!p || !Enabled.load())
        return kResultOk;
    // The index is -1 for an ID that is not in the parameter list. The host is then not told, but
    // the value is still queued with the raw ID and index -1.
    const std::int32_t index = p->ParamIndexOf(id);
    TBaseAudioPlugin& plugin = p->LinkedPlugin();
    if (index >= 0 && plugin.CanAutomate(index))
        plugin.NotifyParamValue(index, static_cast<float>(valueNormalized));
    // Sample offset 0 and toProcessor true: the value goes both to the processor's queue and to
    // the controller.
    p->QueueParamValue(static_cast<std::int32_t>(id), index, 0, valueNormalized, true);
    return kResultOk;
}

tresult VST3CALL TVST3ComponentHandler::restartComponent(int32 flags)
{
    TVST3PluginLink* p = Plugin.load();
    if (!p || !Enabled.load())
        return kResultOk;
    // Restart runs here only when the plugin does not take the request over; otherwise the plugin
    // carries it out later through the same static Restart.
    if (!p->DeferRestart(flags))
        Restart(*p, flags);
    return kResultOk;
}

// The order of the tests matters. UpdateInfo runs first, so IOChanged, the latency report and the
// display all see the re-read state. kReloadComponent is widened into the four narrower flags only
// after that first test. For example, kLatencyChanged alone skips UpdateInfo and only reads the
// latency and calls LatencyChanged(0).
void TVST3ComponentHandler::Restart(TVST3PluginLink& p, int32 flags)
{
    TBaseAudioPlugin& plugin = p.LinkedPlugin();
    if (flags & (kReloadComponent | kIoChanged | kParamValuesChanged | kParamTitlesChanged))
        plugin.UpdateInfo();
    if (flags & kReloadComponent)
        flags |= kIoChanged | kParamValuesChanged | kLatencyChanged | kParamTitlesChanged;
    if (flags & kIoChanged)
        plugin.IOChanged();
    if (flags & kLatencyChanged) {
        // The latency comes through the link, which answers 0 when there is no processor.
        plugin.Latency = p.ProcessorLatency();
        plugin.LatencyChanged(0);
    }
    if (flags & (kParamTitlesChanged | kParamValuesChanged))
        plugin.UpdateDisplay(2, true);
}

tresult VST3CALL TVST3UnitHandler::queryInterface(const TUID& iid, void** obj) { return AskLinkedPlugin(Plugin, iid, obj); }

tresult VST3CALL TVST3UnitHandler::notifyProgramListChange(ProgramListID, int32)
{
    // Whatever the list or program index, the whole program list is re-read. Unlike the component
    // handler, this path has no enabled switch, so it runs during loading too.
    if (TVST3PluginLink* p = Plugin.load())
        p->ReadProgramList();
    return kResultOk;
}

// Each object begins with its one reference, which the TInterfaceRef member takes. Each also keeps
// &plugin in its atomic link until the destructor clears it.
TVST3PluginObjects::TVST3PluginObjects(TVST3PluginLink& plugin)
    : Plugin(plugin),
      HostApp(new TVST3HostInstance(&plugin)),
      Handler(new TVST3ComponentHandler(&plugin)),
      Units(new TVST3UnitHandler(&plugin))
{
}

TVST3PluginObjects::~TVST3PluginObjects()
{
    // A plugin that kept a reference must not reach the plugin object any more.
    HostApp->Plugin.store(nullptr);
    Handler->Plugin.store(nullptr);
    // The handler is also switched off, so performEdit and restartComponent take the no-op path
    // through either of their two checks.
    Handler->SetEnabled(false);
    Units->Plugin.store(nullptr);
}

void TVST3PluginObjects::SetComponentHandler3(TInterfaceRef<IComponentHandler3> handler)
{
    // Any earlier object is replaced, and only the member's reference keeps the new one alive.
    Handler3 = std::move(handler);
}

void TVST3PluginObjects::SetCommandHandler(TInterfaceRef<Presonus::IHostCommandHandler> handler)
{
    Commands = std::move(handler);
}

tresult TVST3PluginObjects::Lookup(const TUID& iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    TAudioPluginHostIf& host = *Plugin.LinkedPlugin().Host;
    // The 1 here and the -1 at the end are paired, and every path, found or not, reaches both.
    host.Log("TVST3Plugin.QueryInterface", 1, 1);
    FUnknown* found = nullptr;
    if (iid == IHostApplication::iid) {
        host.Log("IHostApplication", 1, 0);
        found = static_cast<IHostApplication*>(HostApp.Get());
    } else if (iid == IComponentHandler::iid) {
        host.Log("IComponentHandler", 1, 0);
        found = static_cast<IComponentHandler*>(Handler.Get());
    } else if (iid == IComponentHandler3::iid) {
        // IComponentHandler3 and the command handler are not traced. They stay null until their
        // setters run, so their IIDs answer kResultFalse until then.
        found = Handler3.Get();
    } else if (iid == IUnitHandler::iid) {
        host.Log("IUnitHandler", 1, 0);
        found = static_cast<IUnitHandler*>(Units.Get());
    } else if (iid == Presonus::IHostCommandHandler::iid) {
        host.Log("IHostCommandHandler", 1, 0);
        found = Commands.Get();
    }
    tresult result = kResultFalse;
    if (found) {
        // One reference is added for the caller, as queryInterface requires; the member keeps its
        // own.
        found->addRef();
        *obj = found;
        result = kResultOk;
    }
    host.Log("Finished (TVST3Plugin.QueryInterface)", 1, -1);
    return result;
}
