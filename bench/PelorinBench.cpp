// The bridge's speed in figures, all from one run on this machine:
//   pelorinbench [--csv] [--blocks N] [--bridge <exe>] [--plugin <dll>] [--vst3 <module>]
//       per-block round trip (median, p99, max) through the bridge at 32, 64,
//       512 and 2048 frames for a VST2 effect, and at 64 and 512 frames for a
//       VST3 effect, next to the same plugin processed in this process and
//       the bare two-event ping-pong between the same two processes (the
//       floor), interleaved round by round; the ratio of each bridge row to
//       its floor; the bridge's allocations per block; the plugins' load
//       times through the bridge and in this process.
//   pelorinbench --many [--bridges 32] [--blocks N] [--csv]
//       that many bridges at once from this process, each with its own
//       channel and plugin, 512-frame blocks, driven by one thread in turn and
//       by one thread per bridge, against as many concurrent floors.
// The bridge is the measured twin of pelorin (bench/MeasureHooks.cpp) unless
// --bridge names another; without the twin's hooks the floor and the
// allocation figures are left out.

#include "AllocationCounter.h"
#include "AudioBridge.h"
#include "BenchBridge.h"
#include "VST3Plug.h"
#include "VSTPlug.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Blocks defaults to 2000; from the command line it is held to at least 250, and Bridges to 1..64.
struct TArgs {
    bool Csv = false;
    bool Many = false;
    int Blocks = 2000;
    int Bridges = 32;
    std::wstring Bridge;
    std::string Plugin;
    std::string Vst3;
};

std::string Narrow(const std::wstring& w)
{
    std::string s;
    // Keeps only the low byte of each wide character.
    for (wchar_t c : w)
        s.push_back(static_cast<char>(c));
    return s;
}

