// Many upgrades at once: a fleet job runs one UpgradeJob per node, each with a connection
// of its own, in the waves of FleetWaves, and writes each node's state to the journal before
// it changes. It takes the identify replies of discovery (each goes to the job of its node)
// and a tick of its own; it tells what happens through callbacks.
#pragma once

#include "fleet/fleet_journal.h"
#include "fleet/wire/fleet_plan.h"
#include "transport/node_sockets.h"
#include "upgrade/upgrade_job.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnlink {

struct FleetOptions {
    int canary = 1;
    int parallel = 4;
    int maxFailures = 1;
    std::uint32_t timeoutTicks = 250; // of 50 ms, as MessageTimeoutCountsMAX
};

// How one node of the plan stands.
struct FleetNodeState {
    enum class Stage { Waiting, Running, Done, Failed, Skipped, NotRun };
    Stage stage = Stage::Waiting;
    UpgradeProgress progress;
    std::string reason;     // why it failed, was skipped or was not run
    double seconds = 0;     // how long its upgrade took
};

class FleetRunner : public QObject {
public:
    FleetRunner(std::vector<FleetPlanRow> rows, std::shared_ptr<const CTLNKHexImage> image, int target,
                const FleetOptions &options, FleetJournal *journal);
    ~FleetRunner() override;

    // Writes the skipped rows and the plan to the journal and starts the first wave.
    void Start();
    // An accepted identify reply of any node.
    void Identify(const NodeRecord &record);
    // Ctrl-C once: no further node starts. Twice: the running ones are stopped as Stop does.
    void StopStarting();
    void StopAll();
    bool Over() const { return over_; }

    const std::vector<FleetPlanRow> &Rows() const { return rows_; }
    const std::vector<FleetNodeState> &States() const { return states_; }
    int Failures() const { return waves_.Failures(); }
    bool Halted() const { return waves_.Halted(); }

    // Told of every change of a node (its stage or its progress) and once when all is over.
    std::function<void(int row)> onChange;
    std::function<void()> onOver;
    // A journal write that failed (the job goes on; the journal may then not resume it).
    std::function<void(const std::string &problem)> onJournalProblem;

private:
    class Connection;
    struct Running {
        std::unique_ptr<UpgradeJob> job;
        std::unique_ptr<Connection> connection;
        QElapsedTimer clock;
        int lastConnectError = 0;
    };

    void StartNext();
    void Feed(int row, UpgradeEvent event);
    void Carry(int row, const UpgradeActions &actions);
    void Connect(int row, std::uint32_t token);
    void Ended(int row);
    void Journal(int row, const char *state, const std::string &reason = {});
    void Tick();

    std::vector<FleetPlanRow> rows_;
    std::vector<FleetNodeState> states_;
    std::vector<int> upgradeRows_; // the rows to upgrade, in wave order
    std::shared_ptr<const CTLNKHexImage> image_;
    int target_;
    FleetOptions options_;
    FleetJournal *journal_;
    FleetWaves waves_;
    std::vector<std::unique_ptr<Running>> running_; // by row
    QTimer tick_;
    bool over_ = false;
    bool started_ = false;
};

// The sentence for how an upgrade ended, as the window would show it.
std::string UpgradeOutcomeText(const UpgradeJob &job, int lastConnectError);

} // namespace tarnlink
