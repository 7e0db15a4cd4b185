/*
 * Writes and reads the VST2 state blob through a TVstStateTarget, and lets a VST3 preset file feed
 * a VST2 plugin's bank chunk. SaveVstState writes Version and Flags, then SaveBody writes either
 * the chunk or Program plus SaveParameterPart's values and names. A throw while saving cuts the
 * output back to those first five bytes. RestoreVstState reads the version and hands everything
 * after it to RestoreBody, which reads the integers that version carries, then either sends a
 * chunk or sets values between BeginSetProgram and EndSetProgram in RestoreValues and ApplyValues.
 * Display updates the plugin asks for meanwhile are deferred and run once at the end.
 */
#include "VSTStateCore.h"

#include "Exception.h"
#include "VstPresetFile.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// --- Little-endian fields ------------------------------------------------------

void WriteInt(TStream& S, std::int32_t Value)
{
    // Bytes go out least significant first whatever the host's byte order, so 0x01020304 is
    // written as 04 03 02 01.
    const auto v = static_cast<std::uint32_t>(Value);
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    S.WriteBuffer(b, sizeof b);
}

void WriteSingle(TStream& S, float Value)
{
    std::uint32_t bits;
    // memcpy copies the float's bit pattern without a numeric conversion, so DecodeInt followed by
    // memcpy gives back exactly the same value.
    std::memcpy(&bits, &Value, sizeof bits);
    WriteInt(S, static_cast<std::int32_t>(bits));
}

void WriteName(TStream& S, const std::string& Name)
{
    // The array is value-initialised to zeros and at most 24 characters are copied, so the 25th
    // byte is always a terminator; a 30-character name keeps its first 24.
    std::array<char, kVstStateNameSize> field{};
    std::memcpy(field.data(), Name.data(), std::min<std::size_t>(Name.size(), kVstStateNameSize - 1));
    S.WriteBuffer(field.data(), field.size());
}

std::int32_t DecodeInt(const std::uint8_t* b)
{
    // Inverse of WriteInt: the bytes 04 03 02 01 decode to 0x01020304.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                     (static_cast<std::uint32_t>(b[2]) << 16) |
                                     (static_cast<std::uint32_t>(b[3]) << 24));
}

// An "exact" read: EReadError when the stream holds fewer than four bytes.
std::int32_t ReadIntExact(TStream& S)
{
    std::uint8_t b[4];
    // The EReadError this may throw travels up to RestoreVstState's read-error handler.
    S.ReadBuffer(b, sizeof b);
    return DecodeInt(b);
}

// A read that keeps Value when fewer than four bytes are left.
void ReadIntKeep(TStream& S, std::int32_t& Value)
{
    if (S.Remaining() >= 4)
        Value = ReadIntExact(S);
}

// Count records of Size bytes each must be in the stream before they are
// allocated or read.
void RequireBytes(TStream& S, std::int64_t Count, std::int64_t Size)
{
    // Dividing Remaining by Size instead of multiplying Count by Size keeps the test free of
    // overflow. With 100 bytes left and Size 25, a Count of 4 passes and 5 fails; a negative Count
    // always fails. Every caller passes a positive Size.
    if (Count < 0 || Count > S.Remaining() / Size)
        throw EReadError();
}

std::string DecodeName(const std::uint8_t* Field)
{
    const auto* text = reinterpret_cast<const char*>(Field);
    // The search stops after 24 characters, so a field with no zero byte gives its first 24
    // characters and ignores the 25th.
    return std::string(text, std::find(text, text + kVstStateNameSize - 1, '\0'));
}

std::string Formatted(const char* Format, std::int64_t A)
{
    char text[64];
    // Arguments are narrowed to int to match the %d and %.5d conversions of the formats passed in.
    std::snprintf(text, sizeof text, Format, static_cast<int>(A));
    return text;
}

std::string Formatted(const char* Format, std::int64_t A, std::int64_t B)
{
    char text[64];
    std::snprintf(text, sizeof text, Format, static_cast<int>(A), static_cast<int>(B));
    return text;
}

