/*
 * Serves three command-line commands that need only the settings and the production database:
 * per-range counts of the MAC pool, one unit's record with its runs, and a production report.
 * RunProductionDataCommand is the entry point and returns -1 for any other first word, so the
 * caller can go on to its general parser. "units" and "production-report" read their arguments
 * through ReadOptions into an Options value. "mac-pool" reads its own, because it takes a
 * subcommand word. Each path loads the settings, opens the database with OpenProductionDatabase
 * and reports any failure through Fail under the command's name.
 */
#include "cli/cli_production_data.h"

#include "app/settings.h"
#include "cli/cli_options.h"
#include "production/production_store.h"
#include "transport/wire/printable_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
#include <map>
#include <set>

namespace tarnlink::cli {

namespace {

// These texts are printed only after the arguments have been read without a problem. An invalid
// option therefore fails with a usage error even when --help is also given.
constexpr const char *MacPoolHelp = R"(Usage: tarnlink mac-pool status [--json]

Shows the MAC pool of the setting MacPool: each range with how many of its addresses units
use, how many are reserved (offered to a unit that has not taken it yet) and how many are
free, and the same for the whole pool. The counts come from the production database.

Options:
  --json    one JSON object instead of text

Examples:
  tarnlink mac-pool status
  tarnlink mac-pool status --json
)";

constexpr const char *UnitsHelp = R"(Usage: tarnlink units (--mac MAC | --serial S) [--json]

Shows what the production database knows of one unit: its codes, serial and part number,
the MAC address the pool gave it, and its runs with every verdict, newest first.

Options:
  --mac MAC     the unit's MAC address (02-54-4C-0A-00-01 or with colons)
  --serial S    the unit's serial number
  --json        one JSON object instead of text

Exit status: 0, or 1 when the database has no such unit.

Examples:
  tarnlink units --mac 02-54-4C-0A-00-01
  tarnlink units --serial SN004711 --json
)";

constexpr const char *ReportHelp =
    R"(Usage: tarnlink production-report [--since DATE] [--station NAME] [--json | --csv | --html FILE]

Units tested, the first-pass yield (the share of units that passed their first run), the
yield per test set, per station and per day, and the ten tests that fail most. A unit counts
towards the yield of the day, station and test set of its first run. Days are UTC days.

Options:
  --since DATE     only runs from this day on (YYYY-MM-DD, UTC)
  --station NAME   only the runs of this station
  --json           one JSON object
  --csv            one CSV table (section, key, runs, units, first_runs, first_passed,
                   first_pass_yield, failures)
  --html FILE      a page that needs nothing else to be viewed, with a chart of units and
                   first-pass yield per day and a bar chart of the failing tests

Examples:
  tarnlink production-report --since 2026-12-01
  tarnlink production-report --station line1-a --html report.html
)";

// The reason passes through PrintableUtf8 because it can hold text the user typed, such as an
// unexpected argument. Only ExitUsage adds the --help hint. The function returns `code` so callers
// can write `return Fail(...)`.
int Fail(const char *command, const std::string &why, int code)
{
    std::fprintf(stderr, "tarnlink: %s: %s\n", command, PrintableUtf8(why).c_str());
    if (code == ExitUsage)
        std::fprintf(stderr, "Try 'tarnlink %s --help'.\n", command);
    return code;
}

// The counts are cast to double because QJsonValue holds numbers as doubles. "free" comes from
// Free() rather than a stored field.
QJsonObject CountsObject(const MacPoolCounts &counts)
{
    return QJsonObject{{QStringLiteral("size"), static_cast<double>(counts.size)},
                       {QStringLiteral("used"), static_cast<double>(counts.used)},
                       {QStringLiteral("reserved"), static_cast<double>(counts.reserved)},
                       {QStringLiteral("free"), static_cast<double>(counts.Free())}};
}

// Only the size word changes with the count: a size of 1 gives "1 address, ", and any other size,
// zero included, gives "addresses, ".
std::string CountsText(const MacPoolCounts &counts)
{
    return std::to_string(counts.size) + (counts.size == 1 ? " address, " : " addresses, ") + std::to_string(counts.used) + " used, " +
           std::to_string(counts.reserved) + " reserved, " + std::to_string(counts.Free()) + " free";
}

