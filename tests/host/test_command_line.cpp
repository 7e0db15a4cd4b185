// The command line of the command-line host: subcommands, the default
// "process" for the command lines of earlier versions, values and their
// errors.

#include "CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits on whitespace only, with no quoting, so the lines in these tests put no spaces inside
// values.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

struct TParsed {
    // Run holds what ParseCommandLine returns. ExitCode starts at -1 so that a status the parser
    // never set cannot pass for 0 or 2.
    bool Run = false;
    int ExitCode = -1;
    std::string Output, Errors;
    TCommandLine Line;
};

TParsed Parse(const std::string& line)
{
    TParsed p;
    p.Run = ParseCommandLine(Words(line), p.Line, p.ExitCode, p.Output, p.Errors);
    return p;
}

} // namespace

TEST(CommandLine, WordsWithoutASubcommandAreThoseOfProcess)
{
    // With no subcommand word first, the options are parsed as process options.
    const TParsed p = Parse("--block 333 --in in.wav --out out.wav --save-state s.bin --quiet gain.dll");
    ASSERT_TRUE(p.Run) << p.Errors;
    EXPECT_EQ(p.Line.Command, TCommand::Process);
    const TProcessOptions& o = p.Line.Process;
    EXPECT_EQ(o.Target.Plugin, "gain.dll");
    EXPECT_EQ(o.Block, 333);
    EXPECT_EQ(o.In, "in.wav");
    EXPECT_EQ(o.Out, "out.wav");
    EXPECT_EQ(o.SaveState, "s.bin");
    EXPECT_TRUE(o.Quiet);
    EXPECT_EQ(o.Rate, 44100) << "untouched defaults stay";
    EXPECT_EQ(o.ReplyLimit, 30000);
    // The editor is off unless an editor time or a screenshot is given, as the next test shows.
    EXPECT_FALSE(o.Editor.Show);

    // The same words after "process" give the same options.
    const TParsed q = Parse("process --block 333 --in in.wav --out out.wav --save-state s.bin --quiet gain.dll");
    ASSERT_TRUE(q.Run) << q.Errors;
    EXPECT_EQ(q.Line.Command, TCommand::Process);
    EXPECT_EQ(q.Line.Process.Block, 333);
    EXPECT_EQ(q.Line.Process.Target.Plugin, "gain.dll");
}

TEST(CommandLine, EveryOptionReachesItsField)
{
    // Gives every process option once, so any option routed to the wrong field or dropped is
    // caught by the checks below.
    const TParsed p = Parse("--kind vst3 --bridge b.exe --class Synth --shell-id 1234 --tone 0.25 --rate 48000 "
                            "--midi n.txt --plot p.png --load-state l.bin --save-preset a.fxb --load-preset b.fxp "
                            "--preset-kind bank --recover --state-every 16 --reply-limit 5000 --list-classes "
                            "--no-embed --editor-seconds 1.5 --screenshot e.png duo.vst3");
    ASSERT_TRUE(p.Run) << p.Errors;
    const TProcessOptions& o = p.Line.Process;
    EXPECT_EQ(o.Target.Kind, "vst3");
    EXPECT_EQ(o.Target.Bridge, "b.exe");
    EXPECT_TRUE(o.Target.Class.Given);
    // "Synth" is not a number, so the class is chosen by name.
    EXPECT_FALSE(o.Target.Class.ByIndex);
    EXPECT_EQ(o.Target.Class.Name, "Synth");
    EXPECT_EQ(o.Target.ShellId, 1234);
    EXPECT_DOUBLE_EQ(o.ToneSeconds, 0.25);
    EXPECT_EQ(o.Rate, 48000);
    EXPECT_EQ(o.Midi, "n.txt");
    EXPECT_EQ(o.Plot, "p.png");
    EXPECT_EQ(o.LoadState, "l.bin");
    EXPECT_EQ(o.SavePreset, "a.fxb");
    EXPECT_EQ(o.LoadPreset, "b.fxp");
    EXPECT_EQ(o.PresetKind, "bank");
    EXPECT_TRUE(o.Recover);
    EXPECT_EQ(o.StateEvery, 16);
    EXPECT_EQ(o.ReplyLimit, 5000);
    EXPECT_TRUE(o.ListClasses);
    EXPECT_FALSE(o.Editor.Embed);
    EXPECT_DOUBLE_EQ(o.Editor.Seconds, 1.5);
    EXPECT_EQ(o.Editor.Screenshot, "e.png");
    EXPECT_TRUE(o.Editor.Show) << "a time or a picture opens the editor";

    // Programs and parameters; --param repeats, each taking one value, in order.
    const TParsed programs = Parse("--program 3 --list-programs --param 100=0.25 --param 7=1 echo.vst3");
    ASSERT_TRUE(programs.Run) << programs.Errors;
    EXPECT_EQ(programs.Line.Process.Program, 3);
    EXPECT_TRUE(programs.Line.Process.ListPrograms);
    ASSERT_EQ(programs.Line.Process.Params.size(), 2u);
    EXPECT_EQ(programs.Line.Process.Params[0].Id, 100u);
    EXPECT_DOUBLE_EQ(programs.Line.Process.Params[0].Value, 0.25);
    EXPECT_EQ(programs.Line.Process.Params[1].Id, 7u);
    EXPECT_DOUBLE_EQ(programs.Line.Process.Params[1].Value, 1.0);
    EXPECT_EQ(programs.Line.Process.Target.Plugin, "echo.vst3") << "the plugin is not taken as a second value";
    EXPECT_EQ(p.Line.Process.Program, -1) << "no program chosen unless asked";
    EXPECT_TRUE(p.Line.Process.Params.empty());

    // A numeric --class value selects the class by position.
    const TParsed index = Parse("--class 1 duo.vst3");
    ASSERT_TRUE(index.Run);
    EXPECT_TRUE(index.Line.Process.Target.Class.ByIndex);
    EXPECT_EQ(index.Line.Process.Target.Class.Index, 1);
}