// The display update the plugin asked for while its state moved. A failure
// in it is the plugin's and does not undo the transfer.
void RunDeferredDisplayUpdate(TVstStateTarget& T)
{
    // Any exception is caught, so a failing update is only logged and never reaches the save or
    // restore around it.
    try {
        T.RunDisplayUpdate();
    } catch (...) {
        T.HostLog("EXCEPTION (audioMasterUpdateDisplay): " + ExceptionText(std::current_exception()), 0);
    }
}

// --- Saving ----------------------------------------------------------------------

// ValueCount, the values, NameCount and the names.
void SaveParameterPart(TStream& S, TVstStateTarget& T, bool HasChunks)
{
    // A negative ParamCount counts as zero parameters.
    const std::int32_t numParams = std::max(T.ParamCount(), 0);
    // With KeepEdits off, only the current program is written: ValueCount equal to numParams, the
    // values, NameCount 1 and one name. All of it is read before the first write.
    if (!T.GetProperty(kVstStateKeepEditsFlag)) {
        // The current program as it is now, and its name.
        std::vector<float> values(static_cast<std::size_t>(numParams));
        for (std::int32_t i = 0; i < numParams; ++i)
            values[static_cast<std::size_t>(i)] = T.GetParamValue(i);
        const std::string name = T.ProgramName(T.CurrentProgram());
        WriteInt(S, numParams);
        for (float v : values)
            WriteSingle(S, v);
        WriteInt(S, 1);
        WriteName(S, name);
        return;
    }

    // Every program, each with its name.
    const bool oldVst = T.IsOldVst();
    // An old plugin is treated as having one program, and any other plugin as having at least one.
    std::int32_t programs = oldVst ? 1 : std::max(T.ProgramCount(), 1);
    // With 1000 parameters, programs is capped at 2147483, so numParams * programs cannot
    // overflow.
    if (numParams > 0)
        programs = std::min(programs, INT32_MAX / numParams); // the count must fit its field
    // With chunks, the values live in the chunk. ValueCount is then 0, no program is walked, and
    // names stays empty, so NameCount is 0 too.
    const std::int32_t valueCount = HasChunks ? 0 : numParams * programs;
    std::vector<float> values;
    std::vector<std::string> names;
    if (valueCount > 0) {
        values.reserve(static_cast<std::size_t>(valueCount));
        // The current program is remembered and restored after the walk. Switching happens only
        // when there is more than one program, so a one-program plugin is never switched.
        const std::int32_t previous = T.CurrentProgram();
        for (std::int32_t p = 0; p < programs; ++p) {
            if (programs > 1)
                T.SwitchProgram(p);
            // An old plugin is asked for the current program's name, because the walk does not
            // switch its program.
            names.push_back(oldVst ? T.CurrentProgramName() : T.ProgramName(p));
            for (std::int32_t i = 0; i < numParams; ++i)
                values.push_back(T.GetParamValue(i));
        }
        if (programs > 1)
            T.SwitchProgram(previous);
    }
    // Everything is gathered before anything is written. A plugin that throws during the walk
    // therefore leaves only ChunkSize and Program from this call in the stream.
    WriteInt(S, valueCount);
    for (float v : values)
        WriteSingle(S, v);
    WriteInt(S, static_cast<std::int32_t>(names.size()));
    for (const std::string& name : names)
        WriteName(S, name);
}

