// The production database end to end: a run of the production test layout against a
// simulated node, and one of the command line's production-test, each found in the database
// beside the production record with every verdict, the command that asked for it and the
// node's reply.
#include "cli_run.h"
#include "dialog_fixture.h"
#include "node_control.h"
#include "production/production_database.h"
#include "widgets/pic_edit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <sys/stat.h>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

// Hardware code 1001: test set 0. Distributor code 219.
QString Node(const QString &extra = {})
{
    return QStringLiteral("ip=10.0.0.40 mac=02:00:00:00:00:40 mask=255.255.0.0 hc=1001 dist=219 ") + extra;
}

class ProductionDb : public DialogFixture {
protected:
    void Settings()
    {
        config.WriteIni(QStringLiteral("[system]\nProductionTickPeriod=5\nProductionRecordDirectory=%1\n"
                                       "StationName=line1-a\n")
                            .arg(records.path())
                            .toUtf8());
    }
    std::vector<ProductionRunRecord> Runs(const std::string &mac)
    {
        std::string error;
        auto db = OpenSqliteProductionDatabase(ProductionDatabasePath(records.path().toStdString()), error);
        EXPECT_TRUE(db) << error;
        if (!db)
            return {};
        auto runs = db->RunsOfUnit(mac, error);
        EXPECT_EQ(error, "");
        return runs;
    }
    // The run id of the production record's last line.
    QString RecordRunId() const
    {
        QFile file(QDir(records.path()).filePath(QStringLiteral("production-records.csv")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.size() < 2 ? QString() : lines.last().section(QLatin1Char(','), 1, 1);
    }

    QTemporaryDir records;
};

} // namespace

// The production configuration with a MAC pool: choosing a unit fills the entry with the
// pool's next free address and shows its first three bytes; Update gives the node that
// address and the pool marks it used; the unit chosen again (now with its new address) is
// offered its own address; another unit gets the next one, reserved until the window
// closes; a pool used up says so and offers nothing.
TEST_F(ProductionDb, ConfigurationTakesTheNextAddressOfThePool)
{
    config.WriteIni(QStringLiteral("[system]\nProductionTickPeriod=5\nProductionRecordDirectory=%1\nStationName=line1-a\n"
                                   "MacPool=02-54-4C-0A-00-00..02-54-4C-0A-00-01\n")
                        .arg(records.path())
                        .toUtf8());
    StartNodes({QStringLiteral("10.0.0.40"), QStringLiteral("10.0.0.41"), QStringLiteral("10.0.0.42")},
               {Node(), QStringLiteral("ip=10.0.0.41 mac=02:00:00:00:00:41 mask=255.255.0.0 hc=1001 dist=219"),
                QStringLiteral("ip=10.0.0.42 mac=02:00:00:00:00:42 mask=255.255.0.0 hc=1001 dist=219")});
    OpenDialog(false, DialogLayout::ProductionConfig);
    ASSERT_TRUE(WaitForListCount(4));
    auto *entry = dlg->Ctl<CPicEdit>(Id::MacAddress);
    auto *prefix = dlg->Ctl<QLabel>(Id::MacPrefix);
    auto poolStatus = [] {
        const CliResult r = RunCli({QStringLiteral("mac-pool"), QStringLiteral("status"), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        return QJsonDocument::fromJson(r.out.toUtf8()).object();
    };

    Choose(QStringLiteral("IP=010.000.000.040"));
    EXPECT_EQ(prefix->text(), QStringLiteral("02-54-4C -"));
    EXPECT_EQ(entry->text(), QStringLiteral("0A-00-00"));
    QJsonObject status = poolStatus();
    EXPECT_EQ(status.value(QStringLiteral("reserved")).toInt(), 1);
    EXPECT_EQ(status.value(QStringLiteral("used")).toInt(), 0);
    dlg->Ctl<QAbstractButton>(Id::SendConfigButton)->click();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Production Configuration Accepted.")});
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("mac")), QStringLiteral("02:54:4c:0a:00:00"));
    status = poolStatus();
    EXPECT_EQ(status.value(QStringLiteral("used")).toInt(), 1);
    EXPECT_EQ(status.value(QStringLiteral("reserved")).toInt(), 0);

    // The configured unit comes back with its new address and is offered that address.
    ASSERT_TRUE(WaitForListCount(4));
    Choose(QStringLiteral("IP=010.000.000.040"));
    EXPECT_EQ(entry->text(), QStringLiteral("0A-00-00"));
    // Another unit: the next address, reserved for it while the window is open.
    Choose(QStringLiteral("IP=010.000.000.041"));
    EXPECT_EQ(entry->text(), QStringLiteral("0A-00-01"));
    EXPECT_EQ(poolStatus().value(QStringLiteral("reserved")).toInt(), 1);
    // The third unit finds the pool used up.
    boxes.texts.clear();
    Choose(QStringLiteral("IP=010.000.000.042"));
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral(
                               "The MAC pool is used up: every address of the setting MacPool is taken by a unit or "
                               "reserved. Add a range to MacPool before you configure more units.")});
    EXPECT_EQ(entry->FilledCount(), 0);
    // The window closes: its reservation is given back.
    dlg.reset();
    status = poolStatus();
    EXPECT_EQ(status.value(QStringLiteral("reserved")).toInt(), 0);
    EXPECT_EQ(status.value(QStringLiteral("free")).toInt(), 1);
}

