// The application shell without its window shown: timers driven by hand, the wait, the
// read-back validation, the help and About boxes and the coloured text. A dialog that is
// constructed but not shown opens no socket.
#include "app/coloured_text.h"
#include "app/help_about.h"
#include "app/tarnlink_dlg.h"
#include "platform/message_box.h"
#include "message_recorder.h"
#include "temp_config.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tarnlink;
using tarnlink::test::MessageRecorder;
using tarnlink::test::TempConfig;


// An upgrade timer tick while no upgrade runs clears ReplyTimeoutCount. Starting the count at 77
// makes that reset visible.
TEST(UpgradeTimeout, CountStaysZeroWithoutAnUpgrade)
{
    TempConfig config;
    CTarnlinkDlg dlg;
    dlg.upgrade.ReplyTimeoutCount = 77;
    for (int i = 0; i < 300; ++i)
        dlg.OnTimer(UpgradeTimeoutTimerId);
    EXPECT_EQ(dlg.upgrade.ReplyTimeoutCount, 0u);
}

// PumpWait(n) runs the event loop for n units, and the 275 ms bound for five units means at least
// 55 ms per unit.
TEST(PumpWait, ZeroReturnsAtOnceAndFiveTakesAtLeast275ms)
{
    CTarnlinkDlg dlg;
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    QElapsedTimer clock;
    clock.start();
    // The zero-delay single shot is still queued here, so this call shows that a wait of 0 returns
    // without dispatching events.
    dlg.PumpWait(0);
    EXPECT_FALSE(ran) << "a wait of 0 dispatches nothing";
    clock.restart();
    dlg.PumpWait(5);
    EXPECT_GE(clock.elapsed(), 275);
    EXPECT_TRUE(ran) << "events queued before the wait are dispatched in it";
}

// A 20 ms timer started before a four-unit wait must fire at least five times in it, which shows
// that timers are serviced during the wait and not only queued events.
TEST(PumpWait, TimerWorkRunsInsideTheWait)
{
    CTarnlinkDlg dlg;
    int fired = 0;
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] { ++fired; });
    t.start(20);
    dlg.PumpWait(4);
    EXPECT_GE(fired, 5);
}

TEST(ReadBack, PortAndRemoteConnectionValidation)
{
    struct Row { const char *port; const char *remConn; const char *message; int focus; };
    // Port must be a whole number from 1 to 65535. Text, a sign or an empty field gets the
    // positive-integer message instead. RemConn accepts up to 4294967295, and one more is rejected
    // as not a positive integer.
    const Row rows[] = {
        {"3002", "0", nullptr, 0},
        {"0", "0", "Enter an integer between 1 and 65535.", Id::Port},
        {"70000", "0", "Enter an integer between 1 and 65535.", Id::Port},
        {"65535", "4294967295", nullptr, 0},
        {"abc", "0", "Enter a positive integer.", Id::Port},
        {"-1", "0", "Enter a positive integer.", Id::Port},
        {"", "0", "Enter a positive integer.", Id::Port},
        {"1", "12x", "Enter a positive integer.", Id::RemConn},
        {"1", "4294967296", "Enter a positive integer.", Id::RemConn},
    };
    for (const Row &row : rows) {
        MessageRecorder boxes;
        CTarnlinkDlg dlg;
        dlg.Ctl<QLineEdit>(Id::Port)->setText(QString::fromLatin1(row.port));
        dlg.Ctl<QLineEdit>(Id::RemConn)->setText(QString::fromLatin1(row.remConn));
        // UpdateData(true) reads the fields back into members. It returns false and shows exactly
        // one box when a field is invalid.
        const bool ok = dlg.UpdateData(true);
        EXPECT_EQ(ok, row.message == nullptr) << row.port << " " << row.remConn;
        if (row.message)
            EXPECT_EQ(boxes.texts, QStringList{QString::fromLatin1(row.message)}) << row.port;
        else
            EXPECT_EQ(dlg.PortNumber, QString::fromLatin1(row.port).toUInt());
    }
}

