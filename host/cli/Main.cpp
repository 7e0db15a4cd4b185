// pelorin-host: a command-line host that runs plugins through the bridge.
// Its subcommands: info (the description), process (the default: audio and
// MIDI through the plugin, states, presets, the editor), scan (every plugin
// under folders) and validate (a battery of tests). The command line is
// read in CommandLine.cpp.

#include "CommandLine.h"
#include "Info.h"
#include "Process.h"
#include "Scan.h"
#include "Validate.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> words(argv + 1, argv + argc);
    TCommandLine line;
    int exitCode = 0;
    std::string output, errors;
    if (!ParseCommandLine(words, line, exitCode, output, errors)) {
        std::fputs(output.c_str(), stdout);
        std::fputs(errors.c_str(), stderr);
        return exitCode;
    }
    switch (line.Command) {
    case TCommand::Info: return RunInfo(line.Info);
    case TCommand::Scan: return RunScan(line.Scan);
    case TCommand::Validate: return RunValidate(line.Validate);
    case TCommand::Process: break;
    }
    return RunProcess(line.Process);
}
