// The production layouts end to end: the production test layout polls a simulated node over
// port 3001, runs its test sets with instructions, questions, time-outs, retries and
// coloured verdicts, shows its reports and keeps a record of each run; the production
// configuration gives a node its MAC address.
#include "app/coloured_text.h"
#include "dialog_fixture.h"
#include "node_control.h"
#include "widgets/pic_edit.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <csignal>
#include <sys/wait.h>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

const QString Complete = QStringLiteral("Tests complete");
const QString Abandoned = QStringLiteral("Node has timed out , tests have been abandoned.");

// Hardware code 1001: test set 0. Distributor code 219.
QString Node(const QString &extra = {})
{
    return QStringLiteral("ip=10.0.0.40 mac=02:00:00:00:00:40 mask=255.255.0.0 hc=1001 dist=219 ") + extra;
}

// The frames the node received on port 3001, as their command texts.
QStringList Frames(SimProcess &sim)
{
    QStringList frames;
    static const QRegularExpression rx(QStringLiteral("^prodframe node=0 cmd=\"([^\"]*)\""));
    for (const QString &line : sim.Query(QStringLiteral("prodlog 0"))) {
        const QRegularExpressionMatch m = rx.match(line);
        if (m.hasMatch())
            frames << m.captured(1);
    }
    return frames;
}

class Production : public DialogFixture {
protected:
    void Settings(const QString &extra = {})
    {
        config.WriteIni(QStringLiteral("[system]\nProductionTickPeriod=20\nProductionRecordDirectory=%1\n%2")
                            .arg(records.path(), extra)
                            .toUtf8());
    }

    void OpenTestLayout(bool choose = true)
    {
        OpenDialog(false, DialogLayout::ProductionTest);
        if (!choose)
            return;
        ASSERT_TRUE(WaitForListCount(2));
        Choose(QStringLiteral("IP=010.000.000.040"));
    }

    QCheckBox *Box(int row) const { return dlg->Ctl<QCheckBox>(TestRows[static_cast<std::size_t>(row)].checkBox); }
    CColouredText *Result(int row) const
    {
        return dlg->Ctl<CColouredText>(TestRows[static_cast<std::size_t>(row)].resultLabel);
    }
    void Press(int id) { dlg->Ctl<QAbstractButton>(id)->click(); }
    bool WaitForBox(const QString &text, int timeoutMs = 20000)
    {
        return WaitUntil([&] { return boxes.texts.contains(text); }, timeoutMs);
    }
    // Ticks exactly the rows given and starts the tests.
    void Run(std::initializer_list<int> rows)
    {
        for (int row = 0; row < static_cast<int>(TestRowCount); ++row)
            if (Box(row)->isEnabled())
                Box(row)->setChecked(std::find(rows.begin(), rows.end(), row) != rows.end());
        Press(Id::Action);
    }
    QStringList RecordLines() const
    {
        QFile file(QDir(records.path()).filePath(QStringLiteral("production-records.csv")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    }

    QTemporaryDir records;
};

} // namespace

// The frames on the wire as the node reads them: the first command only opens the
// connection, then the poll sequence from "Vy", each frame with the checksum that balances
// the node's distributor code; a button pressed twice before a poll step sends only its
// second command; "Led ON" warns first.
TEST_F(Production, FramesAndTheCommandButtons)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node()});
    OpenTestLayout();
    ASSERT_TRUE(WaitUntil([&] { return Frames(*sim).size() >= 9; }, 10000));
    const QStringList frames = Frames(*sim);
    EXPECT_EQ(frames.mid(0, 9).join(QLatin1Char('|')).toStdString(),
              (QStringList{QStringLiteral("Vy"), QStringLiteral("Fb"),
                           QStringLiteral("Sl11444444444444444444444444444444444544444444444444"),
                           QStringLiteral("Dl11---------------------------------A--------------"),
                           QStringLiteral("El11AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA-AAAAAAAAAAAAAA"),
                           QStringLiteral("Sn444444455444444444444444444444444444444"),
                           QStringLiteral("Dn-------AA------------------------------"),
                           QStringLiteral("EnAAAAAAA--AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), QStringLiteral("Qp")})
                  .join(QLatin1Char('|'))
                  .toStdString());
    // "Vy" with distributor code 219 ends in the checksum characters 1D.
    const QStringList log = sim->Query(QStringLiteral("prodlog 0"));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.first().endsWith(QLatin1String("hex=0230315a5a225679") + QByteArray("1D").toHex()))
        << log.first().toStdString();

    Press(1179); // Op 2 ON
    Press(1178); // Op 3 OFF: replaces it before the next poll step
    boxes.texts.clear();
    Press(Id::LedOn);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("This will put the tessarin into test mode. Ensure that you do the "
                                                      "corresponding OFF test to restore to normal operation.")});
    EXPECT_EQ(dlg->production.PendingCommand, "Ts017");
    ASSERT_TRUE(WaitUntil([&] { return Frames(*sim).contains(QStringLiteral("Ts017")); }, 5000));
    EXPECT_FALSE(Frames(*sim).contains(QStringLiteral("On14")));
    EXPECT_FALSE(Frames(*sim).contains(QStringLiteral("Of17")));
    Press(1179);
    Press(1178);
    ASSERT_TRUE(WaitUntil([&] { return Frames(*sim).contains(QStringLiteral("Of17")); }, 5000));
    EXPECT_FALSE(Frames(*sim).contains(QStringLiteral("On14")));
}

