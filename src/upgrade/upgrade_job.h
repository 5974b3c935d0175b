// UpgradeJob: the firmware upgrade of one node as a state machine of its own. It is built
// from a snapshot of everything it uses (the node, its address and hardware code, the
// target, the image, the limits), takes events (its connection's outcome and replies, the
// identify replies of its node, the 50 ms tick, Stop) and answers each with the actions
// to carry out (connect, send, close, wait, show, finish). It owns no socket, timer or
// widget: the window runs one through its flash connection and timers, a fleet job runs
// many, and a unit test drives one with bytes alone.
//
// The dialogue it runs: switch the node into the program that does not need rewriting
// (unless it runs it already), wait for the node to say through an identify reply that it
// has restarted in it, connect and erase the range block by block, connect again and send
// the range's lines one by one, have the node verify them and finish. Exactly one request
// is outstanding at a time; every accepted reply sends the next one.
#pragma once

#include "discovery/wire/node_record.h"
#include "upgrade/wire/flash_messages.h"
#include "upgrade/wire/hex_image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarnlink {

// What the upgrade is doing, for its progress display.
enum class UpgradePhase { Idle, SwitchingMode, WaitingForRestart, Erasing, Programming, Verifying };

// Everything the job uses, copied when it starts: no control or table is read again.
struct UpgradeSnapshot {
    MacAddress mac{};
    Ipv4Address address{};
    std::uint32_t hardwareCode = 0; // carried in the header of every request
    int target = 0;                 // 0 application, 1 boot
    bool nodeHasBoot = false;       // the node changes program for an upgrade
    // The node's running-mode word as its latest identify reply gave it (0: running its
    // boot program).
    std::uint32_t runningModeWord = 1;
    // The node is addressed directly: no identify replies tell when it has restarted, so
    // the job tries it in its new program at the reply limit.
    bool directAddressing = false;
    // The reply limit in ticks of 50 ms (MessageTimeoutCountsMAX).
    std::uint32_t timeoutTicks = 250;
    std::shared_ptr<const CTLNKHexImage> image;
};

// How an upgrade ended.
enum class UpgradeOutcome {
    None,          // still running
    NotStarted,    // the first connection could not be made; nothing was sent
    Done,          // verified and finished
    Rejected,      // a reply failed the acceptance rule (`verdict`)
    NodeRefused,   // the node answered a code that ends the upgrade (`code`)
    TimedOut,      // no accepted reply within the limit
    ConnectionLost, // the node ended the connection in the middle of the dialogue
    Stopped        // stopped by the user
};

// What a progress display shows.
struct UpgradeProgress {
    UpgradePhase phase = UpgradePhase::Idle;
    std::uint32_t eraseSequence = 0; // erase requests sent
    std::uint32_t linesTotal = 0;    // lines of the range that are not blank
    std::uint32_t linesSent = 0;
    // The line on its way: the first from the moment programming begins, none of an empty
    // range.
    std::uint32_t lineShown = 0;
    // The last line has been answered: its count is shown whatever a throttle says.
    bool finalCount = false;
};

struct UpgradeEvent {
    enum class Kind {
        Start,
        Connected,     // `token` of the Connect action
        ConnectFailed, // `token`, `error`
        Reply,         // `bytes`, `count`: one read of the connection
        Identify,      // an accepted identify reply of this node: `runningModeWord`
        Tick,          // the 50 ms watchdog tick
        Waited,        // `token` of the Wait action
        Closed,        // the peer ended the connection (`error`)
        DiscoveryEnded, // periodic discovery has been switched off: no identify reply will come
        Stop           // the user stops the upgrade
    };
    Kind kind = Kind::Start;
    std::uint32_t now = 0; // the sender's millisecond tick count
    std::uint32_t token = 0;
    int error = 0;
    const std::uint8_t *bytes = nullptr;
    std::size_t count = 0;
    std::uint32_t runningModeWord = 0;
};

struct UpgradeAction {
    enum class Kind {
        Connect,       // replace the connection by a new one to the node (`token`)
        Send,          // `bytes`, `count` on the connection; valid until the next event
        Close,         // close the connection
        Wait,          // `ticks` of 55 ms, then the event Waited with `token`
        HoldDiscovery, // skip `ticks` discovery ticks
        ModeReached,   // the node runs the program the upgrade needs: erasing begins
        ReportConnectFailure, // the connection could not be made (`error`); the job goes on
        Show,          // the progress as it stands at this point: `progress`
        Finish         // the job has ended: Outcome() says how
    };
    Kind kind = Kind::Show;
    std::uint32_t token = 0;
    std::uint32_t ticks = 0;
    int error = 0;
    const std::uint8_t *bytes = nullptr;
    std::size_t count = 0;
    UpgradeProgress progress{};
};

// The actions of one event, in order. At most one action waits for an answer (Connect or
// Wait), and it comes last.
struct UpgradeActions {
    static constexpr std::size_t Capacity = 8;
    std::array<UpgradeAction, Capacity> items{};
    std::size_t size = 0;
    // An identify reply that the job took as its hand-over; it is not to be used otherwise.
    bool consumed = false;

