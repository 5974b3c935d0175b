// A shown main dialog in the lab with its message boxes recorded and a fresh settings
// directory, plus the simulated nodes it talks to.
#pragma once

#include "app/tarnlink_dlg.h"
#include "lab.h"
#include "message_recorder.h"
#include "temp_config.h"

#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace tarnlink::test {

class DialogFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RequireLab(); }

    void TearDown() override
    {
        dlg.reset();
        sim.reset();
        host.reset();
        // The upgrade directory scan makes the test's own directory the current one; the
        // next test must not start in a directory that is about to vanish.
        QDir::setCurrent(QStringLiteral(TARNLINK_SOURCE_DIR));
    }

    // Starts the simulator in a lab namespace "sim" that owns the given addresses, with
    // nodes from `nodeLines` (one node per line of KEY=VALUE words).
    void StartNodes(const QStringList &addresses, const QStringList &nodeLines, const QStringList &extraArgs = {})
    {
        host = std::make_unique<LabHost>(QStringLiteral("sim"), QStringLiteral("none"));
        ASSERT_TRUE(host->ok());
        for (const QString &a : addresses)
            ASSERT_TRUE(host->AddIp(a + QStringLiteral("/16")));
        const QString file = files.path() + QStringLiteral("/nodes.conf");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(nodeLines.join(QLatin1Char('\n')).toUtf8() + "\n");
        f.close();
        sim = std::make_unique<SimProcess>(QStringLiteral("sim"), QStringList{QStringLiteral("--node-file"), file} + extraArgs);
        ASSERT_TRUE(sim->started());
    }

    // Opens the dialog. With manualTicks the discovery timer is stopped so that a test
    // drives the discovery ticks itself.
    void OpenDialog(bool manualTicks = true, DialogLayout layout = DialogLayout::Main)
    {
        dlg = std::make_unique<CTarnlinkDlg>(layout);
        dlg->show();
        if (manualTicks)
            dlg->StopTimer(DiscoveryTimerId);
    }

    QComboBox *List() const { return dlg->Ctl<QComboBox>(Id::LocatedNodes); }
    QStringList ListLines() const { return ItemTexts(List()); }
    static QStringList ItemTexts(const QComboBox *combo)
    {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }
    bool WaitForListCount(int lines, int timeoutMs = 5000)
    {
        return WaitUntil([&] { return List()->count() == lines; }, timeoutMs);
    }
    // One discovery tick, then time for the replies to arrive.
    void Tick(int settleMs = 300)
    {
        dlg->OnTimer(DiscoveryTimerId);
        WaitUntil([] { return false; }, settleMs);
    }
    // Chooses the list line that contains `text`, as a user would.
    void Choose(const QString &text)
    {
        const int index = List()->findText(text, Qt::MatchContains);
        ASSERT_GE(index, 0) << text.toStdString();
        List()->setCurrentIndex(index);
        emit List()->activated(index);
    }

    TempConfig config;
    MessageRecorder boxes;
    QTemporaryDir files;
    std::unique_ptr<LabHost> host;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<CTarnlinkDlg> dlg;
};

} // namespace tarnlink::test
