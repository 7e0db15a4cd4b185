/*
 * Drives one bridge process the way a host's audio thread drives it, and reads figures about that
 * process. The constructor creates two named event pairs, launches the bridge, waits for it to
 * connect and maps the allocation area published under the bridge's process ID. Load then fills
 * the load block, waits for the answer, sums the described channels, sizes block_ through
 * PrepareBlock and switches the plugin on. Only after that are Block, OutputIs and the state and
 * parameter commands usable. block_ is the one buffer that carries audio and events to the bridge
 * and receives the answer back.
 */
#include "BenchBridge.h"

#include "Exception.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cmath>
#include <cstring>

std::wstring ProgramDirectory()
{
    // A path longer than MAX_PATH comes back cut short; the buffer starts zeroed so the result is
    // always terminated.
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    // Keeps the trailing separator; with no separator at all, npos + 1 wraps to 0 and the result
    // is empty.
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring BuildPath(const std::wstring& relative)
{
    // The programs of this directory live one level below the build directory.
    return ProgramDirectory() + L"..\\" + relative;
}

TStats Summarise(std::vector<double> v)
{
    TStats s;
    s.Count = v.size();
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        // Index is q times the count, held to the last element: with 100 samples, 0.5 picks v[50]
        // and 0.99 picks v[99]; with one sample both pick v[0].
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
    };
    s.Median = at(0.5);
    s.P99 = at(0.99);
    s.Max = v.back();
    return s;
}

TProcessFigures ProcessFiguresOf(HANDLE process)
{
    TProcessFigures f;
    // A failed call leaves Handles at 0, and PrivateBytes likewise stays 0 when the memory query
    // fails.
    GetProcessHandleCount(process, &f.Handles);
    PROCESS_MEMORY_COUNTERS_EX pmc = {};
    pmc.cb = sizeof(pmc);
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof(pmc)))
        f.PrivateBytes = pmc.PrivateUsage;
    const DWORD pid = GetProcessId(process);
    // The snapshot lists the threads of every process, so the loop keeps only those whose owner is
    // this pid; without a snapshot Threads stays 0.
    TOwnedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snap) {
        THREADENTRY32 te = {};
        te.dwSize = sizeof(te);
        for (BOOL ok = Thread32First(snap.Get(), &te); ok; ok = Thread32Next(snap.Get(), &te))
            if (te.th32OwnerProcessID == pid)
                ++f.Threads;
    }
    return f;
}