TEST(HelpAndAbout, Texts)
{
    const QString help = HelpText();
    EXPECT_TRUE(help.startsWith(QStringLiteral("Select the node, specify the IP address you wish to program")));
    EXPECT_TRUE(help.contains(QStringLiteral("only \u2018punch out\u2019 to the primary Velmaris server IP network address provided\r\n(standard behaviour).\r\n")));
    EXPECT_TRUE(help.contains(QStringLiteral("Select \u2018Connection Type\u2019 =  \u2018connection established by EN device\u2019\r\n")));
    EXPECT_TRUE(help.contains(QStringLiteral("Remote interval=5\r\n\r\n\r\nRemember every tessarin")));
    EXPECT_TRUE(help.endsWith(QStringLiteral("if you are configuring a disaster recovery system.")));
    // Counting both the CR LF pairs and the bare line feeds and getting 19 each proves that no
    // line feed stands alone.
    EXPECT_EQ(help.count(QStringLiteral("\r\n")), 19);
    EXPECT_EQ(help.count(QLatin1Char('\n')), 19) << "every line break is a CR LF pair";

    CHelpDlg box;
    // The help text is shown in a read-only plain text edit found by its object name.
    auto *edit = box.findChild<QPlainTextEdit *>(QStringLiteral("id1160"));
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Tarnlink Help"));

    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Tarnlink"));
    EXPECT_EQ(about.findChild<QLabel *>(QStringLiteral("id1107"))->text(),
              QStringLiteral("Tarnlink (X4410-NetworkedTessarin Locate/Upgrade/Encrypt Utility)"));
    EXPECT_EQ(about.findChild<QLabel *>(QStringLiteral("id1105"))->text(), QStringLiteral("Part number Q9-40172"));
    EXPECT_EQ(about.findChild<QLabel *>(QStringLiteral("id1106"))->text(), QStringLiteral("Version 1.12 (140102)"));
    EXPECT_FALSE(about.findChild<QLabel *>(QStringLiteral("aboutIcon"))->pixmap().isNull());
}

TEST(ColouredText, FirstUseAndColours)
{
    CColouredText fresh;
    fresh.SetText(QStringLiteral("FAIL"));
    // A label that was never given a colour draws its text with colour value 0.
    EXPECT_EQ(fresh.TextColour(), 0u);
    EXPECT_EQ(fresh.text(), QStringLiteral("FAIL"));

    CColouredText green;
    green.SetTextColour(Rgb(0, 255, 0));
    green.SetText(QStringLiteral("PASS"));
    // Rgb packs red into the low byte, so green reads back as 0x00FF00 and, further down,
    // Rgb(255,0,0) reads back as 0x0000FF.
    EXPECT_EQ(green.TextColour(), 0x00FF00u) << "a colour set before the first text is kept";
    EXPECT_EQ(green.StoredText(), QStringLiteral("PASS"));

    // The label draws the text in its colour on the button-face background.
    green.resize(60, 20);
    const QImage image = green.grab().toImage();
    bool sawGreen = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sawGreen = sawGreen || image.pixelColor(x, y) == QColor(0, 255, 0);
    EXPECT_TRUE(sawGreen);
    // The top left pixel lies outside the text, so it must be the palette's Button colour used as
    // the background.
    EXPECT_EQ(image.pixelColor(0, 0), green.palette().color(QPalette::Button));

    // A new colour scheme: the background follows.
    QPalette p = green.palette();
    p.setColor(QPalette::Button, QColor(10, 20, 30));
    green.setPalette(p);
    // Changing the palette updates the background brush, with no further call needed.
    EXPECT_EQ(green.BackgroundBrush().color(), QColor(10, 20, 30));

    // Maps each of the 20 coloured-text slots to its label id. The last slot maps to 0.
    const int expected[20] = {1052, 1053, 1054, 1055, 1056, 1060, 1061, 1062, 1181, 1064,
                              1069, 1193, 1182, 1078, 1190, 1191, 1192, 1194, 1195, 0};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ColouredTextLabelId(i), expected[i]);

    // A result goes to the instance that serves its label, and nowhere for other ids.
    CTarnlinkDlg dlg;
    // Label 1181 is slot 8 in the table, so the result lands in colouredText[8].
    EXPECT_TRUE(ShowColouredResult(dlg.colouredText, 1181, Rgb(255, 0, 0), QStringLiteral("FAIL")));
    EXPECT_EQ(dlg.colouredText[8]->StoredText(), QStringLiteral("FAIL"));
    EXPECT_EQ(dlg.colouredText[8]->TextColour(), 0x0000FFu);
    EXPECT_FALSE(ShowColouredResult(dlg.colouredText, 1057, Rgb(0, 0, 0), QStringLiteral("x")));
    // Id 0 is refused even though the last slot maps to 0, and 1057 is refused because it is not
    // in the table.
    EXPECT_FALSE(ShowColouredResult(dlg.colouredText, 0, Rgb(0, 0, 0), QStringLiteral("x")));
    // No other label was touched, so none of them has been initialised.
    for (CColouredText *t : dlg.colouredText) {
        if (t != dlg.colouredText[8]) {
            EXPECT_FALSE(t->Initialised());
        }
    }
}

