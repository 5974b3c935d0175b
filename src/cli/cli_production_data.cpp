#include "cli/cli_production_data.h"

#include "app/settings.h"
#include "cli/cli_options.h"
#include "production/production_store.h"
#include "transport/wire/printable_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace tarnlink::cli {

namespace {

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

int Fail(const char *command, const std::string &why, int code)
{
    std::fprintf(stderr, "tarnlink: %s: %s\n", command, PrintableUtf8(why).c_str());
    if (code == ExitUsage)
        std::fprintf(stderr, "Try 'tarnlink %s --help'.\n", command);
    return code;
}

QJsonObject CountsObject(const MacPoolCounts &counts)
{
    return QJsonObject{{QStringLiteral("size"), static_cast<double>(counts.size)},
                       {QStringLiteral("used"), static_cast<double>(counts.used)},
                       {QStringLiteral("reserved"), static_cast<double>(counts.reserved)},
                       {QStringLiteral("free"), static_cast<double>(counts.Free())}};
}

std::string CountsText(const MacPoolCounts &counts)
{
    return std::to_string(counts.size) + (counts.size == 1 ? " address, " : " addresses, ") + std::to_string(counts.used) + " used, " +
           std::to_string(counts.reserved) + " reserved, " + std::to_string(counts.Free()) + " free";
}

int RunMacPoolStatus(bool json)
{
    const Settings settings = LoadSettings();
    std::vector<MacRange> pool;
    const std::string problem = ParseMacPool(settings.MacPool, pool);
    if (!problem.empty())
        return Fail("mac-pool", problem, ExitLocal);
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
        all.insert(QStringLiteral("database"), QString::fromStdString(PrintableUtf8(db->Where())));
        std::fputs(QJsonDocument(all).toJson(QJsonDocument::Indented).constData(), stdout);
        return ExitSuccess;
    }
    std::printf("MAC pool in %s\n", PrintableUtf8(db->Where()).c_str());
    for (std::size_t i = 0; i < pool.size(); ++i)
        std::printf("%s..%s: %s\n", MacAddressText(pool[i].first).c_str(), MacAddressText(pool[i].last).c_str(),
                    CountsText(perRange[i]).c_str());
    std::printf("Total: %s\n", CountsText(total).c_str());
    if (total.Free() == 0)
        std::printf("The pool is used up: add a range to the setting MacPool.\n");
    return ExitSuccess;
}

} // namespace

int RunProductionDataCommand(const std::vector<std::string> &args)
{
    if (args.empty() || args[0] != "mac-pool")
        return -1;
    bool json = false;
    bool help = false;
    std::string sub;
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
    if (sub != "status")
        return Fail("mac-pool",
                    sub.empty() ? std::string("mac-pool needs a command: status") : "unknown command 'mac-pool " + sub + "'",
                    ExitUsage);
    return RunMacPoolStatus(json);
}

} // namespace tarnlink::cli