// The MacPool setting is parsed before the database is opened, so a malformed setting fails with
// ExitLocal without touching the database. Each range is counted by its own CountMacPool call with
// a one-range vector. The first range that fails stops the command with nothing printed.
int RunMacPoolStatus(bool json)
{
    const Settings settings = LoadSettings();
    std::vector<MacRange> pool;
    const std::string problem = ParseMacPool(settings.MacPool, pool);
    if (!problem.empty())
        return Fail("mac-pool", problem, ExitLocal);
    // An empty setting parses without a problem, so it needs this check of its own; the message
    // shows the form the setting takes.
    if (pool.empty())
        return Fail("mac-pool",
                    "the setting MacPool is not set. Set it to the ranges this line gives out, like "
                    "MacPool=02-54-4C-0A-00-00..02-54-4C-0A-FF-FF.",
                    ExitLocal);
    std::string failure;
    const std::unique_ptr<ProductionDatabase> db = OpenProductionDatabase(settings, failure);
    if (!db)
        return Fail("mac-pool", failure, ExitLocal);
    std::vector<MacPoolCounts> perRange(pool.size());
    // The total starts from MacPoolCounts' defaults, and size, used and reserved are added range
    // by range. Free is never summed, because Free() derives it from the summed fields.
    MacPoolCounts total;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        failure = db->CountMacPool({pool[i]}, perRange[i]);
        if (!failure.empty())
            return Fail("mac-pool", failure, ExitLocal);
        total.size += perRange[i].size;
        total.used += perRange[i].used;
        total.reserved += perRange[i].reserved;
    }
    if (json) {
        QJsonArray ranges;
        for (std::size_t i = 0; i < pool.size(); ++i) {
            QJsonObject range = CountsObject(perRange[i]);
            range.insert(QStringLiteral("first"), QString::fromStdString(MacAddressText(pool[i].first)));
            range.insert(QStringLiteral("last"), QString::fromStdString(MacAddressText(pool[i].last)));
            ranges.append(range);
        }
        QJsonObject all = CountsObject(total);
        all.insert(QStringLiteral("ranges"), ranges);
        // The JSON also names the database the counts came from, matching the first line of the
        // text form.
        all.insert(QStringLiteral("database"), QString::fromStdString(PrintableUtf8(db->Where())));
        std::fputs(QJsonDocument(all).toJson(QJsonDocument::Indented).constData(), stdout);
        return ExitSuccess;
    }
    std::printf("MAC pool in %s\n", PrintableUtf8(db->Where()).c_str());
    for (std::size_t i = 0; i < pool.size(); ++i)
        std::printf("%s..%s: %s\n", MacAddressText(pool[i].first).c_str(), MacAddressText(pool[i].last).c_str(),
                    CountsText(perRange[i]).c_str());
    std::printf("Total: %s\n", CountsText(total).c_str());
    // Only the text form warns when the pool is used up; a JSON reader sees a "free" value of 0
    // instead.
    if (total.Free() == 0)
        std::printf("The pool is used up: add a range to the setting MacPool.\n");
    return ExitSuccess;
}


// The options of a command: values of the options that take one, and the flags given.
struct Options {
    // Maps the option exactly as typed, dashes included, to its one value; ReadOptions refuses a
    // second occurrence.
    std::map<std::string, std::string> values;
    // A flag given twice is kept once, since this is a set.
    std::set<std::string> flags;
    // Set by --help or -h anywhere in the list; callers look at it only after the whole list has
    // been read without a problem.
    bool help = false;
};

// Reads `args` from `first` on; "" or what is wrong.
std::string ReadOptions(const std::vector<std::string> &args, std::size_t first, const std::set<std::string> &withValue,
                        const std::set<std::string> &flags, Options &options)
{
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (withValue.count(arg)) {
            // An empty next argument counts as a missing value, so `--mac ""` gives "--mac needs a
            // value". The next argument is taken as the value even when it starts with a dash:
            // `--station --json` makes "--json" the station.
            if (i + 1 >= args.size() || args[i + 1].empty())
                return arg + " needs a value";
            if (options.values.count(arg))
                return arg + " is given twice";
            // The ++i steps past the value, so the value is not read again as an option.
            options.values[arg] = args[++i];
        } else if (flags.count(arg)) {
            options.flags.insert(arg);
        } else {
            return "unexpected argument '" + arg + "'";
        }
    }
    return {};
}

// Every database string put into JSON goes through this, so stored text reaches the output only
// after PrintableUtf8.
QString Q(const std::string &text) { return QString::fromStdString(PrintableUtf8(text)); }

