/*
 * Finds plugin modules under the given folders, loads each one in a bridge process of its own, and
 * reports what each one describes as a table and, if asked, as JSON. Collect gathers the
 * candidates. RunScan sorts them by path without regard to case and lets a number of worker
 * threads take them from one shared queue under a mutex. ScanOne turns each candidate into a row
 * and hands back a shell's sub-plugins, which join the queue as candidates of their own. At the
 * end the rows are sorted again, printed by PrintTable, counted by status and written by ToJson.
 */
#include "Scan.h"

#include "AudioPlug.h"
#include "BridgeHost.h"
#include "BridgeLayouts.h"
#include "Exception.h"
#include "Info.h"
#include "PluginTarget.h"
#include "Vst3Load.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One module to load, or one plugin inside one: a VST2 shell's sub-plugin has a non-zero ShellId,
// a class of a VST3 module has a non-zero ClassKind, and a plain module has neither.
struct TCandidate {
    std::string Path;  // the module to load
    bool Vst3 = false;
    // The id the shell gave this sub-plugin; 0 loads the module as it is.
    std::int32_t ShellId = 0;
    std::string ShellName; // the sub-plugin's name in its shell's list
    // A class of a VST3 module with several: its kind and identifier.
    std::int32_t ClassKind = 0;
    std::uint8_t ClassID[16] = {};
};

// One line of the report. The description fields are filled only when Status is "ok", and
// PrintTable and ToJson show them for no other status.
struct TRow {
    std::string Path;
    std::string Format;  // "VST2", "VST3"
    std::string Status;  // "ok", "refused", "crashed", "hung"
    std::string Detail;  // why, for the other statuses
    std::string Kind;    // "effect", "instrument", "shell"
    std::string Name, Vendor, Version, Id;
    int AudioIns = 0, AudioOuts = 0, EventIns = 0, EventOuts = 0;
    int Params = 0, Programs = 0, Latency = 0;
    bool Editor = false;
    // Milliseconds from the start of ScanOne to the load's answer or to its failure, bridge
    // start-up included.
    long LoadMs = 0;
};

// Lower-cases each byte with std::tolower; the cast to unsigned char keeps bytes above 0x7F from
// reaching it as negative values, which it does not accept.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A candidate for a whole module, with no shell id and no class.
TCandidate Module(const std::string& path, bool vst3)
{
    TCandidate c;
    c.Path = path;
    c.Vst3 = vst3;
    return c;
}

// Appends the modules found at root. A file counts only with the extension .dll or .vst3 in any
// case, so a root that is a single such file gives one candidate. Errors are not reported: an
// error code ends the walk quietly, and folders that cannot be read are skipped.
void Collect(const fs::path& root, std::vector<TCandidate>& out)
{
    std::error_code ec;
    if (fs::is_regular_file(root, ec)) {
        const std::string ext = Lower(root.extension().string());
        if (ext == ".dll" || ext == ".vst3")
            out.push_back(Module(root.string(), ext == ".vst3"));
        return;
    }
    // The walk stops at its first error; the modules seen before it are kept and the rest are
    // never visited.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string ext = Lower(p.extension().string());
        // A folder named .vst3 is a bundle. ResolveVst3Module picks the module inside it, and
        // nothing under that folder is walked any further.
        if (it->is_directory(ec) && ext == ".vst3") {
            std::string module, error;
            if (ResolveVst3Module(p.string(), module, error)) // a bundle without our bitness's module is left out
                out.push_back(Module(module, true));
            it.disable_recursion_pending(); // a bundle is one plugin
        } else if (it->is_regular_file(ec) && (ext == ".dll" || ext == ".vst3")) {
            out.push_back(Module(p.string(), ext == ".vst3"));
        }
    }
}

// Settings shared by every ScanOne call: the bridge program, and the limit in milliseconds on the
// connection and on the load.
struct TScanSettings {
    std::string Bridge;
    DWORD TimeoutMs = 10000;
};

