// "Test Slapback": a stereo slapback echo, the dry signal plus one repeat
// 50 ms later, with the parameters "Level" (output gain 2 x value) and "Echo"
// (the repeat's gain). It keeps both in a chunk with a time stamp of the
// save, as plugins that note when a preset was written do. Built with
// SLAPBACK_MODE it carries one fault that plugins in the field have:
//   SLAPBACK_MODE 0  well behaved
//   SLAPBACK_MODE 1  writes NaN for a silent block: it scales its output by
//                    0.25 over the block's RMS level, also when that is 0
//   SLAPBACK_MODE 2  ignores changes of the sample rate: the echo's delay in
//                    samples is fixed at the first rate it is told
//   SLAPBACK_MODE 3  loses its state: effSetChunk takes "Level" back but
//                    forgets "Echo"
//   SLAPBACK_MODE 4  processes four frames at a time and writes through a
//                    null pointer when a block's length is not a multiple of 4
//   SLAPBACK_MODE 5  has an editor whose opening never returns: it waits for
//                    a window of its own that never comes

#include "FixtureCommon.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#ifndef SLAPBACK_MODE
#define SLAPBACK_MODE 0
#endif

namespace {

constexpr double kDelaySeconds = 0.05;
constexpr int kParams = 2;
const char* const kParamNames[kParams] = {"Level", "Echo"};

AEffect gSlapback;
float gParams[kParams] = {0.5f, 0.5f};
double gRate = 0; // as last told; 0 before the first
std::vector<float> gLine[2];
std::size_t gWrite = 0;

struct TChunk {
    char Magic[4];
    float Params[kParams];
    std::uint32_t SavedAt; // milliseconds since the system started
};
TChunk gChunk;
ERect gEditorRect = {0, 0, 100, 200};

void SetRate(double rate)
{
    if (SLAPBACK_MODE == 2 && gRate > 0)
        return; // keeps the delay of the first rate
    gRate = rate;
    for (auto& line : gLine)
        line.assign(static_cast<std::size_t>(std::lround(kDelaySeconds * rate)), 0.0f);
    gWrite = 0;
}

VstIntPtr Dispatch(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    case effSetSampleRate:
        SetRate(opt);
        return 0;
    case effMainsChanged:
        if (value != 0)
            for (auto& line : gLine)
                std::fill(line.begin(), line.end(), 0.0f);
        return 0;
    case effGetChunk:
        std::memcpy(gChunk.Magic, "TSlp", 4);
        std::memcpy(gChunk.Params, gParams, sizeof gParams);
        gChunk.SavedAt = GetTickCount();
        *static_cast<void**>(ptr) = &gChunk;
        return sizeof gChunk;
    case effSetChunk: {
        TChunk c;
        if (value != static_cast<VstIntPtr>(sizeof c) || ptr == nullptr)
            return 0;
        std::memcpy(&c, ptr, sizeof c);
        if (std::memcmp(c.Magic, "TSlp", 4) != 0)
            return 0;
        gParams[0] = c.Params[0];
        if (SLAPBACK_MODE != 3)
            gParams[1] = c.Params[1];
        return 1;
    }
    case effEditGetRect:
        if (SLAPBACK_MODE != 5 || ptr == nullptr)
            return 0;
        *static_cast<ERect**>(ptr) = &gEditorRect;
        return 1;
    case effEditOpen:
        if (SLAPBACK_MODE == 5)
            Sleep(INFINITE);
        return 0;
    case effGetProgramName:
        CopyText(ptr, "Default", kVstMaxProgNameLen + 1);
        return 0;
    case effGetParamName:
        if (index >= 0 && index < kParams)
            CopyText(ptr, kParamNames[index], kVstMaxParamStrLen + 1);
        return 0;
    case effGetParamDisplay:
        if (index >= 0 && index < kParams)
            std::snprintf(static_cast<char*>(ptr), kVstMaxParamStrLen + 1, "%.2f", gParams[index] * (index == 0 ? 2 : 1));
        return 0;
    case effGetInputProperties:
    case effGetOutputProperties:
        if (index < 0 || index >= 2)
            return 0;
        CopyText(static_cast<VstPinProperties*>(ptr)->label, index == 0 ? "Left" : "Right", 64);
        static_cast<VstPinProperties*>(ptr)->flags = kVstPinIsActive | kVstPinIsStereo;
        return 1;
    case effGetPlugCategory:
        return kPlugCategEffect;
    case effGetEffectName:
        CopyText(ptr, "Test Slapback", kVstMaxEffectNameLen);
        return 1;
    default:
        return 0;
    }
}

void VSTCALL SetParameter(AEffect*, VstInt32 index, float value)
{
    if (index >= 0 && index < kParams)
        gParams[index] = value;
}

float VSTCALL GetParameter(AEffect*, VstInt32 index)
{
    return index >= 0 && index < kParams ? gParams[index] : 0.0f;
}

void VSTCALL ProcessReplacing(AEffect*, float** inputs, float** outputs, VstInt32 frames)
{
    ++gProbe.ReplacingCalls;
    if (SLAPBACK_MODE == 4 && frames % 4 != 0) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = frames; // the vector loop had no tail
    }
    float gain = 2.0f * gParams[0];
    if (SLAPBACK_MODE == 1) {
        double sum = 0;
        for (int c = 0; c < 2; ++c)
            for (VstInt32 i = 0; i < frames; ++i)
                sum += static_cast<double>(inputs[c][i]) * inputs[c][i];
        gain = 0.25f / static_cast<float>(std::sqrt(sum / (2.0 * frames)));
    }
    const std::size_t delay = gLine[0].size();
    for (VstInt32 i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const float in = inputs[c][i];
            const float repeat = delay > 0 ? gLine[c][gWrite] : 0.0f;
            if (delay > 0)
                gLine[c][gWrite] = in;
            outputs[c][i] = gain * (in + gParams[1] * repeat);
        }
        if (delay > 0)
            gWrite = (gWrite + 1) % delay;
    }
}

} // namespace

FIXTURE_EXPORT AEffect* VSTCALL VSTPluginMain(audioMasterCallback host)
{
    RecordEntry(host);
    InitEffect(gSlapback, &Dispatch, 1, kParams, 2, 2,
               effFlagsCanReplacing | effFlagsProgramChunks | (SLAPBACK_MODE == 5 ? effFlagsHasEditor : 0),
               VstFourCC('P', 't', 'S', 'b'));
    gSlapback.setParameter = &SetParameter;
    gSlapback.getParameter = &GetParameter;
    gSlapback.processReplacing = &ProcessReplacing;
    gEffect = &gSlapback;
    SetRate(44100); // until the host tells its own
    gRate = 0;
    return &gSlapback;
}