// The results keep the order in which the run record holds them. row and test_set go in as ints;
// milliseconds is cast to double for QJsonValue.
QJsonObject RunObject(const ProductionRunRecord &run)
{
    QJsonArray results;
    for (const ProductionResult &r : run.results)
        results.append(QJsonObject{{QStringLiteral("row"), r.row},
                                   {QStringLiteral("test"), Q(r.test)},
                                   {QStringLiteral("command"), Q(r.command)},
                                   {QStringLiteral("reply"), Q(r.reply)},
                                   {QStringLiteral("verdict"), Q(r.verdict)},
                                   {QStringLiteral("milliseconds"), static_cast<double>(r.milliseconds)}});
    return QJsonObject{{QStringLiteral("run"), Q(run.runId)},
                       {QStringLiteral("record_run"), Q(run.recordId)},
                       {QStringLiteral("station"), Q(run.station)},
                       {QStringLiteral("operator"), Q(run.operatorName)},
                       {QStringLiteral("ip"), Q(run.ip)},
                       {QStringLiteral("part_number"), Q(run.partNumber)},
                       {QStringLiteral("test_set"), run.testSet},
                       {QStringLiteral("started"), Q(run.started)},
                       {QStringLiteral("ended"), Q(run.ended)},
                       {QStringLiteral("ending"), Q(run.ending)},
                       {QStringLiteral("verdict"), Q(run.verdict)},
                       {QStringLiteral("results"), results}};
}

int RunUnits(const Options &options)
{
    const bool byMac = options.values.count("--mac") != 0;
    // Comparing the two presences catches both mistakes at once: neither option given (false ==
    // false) and both given (true == true).
    if (byMac == (options.values.count("--serial") != 0))
        return Fail("units", "give exactly one of --mac MAC and --serial S", ExitUsage);
    std::string mac;
    if (byMac) {
        // The typed MAC is normalised before the lookup; an empty result means the text was no MAC
        // address. That is a usage error, found before the database is opened.
        mac = CanonicalMac(options.values.at("--mac"));
        if (mac.empty())
            return Fail("units", "'" + options.values.at("--mac") + "' is not a MAC address", ExitUsage);
    }
    const Settings settings = LoadSettings();
    std::string failure;
    const std::unique_ptr<ProductionDatabase> db = OpenProductionDatabase(settings, failure);
    if (!db)
        return Fail("units", failure, ExitLocal);
    ProductionUnit unit;
    // The serial is passed only when no MAC was given, so FindUnit receives exactly one key. A
    // false return with an empty failure means no such unit, the case the help text gives its own
    // exit status.
    if (!db->FindUnit(mac, byMac ? std::string() : options.values.at("--serial"), unit, failure)) {
        if (!failure.empty())
            return Fail("units", failure, ExitLocal);
        std::fprintf(stderr, "tarnlink: units: %s has no unit %s %s.\n", PrintableUtf8(db->Where()).c_str(),
                     byMac ? "with MAC address" : "with serial number",
                     PrintableUtf8(byMac ? mac : options.values.at("--serial")).c_str());
        return ExitOtherReply;
    }
    MacAllocation allocation;
    // The allocation and the runs are looked up by the unit's stored MAC, not by the typed text.
    // RunsOfUnit runs only when FindAllocation left no failure, so the single check after it
    // covers both calls.
    const bool allocated = db->FindAllocation(unit.mac, allocation, failure);
    std::vector<ProductionRunRecord> runs;
    if (failure.empty())
        runs = db->RunsOfUnit(unit.mac, failure);
    if (!failure.empty())
        return Fail("units", failure, ExitLocal);
    if (options.flags.count("--json")) {
        QJsonArray runArray;
        for (const ProductionRunRecord &run : runs)
            runArray.append(RunObject(run));
        QJsonObject object{{QStringLiteral("mac"), Q(unit.mac)},
                           {QStringLiteral("serial"), Q(unit.serial)},
                           {QStringLiteral("part_number"), Q(unit.partNumber)},
                           {QStringLiteral("hardware_code"), static_cast<double>(unit.hardwareCode)},
                           {QStringLiteral("distributor_code"), static_cast<double>(unit.distributorCode)},
                           {QStringLiteral("first_seen"), Q(unit.firstSeen)},
                           {QStringLiteral("runs"), runArray}};
        // When the pool never gave this unit an address, mac_allocation is present but null rather
        // than missing.
        object.insert(QStringLiteral("mac_allocation"),
                      allocated ? QJsonValue(QJsonObject{{QStringLiteral("state"), Q(allocation.state)},
                                                         {QStringLiteral("station"), Q(allocation.station)},
                                                         {QStringLiteral("time"), Q(allocation.time)},
                                                         {QStringLiteral("unit"), Q(allocation.unit)}})
                                : QJsonValue());
        std::fputs(QJsonDocument(object).toJson(QJsonDocument::Indented).constData(), stdout);
        return ExitSuccess;
    }
    std::printf("Unit %s\n", unit.mac.c_str());
    std::printf("Serial number: %s\n", unit.serial.empty() ? "-" : PrintableUtf8(unit.serial).c_str());
    std::printf("Part number: %s\n", unit.partNumber.empty() ? "-" : PrintableUtf8(unit.partNumber).c_str());
    std::printf("Hardware code %u, distributor code %u\n", unit.hardwareCode, unit.distributorCode);
    std::printf("First seen: %s\n", PrintableUtf8(unit.firstSeen).c_str());
    if (allocated)
        std::printf("MAC address from the pool: %s at %s by station %s (the unit had %s)\n",
                    PrintableUtf8(allocation.state).c_str(), PrintableUtf8(allocation.time).c_str(),
                    PrintableUtf8(allocation.station).c_str(), PrintableUtf8(allocation.unit).c_str());
    else
        std::printf("MAC address from the pool: no\n");
    std::printf("Runs: %zu\n", runs.size());
    for (const ProductionRunRecord &run : runs) {
        // The run line shows its start time and verdict first; the end time and record id follow
        // in parentheses.
        std::printf("\n%s  %s  station %s  operator %s  test set %d  %s  (ended %s, record %s)\n",
                    PrintableUtf8(run.started).c_str(), PrintableUtf8(run.verdict).c_str(),
                    PrintableUtf8(run.station).c_str(), PrintableUtf8(run.operatorName).c_str(), run.testSet,
                    PrintableUtf8(run.ending).c_str(), PrintableUtf8(run.ended).c_str(),
                    PrintableUtf8(run.recordId).c_str());
        // %2d right-aligns row numbers of up to two digits, so the test names line up.
        for (const ProductionResult &r : run.results)
            std::printf("  %2d %s: %s (%lld ms; %s -> %s)\n", r.row, PrintableUtf8(r.test).c_str(),
                        PrintableUtf8(r.verdict).c_str(), static_cast<long long>(r.milliseconds),
                        PrintableUtf8(r.command).c_str(), PrintableUtf8(r.reply).c_str());
    }
    return ExitSuccess;
}

