/*
 * Runs many flash upgrades at once by driving one UpgradeJob per upgrade row. Every event for a
 * row goes through Feed: its start, its connection's notifications, the 50 ms tick, elapsed waits,
 * discovery's identify replies and stops. Feed stamps the time, hands the event to the row's job,
 * and Carry performs the actions the job answers with. A Finish action leads to Ended, which
 * records and journals the outcome, frees the row's Running, reports to FleetWaves and lets
 * StartNext begin whatever the waves now allow. running_ is indexed by plan row; deferred
 * callbacks compare the job pointer so that they never reach a later Running.
 */
#include "fleet/fleet_runner.h"

#include "app/strings.h"
#include "control/wire/reply_codes.h"
#include "discovery/wire/node_details.h"
#include "platform/host_lookup.h"
#include "platform/tick_counter.h"

#include <algorithm>

namespace tarnlink {

namespace {

// Replaces each '-' of MacText's form with ':', the form written to the journal's node field.
std::string MacColons(const MacAddress &mac)
{
    std::string text = MacText(mac);
    for (char &c : text)
        if (c == '-')
            c = ':';
    return text;
}

} // namespace

// One job's connection to its node: outcomes, replies and the peer's close go to the job.
class FleetRunner::Connection : public CBaseAsyncSocket {
public:
    // The token is handed back with the connect outcome so the job can match it to the Connect
    // action it asked for.
    Connection(FleetRunner &runner, int row, std::uint32_t token) : runner_(runner), row_(row), token_(token)
    {
        quietConnectFailure = true;
    }
    void OnConnect(int error) override
    {
        // If the base class's handling ends this socket's life, the token expires and no member is
        // touched or fed afterwards.
        const auto alive = LifeToken();
        CBaseAsyncSocket::OnConnect(error);
        if (alive.expired())
            return;
        UpgradeEvent e{error == 0 ? UpgradeEvent::Kind::Connected : UpgradeEvent::Kind::ConnectFailed};
        e.token = token_;
        e.error = error;
        runner_.Feed(row_, e);
    }
    void OnReceive(int error) override
    {
        LastError = error;
        const int n = Receive(receiveBuffer.data(), ReceiveBufferSize, 0);
        // A failed or empty read feeds nothing to the job.
        if (n <= 0)
            return;
        // A copy that stays valid while the job answers (it may replace this connection).
        std::array<std::uint8_t, ReceiveBufferSize> bytes;
        std::copy(receiveBuffer.begin(), receiveBuffer.begin() + n, bytes.begin());
        UpgradeEvent e{UpgradeEvent::Kind::Reply};
        // The event points into the stack copy, so the bytes are valid only until Feed returns.
        e.bytes = bytes.data();
        e.count = static_cast<std::size_t>(n);
        runner_.Feed(row_, e);
    }
    void OnClose(int error) override
    {
        // Unlike OnConnect, nothing is checked after the base handling; the Closed event always
        // goes to the runner, which drops it if the row has no Running.
        CBaseAsyncSocket::OnClose(error);
        UpgradeEvent e{UpgradeEvent::Kind::Closed};
        e.error = error;
        runner_.Feed(row_, e);
    }
    int Send(const void *bytes, int length, int flags = 0) override
    {
        // Every send made through this connection, including the job's Send actions, goes through
        // SendInFull.
        return SendInFull(nullptr, bytes, length, flags);
    }

private:
    FleetRunner &runner_;
    int row_;
    std::uint32_t token_;
};

// NotStarted takes its text from the last connect error the row recorded, trimmed. The final
// return is reached only for an Outcome value outside the listed cases.
std::string UpgradeOutcomeText(const UpgradeJob &job, int lastConnectError)
{
    switch (job.Outcome()) {
    case UpgradeOutcome::None: return "not finished";
    case UpgradeOutcome::Done: return LoadString(Str::FlashUpgradeDone).toStdString();
    case UpgradeOutcome::NotStarted:
        return ConnectFailureText(lastConnectError).trimmed().toStdString();
    case UpgradeOutcome::Rejected: return LoadString(RejectionStringId(job.Verdict())).toStdString();
    case UpgradeOutcome::NodeRefused: return ReplyCodeText(job.Code());
    case UpgradeOutcome::TimedOut: return LoadString(Str::FlashTimedOut).toStdString();
    case UpgradeOutcome::ConnectionLost: return "The node closed the connection during the flash upgrade.";
    case UpgradeOutcome::Stopped: return "The upgrade was stopped.";
    }
    return {};
}

// states_ starts with one Waiting entry per row, and running_ with one empty slot per row. waves_
// is built as a placeholder and is rebuilt once the upgrade rows are counted.
FleetRunner::FleetRunner(std::vector<FleetPlanRow> rows, std::shared_ptr<const CTLNKHexImage> image, int target,
                         const FleetOptions &options, FleetJournal *journal)
    : rows_(std::move(rows)), states_(rows_.size()), image_(std::move(image)), target_(target), options_(options),
      journal_(journal), waves_(0, 0, 1, 1), running_(rows_.size())
{
    // upgradeRows_ keeps plan order. Wave numbers from FleetWaves are positions in it, not plan
    // rows.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].action == FleetAction::Upgrade)
            upgradeRows_.push_back(static_cast<int>(i));
        else
            states_[i].stage = FleetNodeState::Stage::Skipped;
    }
    // For example, 10 plan rows of which 7 are Upgrade give FleetWaves(7, canary, parallel,
    // maxFailures).
    waves_ = FleetWaves(static_cast<int>(upgradeRows_.size()), options.canary, options.parallel, options.maxFailures);
    // The tick drives each running job's timeouts every 50 ms.
    tick_.setInterval(50);
    tick_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
}

