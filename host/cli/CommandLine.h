#pragma once
// The command line of pelorin-host: its subcommands (info, process, scan,
// validate) and every option of each, in this one place. A first word that
// is no subcommand runs "process", so the command lines of earlier versions
// keep working. Pure: no Windows header.

#include "ParamOption.h"
#include "Vst3Target.h"

#include <cstdint>
#include <string>
#include <vector>

// The plugin's editor (process).
struct TEditorOptions {
    bool Show = false;      // --editor, or implied by the other three
    double Seconds = 0;     // --editor-seconds: 0 means until the window is closed
    std::string Screenshot; // --screenshot: the PNG file to write
    bool Embed = true;      // --no-embed clears it
};

// Which plugin to load and through which bridge (info, process, validate).
struct TTargetOptions {
    std::string Plugin;  // module file or VST3 bundle folder
    std::string Kind;    // "vst2", "vst3"; empty: by the name
    std::string Bridge;  // empty: pelorin.exe beside the host
    TClassChoice Class;  // --class
    std::int32_t ShellId = 0;
};

struct TProcessOptions {
    TTargetOptions Target;
    std::string In, Out, Midi, SaveState, LoadState, Plot, SavePreset, LoadPreset, PresetKind;
    double ToneSeconds = 0;
    std::int32_t Rate = 44100;
    std::int32_t Block = 512;
    bool Quiet = false;
    bool ListClasses = false;
    bool ListPrograms = false;           // --list-programs
    std::int32_t Program = -1;           // --program: none when negative
    std::vector<TParamSetting> Params;   // --param, in the order given
    TEditorOptions Editor;
    bool Recover = false;
    std::int32_t StateEvery = 100;
    std::int32_t ReplyLimit = 30000;
};

struct TInfoOptions {
    TTargetOptions Target;
    std::string Json; // "-": standard output instead of the text
    std::int32_t ReplyLimit = 30000;
};

struct TScanOptions {
    std::vector<std::string> Folders;
    std::string Json;
    std::string Bridge;
    std::int32_t Jobs = 1;
    std::int32_t TimeoutMs = 10000;
    bool Quiet = false;
};

struct TValidateOptions {
    TTargetOptions Target;
    std::int32_t Level = 2;      // 1 quick .. 5 thorough
    std::uint32_t Seed = 0;      // of every random value the battery uses
    bool SeedGiven = false;      // otherwise one is drawn and printed
    std::int32_t TimeoutMs = 10000; // a command not answered within it: the bridge hangs
};

enum class TCommand { Info, Process, Scan, Validate };

struct TCommandLine {
    TCommand Command = TCommand::Process;
    TProcessOptions Process;
    TInfoOptions Info;
    TScanOptions Scan;
    TValidateOptions Validate;
};

// Exit status of a command line that could not be parsed, and of a
// "process" or "info" run whose arguments are wrong.
inline constexpr int kUsageExitCode = 2;

// Parses the words after the program name. True when a command is to run;
// false when the run ends here with ExitCode: help was asked for (0, the
// help in Output) or the line was wrong (kUsageExitCode, the message and the
// usage in Errors).
bool ParseCommandLine(const std::vector<std::string>& Words, TCommandLine& Line, int& ExitCode, std::string& Output,
                      std::string& Errors);