// Checks only the YYYY-MM-DD shape and the ranges month 1..12 and day 1..31, not the length of the
// month: "2026-02-31" passes. The digit check runs before std::stoi, so stoi always receives two
// digits.
bool IsDay(const std::string &text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Writes `text` to a new file of the user's alone, never through a symbolic link.
std::string WriteReportFile(const std::string &path, const std::string &text)
{
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves any earlier file at that path untouched.
    QSaveFile file(QString::fromStdString(path));
    // The link check looks at the name before anything is written; a name that does not exist yet
    // is not a link and passes.
    if (QFileInfo(file.fileName()).isSymLink())
        return path + ": is a symbolic link; name another file";
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) !=
                                                static_cast<qint64>(text.size()))
        return path + ": " + file.errorString().toStdString();
    // Owner-only read and write permissions are requested before commit, so the report is not put
    // in place with wider permissions first.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!file.commit())
        return path + ": " + file.errorString().toStdString();
    return {};
}

int RunReport(const Options &options)
{
    // Each term is 0 or 1, because flags is a set and ReadOptions refuses repeated values. With
    // none of the three options, the text form is printed.
    const int formats = static_cast<int>(options.flags.count("--json") + options.flags.count("--csv") +
                                         options.values.count("--html"));
    if (formats > 1)
        return Fail("production-report", "give at most one of --json, --csv and --html FILE", ExitUsage);
    const std::string since = options.values.count("--since") ? options.values.at("--since") : std::string();
    if (!since.empty() && !IsDay(since))
        return Fail("production-report", "--since takes a day as YYYY-MM-DD, not '" + since + "'", ExitUsage);
    const std::string station = options.values.count("--station") ? options.values.at("--station") : std::string();
    const Settings settings = LoadSettings();
    std::string failure;
    const std::unique_ptr<ProductionDatabase> db = OpenProductionDatabase(settings, failure);
    if (!db)
        return Fail("production-report", failure, ExitLocal);
    // Only the day limit goes to the database query; BuildProductionReport applies the station
    // filter, along with the day limit.
    const std::vector<ReportRun> runs = db->ReportRuns(since, failure);
    if (!failure.empty())
        return Fail("production-report", failure, ExitLocal);
    const ProductionReport report = BuildProductionReport(runs, since, station);
    if (options.flags.count("--json")) {
        std::fputs(ProductionReportJson(report).c_str(), stdout);
    } else if (options.flags.count("--csv")) {
        std::fputs(ProductionReportCsv(report).c_str(), stdout);
    } else if (options.values.count("--html")) {
        // With --html, nothing goes to standard output on success; only a failure is reported, on
        // standard error.
        failure = WriteReportFile(options.values.at("--html"), ProductionReportHtml(report));
        if (!failure.empty())
            return Fail("production-report", failure, ExitLocal);
    } else {
        // The heading states the day limit and the station, so a saved text report shows what it
        // covers.
        std::printf("Production report: %s, %s (UTC days)\n", since.empty() ? "every run" : ("since " + since).c_str(),
                    station.empty() ? "every station" : ("station " + PrintableUtf8(station)).c_str());
        // The " %" follows the yield only when firstRuns is non-zero. For example, 5 first runs
        // with 4 passed print the yield with " %" and then "(4 of 5)"; with 0 first runs the yield
        // text stands alone and "(0 of 0)" follows.
        const auto line = [](const char *label, const YieldLine &l) {
            std::printf("%-24s %5d runs %5d units  first-pass yield %s%s (%d of %d)\n", label, l.runs, l.units,
                        YieldText(l).c_str(), l.firstRuns ? " %" : "", l.firstPassed, l.firstRuns);
        };
        line("All", report.total);
        for (const YieldLine &l : report.perTestSet)
            line(("Test set " + l.key).c_str(), l);
        for (const YieldLine &l : report.perStation)
            line(("Station " + PrintableUtf8(l.key)).c_str(), l);
        for (const YieldLine &l : report.perDay)
            line(l.key.c_str(), l);
        // The heading appears only when there is at least one failing test to list under it.
        if (!report.topFailures.empty())
            std::printf("Tests that fail most:\n");
        for (const TestFailures &t : report.topFailures)
            std::printf("%5d  %s\n", t.failures, PrintableUtf8(t.test).c_str());
    }
    return ExitSuccess;
}

} // namespace