// A run of the window with a question answered No and a failing test: in the database once,
// its verdicts in the order given, FAIL as the run's verdict, the record's run id beside it.
TEST_F(ProductionDb, WindowRunIsInTheDatabase)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("prod-test=Ts000=fail"))});
    OpenDialog(false, DialogLayout::ProductionTest);
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("IP=010.000.000.040"));
    boxes.answer = MbResult::No;
    for (int row = 0; row < static_cast<int>(TestRowCount); ++row) {
        auto *box = dlg->Ctl<QCheckBox>(TestRows[static_cast<std::size_t>(row)].checkBox);
        if (box->isEnabled())
            box->setChecked(row == 1 || row == 3 || row == 16);
    }
    dlg->Ctl<QAbstractButton>(Id::Action)->click();
    ASSERT_TRUE(WaitUntil([&] { return boxes.texts.contains(QStringLiteral("Tests complete")); }, 30000))
        << boxes.texts.join(QLatin1Char('|')).toStdString();

    const std::vector<ProductionRunRecord> runs = Runs("02:00:00:00:00:40");
    ASSERT_EQ(runs.size(), 1u);
    const ProductionRunRecord &run = runs[0];
    EXPECT_EQ(run.mac, "02-00-00-00-00-40");
    EXPECT_EQ(run.ip, "10.0.0.40");
    EXPECT_EQ(run.station, "line1-a");
    EXPECT_FALSE(run.operatorName.empty());
    EXPECT_EQ(run.testSet, 0);
    EXPECT_EQ(run.ending, "complete");
    EXPECT_EQ(run.verdict, "FAIL");
    EXPECT_EQ(QString::fromStdString(run.recordId), RecordRunId());
    EXPECT_LE(run.started, run.ended);
    ASSERT_EQ(run.results.size(), 3u);
    EXPECT_EQ(run.results[0].row, 2);
    EXPECT_EQ(run.results[0].test, "Fast battery charge (Voltage test)");
    EXPECT_EQ(run.results[0].verdict, "UserFAIL");
    EXPECT_EQ(run.results[1].row, 4);
    EXPECT_EQ(run.results[1].test, "Rom test");
    EXPECT_EQ(run.results[1].command, "Ts001");
    EXPECT_EQ(run.results[1].verdict, "PASS");
    EXPECT_FALSE(run.results[1].reply.empty());
    EXPECT_EQ(run.results[2].row, 17);
    EXPECT_EQ(run.results[2].command, "Ts000");
    EXPECT_EQ(run.results[2].verdict, "FAIL");
    for (const ProductionResult &result : run.results)
        EXPECT_GE(result.milliseconds, 0);
}