// Loads one candidate in a bridge of its own. Sub-plugins of a shell come
// back in `shell` for rows of their own.
TRow ScanOne(const TCandidate& c, const TScanSettings& o, std::vector<TCandidate>& shell)
{
    // Statuses: "crashed" when the bridge ended or closed its channel during the load, "hung" when
    // it gave no answer in time, "refused" when it answered with anything but 1, "failed" when
    // launching or talking to it threw while it was still running, and "ok" otherwise.
    TRow row;
    row.Path = c.Path;
    row.Format = c.Vst3 ? "VST3" : "VST2";
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    };
    TBridgeHost::TOptions hostOptions;
    hostOptions.ReplyTimeoutMs = o.TimeoutMs;
    hostOptions.OnHostCommand = NeutralHostCommands(); // a plugin that asks questions while it loads
    TBridgeHost host(hostOptions);
    host.closeWaitMs = 1000;
    // Gives the bridge 200 ms to end. If it has ended, why receives its exit code in hex and the
    // result is true.
    auto bridgeEnded = [&](std::string& why) {
        DWORD code = 0;
        if (!host.WaitProcessExit(200, code))
            return false;
        char text[64];
        std::snprintf(text, sizeof text, "the bridge ended with exit code 0x%08lX", static_cast<unsigned long>(code));
        why = text;
        return true;
    };
    try {
        host.Launch(Wide(o.Bridge));
        host.WaitConnected(o.TimeoutMs);
        auto* load = static_cast<TLoadBlock*>(host.Channel().LoadBlock());
        TTargetOptions target;
        target.ShellId = c.ShellId;
        TResolvedTarget resolved;
        resolved.Module = c.Path;
        resolved.Vst3 = c.Vst3;
        // Every scan loads at 44100 Hz with 512 frames. For a class candidate, the kind and
        // identifier written below replace the ones FillLoadBlock put there.
        FillLoadBlock(*load, target, resolved, 44100, 512); // a VST3 module's only class
        if (c.ClassKind != 0) {
            load->Kind = c.ClassKind;
            std::memcpy(load->ClassID, c.ClassID, sizeof load->ClassID);
        }
        host.PostCode(kCodeLoadPlugin, 0);
        std::uint32_t loaded = 0;
        try {
            // A timeout or a broken channel throws here; the branches below tell a bridge that
            // died apart from one that only took too long.
            loaded = host.WaitForCode(kCodePluginLoaded, o.TimeoutMs);
        } catch (const Exception&) {
            row.LoadMs = elapsed();
            std::string why;
            if (bridgeEnded(why)) {
                row.Status = "crashed";
                row.Detail = why + " while loading";
            } else if (host.CloseReason() != TBridgeHost::TCloseReason::None) {
                row.Status = "crashed";
                row.Detail = "the bridge closed while loading";
            } else {
                row.Status = "hung";
                row.Detail = "no answer within " + std::to_string(o.TimeoutMs) + " ms";
                // A hung bridge is killed so that no process is left running once the row is
                // returned.
                TerminateProcess(host.Process(), 1);
            }
            return row;
        }
        row.LoadMs = elapsed();
        // The bridge answers kCodePluginLoaded with 1 when the load worked. Any other value is a
        // refusal, and the bridge is still alive to be closed.
        if (loaded != 1) {
            row.Status = "refused";
            row.Detail = "the bridge could not load it";
            host.Close();
            return row;
        }
        const auto* d = static_cast<const TDescriptionBlock*>(host.Channel().DescriptionBlock());
        row.Status = "ok";
        row.Name = FieldString(d->Name, sizeof d->Name);
        row.Vendor = FieldString(d->Vendor, sizeof d->Vendor);
        row.Version = FieldString(d->Version, sizeof d->Version);
        row.Id = PluginIdText(*d, c.Vst3);
        row.Kind = d->IsShell ? "shell" : d->IsSynth ? "instrument" : "effect";
        // Adds up the channels of the first count buses. count is clamped to 0..limit, and a
        // negative channel number counts as 0, so two buses of 2 and -1 channels give 2.
        auto channels = [](std::int32_t count, const TBusInfo* buses, int limit) {
            int n = 0;
            for (int i = 0; i < std::clamp<std::int32_t>(count, 0, limit); ++i)
                n += std::max<std::int32_t>(buses[i].Channels, 0);
            return n;
        };
        row.AudioIns = channels(d->InputBusCount, d->InputBuses, kMaxDescribedBuses);
        row.AudioOuts = channels(d->OutputBusCount, d->OutputBuses, kMaxDescribedBuses);
        // The event bus counts are only clamped; they are bus counts, not channel counts.
        row.EventIns = std::clamp<std::int32_t>(d->EventInputBusCount, 0, kMaxDescribedEventBuses);
        row.EventOuts = std::clamp<std::int32_t>(d->EventOutputBusCount, 0, kMaxDescribedEventBuses);
        row.Params = d->ParamCount;
        row.Programs = d->ProgramCount;
        row.Latency = d->Latency;
        row.Editor = d->HasEditor != 0;
        // A VST2 shell lists its sub-plugins by id; a VST3 module with several
        // classes answers as a shell that lists them by class identifier.
        const bool subPlugin = c.ShellId != 0 || c.ClassKind != 0;
        // Only a top-level shell is expanded. A sub-plugin that answers as a shell again is not
        // expanded, so expansion stops after one level.
        if (d->IsShell && !subPlugin) {
            const int count = std::clamp<std::int32_t>(load->ShellCount, 0, kMaxShellEntries);
            for (int i = 0; i < count; ++i) {
                const TShellEntryRecord& e = load->Shell[i];
                TCandidate sub = Module(c.Path, c.Vst3);
                // A VST3 class is addressed by its identifier and a kind; any kind other than
                // instrument becomes effect. A VST2 sub-plugin is addressed by its id.
                sub.ShellId = c.Vst3 ? 0 : e.Id;
                sub.ShellName = FieldString(e.Name, sizeof e.Name);
                if (c.Vst3) {
                    sub.ClassKind = e.Kind == kKindVst3Instrument ? kKindVst3Instrument : kKindVst3Effect;
                    std::memcpy(sub.ClassID, e.ClassID, sizeof sub.ClassID);
                }
                shell.push_back(sub);
            }
        }
        // The row already says "ok" at this point. A close that is not confirmed within 2 s only
        // adds a note, and no note at all when the bridge ends within another 200 ms.
        host.Close();
        if (!host.WaitClosed(2000)) {
            std::string why;
            if (!bridgeEnded(why))
                row.Detail = "the bridge did not confirm the close";
        }
    } catch (const Exception& e) {
        row.LoadMs = elapsed();
        std::string why;
        row.Status = bridgeEnded(why) ? "crashed" : "failed";
        row.Detail = why.empty() ? e.Message() : why;
    }
    return row;
}

