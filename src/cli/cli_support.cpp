/*
 * Runs the support-bundle command. CheckBundleTarget refuses an output path that already exists
 * unless --force is given. RunSupportBundle then lets the session's event loop run so discovery
 * can fill the located list. It turns that list and the network check report into the bundle's
 * inputs and prints the members written on standard output.
 */
#include "cli/cli_support.h"

#include "cli/cli_nodes.h"
#include "fieldlog/session_log.h"
#include "fieldlog/support_bundle.h"
#include "platform/network_check.h"

#include <QComboBox>

#include <sstream>
#include <sys/stat.h>

namespace tarnlink {

QString LocatedNodesCsv(const CTarnlinkDlg &dlg)
{
    QString csv = cli::CsvHeader() + QLatin1Char('\n');
    auto *list = dlg.Ctl<QComboBox>(Id::LocatedNodes);
    for (int i = 0; list && i < list->count(); ++i) {
        // The item data holds the node's slot in the discovery table; a negative slot has no
        // record.
        const int slot = list->itemData(i).toInt();
        // Items with no record give no row, so the CSV can have fewer rows than the list has
        // entries.
        if (const NodeRecord *record = slot >= 0 ? dlg.discovery.table.At(slot) : nullptr) {
            cli::NodeInfo node = cli::DescribeNode(*record, dlg.settings.ShowAppVersionAnyways != 0);
            // The row carries the text the list shows, marks included, rather than the one built
            // from the record.
            node.listLine = list->itemText(i); // with its marks
            csv += cli::CsvRow(node) + QLatin1Char('\n');
        }
    }
    return csv;
}

std::string NetworkCheckReport(const CTarnlinkDlg &dlg)
{
    std::ostringstream out;
    RunNetworkCheck(out, dlg.settings.DiscoveryInterfaces, dlg.DiscoveryFindings());
    return out.str();
}

} // namespace tarnlink

namespace tarnlink::cli {

namespace {
// As long as locate listens by default: two discovery ticks.
constexpr double BundleListenSeconds = 5.0;
} // namespace

int CheckBundleTarget(const Request &request)
{
    // lstat also finds a dangling symbolic link, so that counts as a file in the way too.
    struct stat st {};
    if (!request.force && ::lstat(request.output.c_str(), &st) == 0)
        return Fail(ExitLocal, request.output + " exists already; give --force to replace it");
    // -1 means carry on, the same convention Session::Open uses.
    return -1;
}

int RunSupportBundle(Session &s)
{
    // The condition never holds, so this listens for the whole time: the --seconds value, or 5
    // seconds when it is not given.
    s.WaitUntil([] { return false; }, s.request.seconds.value_or(BundleListenSeconds));
    SupportBundleInput input;
    input.path = s.request.output;
    input.force = s.request.force;
    input.networkCheck = NetworkCheckReport(*s.dlg);
    input.locatedNodesCsv = LocatedNodesCsv(*s.dlg).toStdString();
    const SupportBundleResult written = WriteSupportBundle(input);
    if (!written.ok) {
        SessionLog::Error("support bundle not written: " + written.error);
        return Fail(ExitLocal, written.error);
    }
    SessionLog::Info("support bundle written: " + input.path);
    std::string text = "Wrote the support bundle " + input.path + " with:\n";
    for (const std::string &member : written.members)
        text += "  " + member + "\n";
    s.Print(stdout, QString::fromStdString(text));
    return ExitSuccess;
}

} // namespace tarnlink::cli
