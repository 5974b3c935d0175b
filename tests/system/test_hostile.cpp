// A hostile node on the site network, and the window and the command line beside it: it
// forges another node's replies from its own address, fills its texts with terminal escape
// sequences, control bytes and spreadsheet formulas, fills its text slots without an end,
// and keeps changing its record. Nothing of it is executed or printed raw, the forged
// replies change nothing, and a command goes to the node chosen and to no other.
#include "cli_run.h"
#include "dialog_fixture.h"
#include "node_control.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

const QString VictimNode =
    QStringLiteral("ip=10.0.0.50 mac=02:00:00:00:00:50 mask=255.255.0.0 hc=1001 unit1=Victim unit2=Door unit3=One");
// Forges the victim exactly (its MAC and its address), from its own address.
const QString HostileNode =
    QStringLiteral("ip=10.0.0.51 mac=02:00:00:00:00:51 mask=255.255.0.0 hc=1001 hostile=1 "
                   "forge=02:00:00:00:00:50,10.0.0.50");

// Whether a text shown in the window holds nothing a terminal or a reader could take for
// anything but text.
bool Printable(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            return false;
    return true;
}

// The same for bytes a command printed: no control byte but the line end, no DEL, and no C1
// control in its UTF-8 form (0xC2 0x80-0x9F; U+009B begins an escape sequence as ESC does).
bool PrintableBytes(const QByteArray &bytes)
{
    for (int i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b < 0x20 && b != '\n') || b == 0x7F)
            return false;
        if (b == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(bytes[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

struct RawResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

RawResult RunRaw(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(TARNLINK_PROGRAM), args);
    p.waitForStarted(10000);
    p.closeWriteChannel();
    WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

class Hostile : public DialogFixture {};

} // namespace

TEST_F(Hostile, TheWindowShowsItAsTextAndCommandsReachOnlyTheChosenNode)
{
    StartNodes({QStringLiteral("10.0.0.50"), QStringLiteral("10.0.0.51")}, {VictimNode, HostileNode});
    QElapsedTimer clock;
    clock.start();
    OpenDialog();
    // The victim's reply, the hostile node's own, its forgery and its 20 changes.
    ASSERT_TRUE(WaitForFindReplies(23));
    ASSERT_TRUE(ListSettled());
    ASSERT_EQ(List()->count(), 3) << ListLines().join(QLatin1Char('|')).toStdString();
    for (const QString &line : ListLines())
        EXPECT_TRUE(Printable(line)) << line.toStdString();
    EXPECT_LE(dlg->discovery.rebuilds, static_cast<std::uint64_t>(2 + clock.elapsed() / 300));

    // The forgery changed nothing: the victim's record is its own.
    const int victimLine = List()->findText(QStringLiteral("IP=010.000.000.050"), Qt::MatchStartsWith);
    ASSERT_GE(victimLine, 0);
    const NodeRecord *victim = dlg->discovery.table.At(List()->itemData(victimLine).toInt());
    ASSERT_NE(victim, nullptr);
    EXPECT_EQ(victim->Mac(), (MacAddress{2, 0, 0, 0, 0, 0x50}));
    EXPECT_EQ(victim->UnitText(TextLine::First), "Victim");
    EXPECT_GE(dlg->discovery.misattributedReplies, 1u);
    EXPECT_TRUE(dlg->discovery.clashingMacs.empty()) << "a forgery is no clash: it is not taken at all";

    // The hostile node's details are shown as text.
    Choose(QStringLiteral("IP=010.000.000.051"));
    for (int id : {Id::NetworkName, Id::AppVersion, Id::BootVersion})
        EXPECT_TRUE(Printable(dlg->Ctl<QLineEdit>(id)->text())) << id << dlg->Ctl<QLineEdit>(id)->text().toStdString();
    EXPECT_TRUE(Printable(dlg->Ctl<QPlainTextEdit>(Id::MessageLog)->toPlainText().remove(QLatin1Char('\n'))));

    // A command to the victim reaches the victim, and nothing reaches the hostile node.
    Choose(QStringLiteral("IP=010.000.000.050"));
    const int from = sim->LineCount();
    QTest::mouseClick(dlg->Ctl(Id::Warmstart), Qt::LeftButton);
    EXPECT_EQ(boxes.texts.value(0), QStringLiteral("Warmstart has been scheduled"));
    EXPECT_GE(sim->WaitForLine(QStringLiteral("rx 10.0.0.50 node=0 proto=tcp cmd=16"), EventWaitMs, from), 0);
    ASSERT_TRUE(CatchUp(*sim));
    for (const QString &line : sim->lines())
        EXPECT_FALSE(line.contains(QLatin1String("node=1 proto=tcp"))) << line.toStdString();
}

TEST_F(Hostile, TheCommandLinePrintsItAsTextAndCommandsReachOnlyTheNodeNamed)
{
    StartNodes({QStringLiteral("10.0.0.50"), QStringLiteral("10.0.0.51")}, {VictimNode, HostileNode});
    for (const QString &format : {QString(), QStringLiteral("--details"), QStringLiteral("--csv"), QStringLiteral("--json")}) {
        SCOPED_TRACE(format.toStdString());
        QStringList args{QStringLiteral("locate"), QStringLiteral("--time"), QStringLiteral("1.5")};
        if (!format.isEmpty())
            args << format;
        const RawResult r = RunRaw(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(PrintableBytes(r.out)) << r.out.toStdString();
        EXPECT_TRUE(PrintableBytes(r.err)) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("Victim"));
        if (format == QLatin1String("--csv")) {
            // The formula in the hostile node's first unit text is no formula in a spreadsheet.
            EXPECT_TRUE(r.out.contains(",\"'=HYPERLINK(\"\"x\"\")\",")) << r.out.toStdString();
            for (const QByteArray &line : r.out.split('\n'))
                for (const QByteArray &cell : line.split(','))
                    EXPECT_FALSE(cell.startsWith('=') || cell.startsWith('+') || cell.startsWith('@'))
                        << cell.toStdString();
        }
        if (format == QLatin1String("--json")) {
            QJsonParseError error{};
            QJsonDocument::fromJson(r.out, &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError);
        }
    }

    const int from = sim->LineCount();
    const CliResult r = RunCli({QStringLiteral("warmstart"), QStringLiteral("--node"), QStringLiteral("02:00:00:00:00:50")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_GE(sim->WaitForLine(QStringLiteral("rx 10.0.0.50 node=0 proto=tcp cmd=16"), EventWaitMs, from), 0);
    ASSERT_TRUE(CatchUp(*sim));
    for (const QString &line : sim->lines())
        EXPECT_FALSE(line.contains(QLatin1String("node=1 proto=tcp"))) << line.toStdString();
}