// A database file that is not one (garbage in its place): the run ends as ever, its CSV
// record is whole, and the window says once that the database could not be written.
TEST_F(ProductionDb, UnreadableDatabaseCostsNoRecordLine)
{
    Settings();
    {
        QFile garbage(QString::fromStdString(ProductionDatabasePath(records.path().toStdString())));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(8192, 'Z'));
    }
    StartNodes({QStringLiteral("10.0.0.40")}, {Node()});
    OpenDialog(false, DialogLayout::ProductionTest);
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("IP=010.000.000.040"));
    for (int row = 0; row < static_cast<int>(TestRowCount); ++row) {
        auto *box = dlg->Ctl<QCheckBox>(TestRows[static_cast<std::size_t>(row)].checkBox);
        if (box->isEnabled())
            box->setChecked(row == 3);
    }
    dlg->Ctl<QAbstractButton>(Id::Action)->click();
    ASSERT_TRUE(WaitUntil([&] { return boxes.texts.contains(QStringLiteral("Tests complete")); }, 30000))
        << boxes.texts.join(QLatin1Char('|')).toStdString();
    QStringList failures;
    for (const QString &text : boxes.texts)
        if (text.startsWith(QStringLiteral("The production database cannot be written: ")))
            failures << text;
    ASSERT_EQ(failures.size(), 1) << boxes.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(failures[0].endsWith(QStringLiteral(". The run is in the production record."))) << failures[0].toStdString();
    EXPECT_FALSE(RecordRunId().isEmpty());
    QFile record(QDir(records.path()).filePath(QStringLiteral("production-records.csv")));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = record.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4); // header, the test line, the run line, and the last line end
    EXPECT_TRUE(lines[2].startsWith("run,")) << lines[2].toStdString();
}

// The command line's production-test records its run too: every test passed, PASS.
TEST_F(ProductionDb, CommandLineRunIsInTheDatabase)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node()});
    const CliResult r = RunCli({QStringLiteral("production-test"), QStringLiteral("--node"), QStringLiteral("10.0.0.40"),
                                QStringLiteral("--answer"), QStringLiteral("yes"), QStringLiteral("--tests"),
                                QStringLiteral("Rom test,Ram test")});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(r.err.isEmpty()) << Describe(r);
    const std::vector<ProductionRunRecord> runs = Runs("02-00-00-00-00-40");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].verdict, "PASS");
    EXPECT_EQ(runs[0].ending, "complete");
    EXPECT_EQ(QString::fromStdString(runs[0].recordId), RecordRunId());
    ASSERT_EQ(runs[0].results.size(), 2u);
    EXPECT_EQ(runs[0].results[0].test, "Rom test");
    EXPECT_EQ(runs[0].results[1].test, "Ram test");
}