// Fits s into exactly width columns. Longer text is cut to width - 1 characters and ends in "~",
// so 30 characters at width 24 become 23 and a tilde; shorter text is padded with spaces.
std::string Pad(const std::string& s, std::size_t width)
{
    std::string t = s.size() > width ? s.substr(0, width - 1) + "~" : s;
    t.resize(width, ' ');
    return t;
}

void PrintTable(const std::vector<TRow>& rows)
{
    // The counts' header is one literal of 19 characters, matching the four count fields of an ok
    // row.
    std::printf("%s %s %s %s %s %s %s %s %s %s %s %s %s %s\n", Pad("format", 6).c_str(), Pad("kind", 10).c_str(),
                Pad("name", 24).c_str(), Pad("vendor", 18).c_str(), Pad("version", 8).c_str(), Pad("id", 10).c_str(),
                "in  out  evin evout", Pad("params", 6).c_str(), Pad("progs", 5).c_str(), "ed",
                Pad("latency", 7).c_str(), Pad("load ms", 7).c_str(), Pad("status", 8).c_str(), "module");
    for (const TRow& r : rows) {
        if (r.Status == "ok") {
            // The four counts print as %3d %4d %4d %5d, which is 19 columns with their spaces, the
            // width of "in  out  evin evout".
            std::printf("%s %s %s %s %s %s %3d %4d %4d %5d %6d %5d %s %7d %7ld %s %s%s%s\n", Pad(r.Format, 6).c_str(),
                        Pad(r.Kind, 10).c_str(), Pad(r.Name, 24).c_str(), Pad(r.Vendor, 18).c_str(),
                        Pad(r.Version, 8).c_str(), Pad(r.Id, 10).c_str(), r.AudioIns, r.AudioOuts, r.EventIns,
                        r.EventOuts, r.Params, r.Programs, r.Editor ? "yes" : "no ", r.Latency, r.LoadMs,
                        Pad(r.Status, 8).c_str(), r.Path.c_str(), r.Detail.empty() ? "" : "  ", r.Detail.c_str());
        } else {
            // A row without a description spends the width of the columns from name to latency on
            // the module's file name: 24 + 1 + 18 + 1 + 8 + 1 + 10 + 1 + 19 + 1 + 6 + 1 + 5 + 1 +
            // 2 + 1 + 7 = 107 columns, so its load time, status and path line up with the rows
            // above.
            std::printf("%s %s %s %7ld %s %s  (%s)\n", Pad(r.Format, 6).c_str(), Pad("-", 10).c_str(),
                        Pad(fs::path(r.Path).filename().string(), 24 + 1 + 18 + 1 + 8 + 1 + 10 + 1 + 19 + 1 + 6 + 1 + 5 + 1 + 2 + 1 + 7).c_str(),
                        r.LoadMs, Pad(r.Status, 8).c_str(), r.Path.c_str(), r.Detail.c_str());
        }
    }
}