// Passing and failing tests in their colours, a question answered No, unticked rows, and the
// record of the run.
TEST_F(Production, VerdictsAndTheRecordOfACompleteRun)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("prod-test=Ts000=fail"))});
    OpenTestLayout();
    EXPECT_EQ(dlg->production.TestCount, 17);
    EXPECT_EQ(Box(3)->text(), QStringLiteral("Rom test"));
    EXPECT_EQ(Box(17)->text(), QString());
    EXPECT_FALSE(Box(17)->isEnabled());
    boxes.answer = MbResult::No;
    Run({1, 3, 16}); // Fast battery charge (question), Rom test, Ram test
    EXPECT_EQ(dlg->Ctl<QAbstractButton>(Id::Action)->text(), QStringLiteral("Stop Tests"));
    ASSERT_TRUE(WaitForBox(Complete)) << boxes.texts.join(QLatin1Char('|')).toStdString() << " phase "
                                      << dlg->production.TestPhase << " index " << dlg->production.TestIndex << " frames "
                                      << Frames(*sim).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(boxes.texts, (QStringList{QStringLiteral("Is battery voltage between 1.7V and 1.9V?"), Complete}));
    EXPECT_EQ(Result(1)->StoredText(), QStringLiteral("UserFAIL"));
    EXPECT_EQ(Result(1)->TextColour(), Rgb(255, 51, 0));
    EXPECT_EQ(Result(3)->StoredText(), QStringLiteral("PASS"));
    EXPECT_EQ(Result(3)->TextColour(), Rgb(94, 219, 94));
    EXPECT_EQ(Result(16)->StoredText(), QStringLiteral("FAIL"));
    EXPECT_EQ(Result(0)->StoredText(), QStringLiteral("-"));
    EXPECT_EQ(dlg->Ctl<QAbstractButton>(Id::Action)->text(), QStringLiteral("Start Tests"));
    EXPECT_EQ(dlg->discovery.holdOff, 0);
    const QStringList frames = Frames(*sim);
    EXPECT_TRUE(frames.contains(QStringLiteral("Ts013")));
    EXPECT_TRUE(frames.contains(QStringLiteral("Ts001")));
    EXPECT_FALSE(frames.contains(QStringLiteral("Ts014"))) << "unticked rows are skipped";

    const QStringList lines = RecordLines();
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("record,run,time,mac,ip,hardware_code,distributor_code,part_number")));
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("test,")));
    EXPECT_TRUE(lines[1].contains(QLatin1String(",02-00-00-00-00-40,10.0.0.40,1001,219,,0,2,"
                                                "Fast battery charge (Voltage test),UserFAIL,")));
    EXPECT_TRUE(lines[2].contains(QLatin1String(",4,Rom test,PASS,")));
    EXPECT_TRUE(lines[3].contains(QLatin1String(",17,Ram test,FAIL,")));
    EXPECT_TRUE(lines[4].startsWith(QLatin1String("run,")));
    EXPECT_TRUE(lines[4].contains(QLatin1String(",,,complete,-,UserFAIL,-,PASS,-,")));
    EXPECT_EQ(lines.last(), QString()) << "every line ends with a line end";
}