// Two runs of the command line on a unit whose Ram test fails, then its history and the
// line's report from the command line, and the earlier runs in the production test layout.
TEST_F(ProductionDb, UnitHistoryAndReport)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("prod-test=Ts000=fail"))});
    for (int run = 0; run < 2; ++run) {
        const CliResult r = RunCli({QStringLiteral("production-test"), QStringLiteral("--node"), QStringLiteral("10.0.0.40"),
                                    QStringLiteral("--tests"), QStringLiteral("Rom test,Ram test")});
        ASSERT_EQ(r.exitCode, 5) << Describe(r);
    }

    CliResult units = RunCli({QStringLiteral("units"), QStringLiteral("--mac"), QStringLiteral("02:00:00:00:00:40"),
                              QStringLiteral("--json")});
    ASSERT_EQ(units.exitCode, 0) << Describe(units);
    const QJsonObject unit = QJsonDocument::fromJson(units.out.toUtf8()).object();
    EXPECT_EQ(unit.value(QStringLiteral("mac")).toString(), QStringLiteral("02-00-00-00-00-40"));
    EXPECT_EQ(unit.value(QStringLiteral("hardware_code")).toInt(), 1001);
    EXPECT_TRUE(unit.value(QStringLiteral("mac_allocation")).isNull());
    const QJsonArray runs = unit.value(QStringLiteral("runs")).toArray();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_GT(runs[0].toObject().value(QStringLiteral("started")).toString(),
              runs[1].toObject().value(QStringLiteral("started")).toString())
        << "newest first";
    const QJsonArray results = runs[0].toObject().value(QStringLiteral("results")).toArray();
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[1].toObject().value(QStringLiteral("test")).toString(), QStringLiteral("Ram test"));
    EXPECT_EQ(results[1].toObject().value(QStringLiteral("verdict")).toString(), QStringLiteral("FAIL"));
    EXPECT_EQ(results[1].toObject().value(QStringLiteral("command")).toString(), QStringLiteral("Ts000"));
    units = RunCli({QStringLiteral("units"), QStringLiteral("--mac"), QStringLiteral("02-00-00-00-00-41")});
    EXPECT_EQ(units.exitCode, 1) << Describe(units);
    EXPECT_EQ(units.err, QStringLiteral("tarnlink: units: %1/production.sqlite3 has no unit with MAC address "
                                        "02-00-00-00-00-41.\n")
                             .arg(records.path()));
    units = RunCli({QStringLiteral("units"), QStringLiteral("--mac"), QStringLiteral("02-00-00-00-00-4")});
    EXPECT_EQ(units.exitCode, 3) << Describe(units);

    const CliResult json = RunCli({QStringLiteral("production-report"), QStringLiteral("--json")});
    ASSERT_EQ(json.exitCode, 0) << Describe(json);
    const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
    const QJsonObject total = report.value(QStringLiteral("total")).toObject();
    EXPECT_EQ(total.value(QStringLiteral("runs")).toInt(), 2);
    EXPECT_EQ(total.value(QStringLiteral("units")).toInt(), 1);
    EXPECT_EQ(total.value(QStringLiteral("first_runs")).toInt(), 1);
    EXPECT_EQ(total.value(QStringLiteral("first_passed")).toInt(), 0);
    const QJsonArray failing = report.value(QStringLiteral("top_failures")).toArray();
    ASSERT_EQ(failing.size(), 1);
    EXPECT_EQ(failing[0].toObject().value(QStringLiteral("test")).toString(), QStringLiteral("Ram test"));
    EXPECT_EQ(failing[0].toObject().value(QStringLiteral("failures")).toInt(), 2);
    const CliResult later = RunCli({QStringLiteral("production-report"), QStringLiteral("--since"),
                                    QStringLiteral("2999-01-01"), QStringLiteral("--csv")});
    ASSERT_EQ(later.exitCode, 0) << Describe(later);
    EXPECT_EQ(later.out, QStringLiteral("section,key,runs,units,first_runs,first_passed,first_pass_yield,failures\n"
                                        "total,,0,0,0,0,,\n"));
    const QString page = records.path() + QStringLiteral("/report.html");
    const CliResult html = RunCli({QStringLiteral("production-report"), QStringLiteral("--html"), page});
    ASSERT_EQ(html.exitCode, 0) << Describe(html);
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("<!DOCTYPE html>"));
    EXPECT_EQ(text.count("<svg "), 2);
    struct stat info {};
    ASSERT_EQ(::stat(page.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const CliResult bad = RunCli({QStringLiteral("production-report"), QStringLiteral("--since"), QStringLiteral("2026-13-01")});
    EXPECT_EQ(bad.exitCode, 3) << Describe(bad);
    EXPECT_TRUE(bad.err.startsWith(QStringLiteral("tarnlink: production-report: --since takes a day as YYYY-MM-DD")))
        << Describe(bad);

    // The production test layout lists the unit's earlier runs when it is chosen.
    OpenDialog(false, DialogLayout::ProductionTest);
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("IP=010.000.000.040"));
    auto *earlier = dlg->Ctl<QListWidget>(Id::EarlierRuns);
    ASSERT_TRUE(earlier);
    ASSERT_EQ(earlier->count(), 2);
    EXPECT_TRUE(earlier->item(0)->text().endsWith(QStringLiteral(" line1-a FAIL (complete): Ram test")))
        << earlier->item(0)->text().toStdString();
}