std::string FullPathA(const std::string& p)
{
    char buf[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(p.c_str(), sizeof(buf), buf, nullptr);
    // Falls back to the given path when the call fails or the full path does not fit the buffer.
    return n > 0 && n < sizeof(buf) ? std::string(buf, n) : p;
}

// ---------------------------------------------------------------------------
// In this process: the same plugin class and the same block handling as the
// bridge, without the channel.

class TLocal {
public:
    TLocal(const std::string& plugin, std::int32_t maxFrames, std::int32_t kind = kKindVst2)
    {
        std::memset(&desc_, 0, sizeof(desc_));
        desc_.Kind = kind;
        std::strncpy(desc_.FileName, plugin.c_str(), sizeof(desc_.FileName) - 1);
        const TPluginSettings settings{44100, maxFrames, 120.0, 16, 4, 960};
        const auto t0 = TBenchBridge::TClock::now();
        // The two VST3 kinds get the VST3 class, and every other kind gets the VST2 class.
        if (kind == kKindVst3Effect || kind == kKindVst3Instrument)
            plugin_ = std::make_unique<TVST3Plugin>(&host_, &desc_, settings);
        else
            plugin_ = std::make_unique<TVSTPlugin>(&host_, &desc_, settings, 0);
        if (!plugin_->IsValid)
            throw std::runtime_error("the plugin does not load in this process");
        plugin_->UpdateInfo();
        // LoadMs covers construction and UpdateInfo, not switching on.
        LoadMs = std::chrono::duration<double, std::milli>(TBenchBridge::TClock::now() - t0).count();
        plugin_->SetActive(true);
        // Sums every bus, with no cap on the count as the description block has.
        for (std::int32_t i = 0; i < plugin_->NumInputBuses; ++i)
            inputs_ += plugin_->InputBuses[i].Channels;
        for (std::int32_t i = 0; i < plugin_->NumOutputBuses; ++i)
            outputs_ += plugin_->OutputBuses[i].Channels;
    }
    ~TLocal() { plugin_->SetActive(false); }

    void Prepare(std::int32_t frames)
    {
        frames_ = frames;
        const std::size_t audio = static_cast<std::size_t>(inputs_ + outputs_) * static_cast<std::size_t>(frames) * 4;
        block_.assign(sizeof(TProcessBlock) + audio + 64 * sizeof(TBridgeEvent), 0);
        auto& h = *reinterpret_cast<TProcessBlock*>(block_.data());
        // The header is cleared here, so a second Prepare also starts SongPosition again from 0.
        h.Header = {};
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
        auto* in = reinterpret_cast<float*>(block_.data() + sizeof(TProcessBlock));
        // Fills all input channels as one run, so the phase continues from one channel into the
        // next, unlike the bridge's block.
        for (std::size_t i = 0; i < static_cast<std::size_t>(inputs_) * frames; ++i)
            in[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    }

    double TimedBlock()
    {
        auto& h = *reinterpret_cast<TProcessBlock*>(block_.data());
        h.EventCount = 0;
        h.Header.SongPosition += frames_;
        // The bytes handed in end at the event area (with no events); the whole buffer is the room
        // for the result.
        std::int64_t size = h.EventOffset;
        const auto t0 = TBenchBridge::TClock::now();
        // Only the processing call is timed.
        const bool ok = audio_.Process(plugin_.get(), 0, block_.data(), size, static_cast<std::int64_t>(block_.size()));
        const auto t1 = TBenchBridge::TClock::now();
        return ok ? std::chrono::duration<double, std::micro>(t1 - t0).count() : -1.0;
    }

    double LoadMs = 0;

private:
    TBaseAudioPluginHost host_;
    TPluginDescription desc_;
    std::unique_ptr<TBaseAudioPlugin> plugin_;
    TBridgeAudio audio_;
    std::vector<std::uint8_t> block_;
    std::int32_t frames_ = 0, inputs_ = 0, outputs_ = 0;
};

// All threads of a round start together. (std::barrier's waits poll with
// growing sleeps in this runtime, which would measure the sleeps.)
class TRoundBarrier {
public:
    explicit TRoundBarrier(int parties) : parties_(parties) {}
    void ArriveAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Taking the generation at arrival lets a waiter tell its own round's release apart from a
        // spurious wake-up, and keeps it from mixing with threads already arriving for the next
        // round.
        const std::uint64_t generation = generation_;
        if (++arrived_ == parties_) {
            // The last arrival resets the count and advances the generation, which releases every
            // waiter and readies the barrier for reuse.
            arrived_ = 0;
            ++generation_;
            changed_.notify_all();
            return;
        }
        changed_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    const int parties_;
    int arrived_ = 0;
    std::uint64_t generation_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

double Median(std::vector<double> v)
{
    return Summarise(std::move(v)).Median;
}

void Push(std::vector<double>& v, double us, int& failures)
{
    // Negative times are failed blocks or pings: they are counted, not sampled.
    if (us < 0)
        ++failures;
    else
        v.push_back(us);
}

// ---------------------------------------------------------------------------
// The table.

struct TRow {
    const char* Format = "VST2";
    int Frames = 0;
    TStats Bridge, Local, Floor;
    // AllocPerBlock stays -1 when the bridge publishes no count.
    double AllocPerBlock = -1, HostAllocPerBlock = 0;
    bool OutputOk = false;
};

// One plugin at each size: through the bridge, in this process and the
// floor, in alternating rounds so that all three see the same machine state.
void MeasureRows(const char* format, TBenchBridge& bridge, TLocal& local, const std::vector<int>& sizes, int rounds,
                 int perRound, std::vector<TRow>& rows, int& failures)
{
    // Decided once; without a floor, no pings are sent and Floor stays empty.
    const bool floor = bridge.HasFloor();
    for (int frames : sizes) {
        bridge.PrepareBlock(frames);
        local.Prepare(frames);
        for (int i = 0; i < 300; ++i) { // warm-up: buffers, pages, caches, scheduler
            bridge.Block();
            local.TimedBlock();
            if (floor)
                bridge.Ping();
        }
        TRow row;
        row.Format = format;
        row.Frames = frames;
        // Checks passthrough at unity gain on the last warm-up block.
        row.OutputOk = bridge.OutputIs(1.0f);
        std::vector<double> b, l, f;
        // With the defaults, 8 rounds of 250 give 2000 samples per row.
        b.reserve(static_cast<std::size_t>(rounds * perRound));
        l.reserve(b.capacity());
        f.reserve(b.capacity());
        const std::int64_t allocBefore = bridge.Allocations();
        const std::size_t hostBefore = AllocationCount();
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < perRound; ++i)
                Push(b, bridge.TimedBlock(), failures);
            for (int i = 0; i < perRound; ++i)
                Push(l, local.TimedBlock(), failures);
            if (floor)
                for (int i = 0; i < perRound; ++i)
                    Push(f, bridge.TimedPing(), failures);
        }
        const std::int64_t allocAfter = bridge.Allocations();
        // The host side's own count covers the bridge blocks and the local
        // blocks alike; both should be zero.
        row.HostAllocPerBlock = static_cast<double>(AllocationCount() - hostBefore) / static_cast<double>(b.size() + l.size());
        if (allocBefore >= 0)
            row.AllocPerBlock = static_cast<double>(allocAfter - allocBefore) / static_cast<double>(b.size());
        row.Bridge = Summarise(b);
        row.Local = Summarise(l);
        row.Floor = Summarise(f);
        rows.push_back(row);
    }
}

// Load times: five fresh bridges and five in-process loads.
struct TLoadTimes {
    std::vector<double> BridgeStart, BridgeLoad, Local;
};
TLoadTimes MeasureLoads(const TArgs& a, const std::string& plugin, std::int32_t kind)
{
    TLoadTimes t;
    for (int i = 0; i < 5; ++i) {
        // A fresh bridge each time: BridgeStart adds connecting to loading, while BridgeLoad is
        // the load alone.
        TBenchBridge b(a.Bridge);
        const double load = b.Load(plugin, 2048, kind);
        t.BridgeStart.push_back(b.ConnectMs() + load);
        t.BridgeLoad.push_back(load);
        TLocal local(plugin, 2048, kind);
        t.Local.push_back(local.LoadMs);
    }
    return t;
}

std::string BaseName(const std::string& path)
{
    return path.substr(path.find_last_of("\\/") + 1);
}

int RunTable(const TArgs& a)
{
    const int perRound = 250;
    // Blocks of 2000 gives 8 rounds; fewer than 250 still gives one.
    const int rounds = std::max(1, a.Blocks / perRound);
    int failures = 0;

    const TLoadTimes vst2Loads = MeasureLoads(a, a.Plugin, kKindVst2);
    const TLoadTimes vst3Loads = MeasureLoads(a, a.Vst3, kKindVst3Effect);

    std::vector<TRow> rows;
    bool floor = false;
    {
        TBenchBridge bridge(a.Bridge);
        bridge.Load(a.Plugin, 2048);
        TLocal local(a.Plugin, 2048);
        // Only the VST2 bridge's answer sets floor, and that flag then decides the floor columns
        // for every row.
        floor = bridge.HasFloor();
        MeasureRows("VST2", bridge, local, {32, 64, 512, 2048}, rounds, perRound, rows, failures);
    }
    {
        TBenchBridge bridge(a.Bridge);
        bridge.Load(a.Vst3, 2048, kKindVst3Effect);
        TLocal local(a.Vst3, 2048, kKindVst3Effect);
        MeasureRows("VST3", bridge, local, {64, 512}, rounds, perRound, rows, failures);
    }

    const std::string vst2 = BaseName(a.Plugin), vst3 = BaseName(a.Vst3);
    auto pluginOf = [&](const TRow& r) { return std::string(r.Format) == "VST3" ? vst3 : vst2; };
    if (a.Csv) {
        std::printf("format,plugin,frames,row,median_us,p99_us,max_us,count,ratio_median,ratio_p99,"
                    "bridge_allocs_per_block,host_allocs_per_block\n");
        for (const TRow& r : rows) {
            const std::string format = std::string(r.Format) == "VST3" ? "vst3" : "vst2";
            auto line = [&](const char* what, const TStats& s, bool ratio, bool allocs) {
                std::printf("%s,%s,%d,%s,%.1f,%.1f,%.1f,%zu,", format.c_str(), pluginOf(r).c_str(), r.Frames, what,
                            s.Median, s.P99, s.Max, s.Count);
                if (ratio && floor)
                    std::printf("%.3f,%.3f,", s.Median / r.Floor.Median, s.P99 / r.Floor.P99);
                else
                    std::printf(",,");
                // Allocation columns appear only on the bridge row, and only when the bridge
                // publishes a count.
                if (allocs && r.AllocPerBlock >= 0)
                    std::printf("%.3f,%.3f\n", r.AllocPerBlock, r.HostAllocPerBlock);
                else
                    std::printf(",\n");
            };
            line("bridge", r.Bridge, true, true);
            line("in-process", r.Local, false, false);
            if (floor)
                line("floor", r.Floor, true, false);
        }
        auto loads = [](const char* format, const std::string& plugin, const TLoadTimes& t) {
            // Load rows leave frames and the percentile columns empty; count is the 5 loads.
            std::printf("%s,%s,,load-bridge-ms,%.1f,,,5,,,,\n", format, plugin.c_str(), Median(t.BridgeLoad));
            std::printf("%s,%s,,start-and-load-bridge-ms,%.1f,,,5,,,,\n", format, plugin.c_str(),
                        Median(t.BridgeStart));
            std::printf("%s,%s,,load-in-process-ms,%.1f,,,5,,,,\n", format, plugin.c_str(), Median(t.Local));
        };
        loads("vst2", vst2, vst2Loads);
        loads("vst3", vst3, vst3Loads);
    } else {
        std::printf("Round trip per block, microseconds (%d blocks per row; VST2 %s, VST3 %s; 2 in / 2 out channels)\n",
                    rounds * perRound, vst2.c_str(), vst3.c_str());
        std::printf("%-6s %6s  %-10s %9s %9s %9s  %8s %8s  %s\n", "format", "frames", "row", "median", "p99", "max",
                    "x floor", "x fl.p99", "allocs/block (bridge, host)");
        for (const TRow& r : rows) {
            std::printf("%-6s %6d  %-10s %9.1f %9.1f %9.1f  ", r.Format, r.Frames, "bridge", r.Bridge.Median,
                        r.Bridge.P99, r.Bridge.Max);
            if (floor)
                std::printf("%8.2f %8.2f  ", r.Bridge.Median / r.Floor.Median, r.Bridge.P99 / r.Floor.P99);
            else
                std::printf("%8s %8s  ", "-", "-");
            if (r.AllocPerBlock >= 0)
                std::printf("%.3f, %.3f", r.AllocPerBlock, r.HostAllocPerBlock);
            else
                std::printf("-, %.3f", r.HostAllocPerBlock);
            std::printf("%s\n", r.OutputOk ? "" : "  OUTPUT WRONG");
            std::printf("%-6s %6d  %-10s %9.1f %9.1f %9.1f\n", r.Format, r.Frames, "in-process", r.Local.Median,
                        r.Local.P99, r.Local.Max);
            if (floor)
                std::printf("%-6s %6d  %-10s %9.1f %9.1f %9.1f  %8.2f %8.2f\n", "", r.Frames, "floor",
                            r.Floor.Median, r.Floor.P99, r.Floor.Max, 1.0, 1.0);
        }
        std::printf("\nPlugin load, median of 5 (ms): VST2 through the bridge %.1f (with starting the bridge %.1f), "
                    "in this process %.1f; VST3 through the bridge %.1f (%.1f), in this process %.1f\n",
                    Median(vst2Loads.BridgeLoad), Median(vst2Loads.BridgeStart), Median(vst2Loads.Local),
                    Median(vst3Loads.BridgeLoad), Median(vst3Loads.BridgeStart), Median(vst3Loads.Local));
        // The floor is missing when the VST2 bridge did not answer its first ping within 2 s.
        if (!floor)
            std::printf("(the bridge serves no floor events: it is not the measured twin)\n");
        if (failures > 0)
            std::printf("FAILURES: %d blocks or pings failed\n", failures);
    }
    // Exit status 1 when any block or ping failed or any row's output was wrong, otherwise 0.
    bool ok = failures == 0;
    for (const TRow& r : rows)
        ok = ok && r.OutputOk;
    return ok ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Many bridges at once.

struct TManyResult {
    std::vector<TStats> Bridge, Floor;
    TStats AllBridge, AllFloor;
    int Failures = 0;
};

TManyResult Collect(std::vector<std::vector<double>>& b, std::vector<std::vector<double>>& f, int failures)
{
    TManyResult r;
    r.Failures = failures;
    std::vector<double> allB, allF;
    // Each bridge gets its own stats, and the pooled stats summarise every sample of every bridge.
    for (std::size_t i = 0; i < b.size(); ++i) {
        r.Bridge.push_back(Summarise(b[i]));
        r.Floor.push_back(Summarise(f[i]));
        allB.insert(allB.end(), b[i].begin(), b[i].end());
        allF.insert(allF.end(), f[i].begin(), f[i].end());
    }
    r.AllBridge = Summarise(std::move(allB));
    r.AllFloor = Summarise(std::move(allF));
    return r;
}

void PrintMany(const char* mode, const TManyResult& r, bool csv, double allocPerBlock)
{
    int within = 0;
    for (std::size_t i = 0; i < r.Bridge.size(); ++i)
        if (r.Bridge[i].Median <= 1.25 * r.Floor[i].Median)
            ++within;
    if (csv) {
        for (std::size_t i = 0; i < r.Bridge.size(); ++i)
            std::printf("%s,%zu,%.1f,%.1f,%.1f,%.1f,%.1f,%.1f,%.3f\n", mode, i, r.Bridge[i].Median, r.Bridge[i].P99,
                        r.Bridge[i].Max, r.Floor[i].Median, r.Floor[i].P99, r.Floor[i].Max,
                        r.Bridge[i].Median / r.Floor[i].Median);
        std::printf("%s,all,%.1f,%.1f,%.1f,%.1f,%.1f,%.1f,%.3f\n", mode, r.AllBridge.Median, r.AllBridge.P99,
                    r.AllBridge.Max, r.AllFloor.Median, r.AllFloor.P99, r.AllFloor.Max,
                    r.AllBridge.Median / r.AllFloor.Median);
        return;
    }
    std::printf("\n%s: %zu bridges, %zu blocks of 512 frames each\n", mode, r.Bridge.size(),
                r.Bridge.empty() ? std::size_t{0} : r.Bridge[0].Count);
    std::printf("%6s %9s %9s %9s   %9s %9s %9s   %7s\n", "bridge", "median", "p99", "max", "fl.med", "fl.p99",
                "fl.max", "x floor");
    for (std::size_t i = 0; i < r.Bridge.size(); ++i)
        std::printf("%6zu %9.1f %9.1f %9.1f   %9.1f %9.1f %9.1f   %7.2f\n", i, r.Bridge[i].Median, r.Bridge[i].P99,
                    r.Bridge[i].Max, r.Floor[i].Median, r.Floor[i].P99, r.Floor[i].Max,
                    r.Bridge[i].Median / r.Floor[i].Median);
    std::printf("%6s %9.1f %9.1f %9.1f   %9.1f %9.1f %9.1f   %7.2f\n", "all", r.AllBridge.Median, r.AllBridge.P99,
                r.AllBridge.Max, r.AllFloor.Median, r.AllFloor.P99, r.AllFloor.Max,
                r.AllBridge.Median / r.AllFloor.Median);
    std::printf("bridges with median <= 1.25 x their floor: %d of %zu; bridge-side allocations per block %.3f; "
                "failures %d\n",
                within, r.Bridge.size(), allocPerBlock, r.Failures);
}

int RunMany(const TArgs& a)
{
    const int n = a.Bridges;
    // A quarter of Blocks, at least 10: the default 2000 gives 500 rounds.
    const int blocks = std::max(10, a.Blocks / 4);
    std::vector<std::unique_ptr<TBenchBridge>> bridges;
    for (int i = 0; i < n; ++i) {
        bridges.push_back(std::make_unique<TBenchBridge>(a.Bridge));
        bridges.back()->Load(a.Plugin, 512);
        // Every bridge must serve the floor, because each bridge's ratio is taken against its own
        // floor.
        if (!bridges.back()->HasFloor())
            throw std::runtime_error("the bridge serves no floor events: use the measured twin");
    }
    auto warm = [&] {
        for (auto& b : bridges)
            for (int i = 0; i < 100; ++i) {
                b->Block();
                b->Ping();
            }
    };
    auto allocs = [&] {
        std::int64_t sum = 0;
        for (auto& b : bridges)
            sum += b->Allocations();
        return sum;
    };
    warm();
    if (a.Csv)
        std::printf("mode,bridge,median_us,p99_us,max_us,floor_median_us,floor_p99_us,floor_max_us,ratio_median\n");

    // One thread drives them all in turn: a block through each, then a ping to each.
    {
        std::vector<std::vector<double>> b(static_cast<std::size_t>(n)), f(static_cast<std::size_t>(n));
        int failures = 0;
        const std::int64_t before = allocs();
        for (int r = 0; r < blocks; ++r) {
            for (int i = 0; i < n; ++i)
                Push(b[static_cast<std::size_t>(i)], bridges[static_cast<std::size_t>(i)]->TimedBlock(), failures);
            for (int i = 0; i < n; ++i)
                Push(f[static_cast<std::size_t>(i)], bridges[static_cast<std::size_t>(i)]->TimedPing(), failures);
        }
        // Allocations counted over both modes' blocks divide by blocks × n blocks sent, pings
        // included in the span.
        const double perBlock = static_cast<double>(allocs() - before) / (static_cast<double>(blocks) * n);
        PrintMany(a.Csv ? "one-thread" : "One driving thread", Collect(b, f, failures), a.Csv, perBlock);
    }
    // One thread per bridge, all blocks at once, then all pings at once.
    {
        std::vector<std::vector<double>> b(static_cast<std::size_t>(n)), f(static_cast<std::size_t>(n));
        // Each thread writes only its own slot of b, f and failures, so the threads share no
        // counters.
        std::vector<int> failures(static_cast<std::size_t>(n), 0);
        // n parties: the barrier releases only when every bridge's thread has arrived.
        TRoundBarrier sync(n);
        const std::int64_t before = allocs();
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                const auto k = static_cast<std::size_t>(i);
                b[k].reserve(static_cast<std::size_t>(blocks));
                f[k].reserve(static_cast<std::size_t>(blocks));
                for (int r = 0; r < blocks; ++r) {
                    // Before each block and before each ping, every thread waits, so all n bridges
                    // work at the same moment.
                    sync.ArriveAndWait();
                    Push(b[k], bridges[k]->TimedBlock(), failures[k]);
                    sync.ArriveAndWait();
                    Push(f[k], bridges[k]->TimedPing(), failures[k]);
                }
            });
        // Every thread must finish before its samples are read.
        for (auto& t : threads)
            t.join();
        int total = 0;
        for (int v : failures)
            total += v;
        const double perBlock = static_cast<double>(allocs() - before) / (static_cast<double>(blocks) * n);
        PrintMany(a.Csv ? "thread-per-bridge" : "One thread per bridge", Collect(b, f, total), a.Csv, perBlock);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    TArgs a;
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        // Takes the next argument and steps past it; at the end of the list it gives an empty
        // string, which atoi reads as 0.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (s == "--csv")
            a.Csv = true;
        else if (s == "--many")
            a.Many = true;
        else if (s == "--blocks")
            a.Blocks = std::max(250, std::atoi(value().c_str()));
        else if (s == "--bridges")
            a.Bridges = std::clamp(std::atoi(value().c_str()), 1, 64);
        else if (s == "--bridge") {
            const std::string v = FullPathA(value());
            // Widens each byte to a wide character.
            a.Bridge.assign(v.begin(), v.end());
        } else if (s == "--plugin")
            a.Plugin = FullPathA(value());
        else if (s == "--vst3")
            a.Vst3 = FullPathA(value());
        else {
            std::fprintf(stderr, "usage: pelorinbench [--csv] [--blocks N] [--many [--bridges N]] [--bridge exe] "
                                 "[--plugin dll] [--vst3 module]\n");
            return 2;
        }
    }
    if (a.Bridge.empty())
        a.Bridge = ProgramDirectory() + L"pelorin_measured.exe";
    if (a.Plugin.empty())
        a.Plugin = FullPathA(Narrow(BuildPath(L"fixtures\\vst2_gain.dll")));
    if (a.Vst3.empty())
        a.Vst3 = FullPathA(Narrow(BuildPath(L"fixtures\\vst3\\PelorinEcho.vst3")));
    try {
        // Errors not derived from std::exception are not caught here; usage errors return 2 and
        // caught exceptions return 1.
        return a.Many ? RunMany(a) : RunTable(a);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelorinbench: %s\n", e.what());
        return 1;
    }
}