// Builds one JSON object per row. The description keys appear only for status "ok", and "detail"
// appears only when there is one.
nlohmann::json ToJson(const std::vector<TRow>& rows)
{
    nlohmann::json all = nlohmann::json::array();
    for (const TRow& r : rows) {
        // Paths and the plugin's texts are in the system's code page; JSON wants UTF-8.
        nlohmann::json j = {
            {"module", AnsiToUtf8(r.Path)}, {"format", r.Format}, {"status", r.Status}, {"load_ms", r.LoadMs}};
        if (!r.Detail.empty())
            j["detail"] = AnsiToUtf8(r.Detail);
        if (r.Status == "ok") {
            j["kind"] = r.Kind;
            j["name"] = AnsiToUtf8(r.Name);
            j["vendor"] = AnsiToUtf8(r.Vendor);
            j["version"] = AnsiToUtf8(r.Version);
            j["id"] = r.Id;
            j["audio_inputs"] = r.AudioIns;
            j["audio_outputs"] = r.AudioOuts;
            j["event_inputs"] = r.EventIns;
            j["event_outputs"] = r.EventOuts;
            j["parameters"] = r.Params;
            j["programs"] = r.Programs;
            j["editor"] = r.Editor;
            j["latency"] = r.Latency;
        }
        all.push_back(std::move(j));
    }
    return all;
}

} // namespace

