#pragma once
// The plugin's editor in the command-line host: a top-level window of ours
// that the bridge's editor window is embedded in (or, for pictures under
// Wine, the bridge's editor window shown on its own), following the editor's
// size until the window is closed or the time is up, and a PNG picture of
// the editor as drawn. [Windows builds only; the calling thread owns the window]

#include "BridgeHost.h"
#include "CommandLine.h"

#include <string>

// Opens the editor through the bridge, shows it, keeps it in step with the
// plugin's size changes, takes the picture and closes it again; prints what
// it did. Throws Exception when the bridge does not answer or the picture
// cannot be written.
void RunEditor(TBridgeHost& Host, const TEditorOptions& Options);

// What opening and closing the editor without a window of ours showed.
struct TEditorProbe {
    bool Opened = false;   // a window was published
    int Width = 0, Height = 0;
    bool Released = false; // no window published after the close
};

// Asks the bridge to open the editor, lets it run for Ms milliseconds
// (the calling thread's messages pumped) and asks it to close it again.
// Throws Exception when the bridge does not answer a request.
TEditorProbe ProbeEditor(TBridgeHost& Host, DWORD Ms);