TEST(CommandLine, SubcommandsTakeTheirOwnOptions)
{
    // "-" is taken as the value of --json, not as an option or as the plugin.
    const TParsed info = Parse("info --json - --kind vst2 gain.dll");
    ASSERT_TRUE(info.Run) << info.Errors;
    EXPECT_EQ(info.Line.Command, TCommand::Info);
    EXPECT_EQ(info.Line.Info.Target.Plugin, "gain.dll");
    EXPECT_EQ(info.Line.Info.Target.Kind, "vst2");
    EXPECT_EQ(info.Line.Info.Json, "-");

    // The scan folders may come before the options, and the short forms -j and -q stand beside
    // --timeout and --json.
    const TParsed scan = Parse("scan a b -j 3 --timeout 8000 --json rows.json -q");
    ASSERT_TRUE(scan.Run) << scan.Errors;
    EXPECT_EQ(scan.Line.Command, TCommand::Scan);
    EXPECT_EQ(scan.Line.Scan.Folders, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(scan.Line.Scan.Jobs, 3);
    EXPECT_EQ(scan.Line.Scan.TimeoutMs, 8000);
    EXPECT_EQ(scan.Line.Scan.Json, "rows.json");
    EXPECT_TRUE(scan.Line.Scan.Quiet);

    // The seed 4000000000 is above the signed 32-bit range but fits in 32 unsigned bits.
    // 4294967296 is refused in the next test.
    const TParsed validate = Parse("validate --level 4 --seed 4000000000 --timeout 3000 --class 1 duo.vst3");
    ASSERT_TRUE(validate.Run) << validate.Errors;
    EXPECT_EQ(validate.Line.Command, TCommand::Validate);
    EXPECT_EQ(validate.Line.Validate.Target.Plugin, "duo.vst3");
    EXPECT_EQ(validate.Line.Validate.Target.Class.Index, 1);
    EXPECT_EQ(validate.Line.Validate.Level, 4);
    EXPECT_TRUE(validate.Line.Validate.SeedGiven);
    EXPECT_EQ(validate.Line.Validate.Seed, 4000000000u);
    EXPECT_EQ(validate.Line.Validate.TimeoutMs, 3000);
    const TParsed plain = Parse("validate gain.dll");
    ASSERT_TRUE(plain.Run) << plain.Errors;
    // Without --level, validation runs at level 2.
    EXPECT_EQ(plain.Line.Validate.Level, 2);
    EXPECT_FALSE(plain.Line.Validate.SeedGiven) << "a seed is drawn and printed";

    // The bridge and the reply limit, as process takes them.
    const TParsed infoShared = Parse("info --reply-limit 700 --bridge b.exe gain.dll");
    ASSERT_TRUE(infoShared.Run) << infoShared.Errors;
    EXPECT_EQ(infoShared.Line.Info.ReplyLimit, 700);
    EXPECT_EQ(infoShared.Line.Info.Target.Bridge, "b.exe");
    // Info's reply limit defaults to 30000, the same as for process.
    EXPECT_EQ(Parse("info gain.dll").Line.Info.ReplyLimit, 30000);
    const TParsed scanBridge = Parse("scan a --bridge s.exe");
    ASSERT_TRUE(scanBridge.Run) << scanBridge.Errors;
    EXPECT_EQ(scanBridge.Line.Scan.Bridge, "s.exe");
    // A reply limit of 99 is refused while 700 is taken, so the lower bound lies between them.
    const TParsed tooShort = Parse("info --reply-limit 99 gain.dll");
    EXPECT_FALSE(tooShort.Run);
    EXPECT_NE(tooShort.Errors.find("bad value \"99\" for --reply-limit"), std::string::npos) << tooShort.Errors;

    // An option of another subcommand is not taken.
    const TParsed wrong = Parse("info --tone 1 gain.dll");
    // Rejected options are reported with the usage status, not a runtime failure.
    EXPECT_FALSE(wrong.Run);
    EXPECT_EQ(wrong.ExitCode, kUsageExitCode);
    EXPECT_NE(wrong.Errors.find("--tone"), std::string::npos) << wrong.Errors;
}

TEST(CommandLine, WrongLinesEndWithTheUsageStatusAndAMessage)
{
    // Every line must fail with kUsageExitCode, name the fault in Errors and leave Output empty.
    // The cases cover values out of range such as a block of 0 or 65537, an option with no value,
    // a second plugin, and missing plugin or folders.
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"", "usage: pelorin-host"},
        {"--block 0 x.dll", "pelorin-host: bad value \"0\" for --block"},
        {"--block abc x.dll", "bad value \"abc\" for --block"},
        {"--block 65537 x.dll", "bad value \"65537\" for --block"},
        {"--editor-seconds -1 x.dll", "bad value \"-1\" for --editor-seconds"},
        {"--rate 100 --tone 1 x.dll", "bad value \"100\" for --rate"},
        {"scan -j 0 folder", "bad value \"0\" for -j"},
        {"--unknown x.dll", "--unknown"},
        {"a.dll b.dll", "b.dll"},
        {"--quiet", "plugin is required"},
        {"scan", "folders is required"},
        {"validate --level 0 x.dll", "bad value \"0\" for --level"},
        {"validate --level 2.5x x.dll", "bad value \"2.5x\" for --level"},
        {"validate --seed 4294967296 x.dll", "bad value \"4294967296\" for --seed"},
        {"validate --tone 1 x.dll", "--tone"},
        {"--in", "--in"},
        {"--param 100=2 x.vst3", "expected ID=VALUE"},
        {"--param 100 x.vst3", "expected ID=VALUE"},
        {"--program -1 x.dll", "bad value \"-1\" for --program"},
    };
    for (const auto& c : cases) {
        const TParsed p = Parse(c.line);
        EXPECT_FALSE(p.Run) << c.line;
        EXPECT_EQ(p.ExitCode, kUsageExitCode) << c.line;
        EXPECT_NE(p.Errors.find(c.message), std::string::npos) << c.line << ":\n" << p.Errors;
        EXPECT_TRUE(p.Output.empty()) << c.line << ": errors go to standard error\n" << p.Output;
    }
}

TEST(CommandLine, HelpListsTheSubcommandsAndEndsWithStatusZero)
{
    // Help returns false so nothing runs, but with status 0 and the text in Output. The "125"
    // checked here is the status validate gives when a run cannot start.
    const TParsed top = Parse("--help");
    EXPECT_FALSE(top.Run);
    EXPECT_EQ(top.ExitCode, 0);
    for (const char* word : {"info", "process", "scan", "validate", "the default", "125"})
        EXPECT_NE(top.Output.find(word), std::string::npos) << word << "\n" << top.Output;

    // Subcommand help lists that subcommand's own options.
    const TParsed process = Parse("process --help");
    EXPECT_EQ(process.ExitCode, 0);
    for (const char* option : {"--tone", "--save-preset", "--editor-seconds", "--recover", "--class"})
        EXPECT_NE(process.Output.find(option), std::string::npos) << option << "\n" << process.Output;
}
