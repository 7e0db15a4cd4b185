#pragma once
// `pelorin-host process PLUGIN` (also what runs without a subcommand): loads
// the plugin, prints its description and processes a WAV file or a test
// tone with MIDI through it, moves states and VST2 presets, opens its editor,
// and with --recover goes on through a bridge that dies or hangs.
// [Windows builds only]

#include "CommandLine.h"

// Returns the exit status; a failure ends the program with status 1 and a
// one-line message.
int RunProcess(const TProcessOptions& Options);