// Receives the arguments after the program name. An empty list, or any first word other than these
// three commands, returns -1, so the caller goes on to its general parser.
int RunProductionDataCommand(const std::vector<std::string> &args)
{
    if (args.empty())
        return -1;
    if (args[0] == "units" || args[0] == "production-report") {
        const bool units = args[0] == "units";
        const char *name = units ? "units" : "production-report";
        Options options;
        // Each command has its own sets of options and flags; anything outside them is reported as
        // an unexpected argument.
        const std::string problem =
            units ? ReadOptions(args, 1, {"--mac", "--serial"}, {"--json"}, options)
                  : ReadOptions(args, 1, {"--since", "--station", "--html"}, {"--json", "--csv"}, options);
        if (!problem.empty())
            return Fail(name, problem, ExitUsage);
        if (options.help) {
            // The help text goes to standard output and counts as success.
            std::fputs(units ? UnitsHelp : ReportHelp, stdout);
            return ExitSuccess;
        }
        return units ? RunUnits(options) : RunReport(options);
    }
    if (args[0] != "mac-pool")
        return -1;
    bool json = false;
    bool help = false;
    std::string sub;
    // --json and --help/-h may appear anywhere. The first argument that does not start with a dash
    // becomes the subcommand. A second such word, an empty argument or any other dashed argument
    // is a usage error.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json")
            json = true;
        else if (args[i] == "--help" || args[i] == "-h")
            help = true;
        else if (sub.empty() && !args[i].empty() && args[i][0] != '-')
            sub = args[i];
        else
            return Fail("mac-pool", "unexpected argument '" + args[i] + "'", ExitUsage);
    }
    if (help) {
        std::fputs(MacPoolHelp, stdout);
        return ExitSuccess;
    }
    // "status" is the only subcommand; with none given, the message names it.
    if (sub != "status")
        return Fail("mac-pool",
                    sub.empty() ? std::string("mac-pool needs a command: status") : "unknown command 'mac-pool " + sub + "'",
                    ExitUsage);
    return RunMacPoolStatus(json);
}

} // namespace tarnlink::cli
