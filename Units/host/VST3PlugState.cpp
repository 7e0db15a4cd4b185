// TVST3Plugin: the state blob the host keeps in its projects, .vstpreset
// files, the program list (the programs of the unit information and the
// preset files of the three preset folders) and the snapshot. The byte
// formats live in VST3StateCore and VstPresetFile; here they meet the plugin.
// Every call into plugin code runs under the fault guard, so that a plugin
// that crashes while giving or taking its state becomes a shown error instead
// of the end of the bridge.

#include "VST3Plug.h"

#include "AnsiText.h"
#include "Exception.h"
#include "FPUState.h"
#include "FaultGuard.h"
#include "FileRoutines.h"
#include "VstPresetFile.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

using namespace Vst3;

namespace {

// Programs taken from a plugin or a folder are trusted only up to this many.
constexpr std::int32_t kMaxPrograms = 1 << 20;
// The search walks subfolders and hidden files too, and gives back names relative to the searched
// folder without their extension; that is the form FindPresetFiles hands to Vst3PresetDisplayName.
constexpr std::uint8_t kPresetSearchOptions = ffRelativePaths | ffStripExtension | ffRecurse | ffIncludeHidden;

// Null means no lookup was installed, and VST3SpecialFolder then asks the shell itself; the atomic
// lets the installing thread and the reading thread differ.
std::atomic<TVST3SpecialFolderLookup> gFolderLookup{nullptr};

// Plugin code under the fault guard: a fault becomes EPluginFault, and the
// floating-point state is put back whatever happened.
template <class F>
void PluginCall(F&& Call)
{
    // Its destructor also runs when CallPluginCode leaves by an exception, so the floating-point
    // state is put back on both the normal and the faulting path.
    struct TRestore {
        ~TRestore() { RestoreFPUState(); }
    } restore;
    CallPluginCode(std::forward<F>(Call));
}

// A String128 as 8-bit text of at most 128 characters.
std::string ProgramText(const char16_t* field)
{
    // The field need not hold a terminator, so the scan stops after 128 code units at most.
    std::size_t n = 0;
    while (n < 128 && field[n] != u'\0')
        ++n;
    // The conversion can produce more than one byte per UTF-16 unit, so the result is cut back to
    // 128 bytes afterwards.
    std::string text = Utf16ToAnsi(std::u16string(field, n));
    if (text.size() > 128)
        text.resize(128);
    return text;
}

// Each UTF-16 unit is copied into one wchar_t, which on Windows is also 16 bits, so the units pass
// through unchanged.
std::wstring WideOf(const std::u16string& s)
{
    return std::wstring(s.begin(), s.end());
}

bool IsFolder(const std::u16string& path)
{
    // A missing path or a failed query returns INVALID_FILE_ATTRIBUTES and counts as no folder.
    const DWORD a = GetFileAttributesW(WideOf(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A file opened for reading as a stream; writes are refused.
class TFileReadStream final : public TStream {
public:
    explicit TFileReadStream(HANDLE AFile) : File(AFile) {}

    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        // ReadFile takes a DWORD count, so a large request is read in pieces of at most 1 GiB; for
        // example, a 3 GiB request takes three calls. The loop stops at end of file (zero bytes
        // read) or on failure and returns the bytes read so far, which may be fewer than count.
        std::int64_t done = 0;
        while (done < count) {
            const DWORD piece = static_cast<DWORD>(std::min<std::int64_t>(count - done, 1 << 30));
            DWORD got = 0;
            if (!ReadFile(File, static_cast<std::uint8_t*>(buffer) + done, piece, &got, nullptr) || got == 0)
                break;
            done += got;
        }
        return done;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // The origin maps onto the Win32 move methods. If the move fails, as it does before the file
    // start, the pointer goes to 0 and 0 is returned, because the result is the position
    // SetFilePointerEx reports.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        const DWORD method = origin == TSeekOrigin::soBeginning ? FILE_BEGIN
                             : origin == TSeekOrigin::soCurrent ? FILE_CURRENT
                                                                : FILE_END;
        LARGE_INTEGER to{}, now{};
        to.QuadPart = offset;
        if (!SetFilePointerEx(File, to, &now, method)) {
            // Before the start: the start.
            to.QuadPart = 0;
            SetFilePointerEx(File, to, &now, FILE_BEGIN);
        }
        return now.QuadPart;
    }
    std::int64_t GetSize() const override
    {
        LARGE_INTEGER size{};
        // A size that cannot be read is reported as 0.
        return GetFileSizeEx(File, &size) ? size.QuadPart : 0;
    }
    void SetSize(std::int64_t) override { throw Exception("Stream write error"); }

private:
    // SetProgram's TOwnedHandle closes the handle, so the stream must not be used after that
    // handle's scope ends.
    HANDLE File; // not owned
};

// The plugin as the state transfer and the preset reader see it.
class TPluginStateTarget final : public TVst3StateTarget, public TPresetStateTarget {
public:
    // Holds only a reference to the plugin; every user builds it on the stack for the span of one
    // call.
    explicit TPluginStateTarget(TVST3Plugin& Plugin) : P(Plugin) {}

    std::string PluginName() override { return P.Name; }
    bool HasController() override { return static_cast<bool>(P.Controller); }
    bool IsSingleComponent() override { return P.SingleComponent; }
    bool GetProperty(int Index) override { return P.GetProperties(Index); }
    void SetProperty(int Index, bool Value) override { P.SetProperties(Index, Value); }

    // The five state calls go through Ask, so each runs under the fault guard and restores the
    // floating-point state.
    tresult ComponentGetState(IBStream* S) override
    {
        return Ask([&] { return P.Component->getState(S); });
    }
    tresult ComponentSetState(IBStream* S) override
    {
        return Ask([&] { return P.Component->setState(S); });
    }
    tresult ControllerGetState(IBStream* S) override
    {
        return Ask([&] { return P.Controller->getState(S); });
    }
    tresult ControllerSetState(IBStream* S) override
    {
        return Ask([&] { return P.Controller->setState(S); });
    }
    tresult ControllerSetComponentState(IBStream* S) override
    {
        return Ask([&] { return P.Controller->setComponentState(S); });
    }
    void HostLog(const std::string& Text) override { P.Trace(Text); }
    std::int32_t MessageBox(const std::string& Text, std::int32_t Flags) override
    {
        return P.Host->MessageBox(Text, Flags);
    }

    // The preset reader's calls.
    tresult SetComponentState(IBStream* S) override { return ComponentSetState(S); }
    // The preset reader reaches the same guarded component and controller calls as the state
    // transfer.
    tresult SetControllerComponentState(IBStream* S) override { return ControllerSetComponentState(S); }
    tresult SetControllerState(IBStream* S) override { return ControllerSetState(S); }

private:
    template <class F>
    tresult Ask(F&& Call)
    {
        // Starts as kResultFalse, which stays the result unless the lambda assigns the plugin's
        // own return value.
        tresult r = kResultFalse;
        PluginCall([&] { r = Call(); });
        return r;
    }

    TVST3Plugin& P;
};

} // namespace

// ---------------------------------------------------------------------------
// Preset folders

void SetVST3SpecialFolderLookup(TVST3SpecialFolderLookup Lookup)
{
    gFolderLookup.store(Lookup);
}

std::u16string VST3SpecialFolder(std::int32_t Csidl)
{
    std::u16string path;
    // An installed lookup replaces the shell query entirely; if SHGetFolderPathW fails, path stays
    // empty.
    if (const TVST3SpecialFolderLookup lookup = gFolderLookup.load()) {
        path = lookup(Csidl);
    } else {
        wchar_t buffer[MAX_PATH + 1] = {};
        // The zeroed buffer has one spare element, and wcsnlen is bounded to MAX_PATH, so the copy
        // never runs past the buffer.
        if (SUCCEEDED(SHGetFolderPathW(nullptr, Csidl, nullptr, SHGFP_TYPE_CURRENT, buffer)))
            path.assign(buffer, buffer + wcsnlen(buffer, MAX_PATH));
    }
    // The trailing backslash lets ComputePresetFolders append its suffix directly. An empty path
    // stays empty, and callers read that as "no folder".
    if (!path.empty() && path.back() != u'\\')
        path.push_back(u'\\');
    return path;
}

void TVST3Plugin::ComputePresetFolders()
{
    const std::u16string suffix = AnsiToUtf16(Vst3PresetFolderSuffix(Vendor, Name));
    // Each target is indexed by its position in kVst3PresetFolderCsidl; this is the same 0, 1, 2
    // numbering that PresetFolder uses.
    std::u16string* folders[] = {&UserPresetFolder, &AppDataPresetFolder, &SharedPresetFolder};
    for (std::size_t f = 0; f < kVst3PresetFolderCsidl.size(); ++f) {
        const std::u16string base = VST3SpecialFolder(kVst3PresetFolderCsidl[f]);
        *folders[f] = base.empty() ? std::u16string() : base + suffix;
    }
}

const std::u16string& TVST3Plugin::PresetFolder(std::int32_t Folder) const
{
    // A static empty string keeps the returned reference valid for an index outside 0 to 2.
    static const std::u16string none;
    switch (Folder) {
    case 0: return UserPresetFolder;
    case 1: return AppDataPresetFolder;
    case 2: return SharedPresetFolder;
    default: return none;
    }
}

std::vector<TVST3PresetFileItem> TVST3Plugin::FindPresetFiles()
{
    std::vector<TVST3PresetFileItem> files;
    // The folder number f is also stored in each item, so SetProgram can rebuild the file's path
    // from it.
    for (std::int32_t f = 0; f < static_cast<std::int32_t>(kVst3PresetPrefixes.size()); ++f) {
        const std::u16string& folder = PresetFolder(f);
        if (folder.empty() || !IsFolder(folder))
            continue;
        std::vector<std::string> found;
        FindFiles(Utf16ToAnsi(folder), {kVst3PresetExtension}, kPresetSearchOptions, found);
        for (const std::string& name : found) {
            // The cap counts files from all folders together, not per folder.
            if (files.size() >= static_cast<std::size_t>(kMaxPrograms))
                break;
            files.push_back({Vst3PresetDisplayName(f, name), f});
        }
    }
    return files;
}

// ---------------------------------------------------------------------------
// The program list

void TVST3Plugin::ReadProgramList()
{
    // The lists are built without ProgramLock and only moved in under it at the end, so readers
    // see either the old lists or the complete new ones.
    std::vector<TVST3ProgramEntry> entries;
    std::int32_t unitPrograms = 0;
    if (UnitInfo) {
        // A negative count from the plugin becomes 0.
        const std::int32_t lists = std::clamp<std::int32_t>(UnitInfo->getProgramListCount(), 0, kMaxPrograms);
        for (std::int32_t i = 0; i < lists; ++i) {
            ProgramListInfo info{};
            if (UnitInfo->getProgramListInfo(i, info) != kResultOk)
                continue;
            // Caps the running total of unit programs at kMaxPrograms. For example, if the first
            // list reports 2,000,000 programs, 1,048,576 are taken and every later list gets 0.
            const std::int32_t count = std::clamp<std::int32_t>(info.programCount, 0, kMaxPrograms - unitPrograms);
            // A program's index is its position in entries; each entry records the list id and the
            // index within that list.
            for (std::int32_t k = 0; k < count; ++k)
                entries.push_back({info.id, k});
            unitPrograms += count;
        }
    }
    ComputePresetFolders();
    std::vector<TVST3PresetFileItem> files = FindPresetFiles();
    // Files are trimmed to the room left after the unit programs, so NumPrograms never exceeds
    // kMaxPrograms.
    if (files.size() > static_cast<std::size_t>(kMaxPrograms - unitPrograms))
        files.resize(static_cast<std::size_t>(kMaxPrograms - unitPrograms));

    const std::lock_guard<std::mutex> lock(ProgramLock);
    ProgramEntries = std::move(entries);
    PresetFiles = std::move(files);
    NumUnitPrograms = unitPrograms;
    NumPrograms = NumUnitPrograms + static_cast<std::int32_t>(PresetFiles.size());
    // With no programs at all, CurrentProgram becomes 0.
    if (CurrentProgram >= NumPrograms)
        CurrentProgram = std::max(NumPrograms - 1, 0);
}

std::int32_t TVST3Plugin::GetCurrentProgram()
{
    return CurrentProgram;
}

// Indexes below NumUnitPrograms name unit programs; the rest name preset files in FindPresetFiles
// order. For example, with 3 unit programs, index 4 is PresetFiles[1].
void TVST3Plugin::GetProgramName(std::int32_t Index, std::int32_t, std::string& AName)
{
    AName.clear();
    TVST3ProgramEntry entry;
    {
        const std::lock_guard<std::mutex> lock(ProgramLock);
        if (Index < 0)
            return;
        if (Index >= NumUnitPrograms) {
            const std::size_t file = static_cast<std::size_t>(Index - NumUnitPrograms);
            if (file < PresetFiles.size())
                AName = PresetFiles[file].DisplayName;
            return;
        }
        if (static_cast<std::size_t>(Index) >= ProgramEntries.size())
            return;
        entry = ProgramEntries[static_cast<std::size_t>(Index)];
    }
    // The entry was copied under the lock, so the plugin is called without ProgramLock held.
    if (!UnitInfo)
        return;
    String128 s{};
    tresult r = kResultFalse;
    try {
        PluginCall([&] { r = UnitInfo->getProgramName(entry.ListId, entry.Index, s); });
    } catch (const std::exception& e) {
        Trace(std::string("EXCEPTION! \"") + e.what() + "\" (getProgramName)");
        return;
    }
    if (r == kResultOk)
        AName = ProgramText(s);
}

void TVST3Plugin::SetProgramName(std::int32_t Index, std::string& AName, bool)
{
    // The plugin is never asked to rename; AName is overwritten with the name GetProgramName
    // gives.
    GetProgramName(Index, 0, AName);
}

void TVST3Plugin::SetProgram(std::int32_t Index, std::int32_t) // [main thread]
{
    if (!IsValid || IsShell)
        return;
    bool unitProgram = false;
    TVST3ProgramEntry entry;
    TVST3PresetFileItem file;
    {
        const std::lock_guard<std::mutex> lock(ProgramLock);
        // Out-of-range or negative indexes return here without touching the plugin.
        if (Index >= 0 && Index < NumUnitPrograms && static_cast<std::size_t>(Index) < ProgramEntries.size()) {
            unitProgram = true;
            entry = ProgramEntries[static_cast<std::size_t>(Index)];
        } else if (Index >= NumUnitPrograms && static_cast<std::size_t>(Index - NumUnitPrograms) < PresetFiles.size()) {
            file = PresetFiles[static_cast<std::size_t>(Index - NumUnitPrograms)];
        } else {
            return;
        }
    }

    if (unitProgram) {
        if (!UnitInfo || !ProgramListData)
            return;
        try {
            bool taken = false;
            // Copies the program list's data for the entry into a fresh stream and hands it to the
            // unit; taken becomes true only after setUnitProgramData was reached.
            PluginCall([&] {
                if (ProgramListData->programDataSupported(entry.ListId) != kResultOk)
                    return;
                const TInterfaceRef<TVST3BStream> data = TVST3BStream::Create();
                if (ProgramListData->getProgramData(entry.ListId, entry.Index, data.Get()) != kResultOk)
                    return;
                // The unit reads what the program list wrote, from its start.
                data->Data.SetPosition(0);
                UnitInfo->setUnitProgramData(entry.ListId, entry.Index, data.Get());
                taken = true;
            });
            // CurrentProgram moves only when the data reached the unit.
            if (taken)
                CurrentProgram = Index;
        } catch (const std::exception& e) {
            Trace(std::string("EXCEPTION! \"") + e.what() + "\" (SetProgram)");
        }
        return;
    }

    // A preset file: the program stays where it is.
    const std::u16string& folder = PresetFolder(file.Folder);
    if (folder.empty())
        return;
    // The full path is rebuilt from the folder and the display name that FindPresetFiles stored.
    const std::wstring path = WideOf(folder + AnsiToUtf16(Vst3PresetRelativePath(file.Folder, file.DisplayName)));
    // A file that vanished since the list was read is skipped without a message.
    if (!FileExistsQuiet(path))
        return;
    // Sharing for both read and write lets a preset that is open elsewhere still be read.
    const TOwnedHandle handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        Trace("SetProgram: cannot open " + Utf16ToAnsi(folder) + file.DisplayName);
        return;
    }
    TFileReadStream stream(handle.Get());
    LoadVst3Preset(stream);
}

// ---------------------------------------------------------------------------
// State and preset files

void TVST3Plugin::SaveRestoreState(TStream& Stream, bool Saving, std::int32_t) // [main thread]
{
    if (IsShell || !IsValid || !Component)
        return;
    Trace(Saving ? "SaveRestoreState - SAVE" : "SaveRestoreState - RESTORE", 1);
    TPluginStateTarget target(*this);
    if (Saving)
        SaveVst3State(Stream, target);
    else
        RestoreVst3State(Stream, target);
    // One restore covers the whole transfer, which may call into the plugin several times.
    RestoreFPUState();
    Trace("Finished (SaveRestoreState)", -1);
}

void TVST3Plugin::LoadVst3Preset(TStream& Stream) // [main thread]
{
    if (IsShell || !IsValid || !Component)
        return;
    Trace("LoadVst3Preset", 1);
    TPluginStateTarget target(*this);
    bool loaded = false;
    try {
        // The plugin's class ID comes from the bytes of its description. A throw leaves loaded
        // false and shows the user a warning instead of ending the bridge.
        loaded = LoadPresetFile(Stream, TUID::FromBytes(Description.ClassID.data()), target);
    } catch (...) {
        Trace("EXCEPTION (LoadVst3Preset): " + ExceptionText(std::current_exception()));
        Host->MessageBox(Vst3StateText(kVst3ComponentStateErrorText, Name), kMessageBoxWarning);
    }
    RestoreFPUState();
    Trace(loaded ? "Finished (LoadVst3Preset) - loaded" : "Finished (LoadVst3Preset) - not loaded", -1);
}

void TVST3Plugin::TakeSnapshot() // [main thread]
{
    if (IsShell || !IsValid || !Component)
        return;
    TPluginStateTarget target(*this);
    // The state goes into the member Snapshot, which RestoreSnapshot later reads back, so a take
    // must come before a meaningful restore.
    TakeVst3Snapshot(target, Snapshot);
}

void TVST3Plugin::RestoreSnapshot() // [main thread]
{
    if (IsShell || !IsValid || !Component)
        return;
    TPluginStateTarget target(*this);
    RestoreVst3Snapshot(target, Snapshot);
}