// The state after Version and Flags; false when it stopped at the crash
// warning for a failed effGetChunk.
bool SaveBody(TStream& S, TVstStateTarget& T, std::int64_t Start, bool HasChunks)
{
    if (HasChunks) {
        // The deferred note is cleared, and then the transfer is marked, so that only updates
        // requested inside GetChunk are caught.
        T.ClearDeferredDisplayUpdate();
        T.SetInStateTransfer(true);
        T.HostLog("before effGetChunk", 0);
        const std::uint8_t* data = nullptr;
        std::int64_t size = 0;
        std::exception_ptr failure;
        try {
            // The exception is captured rather than allowed to propagate, so that
            // SetInStateTransfer(false) runs on both paths.
            size = T.GetChunk(true, data);
        } catch (...) {
            failure = std::current_exception();
        }
        // The transfer ends before the deferred update runs, so that it is
        // carried out rather than deferred once more.
        T.SetInStateTransfer(false);
        if (failure) {
            T.HostLog("EXCEPTION (effGetChunk): " + ExceptionText(failure), 0);
            T.ShowCrashWarning(VstStateText(kVstStateRetrieveErrorText, T.PluginName()));
            T.HostLog("Finished (TVSTPlugin - SAVE)", -1);
            // false tells SaveVstState that the closing log line was already written. Nothing has
            // been written past Flags at this point.
            return false;
        }
        if (T.TakeDeferredDisplayUpdate()) {
            T.HostLog("before audioMasterUpdateDisplay", 0);
            RunDeferredDisplayUpdate(T);
        }
        // No data, or a size that is no byte count, is no chunk.
        if (data == nullptr || size < 0 || size > INT32_MAX)
            size = 0;
        T.HostLog(Formatted("offset=%.5d size=%d", S.GetPosition() - Start, size), 0);
        // A size of zero falls through to the program path below, whose ValueCount is 0 because
        // HasChunks is true.
        WriteInt(S, static_cast<std::int32_t>(size));
        if (size > 0) {
            // In version -9 the layout is ChunkSize, then Program, then the chunk bytes.
            WriteInt(S, T.CurrentProgram());
            T.HostLog(Formatted("offset=%.5d", S.GetPosition() - Start), 0);
            std::int64_t written = 0;
            try {
                std::vector<std::uint8_t> chunk;
                // The bytes are copied out of the plugin's memory through CopyChunk before they
                // are written.
                T.CopyChunk(data, size, chunk);
                S.WriteBuffer(chunk.data(), size);
                written = size;
            } catch (...) {
                const std::string what = ExceptionText(std::current_exception());
                S.Seek(-8, TSeekOrigin::soCurrent);
                WriteInt(S, 4);
                T.HostLog("EXCEPTION (S.WriteBuffer): " + what, 0);
                // A failed write shows a warning box rather than the crash warning, and the save
                // still reports success.
                T.MessageBox(VstStateText(kVstStateWriteErrorText, T.PluginName()), kMessageBoxWarning);
            }
            T.HostLog(Formatted("offset=%.5d size written=%d", S.GetPosition() - Start, written), 0);
            // A written chunk ends the state: no parameter part follows it.
            return true;
        }
    } else {
        // A plugin without chunks always writes ChunkSize 0, followed by Program and the values.
        WriteInt(S, 0);
    }

    std::int32_t program = T.CurrentProgram();
    // An old plugin, or a current program outside 0 to ProgramCount - 1, is saved as program 0.
    if (T.IsOldVst() || program < 0 || program >= T.ProgramCount())
        program = 0;
    WriteInt(S, program);
    SaveParameterPart(S, T, HasChunks);
    return true;
}

// --- Restoring -------------------------------------------------------------------

std::int32_t ValidProgram(TVstStateTarget& T, std::int32_t Program)
{
    // With 8 programs, a value of 8 or -1 becomes 0 and a value of 7 stays 7.
    return Program < 0 || Program >= T.ProgramCount() ? 0 : Program;
}

