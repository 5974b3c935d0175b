#include "upgrade/upgrade_job.h"

#include <algorithm>
#include <utility>

namespace tarnlink {

namespace {

// Reply codes of a node that will not switch to the program it runs already.
constexpr std::uint32_t CannotEnterBootMode = 36;
constexpr std::uint32_t CannotEnterApplicationMode = 37;

// Socket errors of a connection refused or reset by a node whose program is still starting.
constexpr int ErrorConnectionRefused = 10061;
constexpr int ErrorConnectionReset = 10054;

struct TargetCommands {
    std::uint32_t modeSwitch;
    std::uint32_t erase;
    std::uint32_t line;
    std::uint32_t area;
    std::uint32_t switchRefused;
};

TargetCommands CommandsOf(int target)
{
    if (target == 1)
        return {CmdEnterApplicationMode, CmdEraseBoot, CmdProgramBootLine, LineAreaBoot, CannotEnterApplicationMode};
    return {CmdEnterBootMode, CmdEraseApplication, CmdProgramApplicationLine, LineAreaApplication,
            CannotEnterBootMode};
}

} // namespace

UpgradeJob::UpgradeJob(UpgradeSnapshot snapshot) : s_(std::move(snapshot)), latestModeWord_(s_.runningModeWord)
{
}

bool UpgradeJob::ModeFits(int target, std::uint32_t runningModeWord)
{
    return target == 1 ? runningModeWord != 0 : runningModeWord == 0;
}

std::uint32_t UpgradeJob::LineShown() const
{
    return linesTotal_ == 0 ? 0 : std::max<std::uint32_t>(linesSent_, 1);
}

bool UpgradeJob::WaitingForMode() const
{
    return inProgress_ && !handedOver_ &&
           (phase_ == UpgradePhase::SwitchingMode || phase_ == UpgradePhase::WaitingForRestart);
}

UpgradeActions UpgradeJob::Feed(const UpgradeEvent &event)
{
    UpgradeActions out;
    if (Finished())
        return out;
    now_ = event.now;
    switch (event.kind) {
    case UpgradeEvent::Kind::Start:
        if (!started_)
            Start(out);
        break;
    case UpgradeEvent::Kind::Connected:
        if (event.token != token_)
            break;
        switch (std::exchange(pending_, Pending::None)) {
        case Pending::FirstConnect:
            inProgress_ = true;
            phase_ = UpgradePhase::SwitchingMode;
            Show(out);
            SendRequest(out, CommandsOf(s_.target).modeSwitch, 0);
            break;
        case Pending::EraseConnect: SendErase(out); break;
        case Pending::ProgramConnect: BeginLines(out); break;
        default: break;
        }
        break;
    case UpgradeEvent::Kind::ConnectFailed:
        if (event.token == token_)
            OnConnectFailed(event, out);
        break;
    case UpgradeEvent::Kind::Waited:
        if (event.token != token_)
            break;
        switch (std::exchange(pending_, Pending::None)) {
        case Pending::HandOverWait: StartErasing(out); break;
        case Pending::EraseWait: SendErase(out); break;
        case Pending::ProgramWait: StartProgramming(out); break;
        case Pending::RetryWait:
            Connect(out, phase_ == UpgradePhase::Programming ? Pending::ProgramConnect : Pending::EraseConnect);
            break;
        default: break;
        }
        break;
    case UpgradeEvent::Kind::Reply: OnReply(event, out); break;
    case UpgradeEvent::Kind::Identify:
        latestModeWord_ = event.runningModeWord;
        // The node says it runs the program the upgrade needs: once, the upgrade goes on
        // with the erase. Further replies (a repeated broadcast, a second interface) find
        // the hand-over made and are nobody's business here.
        if (WaitingForMode() && pending_ == Pending::None && ModeFits(s_.target, event.runningModeWord)) {
            out.consumed = true;
            handedOver_ = true;
            Wait(out, Pending::HandOverWait, SettleWaitTicks);
        }
        break;
    case UpgradeEvent::Kind::Tick: OnTick(out); break;
    case UpgradeEvent::Kind::Closed:
        // The node ends the connection after announcing its restart. Anywhere else the
        // request on its way is lost with it, or the next erase would go out on a connection
        // that is gone: the upgrade ends at once rather than at the reply limit.
        if (inProgress_ && (phase_ == UpgradePhase::Erasing || phase_ == UpgradePhase::Programming ||
                            phase_ == UpgradePhase::Verifying) &&
            ((pending_ == Pending::None && awaitingReply_) || pending_ == Pending::EraseWait))
            Finish(out, UpgradeOutcome::ConnectionLost);
        break;
    case UpgradeEvent::Kind::DiscoveryEnded:
        // No identify reply will tell of the restart: the node is tried in its new program.
        if (WaitingForMode()) {
            handedOver_ = true;
            pending_ = Pending::None;
            StartErasing(out);
        }
        break;
    case UpgradeEvent::Kind::Stop:
        if (started_) {
            out.Add({UpgradeAction::Kind::Close});
            Finish(out, UpgradeOutcome::Stopped);
        }
        break;
    }
    return out;
}

void UpgradeJob::Start(UpgradeActions &out)
{
    started_ = true;
    eraseSequence_ = 0;
    replyTimeoutCount_ = 0;
    // A node with a boot program runs one of its two programs and cannot rewrite the one it
    // runs: it is asked to switch, unless it runs the one needed already (a node whose
    // application is damaged starts its boot program, and may refuse a switch to it).
    if (s_.nodeHasBoot && !ModeFits(s_.target, s_.runningModeWord)) {
        Connect(out, Pending::FirstConnect);
        return;
    }
    switchSkipped_ = s_.nodeHasBoot;
    inProgress_ = true;
    handedOver_ = true;
    StartErasing(out);
}

void UpgradeJob::StartErasing(UpgradeActions &out)
{
    out.Add({UpgradeAction::Kind::ModeReached});
    UpgradeAction hold{UpgradeAction::Kind::HoldDiscovery};
    hold.ticks = ModeReachedHoldOff;
    out.Add(hold);
    phase_ = UpgradePhase::Erasing;
    Show(out);
    Connect(out, Pending::EraseConnect);
}

void UpgradeJob::SendErase(UpgradeActions &out)
{
    SendRequest(out, CommandsOf(s_.target).erase, eraseSequence_);
    ++eraseSequence_;
    Show(out);
}

void UpgradeJob::StartProgramming(UpgradeActions &out)
{
    out.Add({UpgradeAction::Kind::Close});
    const FlashRange range = RangeOfTarget(*s_.image, s_.target);
    rangeStart_ = range.start;
    lastLineIndex_ = range.lastLineIndex;
    linesTotal_ = CountNonBlankLines(*s_.image, range);
    linesSent_ = 0;
    anyLineSent_ = false;
    phase_ = UpgradePhase::Programming;
    // Shown before the connection for the lines is made, so that a display can be drawn
    // while it is made rather than between the first lines.
    Show(out);
    Connect(out, Pending::ProgramConnect);
}

void UpgradeJob::BeginLines(UpgradeActions &out)
{
    const TargetCommands commands = CommandsOf(s_.target);
    line_ = StartLineMessage(commands.line, commands.area, now_, s_.hardwareCode);
    lineIndex_ = 0;
    if (!SendNextLine(out))
        SendTerminateAndVerify(out);
}

bool UpgradeJob::SendNextLine(UpgradeActions &out)
{
    UpgradeAction hold{UpgradeAction::Kind::HoldDiscovery};
    hold.ticks = LineHoldOff;
    out.Add(hold);
    const CTLNKHexImage &image = *s_.image;
    // Erased flash reads 0xFF: blank lines need not be sent. A line index keeps counting
    // from the range start, so the node still knows where each line belongs.
    while (lineIndex_ <= lastLineIndex_ && LineIsBlank(image, rangeStart_, lineIndex_))
        ++lineIndex_;
    if (lineIndex_ > lastLineIndex_)
        return false;
    const std::uint8_t *data = LineData(image, rangeStart_, lineIndex_);
    if (!data)
        return false; // cannot happen for a range that fits the image, which the start checks
    PrepareNextLine(line_, lineIndex_, rangeStart_ + LineSize * lineIndex_, data, now_);
    if (!anyLineSent_ || lineIndex_ != lastSentIndex_)
        ++linesSent_;
    anyLineSent_ = true;
    lastSentIndex_ = lineIndex_;
    UpgradeAction send{UpgradeAction::Kind::Send};
    send.bytes = line_.data();
    send.count = line_.size();
    out.Add(send);
    awaitingReply_ = true;
    Show(out);
    ++lineIndex_;
    return true;
}

void UpgradeJob::SendTerminateAndVerify(UpgradeActions &out)
{
    const bool counted = phase_ == UpgradePhase::Programming && linesTotal_ > 0;
    SendRequest(out, CmdTerminateAndVerify, 0);
    if (counted) {
        Show(out);
        out.items[out.size - 1].progress.finalCount = true;
    }
    phase_ = UpgradePhase::Verifying;
    Show(out);
}

void UpgradeJob::OnReply(const UpgradeEvent &event, UpgradeActions &out)
{
    if (!inProgress_)
        return;
    const FlashReplyCheck check = CheckFlashReply(event.bytes, event.count);
    if (check.verdict == FlashReplyVerdict::Ignored)
        return;
    // Exactly one request is outstanding at a time: bytes that answer none (a reply
    // repeated, or one that arrives while the next step is being prepared) are not taken
    // as the answer to a request that has not been sent yet.
    if (!awaitingReply_ || pending_ != Pending::None)
        return;
    if (check.verdict != FlashReplyVerdict::Accepted) {
        verdict_ = check.verdict;
        Finish(out, UpgradeOutcome::Rejected);
        return;
    }
    awaitingReply_ = false;
    replyTimeoutCount_ = 0;
    code_ = check.code;
    const TargetCommands commands = CommandsOf(s_.target);
    switch (check.code) {
    case LineDidNotFlashTryRepeat:
        if (phase_ != UpgradePhase::Programming)
            break;
        if (lineIndex_ > 0)
            --lineIndex_; // back to the line just sent
        [[fallthrough]];
    case LineFlashedOK:
        if (phase_ != UpgradePhase::Programming)
            break;
        if (!SendNextLine(out))
            SendTerminateAndVerify(out);
        return;
    case EnteringBootMode:
    case EnteringApplicationMode:
        if (phase_ != UpgradePhase::SwitchingMode)
            break;
        // The node restarts in its other program; its identify replies tell when.
        out.Add({UpgradeAction::Kind::Close});
        phase_ = UpgradePhase::WaitingForRestart;
        Show(out);
        return;
    case BlockErasedMoreToGo:
        if (phase_ != UpgradePhase::Erasing)
            break;
        Wait(out, Pending::EraseWait, SettleWaitTicks);
        return;
    case AllBlocksErased:
        if (phase_ != UpgradePhase::Erasing)
            break;
        Wait(out, Pending::ProgramWait, SettleWaitTicks);
        return;
    case VerificationOK:
    case VerificationOKAlt:
        if (phase_ != UpgradePhase::Verifying)
            break;
        SendRequest(out, CmdFinishUpgrade, 0);
        awaitingReply_ = false;
        Finish(out, UpgradeOutcome::Done);
        return;
    default:
        // A node that will not switch to the program it runs already: when its identify
        // replies say it runs the one needed, the upgrade goes on without the switch.
        if (check.code == commands.switchRefused && phase_ == UpgradePhase::SwitchingMode &&
            ModeFits(s_.target, latestModeWord_)) {
            out.Add({UpgradeAction::Kind::Close});
            switchSkipped_ = true;
            handedOver_ = true;
            StartErasing(out);
            return;
        }
        break;
    }
    Finish(out, UpgradeOutcome::NodeRefused);
}

void UpgradeJob::OnTick(UpgradeActions &out)
{
    if (!inProgress_)
        return;
    ++replyTimeoutCount_;
    const std::uint32_t limit = s_.timeoutTicks;
    if (replyTimeoutCount_ < limit)
        return;
    if (s_.directAddressing) {
        // No broadcast tells when a node addressed directly has restarted: at the limit it
        // is tried in its new program, and the upgrade fails only at twice the limit.
        if (replyTimeoutCount_ == limit && WaitingForMode()) {
            handedOver_ = true;
            pending_ = Pending::None;
            StartErasing(out);
        }
        if (replyTimeoutCount_ <= 2 * limit)
            return;
    }
    // A connection that a restarting node kept refusing is told of before the time-out.
    if (lastConnectError_ != 0 && (pending_ == Pending::RetryWait || pending_ == Pending::EraseConnect ||
                                   pending_ == Pending::ProgramConnect)) {
        UpgradeAction report{UpgradeAction::Kind::ReportConnectFailure};
        report.error = lastConnectError_;
        out.Add(report);
    }
    Finish(out, UpgradeOutcome::TimedOut);
}

void UpgradeJob::OnConnectFailed(const UpgradeEvent &event, UpgradeActions &out)
{
    const Pending purpose = std::exchange(pending_, Pending::None);
    lastConnectError_ = event.error;
    if (purpose == Pending::FirstConnect) {
        UpgradeAction report{UpgradeAction::Kind::ReportConnectFailure};
        report.error = event.error;
        out.Add(report);
        Finish(out, UpgradeOutcome::NotStarted);
        return;
    }
    // A node that has just restarted may answer its identify requests before it takes
    // connections: a refused or reset connection is tried again until the reply limit.
    const bool retryable = event.error == ErrorConnectionRefused || event.error == ErrorConnectionReset;
    const std::uint32_t window = s_.directAddressing ? 2 * s_.timeoutTicks : s_.timeoutTicks;
    if (retryable && replyTimeoutCount_ < window) {
        ++retries_;
        Wait(out, Pending::RetryWait, ConnectRetryTicks);
        return;
    }
    UpgradeAction report{UpgradeAction::Kind::ReportConnectFailure};
    report.error = event.error;
    out.Add(report);
    lastConnectError_ = 0; // told; the reply limit ends the upgrade
    if (purpose == Pending::ProgramConnect) {
        // The lines go out all the same: the dead connection reports the send, and the
        // reply limit ends the upgrade.
        BeginLines(out);
    }
}

void UpgradeJob::Connect(UpgradeActions &out, Pending purpose)
{
    pending_ = purpose;
    UpgradeAction connect{UpgradeAction::Kind::Connect};
    connect.token = ++token_;
    out.Add(connect);
}

void UpgradeJob::Wait(UpgradeActions &out, Pending purpose, std::uint32_t ticks)
{
    pending_ = purpose;
    UpgradeAction wait{UpgradeAction::Kind::Wait};
    wait.token = ++token_;
    wait.ticks = ticks;
    out.Add(wait);
}

void UpgradeJob::SendRequest(UpgradeActions &out, std::uint32_t command, std::uint32_t sequence)
{
    request_ = BuildFlashRequest(command, sequence, now_, s_.hardwareCode);
    UpgradeAction send{UpgradeAction::Kind::Send};
    send.bytes = request_.data();
    send.count = request_.size();
    out.Add(send);
    awaitingReply_ = true;
}

void UpgradeJob::Show(UpgradeActions &out)
{
    UpgradeAction show{UpgradeAction::Kind::Show};
    show.progress.phase = phase_;
    show.progress.eraseSequence = eraseSequence_;
    show.progress.linesTotal = linesTotal_;
    show.progress.linesSent = linesSent_;
    show.progress.lineShown = LineShown();
    out.Add(show);
}

void UpgradeJob::Finish(UpgradeActions &out, UpgradeOutcome outcome)
{
    outcome_ = outcome;
    inProgress_ = false;
    pending_ = Pending::None;
    phase_ = UpgradePhase::Idle;
    ++token_; // whatever is still on its way belongs to no step any more
    out.Add({UpgradeAction::Kind::Finish});
}

} // namespace tarnlink
