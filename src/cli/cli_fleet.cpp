/*
 * Runs the two fleet commands on the hidden dialog: an upgrade of many nodes from one firmware
 * file, and the configuration of a site's nodes from a CSV plan. Both listen for broadcast replies
 * first and build their plan from the dialog's node table. At a terminal they show the plan and
 * ask before sending anything. The upgrade loads and checks the image, writes a journal before the
 * first send, and hands the planned rows to a FleetRunner whose onChange callback prints progress;
 * a result table follows. The configuration goes node by node through the single-node
 * choose-and-configure helpers and waits for each node to answer at its new address.
 */
#include "cli/cli_fleet.h"

#include "cli/cli_session.h"
#include "discovery/wire/node_details.h"
#include "fleet/fleet_runner.h"
#include "fleet/wire/site_plan.h"
#include "platform/host_lookup.h"
#include "transport/wire/printable_text.h"
#include "upgrade/wire/hex_image.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include <unistd.h>

namespace tarnlink::cli {

namespace {

// Listening time when --time is not given. The fleet upgrade and fleet configure help texts both
// state 3 seconds, so change them together.
constexpr double DefaultFleetListenSeconds = 3;
// While a node is being programmed, a line for it every few seconds is plenty in a log.
constexpr qint64 PlainProgrammingIntervalMs = 2000;

// Formats the MAC with MacText and turns every dash into a colon, so aa-bb-cc-dd-ee-ff prints as
// aa:bb:cc:dd:ee:ff. The journal header, the plan, the progress lines and the result tables all
// use this form.
std::string Colons(const MacAddress &mac)
{
    std::string text = MacText(mac);
    for (char &c : text)
        if (c == '-')
            c = ':';
    return text;
}

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

// Target 1 reads the boot identity and any other value reads the application identity. The three
// texts pass through PrintableLatin1 and are joined as "A B - C". The result goes to the plan as
// the image's version and becomes each upgraded row's version after.
std::string ImageVersion(const CTLNKHexImage &image, int target)
{
    const IdentityView &v = target == 1 ? image.BootView : image.ApplicationView;
    return PrintableLatin1(v.TextA) + " " + PrintableLatin1(v.TextB) + " - " + PrintableLatin1(v.TextC);
}

// Word printed in progress lines and JSON for a running node's phase. Idle, and any value outside
// the listed cases, gives "idle".
const char *PhaseWord(UpgradePhase phase)
{
    switch (phase) {
    case UpgradePhase::SwitchingMode: return "switching-mode";
    case UpgradePhase::WaitingForRestart: return "waiting-for-restart";
    case UpgradePhase::Erasing: return "erasing";
    case UpgradePhase::Programming: return "programming";
    case UpgradePhase::Verifying: return "verifying";
    case UpgradePhase::Idle: break;
    }
    return "idle";
}

// Stage word used for finished nodes in the progress lines and in the result column. A value
// outside the cases yields an empty string.
const char *StageWord(FleetNodeState::Stage stage)
{
    switch (stage) {
    case FleetNodeState::Stage::Waiting: return "waiting";
    case FleetNodeState::Stage::Running: return "running";
    case FleetNodeState::Stage::Done: return "done";
    case FleetNodeState::Stage::Failed: return "failed";
    case FleetNodeState::Stage::Skipped: return "skipped";
    case FleetNodeState::Stage::NotRun: return "not-run";
    }
    return "";
}

// Writes one line and flushes at once, so progress reaches a pipe or log file as it happens
// instead of waiting in a stdio buffer.
void Out(std::FILE *stream, const std::string &line)
{
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

// MAC addresses of a --nodes file: one a line; blank lines and lines beginning with # are
// skipped.
int ReadNodesFile(const std::string &path, std::vector<MacBytes> &macs)
{
    std::ifstream in(path);
    if (!in)
        return Fail(ExitLocal, path + ": cannot be read");
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = TrimBlanks(line);
        // Only a line whose trimmed text begins with # is skipped as a comment.
        if (text.empty() || text[0] == '#')
            continue;
        const auto mac = ParseMac(text);
        // The first malformed line ends the read with a usage error. MACs pushed before it stay in
        // macs, but the caller then returns without using them.
        if (!mac)
            return Fail(ExitUsage, path + ": line " + std::to_string(number) + ": '" + PrintableUtf8(text) +
                                       "' is not a MAC address");
        macs.push_back(*mac);
    }
    // -1 means every line was read. The caller only returns codes of zero or more, so -1 lets it
    // go on.
    return -1;
}

// Turns every occupied slot of the discovery table into a FleetNode for the target, flagging a
// node whose MAC is in clashingMacs. Empty slots give null and are skipped, so the result follows
// slot order.
std::vector<FleetNode> FoundNodes(const CTarnlinkDlg &dlg, int target)
{
    std::vector<FleetNode> found;
    for (int slot = 0; slot < NodeTableSlots; ++slot) {
        const NodeRecord *r = dlg.discovery.table.At(slot);
        if (!r)
            continue;
        found.push_back(FleetNodeOf(*r, target, dlg.discovery.clashingMacs.count(r->Mac()) != 0));
    }
    return found;
}

// Prints the plan as fixed-width columns. Versions are cut to 32 characters so the columns stay
// aligned. A NotFound row shows "-" for its address. A row to upgrade shows its version after; any
// other row shows "leave:" and the reason FleetActionReason gives.
void PrintPlan(const std::vector<FleetPlanRow> &rows, const FleetImage &image)
{
    Out(stdout, "MAC                ADDRESS          NOW                              ACTION");
    for (const FleetPlanRow &r : rows) {
        const std::string action = r.action == FleetAction::Upgrade
                                       ? "upgrade to " + r.versionAfter
                                       : "leave: " + FleetActionReason(r.action, r.node, image);
        // snprintf cuts a longer line at 511 characters, so a long reason shortens the printed
        // line rather than overrunning the buffer.
        char line[512];
        std::snprintf(line, sizeof line, "%-18s %-16s %-32s %s", Colons(r.node.mac).c_str(),
                      r.action == FleetAction::NotFound ? "-" : DottedAddress(r.node.address).c_str(),
                      r.node.version.substr(0, 32).c_str(), action.c_str());
        Out(stdout, line);
    }
}

// Asks on stderr so stdout carries only the plan. Only an answer whose first character is y or Y
// confirms, so "yes" confirms; end of input, an empty line or anything else declines.
bool Confirm(int upgrades)
{
    std::fprintf(stderr, "Upgrade %d node%s? [y/N] ", upgrades, upgrades == 1 ? "" : "s");
    std::fflush(stderr);
    char answer[16] = {};
    if (!std::fgets(answer, sizeof answer, stdin))
        return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

} // namespace

int PrepareFleetResume(Request &request, FleetJournalContents &resumed)
{
    // Without --resume nothing is read and the request is left as given.
    if (request.resume.empty())
        return -1;
    const std::string path = FleetJournalPath(request.resume);
    resumed = ReadFleetJournal(path);
    // A journal that cannot be read is not touched, and the command ends with a local failure.
    if (!resumed.error.empty())
        return Fail(ExitLocal, resumed.error + "; the journal is left as it is");
    const FleetJobHeader &h = resumed.header;
    // The job's recorded settings replace the command line's. A resumed job therefore upgrades the
    // same file, target, node choice and limits as when it started, and the file still goes
    // through the caller's usual checks.
    request.file = h.file;
    request.boot = h.target == 1;
    request.all = h.all;
    request.nodes.clear();
    // A recorded node text that does not parse as a MAC is dropped without an error.
    for (const std::string &text : h.nodes)
        if (const auto mac = ParseMac(text))
            request.nodes.push_back(*mac);
    request.canary = h.canary;
    request.parallel = h.parallel;
    request.maxFailures = h.maxFailures;
    request.force = h.force;
    // The resolved path goes into request.journal. RunFleetUpgrade reopens that file instead of
    // creating a new journal.
    request.journal = path;
    return -1;
}

int RunFleetUpgrade(Session &s, const std::string &file, const FleetJournalContents *resumed)
{
    const Request &r = s.request;
    CTarnlinkDlg &dlg = *s.dlg;
    const int target = r.boot ? 1 : 0;

    // The image, once, in the layout its hardware code has; every node's upgrade shares it.
    auto image = std::make_shared<CTLNKHexImage>();
    // The first load accepts any layout only so the hardware code can be read.
    // ClassifyHardwareCode may then choose a layout, and the file is loaded again with it. If that
    // load fails, the file is loaded with any layout once more.
    if (!image->LoadImageFile(file, AnyImageLayout))
        return Fail(ExitLocal, file + ": " + image->ErrorText());
    int productClass = -1;
    int layout = image->Layout();
    ClassifyHardwareCode(image->HardwareCode, productClass, layout);
    if (!image->LoadImageFile(file, layout) && !image->LoadImageFile(file, AnyImageLayout))
        return Fail(ExitLocal, file + ": " + image->ErrorText());
    // An image whose range for the chosen target does not fit its data is refused before any node
    // is contacted.
    if (!RangeFitsImage(*image, RangeOfTarget(*image, target)))
        return Fail(ExitLocal, file + ": " + ImageFaultyDataText);
    // An image without a stamp gives an empty hash. A resume compares hashes only when the journal
    // recorded one, so a job started from an unstamped file is resumed without the change check.
    const std::string sha256 = image->Stamp() ? Sha256Hex(image->Stamp()->sha256) : std::string();
    if (resumed && !resumed->header.sha256.empty() && resumed->header.sha256 != sha256)
        return Fail(ExitLocal, file + " has changed since job " + resumed->header.job +
                                   " started; start a new job for the file as it is now");

    // Who is there.
    s.WaitUntil([&] { return s.boxes.tally.Failed(); }, r.seconds.value_or(DefaultFleetListenSeconds));
    if (s.boxes.tally.Failed())
        return s.boxes.tally.ExitCode();
    FleetSelection selection;
    selection.all = r.all;
    selection.force = r.force;
    // Nodes named with --node and those read from --nodes are combined into one list. That list is
    // both the selection and, for a new job, the journal header's node list.
    std::vector<MacBytes> named = r.nodes;
    if (!r.nodesFile.empty())
        if (const int code = ReadNodesFile(r.nodesFile, named); code >= 0)
            return code;
    for (const MacBytes &mac : named)
        selection.macs.push_back(mac);
    // For a resume, the node texts whose last journal entry is done go into selection.done before
    // the plan is made.
    if (resumed)
        for (const auto &[node, entry] : resumed->last)
            if (entry.state == JournalDone)
                if (const auto mac = ParseMac(node))
                    selection.done.insert(*mac);
    const FleetImage facts{image->HardwareCode, target, ImageVersion(*image, target)};
    const std::vector<FleetPlanRow> rows = MakeFleetPlan(FoundNodes(dlg, target), facts, selection);
    // Counts the rows marked Upgrade for the dry-run summary and the question. For example, 2 such
    // rows out of 5 print "2 of 5 nodes would be upgraded."
    const int upgrades = static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](const FleetPlanRow &row) { return row.action == FleetAction::Upgrade; }));

    if (r.dryRun) {
        PrintPlan(rows, facts);
        Out(stdout, std::to_string(upgrades) + " of " + std::to_string(rows.size()) + " nodes would be upgraded.");
        return ExitSuccess;
    }
    // The plan is shown and the question asked only when standard input is a terminal and --yes is
    // absent. From a script or pipe the job goes on without a question.
    if (::isatty(STDIN_FILENO) && !r.yes) {
        PrintPlan(rows, facts);
        if (!Confirm(upgrades))
            return Fail(ExitUsage, "nothing was done");
    }

    // The journal, before anything is sent.
    FleetJournal journal;
    FleetJobHeader header;
    // A resumed job keeps its header, id included, and appends to its existing journal. A new job
    // gets a fresh id and records every option, which is exactly what PrepareFleetResume reads
    // back later.
    if (resumed) {
        header = resumed->header;
        if (const std::string problem = journal.Reopen(r.journal); !problem.empty())
            return Fail(ExitLocal, problem);
    } else {
        header.job = NewFleetJobId();
        header.file = file;
        header.sha256 = sha256;
        header.target = target;
        header.all = r.all;
        for (const MacBytes &mac : named)
            header.nodes.push_back(Colons(mac));
        header.canary = r.canary;
        header.parallel = r.parallel;
        header.maxFailures = r.maxFailures;
        header.force = r.force;
        // Without --journal the journal is created in FleetJournalDirectory(); with it, at the
        // path given. Either way this happens before the runner sends anything.
        const std::string problem =
            r.journal.empty() ? journal.Create(FleetJournalDirectory(), header) : journal.CreateAt(r.journal, header);
        if (!problem.empty())
            return Fail(ExitLocal, problem);
    }
    Out(stderr, "tarnlink: job " + header.job + ", journal " + journal.Path());

    FleetOptions options;
    options.canary = r.canary;
    options.parallel = r.parallel;
    options.maxFailures = r.maxFailures;
    // The per-message time-out of every node's upgrade is the dialog's MessageTimeoutCountsMAX
    // setting.
    options.timeoutTicks = dlg.settings.MessageTimeoutCountsMAX;
    FleetRunner runner(rows, image, target, options, &journal);
    QElapsedTimer clock;
    clock.start();
    // Keyed by row index, so each node's printing is throttled on its own.
    std::map<int, std::pair<std::string, qint64>> shown; // by row: what was said last, and when
    runner.onChange = [&](int row) {
        const FleetPlanRow &plan = runner.Rows()[static_cast<std::size_t>(row)];
        const FleetNodeState &state = runner.States()[static_cast<std::size_t>(row)];
        const UpgradeProgress &p = state.progress;
        const bool running = state.stage == FleetNodeState::Stage::Running;
        // A running node reports its upgrade phase; a finished one reports its stage word.
        const std::string phase = running ? PhaseWord(p.phase) : StageWord(state.stage);
        // Percentage of lines sent, for example 250 of 1000 gives 25. It stays 0 while no total is
        // known, which avoids dividing by zero.
        const int percent = p.linesTotal ? static_cast<int>(100.0 * p.linesSent / p.linesTotal) : 0;
        // The key is the phase word, plus the shown line number while programming. A call with an
        // unchanged key prints nothing: "erasing" twice prints once, while "programming120" and
        // then "programming121" are different keys.
        const std::string key = phase + (p.phase == UpgradePhase::Programming ? std::to_string(p.lineShown) : "");
        auto &[lastKey, lastAt] = shown[row];
        if (key == lastKey)
            return;
        // Programming moves fast: a line every few seconds for each node, and the last one.
        if (running && p.phase == UpgradePhase::Programming && lastKey.rfind("programming", 0) == 0 &&
            clock.elapsed() - lastAt < PlainProgrammingIntervalMs && p.linesSent < p.linesTotal)
            return;
        // The key and time are stored only for lines actually printed, so the interval counts from
        // the last printed line.
        lastKey = key;
        lastAt = clock.elapsed();
        const std::string node = Colons(plan.node.mac);
        // JSON progress is one compact object per line on stderr, with the fields the fleet
        // upgrade help lists. "result" appears only once the node has stopped running, and
        // "reason" only when one is set.
        if (r.progress == ProgressFormat::Json) {
            QJsonObject o;
            o.insert(QStringLiteral("job"), Q(header.job));
            o.insert(QStringLiteral("node"), Q(node));
            o.insert(QStringLiteral("phase"), Q(phase));
            o.insert(QStringLiteral("line"), static_cast<qint64>(p.lineShown));
            o.insert(QStringLiteral("lines"), static_cast<qint64>(p.linesTotal));
            o.insert(QStringLiteral("percent"), percent);
            if (!running)
                o.insert(QStringLiteral("result"), Q(StageWord(state.stage)));
            if (!state.reason.empty())
                o.insert(QStringLiteral("reason"), Q(state.reason));
            Out(stderr, QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
            return;
        }
        std::string text = node + " " + DottedAddress(plan.node.address) + ": " + phase;
        if (running && p.phase == UpgradePhase::Programming && p.linesTotal)
            text += " line " + std::to_string(p.lineShown) + " of " + std::to_string(p.linesTotal) + " (" +
                    std::to_string(percent) + "%)";
        if (running && p.phase == UpgradePhase::Erasing && p.eraseSequence)
            text += " block " + std::to_string(p.eraseSequence);
        if (state.stage == FleetNodeState::Stage::Done)
            text += " in " + std::to_string(static_cast<int>(state.seconds + 0.5)) + " s";
        if (!state.reason.empty())
            text += ": " + state.reason;
        Out(stderr, text);
    };
    runner.onJournalProblem = [&](const std::string &problem) { Out(stderr, "tarnlink: journal: " + problem); };
    // While the job runs, the dialog's identify replies are passed to the runner. The hook is
    // cleared afterwards because its lambda refers to this function's local runner.
    dlg.hooks.identify = [&](const NodeRecord &record) { runner.Identify(record); };
    int interrupts = 0;
    // The first Ctrl-C stops only new node starts. The second, and any later one, stops the
    // upgrades that are running.
    s.CatchInterrupts([&] {
        if (++interrupts == 1) {
            Out(stderr, "tarnlink: no further node starts; the running ones finish (Ctrl-C again stops them)");
            runner.StopStarting();
        } else {
            Out(stderr, "tarnlink: stopping the running upgrades");
            runner.StopAll();
        }
    });
    runner.Start();
    // Returns once the runner reports it is over, whether it finished on its own or after the
    // interrupts above.
    s.WaitUntil([&] { return runner.Over(); }, -1);
    // Both callbacks are removed before the locals they capture go out of scope.
    dlg.hooks.identify = nullptr;
    s.CatchInterrupts(nullptr);

    // The table at the end.
    int failed = 0;
    QJsonArray list;
    if (r.format != OutputFormat::Json)
        Out(stdout, "MAC                ADDRESS          BEFORE                           AFTER                            "
                    "RESULT   SECONDS  REASON");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FleetPlanRow &plan = rows[i];
        const FleetNodeState &state = runner.States()[i];
        failed += state.stage == FleetNodeState::Stage::Failed ? 1 : 0;
        const bool done = state.stage == FleetNodeState::Stage::Done;
        // Only a Done row shows the plan's version after. Every other row, skipped and failed ones
        // included, repeats the node's version as found.
        const std::string after = done ? plan.versionAfter : plan.node.version;
        if (r.format == OutputFormat::Json) {
            QJsonObject o;
            o.insert(QStringLiteral("mac"), Q(Colons(plan.node.mac)));
            o.insert(QStringLiteral("address"), Q(DottedAddress(plan.node.address)));
            o.insert(QStringLiteral("before"), Q(plan.node.version));
            o.insert(QStringLiteral("after"), Q(after));
            o.insert(QStringLiteral("result"), Q(StageWord(state.stage)));
            o.insert(QStringLiteral("seconds"), state.seconds);
            o.insert(QStringLiteral("reason"), Q(state.reason));
            list.append(o);
            continue;
        }
        char line[640];
        std::snprintf(line, sizeof line, "%-18s %-16s %-32s %-32s %-8s %7.1f  %s", Colons(plan.node.mac).c_str(),
                      DottedAddress(plan.node.address).c_str(), plan.node.version.substr(0, 32).c_str(),
                      after.substr(0, 32).c_str(), StageWord(state.stage), state.seconds, state.reason.c_str());
        Out(stdout, line);
    }
    // The job counts as stopped after any Ctrl-C, or when the runner halted at the failure limit.
    // Either makes the exit code non-success even when no node failed.
    const bool stopped = interrupts > 0 || runner.Halted();
    if (r.format == OutputFormat::Json) {
        QJsonObject o;
        o.insert(QStringLiteral("job"), Q(header.job));
        o.insert(QStringLiteral("journal"), Q(journal.Path()));
        o.insert(QStringLiteral("nodes"), list);
        o.insert(QStringLiteral("failed"), failed);
        o.insert(QStringLiteral("halted"), runner.Halted());
        Out(stdout, QJsonDocument(o).toJson(QJsonDocument::Indented).toStdString());
    }
    if (runner.Halted())
        Out(stderr, "tarnlink: " + std::to_string(failed) + " nodes failed; no further node was started");
    return failed > 0 || stopped ? ExitOtherReply : ExitSuccess;
}

} // namespace tarnlink::cli