// The values (and names) part between effBeginSetProgram and
// effEndSetProgram: the values in Raw, then NameCount and the names.
void ApplyValues(TStream& S, TVstStateTarget& T, std::int32_t V, const std::vector<std::uint8_t>& Raw,
                 bool KeepEdits, std::int32_t& Program)
{
    // Raw holds four bytes per value, as RestoreValues sized it.
    const auto ValueCount = static_cast<std::int64_t>(Raw.size() / 4);
    // From version -6 on, the saved program is selected before any values are set, so
    // single-program values land in it.
    if (V <= -6 && T.CurrentProgram() != Program && !T.IsOldVst())
        T.SwitchProgram(Program);
    const std::int64_t numParams = std::max(T.ParamCount(), 0);
    const std::int64_t numPrograms = std::max(T.ProgramCount(), 0);
    // When the count equals params × programs, the values are a whole bank. With 4 parameters and
    // 3 programs, 12 values fill program 0 with values 0–3, program 1 with values 4–7 and program
    // 2 with values 8–11.
    const bool allPrograms = numParams * numPrograms == ValueCount;
    if (allPrograms && T.CurrentProgram() != 0)
        T.SwitchProgram(0);

    std::int64_t used = ValueCount;
    // An old plugin takes only its first numParams values; the rest are ignored.
    if (T.IsOldVst())
        used = std::min(numParams, used);
    std::int64_t k = 0;
    for (std::int64_t i = 0; i < used; ++i) {
        // Once numParams values are set, a single-program state stops here, and a bank moves on to
        // the next program.
        if (k >= numParams) {
            if (!allPrograms)
                break;
            const std::int32_t next = T.CurrentProgram() + 1;
            if (next <= 0 || next >= numPrograms)
                break; // the plugin did not follow the walk: no program outside its range
            T.SwitchProgram(next);
            k = 0;
        }
        // The decoding reverses WriteSingle: the little-endian bits are copied into a float
        // unchanged.
        const std::int32_t bits = DecodeInt(Raw.data() + i * 4);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        T.SetParamValue(static_cast<std::int32_t>(k), value);
        ++k;
    }

    // A stream that ends right after the values is accepted and counts as having no names.
    const std::int32_t nameCount = S.Remaining() < 4 ? 0 : ReadIntExact(S);
    if (nameCount > 0) {
        // With KeepEdits on, or a version above -6, every name field is read. Names are applied to
        // programs 0 and up: with 5 names and 3 programs, programs 0–2 are renamed and names 3–4
        // are read and dropped.
        if (KeepEdits || V > -6) {
            RequireBytes(S, nameCount, kVstStateNameSize);
            // RequireBytes has already bounded this allocation by the bytes left in the stream.
            std::vector<std::uint8_t> fields(static_cast<std::size_t>(nameCount) * kVstStateNameSize);
            S.ReadBuffer(fields.data(), static_cast<std::int64_t>(fields.size()));
            // Names for programs the plugin does not have are left out.
            const auto named =
                static_cast<std::int32_t>(std::min<std::int64_t>(nameCount, std::max<std::int64_t>(numPrograms, 1)));
            for (std::int32_t j = 0; j < named; ++j)
                T.RenameProgram(j, DecodeName(fields.data() + static_cast<std::size_t>(j) * kVstStateNameSize));
        } else {
            // Otherwise exactly one name field is read and given to Program. Any further name
            // fields stay unread in the stream.
            std::uint8_t field[kVstStateNameSize];
            S.ReadBuffer(field, sizeof field);
            T.RenameProgram(Program, DecodeName(field));
        }
    }
    // Version -5 may end with a trailing Program, which replaces the one used so far.
    if (V == -5 && S.Remaining() >= 4)
        Program = ValidProgram(T, ReadIntExact(S));
}

void RestoreValues(TStream& S, TVstStateTarget& T, std::int32_t V, std::int32_t ValueCount, bool KeepEdits,
                   std::int32_t& Program)
{
    // The values are read whole before the plugin is touched.
    RequireBytes(S, ValueCount, 4);
    // The count was checked against the bytes left, so this allocation is bounded by the input.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(ValueCount) * 4);
    S.ReadBuffer(raw.data(), static_cast<std::int64_t>(raw.size()));

    // effEndSetProgram follows effBeginSetProgram however the part ends.
    T.BeginSetProgram();
    // If anything in ApplyValues throws, EndSetProgram still runs. A failure inside EndSetProgram
    // is swallowed, so the original exception is the one rethrown.
    try {
        ApplyValues(S, T, V, raw, KeepEdits, Program);
    } catch (...) {
        try {
            T.EndSetProgram();
        } catch (...) {
        }
        throw;
    }
    T.EndSetProgram();
}