// The hand-over that follows is the upgrade's own (UpgradeJob tests, and the upgrade
// system test end to end).
TEST(DiscoveryTick, UpdateNodesOffDuringAnUpgradeEndsPeriodicDiscovery)
{
    TempConfig config;
    MessageRecorder boxes;
    CTarnlinkDlg dlg; // not shown: no socket is opened
    dlg.StartTimer(DiscoveryTimerId, DiscoveryTimerPeriodMs);
    // The UpdateNodes button is unchecked, so a discovery tick can end periodic discovery, but
    // only while an upgrade runs.
    dlg.Ctl<QPushButton>(Id::UpdateNodes)->setChecked(false);

    dlg.OnTimer(DiscoveryTimerId); // no upgrade: nothing happens
    EXPECT_TRUE(dlg.TimerRunning(DiscoveryTimerId));

    dlg.upgrade.UpgradeInProgress = 1;
    dlg.OnTimer(DiscoveryTimerId);
    EXPECT_FALSE(dlg.TimerRunning(DiscoveryTimerId));
}

// One box at a time: a message while a box is open does not open a second one (a flood of
// replies or a timer's report must not stack boxes); the window's message history keeps it.
TEST(MessageBoxes, OneAtATimeTheRestGoToTheHistory)
{
    TempConfig config;
    CTarnlinkDlg dlg;
    // Counts the message boxes that are on screen right now.
    auto openBoxes = [] {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += qobject_cast<QMessageBox *>(w) && w->isVisible() ? 1 : 0;
        return n;
    };
    int openWhileFirst = -1;
    int openAfterSecond = -1;
    bool secondReturned = false;
    // Runs inside the first box's event loop. It checks that only one box is open, asks for a
    // second message, and then closes the box so that the first ShowMessage returns.
    QTimer::singleShot(50, [&] {
        openWhileFirst = openBoxes();
        ShowMessage(&dlg, QStringLiteral("second"));
        secondReturned = true;
        openAfterSecond = openBoxes();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                box->accept();
    });
    // This call blocks until the single shot accepts the box. By then the second message must have
    // returned without opening a box of its own.
    ShowMessage(&dlg, QStringLiteral("first"));
    EXPECT_TRUE(secondReturned);
    EXPECT_EQ(openWhileFirst, 1);
    EXPECT_EQ(openAfterSecond, 1);
    // Both messages reach the history in order, one per line, each after a prefix that this test
    // does not check.
    const QStringList history = dlg.Ctl<QPlainTextEdit>(Id::MessageLog)->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(history.size(), 2);
    EXPECT_TRUE(history[0].endsWith(QLatin1String(" first")));
    EXPECT_TRUE(history[1].endsWith(QLatin1String(" second")));
}