TBenchBridge::TBenchBridge(const std::wstring& bridge, DWORD replyTimeoutMs)
{
    TBridgeHost::TOptions o;
    o.ReplyTimeoutMs = replyTimeoutMs;
    host_ = std::make_unique<TBridgeHost>(o);
    // Auto-reset events created unsignalled, named from the host's base name so the bridge can
    // open the same ones: _pp_ for the ping pair, _fig_ for the figures pair.
    request_.Reset(CreateEventW(nullptr, FALSE, FALSE, (host_->BaseName() + L"_pp_0").c_str()));
    reply_.Reset(CreateEventW(nullptr, FALSE, FALSE, (host_->BaseName() + L"_pp_1").c_str()));
    figuresRequest_.Reset(CreateEventW(nullptr, FALSE, FALSE, (host_->BaseName() + L"_fig_0").c_str()));
    figuresReply_.Reset(CreateEventW(nullptr, FALSE, FALSE, (host_->BaseName() + L"_fig_1").c_str()));
    // connectMs_ spans launching the bridge and waiting up to 30 s for it to connect.
    const auto t0 = TClock::now();
    host_->Launch(bridge);
    host_->WaitConnected(30000);
    connectMs_ = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
    // The area is named by the bridge's process ID; when the bridge publishes none, allocCount_
    // stays null and Allocations answers -1.
    const std::wstring name = L"PelorinAllocations_" + std::to_wstring(host_->ProcessId());
    allocMapping_.Reset(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
    if (allocMapping_) {
        // 32 bytes hold four 64-bit values: the allocation count first, then the handles, private
        // bytes and threads that Figures reads.
        allocView_ = MapViewOfFile(allocMapping_.Get(), FILE_MAP_READ, 0, 0, 32);
        allocCount_ = static_cast<const volatile std::uint64_t*>(allocView_);
    }
    text_.reserve(300);
}

TBenchBridge::~TBenchBridge()
{
    if (allocView_ != nullptr)
        UnmapViewOfFile(allocView_);
}

double TBenchBridge::Load(const std::string& plugin, std::int32_t maxFrames, std::int32_t kind)
{
    auto* load = static_cast<TLoadBlock*>(Channel().LoadBlock());
    // Zeroing the whole block first is what makes the two strncpy calls, which copy at most size -
    // 1 bytes, leave a terminator.
    std::memset(load, 0, sizeof(TLoadBlock));
    load->Kind = kind;
    const std::string base = plugin.substr(plugin.find_last_of("\\/") + 1);
    std::strncpy(load->Name, base.c_str(), sizeof(load->Name) - 1);
    std::strncpy(load->FileName, plugin.c_str(), sizeof(load->FileName) - 1);
    load->Settings = {44100, maxFrames, 120.0, 16, 4, 960};
    const auto t0 = TClock::now();
    host_->PostCode(kCodeLoadPlugin, 0);
    // Only the answer 1 counts as loaded; any other answer, or none within 60 s, throws.
    if (host_->WaitForCode(kCodePluginLoaded, 60000) != 1)
        throw Exception("the bridge could not load " + plugin);
    // The returned time covers the load only, not switching on below.
    const double ms = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();

    const TDescriptionBlock& d = Description();
    inputs_ = outputs_ = 0;
    // Counts at most kMaxDescribedBuses buses, whatever the block's count says.
    for (int i = 0; i < std::min(d.InputBusCount, kMaxDescribedBuses); ++i)
        inputs_ += d.InputBuses[i].Channels;
    for (int i = 0; i < std::min(d.OutputBusCount, kMaxDescribedBuses); ++i)
        outputs_ += d.OutputBuses[i].Channels;

    PrepareBlock(maxFrames);
    // Switching on sends just the TProcessBlock head of the freshly prepared block.
    std::vector<std::uint8_t> on(block_.begin(), block_.begin() + sizeof(TProcessBlock));
    std::int64_t result = 0;
    if (!Channel().SendCommandData(kCmdSetActive, result, static_cast<std::int64_t>(on.size()),
                                   static_cast<std::int64_t>(on.size()), on.data(), false, 1))
        throw Exception("the bridge did not answer switching on");
    return ms;
}

void TBenchBridge::PrepareBlock(std::int32_t frames)
{
    frames_ = frames;
    // Four bytes per float sample: for 2 inputs, 2 outputs and 512 frames, audio is 4 × 512 × 4 =
    // 8192 bytes, followed by room for 64 events.
    const std::size_t audio = static_cast<std::size_t>(inputs_ + outputs_) * static_cast<std::size_t>(frames) * 4;
    block_.assign(sizeof(TProcessBlock) + audio + 64 * sizeof(TBridgeEvent), 0);
    auto& h = *reinterpret_cast<TProcessBlock*>(block_.data());
    h.Header.SampleRate = 44100;
    h.Header.BlockSize = frames;
    h.Header.Tempo = 120.0;
    h.Header.TimeFormat = {16, 4, 960};
    h.Header.ProcessFlags = 0x200;
    for (auto& w : h.Header.InputBusActive)
        w = 0xFFFFFFFFu;
    for (auto& w : h.Header.OutputBusActive)
        w = 0xFFFFFFFFu;
    h.Header.Transport = kTransportPlaying;
    h.Frames = frames;
    h.EventOffset = static_cast<std::int32_t>(sizeof(TProcessBlock) + audio);
    // Channel-major: channel c occupies in[c * frames .. c * frames + frames - 1]; the 37 * c
    // phase shift makes each channel's sine differ.
    auto* in = reinterpret_cast<float*>(block_.data() + sizeof(TProcessBlock));
    for (std::int32_t c = 0; c < inputs_; ++c)
        for (std::int32_t f = 0; f < frames; ++f)
            in[c * frames + f] = 0.5f * std::sin(0.01f * static_cast<float>(f + 37 * c));
    // After this reserve, adding up to 64 events does not reallocate.
    Events.reserve(64);
}

bool TBenchBridge::Block() // [audio thread]
{
    auto& h = *reinterpret_cast<TProcessBlock*>(block_.data());
    // Events beyond 64 are left out, because the block's event area holds 64.
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(Events.size(), 64));
    // EventOffset is set again on every block, in case the previous answer left it changed.
    h.EventOffset = static_cast<std::int32_t>(sizeof(TProcessBlock) +
                                              static_cast<std::size_t>(inputs_ + outputs_) * frames_ * 4);
    h.EventCount = n;
    if (n > 0)
        std::memcpy(block_.data() + h.EventOffset, Events.data(), static_cast<std::size_t>(n) * sizeof(TBridgeEvent));
    h.Header.SongPosition += frames_;
    // Sends the bytes up to the end of the events, and gives the whole buffer as room for the
    // answer.
    const std::int64_t sent = h.EventOffset + static_cast<std::int64_t>(n) * static_cast<std::int64_t>(sizeof(TBridgeEvent));
    std::int64_t result = 0, p1 = 0, p2 = 0;
    const bool ok = Channel().SendCommandFull(kCmdProcess, result, 0, 0, p1, p2, text_, sent,
                                              static_cast<std::int64_t>(block_.size()), block_.data(), true);
    // EventCount now holds what the answer left in the block.
    returned_ = ok ? h.EventCount : 0;
    return ok;
}