int RunScan(const TScanOptions& options)
{
    const std::vector<std::string>& roots = options.Folders;
    const std::string& json = options.Json;
    const int jobs = options.Jobs;
    const bool quiet = options.Quiet;
    TScanSettings o;
    o.Bridge = options.Bridge.empty() ? DefaultBridge() : options.Bridge;
    o.TimeoutMs = static_cast<DWORD>(options.TimeoutMs);
    std::vector<TCandidate> candidates;
    for (const std::string& r : roots) {
        std::error_code ec;
        // A missing root ends the whole scan with status 1 before anything is loaded.
        if (!fs::exists(r, ec)) {
            std::fprintf(stderr, "pelorin-host: no such folder: %s\n", r.c_str());
            return 1;
        }
        Collect(r, candidates);
    }
    // Sorting first makes the work follow path order as far as the threads allow. The rows are
    // sorted again at the end because the workers finish out of order.
    std::sort(candidates.begin(), candidates.end(),
              [](const TCandidate& a, const TCandidate& b) { return Lower(a.Path) < Lower(b.Path); });

    // Workers take candidates in turn; a shell's sub-plugins join the queue.
    std::mutex lock;
    std::vector<TRow> rows;
    // The queue starts as a copy, so candidates keeps the number of modules found on disk for the
    // summary line.
    std::vector<TCandidate> queue = candidates;
    std::size_t next = 0, done = 0;
    // Each worker takes the next candidate under the lock, scans it without the lock, then takes
    // the lock again to count, report and append. next only grows, so no candidate is taken twice.
    auto worker = [&] {
        for (;;) {
            TCandidate c;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (next >= queue.size())
                    return;
                c = queue[next++];
            }
            std::vector<TCandidate> shell;
            TRow row;
            try {
                // ScanOne catches Exception itself. Any other std::exception becomes a "failed"
                // row here, so one candidate cannot end a worker.
                row = ScanOne(c, o, shell);
            } catch (const std::exception& e) { // the host's own end could not be set up
                row.Path = c.Path;
                row.Format = c.Vst3 ? "VST3" : "VST2";
                row.Status = "failed";
                row.Detail = e.what();
            }
            // A sub-plugin that reports no name of its own takes the name from its shell's list.
            if (row.Status == "ok" && !c.ShellName.empty() && row.Name.empty())
                row.Name = c.ShellName;
            std::lock_guard<std::mutex> hold(lock);
            ++done;
            if (!quiet)
                std::fprintf(stderr, "scan: [%zu/%zu] %s: %s (%ld ms)\n", done, queue.size() + shell.size(),
                             c.Path.c_str(), row.Status.c_str(), row.LoadMs);
            // A shell whose list came back empty keeps its own row.
            if (shell.empty()) // a shell is shown as its sub-plugins
                rows.push_back(std::move(row));
            queue.insert(queue.end(), shell.begin(), shell.end());
        }
    };
    // Workers end when the queue is empty; a shell found by the last busy
    // worker adds work after others ended, so keep starting rounds until
    // nothing is left.
    while (next < queue.size()) {
        // Each round starts jobs threads and joins them all before the queue is checked again.
        std::vector<std::thread> threads;
        for (int i = 0; i < jobs; ++i)
            threads.emplace_back(worker);
        for (auto& t : threads)
            t.join();
    }
    // Rows with the same path, such as the sub-plugins of one module, are ordered by name, and
    // that comparison does take case into account.
    std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
        const std::string pa = Lower(a.Path), pb = Lower(b.Path);
        return pa != pb ? pa < pb : a.Name < b.Name;
    });
    PrintTable(rows);
    // count_if returns a signed difference type, which is why the summary prints its counts with
    // %td.
    const auto count = [&](const char* status) {
        return std::count_if(rows.begin(), rows.end(), [&](const TRow& r) { return r.Status == status; });
    };
    // "modules" counts the candidates found on disk. "rows" counts the lines printed, where a
    // shell's sub-plugins take the place of the shell.
    std::printf("%zu modules, %zu rows: %td ok, %td refused, %td crashed, %td hung, %td failed\n", candidates.size(),
                rows.size(), count("ok"), count("refused"), count("crashed"), count("hung"), count("failed"));
    if (!json.empty()) {
        // The stream is checked only after the write, so a file that cannot be opened and a write
        // that fails both give status 1 with the same message.
        std::ofstream f(json, std::ios::binary);
        f << ToJson(rows).dump(2) << "\n";
        if (!f) {
            std::fprintf(stderr, "pelorin-host: cannot write %s\n", json.c_str());
            return 1;
        }
        std::printf("Wrote %s\n", json.c_str());
    }
    return 0;
}