    void Add(const UpgradeAction &action)
    {
        if (size < Capacity)
            items[size++] = action;
    }
    const UpgradeAction *begin() const { return items.data(); }
    const UpgradeAction *end() const { return items.data() + size; }
};

// Discovery ticks skipped once the node runs the program needed, and after every line.
constexpr std::uint32_t ModeReachedHoldOff = 10;
constexpr std::uint32_t LineHoldOff = 6;
// Pump ticks waited after an identify hand-over and after the erase replies 33 and 34.
constexpr std::uint32_t SettleWaitTicks = 2;
// Pump ticks between two tries of a connection that a restarting node refused.
constexpr std::uint32_t ConnectRetryTicks = 5;

class UpgradeJob {
public:
    explicit UpgradeJob(UpgradeSnapshot snapshot);

    UpgradeActions Feed(const UpgradeEvent &event);

    const UpgradeSnapshot &Snapshot() const { return s_; }
    UpgradePhase Phase() const { return phase_; }
    // True from the start of the dialogue (after the first connection, where one is made)
    // until it has finished.
    bool InProgress() const { return inProgress_; }
    bool Finished() const { return outcome_ != UpgradeOutcome::None; }
    UpgradeOutcome Outcome() const { return outcome_; }
    FlashReplyVerdict Verdict() const { return verdict_; }
    std::uint32_t Code() const { return code_; }

    // Progress: erase requests sent, the lines of the range that are not blank, how many
    // have gone out, and the line on its way (the first from the moment programming
    // begins; none of an empty range).
    std::uint32_t EraseSequence() const { return eraseSequence_; }
    std::uint32_t LinesTotal() const { return linesTotal_; }
    std::uint32_t LinesSent() const { return linesSent_; }
    std::uint32_t LineShown() const;
    std::uint32_t LineIndex() const { return lineIndex_; }
    std::uint32_t LastLineIndex() const { return lastLineIndex_; }
    std::uint32_t RangeStart() const { return rangeStart_; }
    std::uint32_t ReplyTimeoutCount() const { return replyTimeoutCount_; }
    std::uint32_t Retries() const { return retries_; }
    // The mode switch was left out: the node ran the program needed already.
    bool SwitchSkipped() const { return switchSkipped_; }

    // Whether a running-mode word is the one the target needs: 0 (the boot program) to
    // rewrite the application, not 0 to rewrite the boot program.
    static bool ModeFits(int target, std::uint32_t runningModeWord);

private:
    enum class Pending { None, FirstConnect, EraseConnect, ProgramConnect, HandOverWait, EraseWait, ProgramWait, RetryWait };

    void Start(UpgradeActions &out);
    void StartErasing(UpgradeActions &out);
    void SendErase(UpgradeActions &out);
    void StartProgramming(UpgradeActions &out);
    void BeginLines(UpgradeActions &out);
    bool SendNextLine(UpgradeActions &out);
    void SendTerminateAndVerify(UpgradeActions &out);
    void OnReply(const UpgradeEvent &event, UpgradeActions &out);
    void OnTick(UpgradeActions &out);
    void OnConnectFailed(const UpgradeEvent &event, UpgradeActions &out);
    void Connect(UpgradeActions &out, Pending purpose);
    void Wait(UpgradeActions &out, Pending purpose, std::uint32_t ticks);
    void SendRequest(UpgradeActions &out, std::uint32_t command, std::uint32_t sequence);
    void Show(UpgradeActions &out);
    void Finish(UpgradeActions &out, UpgradeOutcome outcome);
    bool WaitingForMode() const;

    UpgradeSnapshot s_;
    UpgradePhase phase_ = UpgradePhase::Idle;
    UpgradeOutcome outcome_ = UpgradeOutcome::None;
    FlashReplyVerdict verdict_ = FlashReplyVerdict::Accepted;
    std::uint32_t code_ = 0;
    bool inProgress_ = false;
    bool started_ = false;
    bool handedOver_ = false;
    bool switchSkipped_ = false;
    bool awaitingReply_ = false; // a request has gone out and has not been answered
    Pending pending_ = Pending::None;
    std::uint32_t token_ = 0;
    std::uint32_t now_ = 0;
    std::uint32_t latestModeWord_ = 1;
    std::uint32_t replyTimeoutCount_ = 0;
    std::uint32_t eraseSequence_ = 0;
    std::uint32_t rangeStart_ = 0;
    std::uint32_t lastLineIndex_ = 0;
    std::uint32_t lineIndex_ = 0;
    std::uint32_t linesTotal_ = 0;
    std::uint32_t linesSent_ = 0;
    std::uint32_t lastSentIndex_ = 0;
    bool anyLineSent_ = false;
    std::uint32_t retries_ = 0;
    int lastConnectError_ = 0;
    FlashRequest request_{};
    LineMessage line_{};
};

} // namespace tarnlink
