// The command-line host's choice of a preset's load kind and its program
// listing.

#include "Presets.h"

#include <gtest/gtest.h>

TEST(Presets, APresetFileGoesToTheBridgeAsTheKindItIs)
{
    // vst3 tells whether the plugin is VST3. A .vstpreset in any case, even with a full path,
    // loads as VST3 for either kind. Other extensions load as VST2 for a VST2 plugin and are
    // refused by a VST3 one. Only the last path element counts, so "dir.vstpreset\\file" and a
    // bare "vstpreset" are refused.
    const struct {
        const char* path;
        bool vst3;
        bool ok;
        std::int32_t kind;
    } cases[] = {
        {"a.vstpreset", true, true, kPresetLoadVst3},
        {"C:\\Presets\\A.VSTPRESET", false, true, kPresetLoadVst3},
        {"a.fxp", false, true, kPresetLoadVst2},
        {"a.fxb", false, true, kPresetLoadVst2},
        {"a.preset", false, true, kPresetLoadVst2},
        {"a.fxp", true, false, 0},
        {"dir.vstpreset\\file", true, false, 0},
        {"vstpreset", true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::int32_t kind = 0;
        std::string error;
        EXPECT_EQ(PresetLoadKind(c.path, c.vst3, kind, error), c.ok);
        // kind is checked only on success. On failure the error must name the path.
        if (c.ok)
            EXPECT_EQ(kind, c.kind);
        else
            EXPECT_NE(error.find(c.path), std::string::npos) << error;
    }
}

TEST(Presets, APresetIsSavedAsABankWhenTheKindOrElseTheExtensionSaysSo)
{
    // An explicit kind of "bank" or "program" overrides the extension. With an empty kind only a
    // .fxb extension, in any case, on the last path element gives a bank.
    const struct {
        const char* path;
        const char* kind;
        bool bank;
    } cases[] = {
        {"a.fxb", "", true},
        {"C:\\Presets\\A.FXB", "", true},
        {"a.fxp", "", false},
        {"a", "", false},
        {"dir.fxb\\a", "", false},
        {"a.fxb", "program", false},
        {"a.fxp", "bank", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.kind);
        EXPECT_EQ(SavesPresetBank(c.path, c.kind), c.bank);
    }
}

TEST(Presets, TheListingTellsProgramsFromPresetFiles)
{
    // A name is a preset file only when it starts with "VST - User\\", "VST - User factory\\" or
    // "VST - Shared\\". "VST - Other" has no separator and stays a program. The index is
    // right-aligned in six columns, and an empty list still prints the header with its current
    // program.
    EXPECT_EQ(ProgramListing({"Init", "VST - User\\Keys\\Piano", "VST - User factory\\B", "VST - Shared\\C", "VST - Other"}, 1),
              "Programs:   5 (current 1)\n"
              "     0  program      Init\n"
              "     1  preset file  VST - User\\Keys\\Piano\n"
              "     2  preset file  VST - User factory\\B\n"
              "     3  preset file  VST - Shared\\C\n"
              "     4  program      VST - Other\n");
    EXPECT_EQ(ProgramListing({}, 0), "Programs:   0 (current 0)\n");
}