FleetRunner::~FleetRunner() = default;

void FleetRunner::Start()
{
    // Start runs once; a second call does nothing.
    if (started_)
        return;
    started_ = true;
    // Every row's planned or skipped line is in the journal before any node is contacted.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].action == FleetAction::Upgrade) {
            Journal(static_cast<int>(i), JournalPlanned);
        } else {
            states_[i].reason = rows_[i].reason;
            Journal(static_cast<int>(i), JournalSkipped, states_[i].reason);
        }
    }
    tick_.start();
    StartNext();
}

void FleetRunner::StartNext()
{
    // Next yields the positions in upgradeRows_ that may start now, which may be none.
    for (const int wave : waves_.Next()) {
        const int row = upgradeRows_[static_cast<std::size_t>(wave)];
        const FleetNode &node = rows_[static_cast<std::size_t>(row)].node;
        // The job works from the node's facts as they stood in the plan, not as discovery sees the
        // node later.
        UpgradeSnapshot s;
        s.mac = node.mac;
        s.address = node.address;
        s.hardwareCode = node.hardwareCode;
        s.target = target_;
        s.nodeHasBoot = node.hasBoot;
        s.runningModeWord = node.runningModeWord;
        s.timeoutTicks = options_.timeoutTicks;
        s.image = image_;
        auto running = std::make_unique<Running>();
        running->job = std::make_unique<UpgradeJob>(s);
        running->clock.start();
        running_[static_cast<std::size_t>(row)] = std::move(running);
        states_[static_cast<std::size_t>(row)].stage = FleetNodeState::Stage::Running;
        // The journal knows of the start before anything is sent.
        Journal(row, JournalStarted);
        if (onChange)
            onChange(row);
        // The Start event goes through Feed like any other, so its first actions (such as Connect)
        // are carried out at once.
        Feed(row, {UpgradeEvent::Kind::Start});
    }
    // This check runs after every start, end and StopStarting, and over_ makes the wrap-up and
    // onOver happen once.
    if (waves_.Over() && !over_) {
        over_ = true;
        tick_.stop();
        // What never started when the job stopped early is said as such.
        for (FleetNodeState &state : states_)
            if (state.stage == FleetNodeState::Stage::Waiting) {
                state.stage = FleetNodeState::Stage::NotRun;
                state.reason = waves_.Halted() ? "not started: too many nodes failed" : "not started: the job was stopped";
            }
        if (onOver)
            onOver();
    }
}

