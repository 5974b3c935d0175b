// The dialog's network start-up failing: the report, its repetition and the dialog's own
// message, at the report levels of the settings file.
#include "app/tarnlink_dlg.h"
#include "lab.h"
#include "message_recorder.h"
#include "platform/socket_layer.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

const bool labChecked = (RequireLab(), true);

// Shows the dialog with the given SocketViewFlag while the socket layer cannot start, and
// returns the boxes of its initialisation.
QStringList BoxesOfFailedStart(int socketViewFlag)
{
    QTemporaryDir config;
    QFile ini(config.filePath(QStringLiteral("Tarnlink.ini")));
    EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[system]\nSocketViewFlag=%1\n").arg(socketViewFlag).toLatin1());
    ini.close();
    qputenv("TARNLINK_CONFIG_DIR", config.path().toLocal8Bit());

    MessageRecorder boxes;
    SetSocketLayerFailure(10091);
    {
        CTarnlinkDlg dlg;
        dlg.show();
        QApplication::processEvents();
        EXPECT_FALSE(dlg.networkStarted);
        dlg.close();
    }
    SetSocketLayerFailure(0);
    qunsetenv("TARNLINK_CONFIG_DIR");
    return boxes.texts;
}

} // namespace

TEST(NetworkStart, FailureShowsTheReportTwiceThenNetworkNotInitialised)
{
    const QStringList boxes = BoxesOfFailedStart(1);
    ASSERT_GE(boxes.size(), 3);
    EXPECT_EQ(boxes.mid(0, 3), (QStringList{"OnStartup,SysNotReady", "OnStartup,SysNotReady", "Network not initialised"}));
}

TEST(NetworkStart, FailureWithReportsOffShowsAnEmptyBoxThenNetworkNotInitialised)
{
    const QStringList boxes = BoxesOfFailedStart(0);
    ASSERT_GE(boxes.size(), 2);
    EXPECT_EQ(boxes.mid(0, 2), (QStringList{QString(), "Network not initialised"}));
}
