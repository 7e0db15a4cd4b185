/*
 * Turns the words after the program name into a TCommandLine: one CLI11 app with four subcommands,
 * each filled by an Add* function that binds its options straight to the fields of the matching
 * options struct, so parsing writes the values in place. Numeric options go through AddNumber,
 * which pairs a range check (NumberIn) with a strtod conversion, and pieces such as the target,
 * the bridge and the reply limit are added by helpers that several subcommands share.
 * ParseCommandLine puts "process" in front of a line that starts with no subcommand, parses, turns
 * CLI11's errors into the program's own messages through Failure and then records which subcommand
 * ran.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

// Used both as the app's name in the usage text and as the prefix of every error message that
// Failure builds.
const char kProgram[] = "pelorin-host";

// A number within [lo, hi]; anything else is refused with the message
// "bad value "<text>" for <option>".
CLI::Validator NumberIn(const std::string& option, double lo, double hi)
{
    return CLI::Validator(
        [option, lo, hi](std::string& text) -> std::string {
            // strtod must consume the whole text: "512x" stops at the x and "abc" consumes
            // nothing, so both are refused, while "1e3" passes as 1000.
            char* end = nullptr;
            const double d = std::strtod(text.c_str(), &end);
            // A NaN is refused too, since both comparisons with it are false; empty text is
            // refused before its value matters.
            if (text.empty() || end == text.c_str() || *end != '\0' || !(d >= lo && d <= hi))
                return "bad value \"" + text + "\" for " + option;
            // An empty string tells CLI11 the text is valid.
            return {};
        },
        ""); // the option's type name says what it takes
}

// An option whose value is a number in [lo, hi], converted to T (integers
// are cut towards zero, as the value is read as a decimal number).
template <typename T>
CLI::Option* AddNumber(CLI::App& app, const std::string& option, T& target, double lo, double hi,
                       const std::string& help)
{
    // The value arrives as text and is converted here, so every numeric option accepts decimal and
    // exponent forms; the check added below runs first, so this only sees text that passed
    // NumberIn. For an integer target "2.9" becomes 2 and "-1.5" becomes -1.
    CLI::Option* o = app.add_option_function<std::string>(
        option, [&target](const std::string& text) { target = static_cast<T>(std::strtod(text.c_str(), nullptr)); },
        help);
    o->check(NumberIn(option, lo, hi));
    // Shown in the help in place of the validator's description, which NumberIn leaves empty;
    // callers replace it with a more exact name such as MS or HZ.
    o->type_name("NUMBER");
    return o;
}

// The options that several subcommands share.
CLI::Option* AddBridge(CLI::App& app, std::string& bridge)
{
    return app.add_option("--bridge", bridge, "the bridge program (default: pelorin.exe beside this program)")
        ->type_name("EXE");
}

CLI::Option* AddReplyLimit(CLI::App& app, std::int32_t& limit)
{
    // Milliseconds from 100 to 3600000 (one hour); the default quoted in the help is the initial
    // value of the field the caller passes in.
    return AddNumber(app, "--reply-limit", limit, 100, 3600000,
                     "how long one command may take before the bridge counts as hung (default 30000)")
        ->type_name("MS");
}

void AddTarget(CLI::App& app, TTargetOptions& t)
{
    // A positional argument: the first word that is no option is the plugin, and the subcommand
    // fails to parse without it.
    app.add_option("plugin", t.Plugin, "the plugin: a VST2 module (.dll), a VST3 module (.vst3) or bundle folder")
        ->required();
    app.add_option("--kind", t.Kind, "plugin format (default: vst3 for a .vst3 file or bundle folder, else vst2)")
        ->type_name("vst2|vst3");
    AddBridge(app, t.Bridge);
    // The text goes to TClassChoice::Parse as it stands; no check is attached to it here.
    app.add_option_function<std::string>(
           "--class", [&t](const std::string& v) { t.Class = TClassChoice::Parse(v); },
           "the class of a VST3 module with several, by position or name (default: the first)")
        ->type_name("N|NAME");
    // The range is exactly that of a signed 32-bit integer, so the cast in AddNumber always fits
    // ShellId.
    AddNumber(app, "--shell-id", t.ShellId, -2147483648.0, 2147483647.0, "the sub-plugin of a shell to load");
}

void AddProcess(CLI::App& app, TProcessOptions& o)
{
    AddTarget(app, o.Target);
    const char* audio = "Audio";
    app.add_option("--in", o.In, "process this WAV file (16/24/32-bit PCM or 32-bit float)")
        ->type_name("FILE.wav")
        ->group(audio);
    AddNumber(app, "--tone", o.ToneSeconds, 0.001, 3600, "process a generated stereo test tone of this length instead")
        ->type_name("SECONDS")
        ->group(audio);
    app.add_option("--out", o.Out, "write the processed audio (32-bit float)")->type_name("FILE.wav")->group(audio);
    AddNumber(app, "--rate", o.Rate, 8000, 384000, "sample rate of the test tone (default 44100)")
        ->type_name("HZ")
        ->group(audio);
    AddNumber(app, "--block", o.Block, 1, 65536, "block size (default 512)")->type_name("FRAMES")->group(audio);
    app.add_option("--midi", o.Midi, "MIDI events: a .mid file or text lines \"<frame|seconds>s <hex bytes>\"")
        ->type_name("FILE")
        ->group(audio);
    app.add_option("--plot", o.Plot, "draw the input and output waveforms and their levels")
        ->type_name("FILE.png")
        ->group(audio);

    const char* state = "State and presets";
    app.add_option("--save-state", o.SaveState, "save the plugin's state after processing")
        ->type_name("FILE")
        ->group(state);
    app.add_option("--load-state", o.LoadState, "load a state into the plugin before processing")
        ->type_name("FILE")
        ->group(state);
    app.add_option("--save-preset", o.SavePreset, "save a VST2 preset after processing: a bank for .fxb, else a program")
        ->type_name("FILE")
        ->group(state);
    app.add_option("--load-preset", o.LoadPreset,
                   "load a preset before processing: a VST3 preset (.vstpreset, into a VST3 or a VST2 plugin) "
                   "or a VST2 preset (.fxp or .fxb)")
        ->type_name("FILE")
        ->group(state);
    app.add_option("--preset-kind", o.PresetKind, "what --save-preset writes, whatever the extension")
        ->type_name("program|bank")
        ->group(state);
    // The range starts at 0, so the field keeps its default of -1 (no program chosen) unless the
    // option is given.
    AddNumber(app, "--program", o.Program, 0, 2147483647.0,
              "choose program n before processing (a program of the plugin or, for VST3, a preset file of its "
              "preset folders)")
        ->type_name("N")
        ->group(state);
    app.add_flag("--list-programs", o.ListPrograms, "list the programs and the preset files found, and end")
        ->group(state);
    // Each occurrence takes exactly one ID=VALUE word because of allow_extra_args(false), so
    // several settings need several --param options.
    app.add_option_function<std::vector<std::string>>(
           "--param",
           [&o](const std::vector<std::string>& texts) {
               // Every text here has already passed the check below, so a failed parse is only
               // skipped; the settings keep the order in which they were given.
               for (const std::string& text : texts) {
                   TParamSetting setting;
                   std::string error;
                   if (ParseParamSetting(text, setting, error))
                       o.Params.push_back(setting);
               }
           },
           "set a parameter (normalised 0..1) before processing; ID is the parameter ID of a VST3 plugin, the "
           "index of a VST2 one (repeatable, applied in order)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // Parsed once only to return ParseParamSetting's own error message; the result is
                // dropped and the text parsed again in the callback.
                TParamSetting setting;
                std::string error;
                return ParseParamSetting(text, setting, error) ? std::string() : error;
            },
            ""))
        ->allow_extra_args(false)
        ->type_name("ID=VALUE")
        ->group(audio);

    const char* editor = "Editor";
    app.add_flag("--editor", o.Editor.Show, "open the plugin's editor in a window of this program")->group(editor);
    AddNumber(app, "--editor-seconds", o.Editor.Seconds, 1e-9, 86400,
              "close the editor after this time (default: when its window is closed)")
        ->type_name("SECONDS")
        ->group(editor);
    app.add_option("--screenshot", o.Editor.Screenshot, "save a picture of the editor as drawn before it closes")
        ->type_name("FILE.png")
        ->group(editor);
    // A flag function rather than a bound flag, since Embed starts out true and the flag can only
    // clear it.
    app.add_flag_function("--no-embed", [&o](std::int64_t) { o.Editor.Embed = false; },
                          "show the bridge's editor window on its own instead of embedding it")
        ->group(editor);

    const char* run = "Running";
    app.add_flag("--list-classes", o.ListClasses, "list the classes of a VST3 module and end")->group(run);
    app.add_flag("--quiet", o.Quiet, "no description, only errors and the summary")->group(run);
    app.add_flag("--recover", o.Recover,
                 "when the bridge dies or hangs while processing, start a new one, load the plugin again, "
                 "restore the last fetched state and go on")
        ->group(run);
    // Only read with --recover; 1 fetches the state after every block.
    AddNumber(app, "--state-every", o.StateEvery, 1, 1e9,
              "with --recover: fetch the plugin's state every n blocks (default 100)")
        ->type_name("N")
        ->group(run);
    AddReplyLimit(app, o.ReplyLimit)->group(run);
}

void AddInfo(CLI::App& app, TInfoOptions& o)
{
    AddTarget(app, o.Target);
    app.add_option("--json", o.Json, "write the description as JSON to this file (\"-\": instead of the text)")
        ->type_name("FILE");
    AddReplyLimit(app, o.ReplyLimit);
}

void AddScan(CLI::App& app, TScanOptions& o)
{
    app.add_option("folders", o.Folders, "folders (or module files) to scan")->required();
    app.add_option("--json", o.Json, "write the rows as JSON to this file")->type_name("FILE");
    // CLI11 splits the comma list into a short and a long name, so -j 4 and --jobs 4 are the same.
    AddNumber(app, "-j,--jobs", o.Jobs, 1, 32, "bridges at once (default 1)")->type_name("N");
    AddNumber(app, "--timeout", o.TimeoutMs, 100, 600000, "time limit of one load in ms (default 10000)")
        ->type_name("MS");
    AddBridge(app, o.Bridge);
    app.add_flag("-q,--quiet", o.Quiet, "no progress lines");
}

void AddValidate(CLI::App& app, TValidateOptions& o)
{
    AddTarget(app, o.Target);
    AddNumber(app, "--level", o.Level, 1, 5,
              "1 quick (one sample rate) .. 5 thorough (with parameter automation and calls from host threads); "
              "default 2")
        ->type_name("1..5");
    app.add_option_function<std::string>(
           "--seed",
           [&o](const std::string& v) {
               // Converted through a double so the whole range up to 4294967295 is reachable
               // before the cast to 32 bits. SeedGiven is needed because 0 is a valid seed as
               // well.
               o.Seed = static_cast<std::uint32_t>(std::strtod(v.c_str(), nullptr));
               o.SeedGiven = true;
           },
           "seed of the random values, to repeat a run (default: a new one, printed)")
        ->check(NumberIn("--seed", 0, 4294967295.0))
        ->type_name("N");
    AddNumber(app, "--timeout", o.TimeoutMs, 100, 600000,
              "a command the bridge has not answered within this time counts as hung (default 10000; a load "
              "at least 20000)")
        ->type_name("MS");
}

// The messages of our own value checks name their option already.
std::string Failure(const CLI::App* app, const CLI::Error& e)
{
    // CLI11 puts text in front of a validator's message; for one of NumberIn's messages everything
    // before 'bad value' is dropped, since it would name the option a second time, and colon + 2
    // skips the colon and the space.
    std::string message = e.what();
    const std::size_t colon = message.find(": bad value \"");
    if (colon != std::string::npos)
        message = message.substr(colon + 2);
    // get_subcommands() lists the subcommands that were parsed, so the hint reads "pelorin-host
    // process --help" after a wrong process option and just "pelorin-host --help" when no
    // subcommand was reached.
    std::string where = app->get_name();
    for (const CLI::App* sub : app->get_subcommands())
        where += " " + sub->get_name();
    return std::string(kProgram) + ": " + message + "\n(" + where + " --help shows the options)\n";
}

bool IsSubcommand(const std::string& word)
{
    // Must match the names given to add_subcommand below, or a line starting with one of them
    // would get "process" put in front of it.
    return word == "info" || word == "process" || word == "scan" || word == "validate";
}

} // namespace

bool ParseCommandLine(const std::vector<std::string>& Words, TCommandLine& Line, int& ExitCode, std::string& Output,
                      std::string& Errors)
{
    CLI::App app{"Runs plugins through the pelorin bridge, one bridge process per plugin.\n"
                 "Without a subcommand the words are those of \"process\".",
                 kProgram};
    // The usage line is labelled in lower case and option names get 34 columns.
    app.get_formatter()->label("Usage", "usage");
    app.get_formatter()->column_width(34);
    app.failure_message(&Failure);
    // Exactly one subcommand per run; putting "process" in front below keeps a line without one
    // valid.
    app.require_subcommand(1, 1);

    CLI::App* info = app.add_subcommand("info", "load a plugin and print its description");
    AddInfo(*info, Line.Info);
    CLI::App* process = app.add_subcommand(
        "process", "load a plugin, print its description and process audio and MIDI through it (the default)");
    AddProcess(*process, Line.Process);
    CLI::App* scan = app.add_subcommand(
        "scan", "load every VST2 (.dll) and VST3 (.vst3) plugin under the folders, each in a bridge of its own, and "
                "print one row per plugin");
    AddScan(*scan, Line.Scan);
    CLI::App* validate = app.add_subcommand(
        "validate", "run a battery of tests on a plugin through the bridge; the exit status is the number of failed "
                    "tests (at most 100), 125 when the battery could not run");
    AddValidate(*validate, Line.Validate);

    std::ostringstream out, err;
    // With no words at all the help goes to Errors and the run ends as a usage error, not as a
    // help request.
    if (Words.empty()) {
        err << app.help();
        Output.clear();
        Errors = err.str();
        ExitCode = kUsageExitCode;
        return false;
    }
    // A copy, since "process" may be inserted and the words are reversed.
    std::vector<std::string> words = Words;
    // Only a leading -h or --help keeps the top-level help that lists the subcommands; "x.dll
    // --help" becomes "process x.dll --help" and shows the help of process.
    const bool help = words[0] == "-h" || words[0] == "--help";
    if (!help && !IsSubcommand(words[0]))
        words.insert(words.begin(), "process");
    std::reverse(words.begin(), words.end()); // CLI11 takes them from the back
    try {
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        // app.exit writes the help into out and returns 0 for a help request, or writes the error,
        // formatted by Failure, into err with a nonzero code, which becomes kUsageExitCode.
        const int code = app.exit(e, out, err);
        Output = out.str();
        Errors = err.str();
        ExitCode = code == 0 ? 0 : kUsageExitCode;
        return false;
    }
    // require_subcommand(1, 1) has ensured that one subcommand was parsed, so process is what
    // remains when the other three were not.
    if (info->parsed())
        Line.Command = TCommand::Info;
    else if (scan->parsed())
        Line.Command = TCommand::Scan;
    else if (validate->parsed())
        Line.Command = TCommand::Validate;
    else
        Line.Command = TCommand::Process;
    // --editor-seconds and --screenshot need the editor open, so either of them switches it on
    // without --editor.
    TEditorOptions& editor = Line.Process.Editor;
    editor.Show = editor.Show || editor.Seconds > 0 || !editor.Screenshot.empty();
    return true;
}