void FleetRunner::Feed(int row, UpgradeEvent event)
{
    // Events for a row with no Running are dropped, such as a Closed that arrives after Ended or a
    // tick for a row that never started.
    Running *running = running_[static_cast<std::size_t>(row)].get();
    if (!running)
        return;
    // Each event gets its time here, so the jobs all read one clock.
    event.now = GetTickCount();
    const UpgradeActions actions = running->job->Feed(event);
    Carry(row, actions);
}

void FleetRunner::Carry(int row, const UpgradeActions &actions)
{
    for (const UpgradeAction &action : actions) {
        // Looked up again for each action: once the row's Running is gone, the remaining actions
        // are dropped.
        Running *running = running_[static_cast<std::size_t>(row)].get();
        if (!running)
            return;
        switch (action.kind) {
        case UpgradeAction::Kind::Connect: Connect(row, action.token); break;
        case UpgradeAction::Kind::Send:
            // Send and Close are ignored while the row has no connection.
            if (running->connection)
                running->connection->Send(action.bytes, static_cast<int>(action.count));
            break;
        case UpgradeAction::Kind::Close:
            if (running->connection)
                running->connection->Close();
            break;
        case UpgradeAction::Kind::Wait: {
            const std::uint32_t token = action.token;
            const UpgradeJob *job = running->job.get();
            // The wait is turned into milliseconds at 55 per tick, so 4 ticks arm a 220 ms timer.
            // The callback ignores a wait whose job has ended.
            QTimer::singleShot(static_cast<int>(action.ticks * 55), this, [this, row, token, job] {
                Running *now = running_[static_cast<std::size_t>(row)].get();
                if (!now || now->job.get() != job)
                    return;
                UpgradeEvent waited{UpgradeEvent::Kind::Waited};
                waited.token = token;
                Feed(row, waited);
            });
            break;
        }
        case UpgradeAction::Kind::HoldDiscovery: // discovery goes on: every node's hand-over needs it
        case UpgradeAction::Kind::ModeReached: break;
        // Kept for the outcome text should the job end as NotStarted.
        case UpgradeAction::Kind::ReportConnectFailure: running->lastConnectError = action.error; break;
        case UpgradeAction::Kind::Show:
            states_[static_cast<std::size_t>(row)].progress = action.progress;
            if (onChange)
                onChange(row);
            break;
        // Ended frees the Running, so no later action of this answer is carried out.
        case UpgradeAction::Kind::Finish: Ended(row); return;
        }
    }
}

// Precondition: the row has a Running, which Carry checks. A new Connection replaces any earlier
// one, destroying it.
void FleetRunner::Connect(int row, std::uint32_t token)
{
    Running *running = running_[static_cast<std::size_t>(row)].get();
    running->connection = std::make_unique<Connection>(*this, row, token);
    Connection *c = running->connection.get();
    int error = 0;
    if (!c->Create(0, SockStream, NotifyAll))
        error = CAsyncSocket::GetLastError();
    else {
        c->SetDontLinger();
        const std::string address = DottedAddress(rows_[static_cast<std::size_t>(row)].node.address);
        // WouldBlock means the connect is pending, and OnConnect will bring its result; any other
        // failure is reported here.
        if (!c->Connect(address.c_str(), NodePort) && CAsyncSocket::GetLastError() != Wsa::WouldBlock)
            error = CAsyncSocket::GetLastError();
    }
    if (error == 0)
        return; // the outcome comes as the connection's notification
    running->lastConnectError = error;
    // Told from the event loop, not from inside the job's own answer.
    const UpgradeJob *job = running->job.get();
    // Feeding the failure at once would re-enter the job while Carry is still working through the
    // answer that asked for the connect.
    QTimer::singleShot(0, this, [this, row, token, error, job] {
        Running *now = running_[static_cast<std::size_t>(row)].get();
        if (!now || now->job.get() != job)
            return;
        UpgradeEvent failed{UpgradeEvent::Kind::ConnectFailed};
        failed.token = token;
        failed.error = error;
        Feed(row, failed);
    });
}