// Steps 5 to 13: everything after the version.
void RestoreBody(TStream& S, TVstStateTarget& T, std::int32_t V, bool KeepEdits, std::int32_t Program)
{
    // Versions -6 to -9 carry a Flags byte. Bit 0 replaces the KeepEdits passed in, the cycle
    // property is set from bit 1 inverted, and the program check property is set on without
    // reading bit 2.
    if (V >= -9 && V <= -6) {
        std::uint8_t flags;
        S.ReadBuffer(&flags, 1);
        KeepEdits = (flags & 0x01) != 0;
        T.SetProperty(kVstStateCycleFlag, (flags & 0x02) == 0);
        T.SetProperty(kVstStateProgramCheckFlag, true);
    }
    // Negative versions start with chunkSize INT32_MAX, so versions -1 to -4 enter the chunk
    // branch and read their own size there. V >= 0 starts at -1 and skips the chunk branch.
    std::int32_t chunkSize = V < 0 ? INT32_MAX : -1;
    // When fewer than 4 bytes are left, chunkSize stays INT32_MAX, and RequireBytes later rejects
    // it with a read error.
    if (V <= -5)
        ReadIntKeep(S, chunkSize);
    // For V >= 0 the version itself is the value count. A negative version stays negative, and so
    // skips the values part, unless a count is read.
    std::int32_t valueCount = V;
    // Version -7 with a chunk plugin and ChunkSize 0 carries one more integer, which is taken as
    // the value count.
    if (V == -7 && chunkSize == 0 && T.HasChunks())
        ReadIntKeep(S, valueCount);
    if (V <= -6) {
        ReadIntKeep(S, Program);
        Program = ValidProgram(T, Program);
    }

    if (chunkSize > 0) {
        // Versions -5 and -4 store Program before the chunk; -6 and below read it above.
        if (V == -5 || V == -4) {
            ReadIntKeep(S, Program);
            Program = ValidProgram(T, Program);
        }
        // Versions -1 to -4 read their size here with an exact read, so a missing size is a read
        // error.
        if (V >= -4 && V <= -1)
            chunkSize = ReadIntExact(S);
        if (chunkSize > 0) {
            // A chunk that the stream does not hold whole never reaches the plugin.
            RequireBytes(S, chunkSize, 1);
            std::vector<std::uint8_t> block(static_cast<std::size_t>(chunkSize));
            S.ReadBuffer(block.data(), chunkSize);
            try {
                // Version -6 without KeepEdits sends a program chunk to the saved program; every
                // other case sends a bank chunk.
                if (KeepEdits || V != -6) {
                    T.SetChunk(true, block.data(), chunkSize);
                } else {
                    T.SwitchProgram(Program);
                    T.SetChunk(false, block.data(), chunkSize);
                }
            } catch (...) {
                // A plugin that rejects the chunk gets the send-error box, but the restore carries
                // on to the values part and the final program switch.
                T.MessageBox(VstStateText(kVstStateSendErrorText, T.PluginName()), kMessageBoxWarning);
            }
        }
    }

    // Version -2 always has ValueCount after the chunk. Versions -5 and below have it only when no
    // chunk was given.
    if (V == -2 || (V <= -5 && chunkSize <= 0))
        valueCount = ReadIntExact(S);
    // A negative count means the state has no values part; version -1, for example, keeps -1 here.
    if (valueCount >= 0)
        RestoreValues(S, T, V, valueCount, KeepEdits, Program);

    if (T.CurrentProgram() != Program && !T.IsOldVst())
        T.SwitchProgram(Program);
    // The KeepEdits read from Flags, or the value in force before the restore, replaces the true
    // set at its start.
    T.SetProperty(kVstStateKeepEditsFlag, KeepEdits);
    T.UpdateDisplay(1, true);
    T.RefreshEditors(false);
}

// The end of every restore: the display update that waited, if any.
void FinishRestore(TVstStateTarget& T, const char* Line)
{
    // Creating ends before the deferred update runs, in the same order as the transfer flag in
    // SaveBody.
    T.SetCreating(false);
    if (T.TakeDeferredDisplayUpdate())
        RunDeferredDisplayUpdate(T);
    T.HostLog(Line, -1);
}

} // namespace

