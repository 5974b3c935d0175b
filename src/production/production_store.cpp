// The dialog's side of the production database: a run that ends goes into the database
// beside its CSV record, whole, with the station and operator that ran it.
#include "app/tarnlink_dlg.h"
#include "platform/message_box.h"
#include "production/production_store.h"
#include "transport/wire/printable_text.h"

#include <QListWidget>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace tarnlink {

// The configured station name is used as it stands; only when it is empty does the machine's host
// name stand in.
std::string StationNameOf(const Settings &settings)
{
    if (!settings.StationName.empty())
        return settings.StationName;
    return QSysInfo::machineHostName().toStdString();
}

// Looks up the effective user's account entry; when there is none, or it has no name, the numeric
// user id is returned as text instead.
std::string LoginName()
{
    // The account's name rather than $USER: a station's operator is who is logged in.
    if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return entry->pw_name;
    return std::to_string(::geteuid());
}

// A run passes only when it ended "complete" and every row's text is "PASS" or "-"; for example a
// run ended "stopped" or "abandoned" is "FAIL" whatever its rows hold.
std::string RunVerdict(const std::string &ending, const std::array<std::string, ProductionRecordRows> &rowResults)
{
    if (ending != "complete")
        return "FAIL";
    for (const std::string &result : rowResults)
        if (result != "PASS" && result != "-")
            return "FAIL";
    return "PASS";
}

std::unique_ptr<ProductionDatabase> OpenProductionDatabase(const Settings &settings, std::string &error)
{
    // A database named in the settings is refused with an error and no database; only the empty
    // setting opens the SQLite file beside the production record.
    if (!settings.ProductionDatabase.empty()) {
        error = "The setting ProductionDatabase names a database this program cannot use yet; leave it empty for the "
                "database beside the production record.";
        return nullptr;
    }
    return OpenSqliteProductionDatabase(
        ProductionDatabasePath(ProductionRecordDirectory(settings.ProductionRecordDirectory)), error);
}

// Copies the run as it stands; the end time is stamped at the call, and the start time is the UTC
// one kept for the database.
ProductionRunRecord DatabaseRecordOf(const ProductionRun &run, const std::string &ending)
{
    ProductionRunRecord record;
    record.runId = run.databaseId;
    record.recordId = run.id;
    record.mac = run.mac;
    record.ip = run.ip;
    record.partNumber = PrintableUtf8(run.partNumber);
    record.hardwareCode = run.hardwareCode;
    record.distributorCode = run.distributorCode;
    record.testSet = run.testSet;
    record.started = run.startedUtc;
    record.ended = DatabaseTime();
    record.ending = ending;
    record.verdict = RunVerdict(ending, run.results);
    record.results = run.verdicts;
    return record;
}

ProductionDatabase *CTarnlinkDlg::ProductionDb(std::string &failure)
{
    // The failure text is cleared first, so a non-null return always comes with an empty failure;
    // the database is opened once and kept until a failed write resets it.
    failure.clear();
    if (!production.database)
        production.database = OpenProductionDatabase(settings, failure);
    return production.database.get();
}

void CTarnlinkDlg::RecordRunInDatabase(const std::string &ending)
{
    ProductionRun &run = production.run;
    // A run given no database id is not written to the database.
    if (run.databaseId.empty())
        return;
    ProductionRunRecord record = DatabaseRecordOf(run, ending);
    record.station = StationNameOf(settings);
    record.operatorName = LoginName();
    std::string failure;
    // With no database, failure still holds the reason it could not be opened, so both cases reach
    // the same message.
    if (ProductionDatabase *db = ProductionDb(failure))
        failure = db->RecordRun(record);
    if (failure.empty()) {
        // The list of earlier runs shows this one too.
        production.historyShownFor.clear();
        ShowUnitHistory(CanonicalMac(run.mac));
    } else {
        // The database may be fine again at the next run (a full disk cleared).
        production.database.reset();
        ShowMessage(this, QStringLiteral("The production database cannot be written: %1. The run is in the production "
                                         "record.")
                              .arg(QString::fromStdString(PrintableUtf8(failure))));
    }
}

void CTarnlinkDlg::ShowUnitHistory(const std::string &unit)
{
    if (unit == production.historyShownFor)
        return;
    // Set before the list is checked, so a unit is asked for once even when the list or database
    // is missing.
    production.historyShownFor = unit;
    auto *list = Ctl<QListWidget>(Id::EarlierRuns);
    if (!list)
        return;
    list->clear();
    std::string failure;
    ProductionDatabase *db = ProductionDb(failure);
    if (!db)
        return; // said when a run is to be written
    const std::vector<ProductionRunRecord> runs = db->RunsOfUnit(unit, failure);
    // No runs with an empty failure means the unit has none; with a failure set, the read itself
    // failed.
    if (runs.empty()) {
        list->addItem(failure.empty() ? QStringLiteral("No earlier run of this unit.")
                                      : QStringLiteral("The production database cannot be read."));
        return;
    }
    for (const ProductionRunRecord &run : runs) {
        std::string failed;
        // Collects the names of tests not passed, skipping a name already found in the text.
        for (const ProductionResult &result : run.results)
            if (result.verdict != "PASS" && failed.find(result.test) == std::string::npos)
                failed += (failed.empty() ? "" : ", ") + result.test;
        // One line per run: the first 16 characters of the start time, station, verdict, ending in
        // brackets, then any failed tests.
        list->addItem(QStringLiteral("%1 %2 %3 (%4)%5")
                          .arg(QString::fromStdString(PrintableUtf8(run.started.substr(0, 16))),
                               QString::fromStdString(PrintableUtf8(run.station)), QString::fromStdString(run.verdict),
                               QString::fromStdString(run.ending),
                               failed.empty() ? QString()
                                              : QStringLiteral(": ") + QString::fromStdString(PrintableUtf8(failed))));
    }
}

} // namespace tarnlink