void FleetRunner::Ended(int row)
{
    // Moving the Running out first makes any later event for this row find an empty slot.
    std::unique_ptr<Running> running = std::move(running_[static_cast<std::size_t>(row)]);
    FleetNodeState &state = states_[static_cast<std::size_t>(row)];
    const bool ok = running->job->Outcome() == UpgradeOutcome::Done;
    state.stage = ok ? FleetNodeState::Stage::Done : FleetNodeState::Stage::Failed;
    state.seconds = running->clock.elapsed() / 1000.0;
    if (!ok)
        state.reason = UpgradeOutcomeText(*running->job, running->lastConnectError);
    // The outcome is journalled before the socket is freed and before the waves may start more
    // nodes.
    Journal(row, ok ? JournalDone : JournalFailed, state.reason);
    // The connection may be the one whose notification is being handled; a socket may be
    // deleted inside its own notification, and nothing of it is touched after this.
    running.reset();
    // Turns the plan row back into its wave position; the row is always one of upgradeRows_, since
    // only those get a Running.
    const int wave = static_cast<int>(std::find(upgradeRows_.begin(), upgradeRows_.end(), row) - upgradeRows_.begin());
    waves_.Finished(wave, ok);
    if (onChange)
        onChange(row);
    // Ending one node may start the next, or end the whole job.
    StartNext();
}

void FleetRunner::Journal(int row, const char *state, const std::string &reason)
{
    if (!journal_)
        return;
    const FleetNode &node = rows_[static_cast<std::size_t>(row)].node;
    // A failed append does not stop the job. It is only reported, and only if onJournalProblem is
    // set.
    const std::string problem = journal_->Append({MacColons(node.mac), state, DottedAddress(node.address), reason});
    if (!problem.empty() && onJournalProblem)
        onJournalProblem(problem);
}

void FleetRunner::Identify(const NodeRecord &record)
{
    for (std::size_t row = 0; row < running_.size(); ++row) {
        Running *running = running_[row].get();
        // A reply counts for a job only if both its MAC and its address match the job's snapshot.
        // Replies from nodes with no running job are ignored.
        if (!running || running->job->Snapshot().mac != record.Mac() || running->job->Snapshot().address != record.Ip())
            continue;
        UpgradeEvent e{UpgradeEvent::Kind::Identify};
        e.runningModeWord = record.RunningModeWord();
        Feed(static_cast<int>(row), e);
    }
}

void FleetRunner::Tick()
{
    for (std::size_t row = 0; row < running_.size(); ++row)
        if (running_[row])
            Feed(static_cast<int>(row), {UpgradeEvent::Kind::Tick});
}

// StartNext runs at once so that, if the waves now count as over, waiting rows become NotRun and
// onOver fires without waiting for a node to end.
void FleetRunner::StopStarting()
{
    waves_.StopStarting();
    StartNext();
}

void FleetRunner::StopAll()
{
    // Stops new starts as StopStarting does, then feeds Stop to every running job. A row ends only
    // when its job answers with Finish.
    waves_.StopStarting();
    for (std::size_t row = 0; row < running_.size(); ++row)
        if (running_[row])
            Feed(static_cast<int>(row), {UpgradeEvent::Kind::Stop});
}

} // namespace tarnlink