std::string VstStateText(const char* Format, const std::string& Name)
{
    std::string text = Format;
    // Only the first %s is replaced. A format without one is returned unchanged.
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, Name);
    return text;
}

std::string VstClassIdText(std::int32_t ShellId, const std::string& Name)
{
    char text[64];
    // The zero padding gives exactly 6 and 8 digits: ShellId 0x1234 becomes 00001234, and -1
    // becomes ffffffff through the unsigned cast.
    std::snprintf(text, sizeof text, "%.06x%.08x", 0x565354u, static_cast<unsigned>(ShellId));
    std::string id = text;
    // Nine two-digit codes add 18 digits to the 14 above, making 32 in all.
    for (std::size_t i = 0; i < 9; ++i) {
        unsigned code = 0;
        if (i < Name.size()) {
            const auto c = static_cast<unsigned char>(Name[i]);
            // Only ASCII A–Z are lowered, and bytes above 127 keep their code. "Ab" gives 61 62
            // followed by seven 00.
            code = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
        }
        std::snprintf(text, sizeof text, "%02x", code);
        id += text;
    }
    return id;
}

Vst3::TUID VstClassId(std::int32_t ShellId, const std::string& Name)
{
    Vst3::FUID id;
    id.fromString(VstClassIdText(ShellId, Name));
    return id.GetTUID();
}

void SaveVstState(TStream& Stream, TVstStateTarget& T)
{
    T.HostLog("TVSTPlugin - SAVE", 1);
    // start anchors both the cut after a failure and the offsets written to the log.
    const std::int64_t start = Stream.GetPosition();
    bool logged = false; // the end of the section was logged already
    try {
        WriteInt(Stream, kVstStateVersion);
        const bool hasChunks = T.HasChunks();
        // The bits are KeepEdits 0x01, cycle off 0x02, program check 0x04 and has chunks 0x08;
        // with all four set the byte is 0x0F.
        const std::uint8_t flags = (T.GetProperty(kVstStateKeepEditsFlag) ? 0x01 : 0) |
                                   (!T.GetProperty(kVstStateCycleFlag) ? 0x02 : 0) |
                                   (T.GetProperty(kVstStateProgramCheckFlag) ? 0x04 : 0) | (hasChunks ? 0x08 : 0);
        Stream.WriteBuffer(&flags, 1);
        // logged becomes true when SaveBody has already written its own closing line after the
        // crash warning.
        logged = !SaveBody(Stream, T, start, hasChunks);
    } catch (...) {
        // A plugin that fails while giving its values: a state that could not
        // be read back is worse than none, so only Version and Flags stay.
        T.HostLog("EXCEPTION (SAVE): " + ExceptionText(std::current_exception()), 0);
        // The 4-byte Version and the 1-byte Flags make the 5 bytes that are kept. The stream is
        // shortened only when it grew beyond them, and the position is left at their end, or at
        // the end of a shorter stream.
        if (Stream.GetSize() > start + 5)
            Stream.SetSize(start + 5);
        Stream.SetPosition(std::min<std::int64_t>(Stream.GetSize(), start + 5));
        T.ShowCrashWarning(VstStateText(kVstStateRetrieveErrorText, T.PluginName()));
    }
    if (!logged)
        T.HostLog("Finished (SAVE)", -1);
}

