/*
 * Restarts a bridge process after a failure and brings the new one back to where the old one was.
 * The constructor keeps a byte copy of the load block. Start launches a bridge on a fresh channel,
 * copies that block in and waits for the plugin-loaded answer. FetchState and RememberState keep
 * the latest state together with the block number it belongs to. Recover ends the old process if
 * it still runs, starts a new one, loads the kept state, resends any held switch-on data and
 * reports how many blocks were lost.
 */
#include "BridgeRecovery.h"

#include "Exception.h"

#include <chrono>
#include <cstring>

// Copies all sizeof(TLoadBlock) bytes of load, so the caller's block need not outlive this object
// and every restart loads the same plugin.
TBridgeRecovery::TBridgeRecovery(std::wstring bridge, TBridgeHost::TOptions options, const TLoadBlock& load,
                                 DWORD loadTimeoutMs)
    : bridge_(std::move(bridge)),
      options_(std::move(options)),
      load_(reinterpret_cast<const std::uint8_t*>(&load), reinterpret_cast<const std::uint8_t*>(&load) + sizeof(load)),
      loadTimeoutMs_(loadTimeoutMs)
{
}

std::unique_ptr<TBridgeHost> TBridgeRecovery::Start()
{
    TBridgeHost::TOptions o = options_;
    o.BaseName.clear(); // always a new channel
    auto host = std::make_unique<TBridgeHost>(o);
    host->Launch(bridge_);
    host->WaitConnected(15000);
    void* block = host->Channel().LoadBlock();
    if (block == nullptr)
        throw Exception("the bridge's load block is missing");
    std::memcpy(block, load_.data(), load_.size());
    host->PostCode(kCodeLoadPlugin, 0);
    // Any answer other than 1 counts as a failed load, including the bridge's own 0.
    if (host->WaitForCode(kCodePluginLoaded, loadTimeoutMs_) != 1) {
        const auto* load = reinterpret_cast<const TLoadBlock*>(load_.data());
        throw Exception("the bridge could not load " +
                        std::string(load->FileName, strnlen(load->FileName, sizeof(load->FileName))));
    }
    return host;
}

// Saving takes two commands. kCmdSaveState returns the state's size. kCmdFetchState then gets a
// zeroed buffer of kFetchStateDataOffset + n bytes whose first 4 bytes hold n, and the bridge
// fills it from offset 8 on. For a size of 100 the buffer is 108 bytes and bytes 8..107 become the
// state. A failed command or a negative size returns false and leaves bytes untouched.
bool SaveBridgeState(TSharedMemoryIntf& ch, std::int32_t kind, std::vector<std::uint8_t>& bytes)
{
    std::int64_t size = 0;
    if (!ch.SendCommandData(kCmdSaveState, size, 0, 0, nullptr, false, kind) || size < 0)
        return false;
    const std::uint32_t n = static_cast<std::uint32_t>(size);
    std::vector<std::uint8_t> fetch(kFetchStateDataOffset + n, 0);
    std::memcpy(fetch.data(), &n, 4);
    std::int64_t result = 0;
    if (!ch.SendCommandData(kCmdFetchState, result, 8, static_cast<std::int64_t>(fetch.size()), fetch.data(), true, 0))
        return false;
    bytes.assign(fetch.begin() + kFetchStateDataOffset, fetch.end());
    return true;
}

bool LoadBridgeState(TSharedMemoryIntf& ch, std::int32_t kind, const std::vector<std::uint8_t>& bytes)
{
    // The frame is an 8-byte count followed by the bytes. Five bytes make a 13-byte frame with 5
    // at offset 0. An empty state still sends the 8-byte header.
    std::vector<std::uint8_t> frame(kStateFrameHeader + bytes.size());
    const std::uint64_t n = bytes.size();
    std::memcpy(frame.data(), &n, 8);
    if (!bytes.empty())
        std::memcpy(frame.data() + kStateFrameHeader, bytes.data(), bytes.size());
    std::int64_t result = 0;
    return ch.SendCommandData(kCmdLoadState, result, static_cast<std::int64_t>(frame.size()),
                              static_cast<std::int64_t>(frame.size()), frame.data(), false, kind);
}

bool TBridgeRecovery::FetchState(TBridgeHost& host, std::uint64_t block)
{
    std::vector<std::uint8_t> state;
    if (!SaveBridgeState(host.Channel(), 0, state))
        return false;
    RememberState(std::move(state), block);
    return true;
}

void TBridgeRecovery::RememberState(std::vector<std::uint8_t> state, std::uint64_t block)
{
    state_ = std::move(state);
    stateBlock_ = block;
    hasState_ = true;
}

std::string TBridgeRecovery::FailureOf(TBridgeHost& host)
{
    DWORD code = 0;
    // A zero timeout only asks whether the process has already exited. If it has, its exit code is
    // shown as eight hex digits.
    if (host.WaitProcessExit(0, code)) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(code));
        return std::string("the bridge ended (exit code ") + hex + ")";
    }
    switch (host.CloseReason()) {
    case TBridgeHost::TCloseReason::BridgeClosed: return "the bridge closed the channel";
    case TBridgeHost::TCloseReason::BridgeVanished: return "the bridge vanished";
    default: return "the bridge stopped answering";
    }
}

TBridgeRecovery::TReport TBridgeRecovery::Recover(std::unique_ptr<TBridgeHost>& host, std::uint64_t failedBlock)
{
    const auto t0 = std::chrono::steady_clock::now();
    TReport r;
    r.FailedBlock = failedBlock;
    if (host) {
        r.Reason = FailureOf(*host);
        DWORD code = 0;
        if (host->Process() != nullptr && !host->WaitProcessExit(0, code)) {
            // Broken or hung: nothing it still holds is worth waiting for.
            TerminateProcess(host->Process(), 1);
            host->WaitProcessExit(5000, code);
        }
        // If Start throws below, host stays empty and recoveries_ has already counted the attempt.
        host.reset(); // frees the old channel
    } else {
        r.Reason = "no bridge";
    }
    ++recoveries_;
    host = Start();
    if (hasState_) {
        if (!LoadBridgeState(host->Channel(), 0, state_))
            throw Exception("the new bridge did not answer the state load");
        r.StateRestored = true;
        r.StateBlock = stateBlock_;
        r.StateBytes = state_.size();
    }
    if (!switchOn_.empty()) {
        std::vector<std::uint8_t> on = switchOn_;
        std::int64_t result = 0;
        if (!host->Channel().SendCommandData(kCmdSetActive, result, static_cast<std::int64_t>(on.size()),
                                             static_cast<std::int64_t>(on.size()), on.data(), false, 1))
            throw Exception("the new bridge did not answer switching on");
    }
    // The lost count is the distance from the kept state to the failure, for example 120 - 100 =
    // 20. It is 0 when the failure lies before the state's block.
    r.BlocksLost = failedBlock >= r.StateBlock ? failedBlock - r.StateBlock : 0;
    r.Milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return r;
}