double TBenchBridge::TimedBlock()
{
    const auto t0 = TClock::now();
    const bool ok = Block();
    const auto t1 = TClock::now();
    return ok ? std::chrono::duration<double, std::micro>(t1 - t0).count() : -1.0;
}

bool TBenchBridge::Ping()
{
    // Clears a reply left over from an earlier ping that timed out, so that it cannot be taken as
    // this ping's answer.
    ResetEvent(reply_.Get());
    SetEvent(request_.Get());
    return WaitForSingleObject(reply_.Get(), 2000) == WAIT_OBJECT_0;
}

double TBenchBridge::TimedPing()
{
    const auto t0 = TClock::now();
    const bool ok = Ping();
    const auto t1 = TClock::now();
    return ok ? std::chrono::duration<double, std::micro>(t1 - t0).count() : -1.0;
}

bool TBenchBridge::HasFloor()
{
    if (floorState_ == 0)
        floorState_ = Ping() ? 1 : -1;
    return floorState_ == 1;
}

bool TBenchBridge::OutputIs(float factor) const
{
    const auto* in = reinterpret_cast<const float*>(block_.data() + sizeof(TProcessBlock));
    // Outputs follow the inputs in the block; only channels present on both sides are compared,
    // within 1e-6.
    const float* out = in + static_cast<std::size_t>(inputs_) * frames_;
    for (std::int32_t c = 0; c < std::min(inputs_, outputs_); ++c)
        for (std::int32_t f = 0; f < frames_; ++f)
            if (std::fabs(out[c * frames_ + f] - in[c * frames_ + f] * factor) > 1e-6f)
                return false;
    return true;
}

std::int64_t TBenchBridge::Allocations() const
{
    return allocCount_ != nullptr ? static_cast<std::int64_t>(*allocCount_) : -1;
}

TProcessFigures TBenchBridge::Figures()
{
    if (allocView_ != nullptr) {
        ResetEvent(figuresReply_.Get());
        SetEvent(figuresRequest_.Get());
        // Asks the bridge to sample its own figures into the mapped area; with no view, or no
        // answer within 5 s, the figures are read from outside.
        if (WaitForSingleObject(figuresReply_.Get(), 5000) == WAIT_OBJECT_0) {
            const auto* v = static_cast<const volatile std::uint64_t*>(allocView_);
            TProcessFigures f;
            f.Handles = static_cast<DWORD>(v[1]);
            f.PrivateBytes = v[2];
            f.Threads = static_cast<DWORD>(v[3]);
            return f;
        }
    }
    return ProcessFiguresOf(host_->Process());
}

bool TBenchBridge::SaveState(std::vector<std::uint8_t>& state)
{
    std::int64_t size = 0;
    // The first command answers with the state's size in size.
    if (!Channel().SendCommandData(kCmdSaveState, size, 0, 0, nullptr, false, 0))
        return false;
    // The size is cut to 32 bits and written into the first 4 bytes of the scratch buffer; the
    // buffer reserves kFetchStateDataOffset bytes ahead of the data.
    const std::uint32_t n = static_cast<std::uint32_t>(size);
    stateScratch_.assign(kFetchStateDataOffset + n, 0);
    std::memcpy(stateScratch_.data(), &n, 4);
    std::int64_t result = 0;
    // Sends 8 bytes and lets the answer fill the whole buffer; the state is taken from
    // kFetchStateDataOffset onward.
    if (!Channel().SendCommandData(kCmdFetchState, result, 8, static_cast<std::int64_t>(stateScratch_.size()),
                                   stateScratch_.data(), true, 0))
        return false;
    state.assign(stateScratch_.begin() + kFetchStateDataOffset, stateScratch_.end());
    return true;
}

bool TBenchBridge::LoadState(const std::vector<std::uint8_t>& state)
{
    stateScratch_.assign(kStateFrameHeader + state.size(), 0);
    const std::uint64_t n = state.size();
    // Frame: an 8-byte length, then the bytes; an empty state sends the length alone.
    std::memcpy(stateScratch_.data(), &n, 8);
    if (!state.empty())
        std::memcpy(stateScratch_.data() + 8, state.data(), state.size());
    std::int64_t result = 0;
    return Channel().SendCommandData(kCmdLoadState, result, static_cast<std::int64_t>(stateScratch_.size()),
                                     static_cast<std::int64_t>(stateScratch_.size()), stateScratch_.data(), false, 0);
}

bool TBenchBridge::SetParam(std::int32_t index, float value)
{
    std::int32_t bits;
    // The float's bits travel unchanged inside an integer argument.
    std::memcpy(&bits, &value, 4);
    std::int64_t result = 0;
    return Channel().SendCommandResult(kCmdSetParamValue, result, index, bits, 0, 0, std::wstring());
}

bool TBenchBridge::RefreshDescription()
{
    std::int64_t result = 0;
    // Index -1 in this command's first argument.
    return Channel().SendCommandResult(kCmdRefreshDescription, result, -1, 0, 0, 0, std::wstring());
}
