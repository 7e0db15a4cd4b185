/*
 * Turns the command-line target options into the files and requests needed to run a plugin in a
 * bridge process. ResolveTarget comes first: it settles the kind, the full module path and the
 * bridge path. FillLoadBlock writes those into the load request, and OpenPlugin launches the
 * bridge with them. TransportHead builds the header that switches processing on, and PlaceBlock
 * moves it from block to block. The remaining helpers answer plugin requests neutrally, read
 * fixed-size shared fields and convert ANSI code page text to wide strings or UTF-8.
 */
#include "PluginTarget.h"

#include "BridgeRecovery.h"
#include "Exception.h"
#include "Vst3Load.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

bool ResolveTarget(const TTargetOptions& o, TResolvedTarget& t, std::string& error)
{
    // Without --kind, the file extension decides. A given kind must match exactly, so "VST3" in
    // capitals is rejected as unknown.
    std::string kind = o.Kind.empty() ? (HasVst3Extension(o.Plugin) ? "vst3" : "vst2") : o.Kind;
    if (kind != "vst2" && kind != "vst3") {
        error = "unknown plugin kind \"" + o.Kind + "\"";
        return false;
    }
    // Class.Given also stands for --list-classes, because RunProcess sets it for that option.
    if (kind != "vst3" && o.Class.Given) {
        error = "--class and --list-classes apply to VST3 modules only";
        return false;
    }
    t.Vst3 = kind == "vst3";
    t.Module = FullPath(o.Plugin);
    // Any existing path passes, whether file or folder. For VST3, ResolveVst3Module then reduces a
    // bundle to its module file.
    if (GetFileAttributesA(t.Module.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = "no such plugin file: " + t.Module;
        return false;
    }
    if (t.Vst3) {
        std::string module;
        if (!ResolveVst3Module(t.Module, module, error))
            return false;
        t.Module = module;
    }
    // An empty --bridge means the bridge program next to this executable.
    t.Bridge = o.Bridge.empty() ? DefaultBridge() : FullPath(o.Bridge);
    return true;
}

void FillLoadBlock(TLoadBlock& load, const TTargetOptions& o, const TResolvedTarget& t, std::int32_t rate,
                   std::int32_t block)
{
    // Zeroing first leaves every unset field at 0. It also terminates both strncpy copies, since
    // each writes at most size minus one bytes.
    std::memset(&load, 0, sizeof(TLoadBlock));
    load.Kind = t.Vst3 ? kKindVst3Effect : kKindVst2;
    // With no separator, find_last_of returns npos, and npos + 1 wraps to 0, so the whole path
    // becomes the name.
    const std::string base = t.Module.substr(t.Module.find_last_of("\\/") + 1);
    std::strncpy(load.Name, base.c_str(), sizeof(load.Name) - 1);
    std::strncpy(load.FileName, t.Module.c_str(), sizeof(load.FileName) - 1);
    // A nonzero ShellId asks for one sub-plugin of a shell. Otherwise LoadFlags and ShellId stay
    // 0.
    if (o.ShellId != 0) {
        load.LoadFlags = kLoadShellSubPlugin;
        load.ShellId = o.ShellId;
    }
    load.Settings.SampleRate = rate;
    load.Settings.BlockSize = block;
    load.Settings.Tempo = 120.0;
    load.Settings.StepsPerBar = 16;
    load.Settings.StepsPerBeat = 4;
    load.Settings.TicksPerBeat = 960;
}

TProcessBlock TransportHead(std::int32_t rate, std::int32_t block, int inputBuses, int outputBuses)
{
    TProcessBlock head{};
    head.Header.SampleRate = rate;
    head.Header.BlockSize = block;
    head.Header.Tempo = 120.0;
    head.Header.TimeFormat = {16, 4, 960};
    // Bus i sets bit i % 32 of word i / 32, so bus 40 sets bit 8 of word 1. At most 256 buses are
    // marked.
    for (int i = 0; i < std::min(inputBuses, 256); ++i)
        head.Header.InputBusActive[i / 32] |= 1u << (i % 32);
    for (int i = 0; i < std::min(outputBuses, 256); ++i)
        head.Header.OutputBusActive[i / 32] |= 1u << (i % 32);
    head.Header.ProcessFlags = 0x200;
    head.Header.Transport = kTransportPlaying | kTransportJumped;
    return head;
}

void PlaceBlock(TProcessBlock& head, std::int64_t position, std::int32_t rate)
{
    head.Header.SongPosition = static_cast<std::int32_t>(position);
    head.Header.Transport = kTransportPlaying | (position == 0 ? kTransportJumped : 0);
    // For example, position 22050 at 44100 Hz gives 1.0 quarter.
    head.TimeInfo.PpqPos = static_cast<double>(position) / rate * 2.0; // 120 BPM: two quarters a second
}

std::unique_ptr<TBridgeHost> OpenPlugin(const std::string& bridge, const TBridgeHost::TOptions& hostOptions,
                                        TLoadBlock& load, const TClassChoice& choice, bool listOnly,
                                        std::vector<TVst3ClassEntry>& classes)
{
    // Anything that is not a VST3 kind starts through a TBridgeRecovery built from the same
    // options and load request.
    if (load.Kind != kKindVst3Effect && load.Kind != kKindVst3Instrument) {
        TBridgeRecovery start(Wide(bridge), hostOptions, load);
        return start.Start();
    }
    auto host = std::make_unique<TBridgeHost>(hostOptions);
    host->Launch(Wide(bridge));
    // Waits up to 15 seconds for the connection. The load request is copied into the shared block
    // only after that.
    host->WaitConnected(15000);
    std::memcpy(host->Channel().LoadBlock(), &load, sizeof(TLoadBlock));
    std::string error;
    // Only a Failed result throws. Any other result, including a stop after the list, returns the
    // running bridge.
    if (LoadVst3(*host, choice, listOnly, classes, error) == TVst3LoadResult::Failed)
        throw Exception(error);
    // LoadVst3 leaves the settled kind and class in the shared load block. The kind can change to
    // instrument here, and both it and ClassID are copied into the caller's request.
    const auto* chosen = static_cast<const TLoadBlock*>(host->Channel().LoadBlock());
    load.Kind = chosen->Kind;
    std::memcpy(load.ClassID, chosen->ClassID, sizeof load.ClassID);
    return host;
}

std::int32_t NeutralHostAnswer(std::uint32_t code, std::int32_t index)
{
    switch (code) {
    case kHostMessageBox: return 1; // IDOK
    case kHostToSamples:
    case kHostFromSamples: return index;
    default: return 0;
    }
}

TBridgeHost::THostCommandHandler NeutralHostCommands()
{
    // Only code and index are read. The other references are left as they arrived.
    return [](std::uint32_t code, std::int32_t& index, std::int32_t&, std::int64_t&, std::int64_t&, std::wstring&,
              std::int64_t&, void*) { return NeutralHostAnswer(code, index); };
}

std::wstring Wide(const std::string& s)
{
    // The buffer is sized to the input length in bytes. A failed conversion, where n is 0, gives
    // an empty string.
    std::wstring w(s.size(), L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(),
                                      static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return w;
}

std::string FullPath(const std::string& path)
{
    char buf[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof(buf), buf, nullptr);
    // Falls back to the path as given when the call fails or its result would not fit in the
    // buffer.
    return n > 0 && n < sizeof(buf) ? std::string(buf, n) : path;
}

std::string DefaultBridge()
{
    char self[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string dir(self, n);
    const std::size_t slash = dir.find_last_of("\\/");
    // The directory is kept with its trailing separator. Without any separator, the bridge name is
    // returned on its own.
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    return dir + "pelorin.exe";
}

std::string FieldString(const char* field, std::size_t size)
{
    // A 4-byte field holding "abcd" with no zero gives all four bytes, while "ab", a zero and "x"
    // gives "ab".
    const void* z = std::memchr(field, 0, size);
    return std::string(field, z ? static_cast<const char*>(z) - field : size);
}

std::string AnsiToUtf8(const std::string& text)
{
    const std::wstring wide = Wide(text);
    // Empty input, or a conversion that yields nothing, gives an empty string.
    if (wide.empty())
        return {};
    // The first call measures the UTF-8 length, and the second writes into a buffer of exactly
    // that size.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string utf8(static_cast<std::size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}