namespace tarnlink::cli {

namespace {

// How long a node configured has to answer at its new address (it restarts its network).
constexpr double NewAddressSeconds = 30;

std::string Dotted(const std::optional<Ipv4Address> &a)
{
    return a ? DottedAddress(*a) : std::string();
}

} // namespace

// Reads the whole plan, listens, checks the plan against the nodes found, and only then configures
// the listed nodes one at a time, in plan order.
int RunFleetConfigure(Session &s)
{
    const Request &r = s.request;
    CTarnlinkDlg &dlg = *s.dlg;
    std::ifstream in(r.plan, std::ios::binary);
    if (!in)
        return Fail(ExitLocal, r.plan + ": cannot be read");
    // The file is read in binary mode into one string and parsed in full, so a bad row anywhere
    // stops the command before anything is sent.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const SitePlan plan = ParseSitePlan(text);
    if (!plan.error.empty())
        return Fail(ExitUsage, r.plan + ": " + plan.error);

    s.WaitUntil([&] { return s.boxes.tally.Failed(); }, r.seconds.value_or(DefaultFleetListenSeconds));
    if (s.boxes.tally.Failed())
        return s.boxes.tally.ExitCode();
    std::vector<SiteNode> found;
    // Keeps each found node's record by MAC, for the list of changes and the before address. If a
    // MAC appears in several slots, the last slot's record wins.
    std::map<MacAddress, NodeRecord> records;
    for (int slot = 0; slot < NodeTableSlots; ++slot)
        if (const NodeRecord *rec = dlg.discovery.table.At(slot)) {
            found.push_back({rec->Mac(), rec->Ip()});
            records[rec->Mac()] = *rec;
        }
    // Nothing is sent unless the whole plan holds.
    if (const std::string problem = CheckSitePlan(plan, found); !problem.empty())
        return Fail(ExitUsage, r.plan + ": " + problem + "; nothing was sent");

    auto change = [](const std::string &field, const std::string &now, const std::string &wanted) {
        return wanted.empty() || wanted == now ? std::string() : " " + field + " " + now + " -> " + wanted;
    };
    std::vector<std::string> differences;
    for (const SitePlanRow &row : plan.rows) {
        const NodeRecord &rec = records[row.mac];
        std::string d = change("ip", DottedAddress(rec.Ip()), Dotted(row.ip)) +
                        change("mask", DottedAddress(rec.Mask()), Dotted(row.mask)) +
                        change("gateway", DottedAddress(rec.Gateway()), Dotted(row.gateway)) +
                        change("host", DottedAddress(rec.PrimaryHost()), Dotted(row.host)) +
                        change("secondary_host", rec.SecondaryHost() ? DottedAddress(*rec.SecondaryHost()) : "",
                               Dotted(row.secondaryHost)) +
                        change("name", PrintableLatin1(rec.NetworkName()), row.name.value_or("")) +
                        change("dhcp", (rec.OptionFlags().value_or(0) & 1) ? "on" : "off",
                               row.dhcp ? (*row.dhcp ? "on" : "off") : "");
        differences.push_back(d.empty() ? " (nothing changes)" : d);
    }
    // The list of changes is printed for a dry run, which ends there, and at a terminal without
    // --yes, before the question.
    if (r.dryRun || (::isatty(STDIN_FILENO) && !r.yes)) {
        for (std::size_t i = 0; i < plan.rows.size(); ++i)
            Out(stdout, Colons(plan.rows[i].mac) + ":" + differences[i]);
        if (r.dryRun)
            return ExitSuccess;
        std::fprintf(stderr, "Configure %zu node%s? [y/N] ", plan.rows.size(), plan.rows.size() == 1 ? "" : "s");
        std::fflush(stderr);
        char answer[16] = {};
        if (!std::fgets(answer, sizeof answer, stdin) || (answer[0] != 'y' && answer[0] != 'Y'))
            return Fail(ExitUsage, "nothing was done");
    }

    // One node after another: chosen, configured as a user would in the window, then heard at
    // its new address.
    int failed = 0;
    QJsonArray results;
    for (const SitePlanRow &row : plan.rows) {
        NodeRef ref;
        ref.byMac = true;
        ref.mac = row.mac;
        ref.text = Colons(row.mac);
        const NodeRecord before = records[row.mac];
        // The address the node should answer at afterwards: the plan's ip, or the node's current
        // address when that cell is empty.
        const Ipv4Address wanted = row.ip.value_or(before.Ip());
        std::string result;
        // The tally is cleared so that a failure recorded for the previous node does not count
        // against this one.
        s.boxes.tally.Reset();
        int code = ChooseNodeOf(s, ref, NewAddressSeconds);
        // A negative result means the node was chosen and configuration goes on. Any other result
        // is this node's failing code.
        if (code < 0) {
            // Copies the request and sets only the plan's fields. Cells left empty stay unset, so
            // the node keeps those values.
            Request values = r;
            values.ip = row.ip;
            values.mask = row.mask;
            values.gateway = row.gateway;
            values.primary = row.host;
            values.secondary = row.secondaryHost;
            values.name = row.name;
            values.dhcp = row.dhcp;
            code = ConfigureChosenNode(s, values);
        }
        if (code == ExitSuccess) {
            // The table was cleared by the configuration; the node is heard again at its
            // address once it has taken it.
            auto answers = [&] {
                for (int slot = 0; slot < NodeTableSlots; ++slot)
                    if (const NodeRecord *rec = dlg.discovery.table.At(slot); rec && rec->Mac() == row.mac)
                        return rec->Ip() == wanted;
                return false;
            };
            // A node that took the configuration but is not heard at its new address within 30
            // seconds still counts as failed.
            result = s.WaitUntil(answers, NewAddressSeconds) ? "configured" : "configured, not heard at its new address";
            if (result != "configured")
                ++failed;
        } else {
            result = "failed";
            ++failed;
        }
        if (r.format == OutputFormat::Json) {
            QJsonObject o;
            o.insert(QStringLiteral("mac"), Q(Colons(row.mac)));
            o.insert(QStringLiteral("before"), Q(DottedAddress(before.Ip())));
            o.insert(QStringLiteral("after"), Q(DottedAddress(wanted)));
            o.insert(QStringLiteral("result"), Q(result));
            results.append(o);
        } else {
            Out(stdout, Colons(row.mac) + " " + DottedAddress(before.Ip()) + " -> " + DottedAddress(wanted) + ": " + result);
        }
    }
    if (r.format == OutputFormat::Json) {
        QJsonObject o;
        o.insert(QStringLiteral("nodes"), results);
        o.insert(QStringLiteral("failed"), failed);
        Out(stdout, QJsonDocument(o).toJson(QJsonDocument::Indented).toStdString());
    }
    // Any failed node, including one configured but not heard again, makes the whole run
    // non-success.
    return failed > 0 ? ExitOtherReply : ExitSuccess;
}

} // namespace tarnlink::cli