void RestoreVstState(TStream& Stream, TVstStateTarget& T)
{
    T.HostLog("TVSTPlugin - RESTORE", 1);
    // Creating is set and the deferred note cleared before anything else, so updates the plugin
    // asks for during the restore wait for FinishRestore.
    T.SetCreating(true);
    T.ClearDeferredDisplayUpdate();
    try {
        // The program current before the restore is passed to RestoreBody as the default for
        // versions that carry no Program, after the plugin is moved to program 0.
        std::int32_t program = T.CurrentProgram();
        if (program != 0)
            T.SwitchProgram(0);
        // The old KeepEdits is the default for versions without a Flags byte. The property stays
        // true while the restore runs.
        const bool keepEdits = T.GetProperty(kVstStateKeepEditsFlag);
        T.SetProperty(kVstStateKeepEditsFlag, true);
        const std::int32_t v = ReadIntExact(Stream);
        if (v == kVstStateEmpty) {
            FinishRestore(T, "Finished (early)");
            return;
        }
        // A version below -9 is read but nothing is applied. The restore still ends through
        // FinishRestore.
        if (v >= kVstStateOldest)
            RestoreBody(Stream, T, v, keepEdits, program);
    } catch (const EReadError&) {
        const std::string text = VstStateText(kVstStateReadErrorText, T.PluginName());
        T.HostLog(text, -1);
        T.MessageBox(text, kMessageBoxWarning);
    } catch (...) {
        const std::string text = VstStateText(kVstStateLoadErrorText, T.PluginName());
        T.HostLog(text, -1);
        T.ShowCrashWarning(text);
    }
    // Reached on every path except the early return for an empty state, which calls FinishRestore
    // itself.
    FinishRestore(T, "Finished (RESTORE)");
}

// ---------------------------------------------------------------------------
// VST3 preset files for a VST2 plugin

using namespace Vst3;

tresult VST3CALL TVSTPresetFakeComponent::queryInterface(const TUID&, void** obj)
{
    // The interface identifier is ignored: every request yields this object as an IComponent.
    if (!obj)
        return kInvalidArgument;
    *obj = static_cast<IComponent*>(this);
    return kResultOk;
}

tresult VST3CALL TVSTPresetFakeComponent::getControllerClassId(TUID& classId)
{
    classId = ClassId;
    return kResultOk;
}

tresult VST3CALL TVSTPresetFakeComponent::setState(IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    // The length is measured from the current position to the end, and then the stream seeks back.
    // If back differs from start, the stream could not return, and nothing is read.
    int64 start = 0, end = 0, back = 0;
    state->tell(&start);
    state->seek(0, kIBSeekEnd, &end);
    state->seek(start, kIBSeekSet, &back);
    const std::int64_t size = end - start;
    if (back != start || size < 0 || size > INT32_MAX)
        return kResultFalse;
    // The window the preset reader hands over lies inside the file: the
    // buffer is never larger than the input.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(size));
    int32 got = 0;
    // A short or failed read hands the plugin nothing.
    if (size > 0 && (state->read(chunk.data(), static_cast<int32>(size), &got) != kResultOk || got != size))
        return kResultFalse;
    Target.SetChunk(true, chunk.data(), static_cast<std::int32_t>(size));
    return kResultOk;
}

tresult VST3CALL TVSTPresetFakeComponent::getState(IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    const std::uint8_t* data = nullptr;
    const std::int64_t size = Target.GetChunk(true, data);
    // A chunk smaller than one byte, a null pointer or a size beyond int32 all count as no chunk.
    if (size < 1 || data == nullptr || size > INT32_MAX)
        return kResultFalse;
    std::vector<std::uint8_t> copy;
    Target.CopyChunk(data, size, copy);
    int32 written = 0;
    return state->write(copy.data(), static_cast<int32>(size), &written) == kResultOk && written == size
               ? kResultOk
               : kResultFalse;
}

bool LoadVst3PresetIntoVst2(TStream& Stream, TVstStateTarget& Target, const TUID& ClassId)
{
    TVSTPresetFakeComponent component(Target, ClassId);
    try {
        // With no controller, only the component entry is sent, through setState into the bank
        // chunk. A plugin failure inside SetChunk is caught below.
        return LoadPresetFile(Stream, ClassId, nullptr, &component);
    } catch (...) {
        Target.HostLog("EXCEPTION (LoadVst3Preset): " + ExceptionText(std::current_exception()), 0);
        Target.MessageBox(VstStateText(kVstStateSendErrorText, Target.PluginName()), kMessageBoxWarning);
        return false;
    }
}
