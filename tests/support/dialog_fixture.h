// A shown main dialog in the lab with its message boxes recorded and a fresh settings
// directory, plus the simulated nodes it talks to.
#pragma once

#include "app/tarnlink_dlg.h"
#include "lab.h"
#include "message_recorder.h"
#include "node_control.h"
#include "temp_config.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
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

    // A node without an address alone in the lab namespace "bare", on `ip` (and `extraIps`,
    // with their prefixes) with its own `mac`; the namespace ignores ARP requests and knows
    // the PC without asking, so the PC never hears of its addresses from it and only a
    // static ARP entry reaches it. `nodeLine` is the simulator's line of the node.
    void StartBareNode(const QString &ip, const QString &mac, const QString &nodeLine, const QStringList &extraIps = {})
    {
        host = std::make_unique<LabHost>(QStringLiteral("bare"), ip + QStringLiteral("/24"), mac, true, extraIps);
        ASSERT_TRUE(host->ok());
        const QString pcMac = PcMac();
        ASSERT_FALSE(pcMac.isEmpty());
        ASSERT_TRUE(NetLab({QStringLiteral("exec"), QStringLiteral("bare"), QStringLiteral("ip"), QStringLiteral("neigh"),
                            QStringLiteral("replace"), QStringLiteral("10.0.0.1"), QStringLiteral("lladdr"), pcMac,
                            QStringLiteral("dev"), QStringLiteral("eth0"), QStringLiteral("nud"), QStringLiteral("permanent")}));
        const QString file = files.filePath(QStringLiteral("bare.conf"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(nodeLine.toUtf8() + "\n");
        f.close();
        sim = std::make_unique<SimProcess>(QStringLiteral("bare"), QStringList{QStringLiteral("--node-file"), file});
        ASSERT_TRUE(sim->started());
    }

    // Opens the dialog. With manualTicks the discovery timer is stopped so that a test
    // drives the discovery ticks itself.
    void OpenDialog(bool manualTicks = true, DialogLayout layout = DialogLayout::Main)
    {
        dlg = std::make_unique<CTarnlinkDlg>(layout);
        // Counted from the start: the first broadcast goes out as the dialog is shown.
        findReplies = 0;
        dlg->hooks.received = [this](const CBaseAsyncSocket &socket, const std::uint8_t *bytes, int count) {
            if (dlg && &socket == dlg->LANMyBro.get())
                ++findReplies;
            if (received)
                received(socket, bytes, count);
        };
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
    bool WaitForListCount(int lines, int timeoutMs = EventWaitMs)
    {
        return WaitUntil([&] { return List()->count() == lines; }, timeoutMs);
    }
    // Waits until `count` datagrams in all have reached the find socket since the dialog
    // opened.
    bool WaitForFindReplies(int count, int timeoutMs = EventWaitMs)
    {
        return WaitUntil([&] { return findReplies >= count; }, timeoutMs);
    }
    // One discovery tick and the identify replies it brings: returns once `replies` more
    // datagrams have reached the find socket (false when they have not within the bound).
    // A tick that brings none (held off, nothing sent, every node silent) waits for nothing.
    bool Tick(int replies = 0)
    {
        const int before = findReplies;
        dlg->OnTimer(DiscoveryTimerId);
        const bool heard = replies == 0 || WaitForFindReplies(before + replies);
        return ListSettled() && heard;
    }
    // The list is rebuilt at most a few times a second: waits until a rebuild that the last
    // replies asked for has been made.
    bool ListSettled()
    {
        return WaitUntil([&] { return !dlg->discovery.rebuildPending; }, EventWaitMs);
    }
    // The number of identify datagrams the simulator `node` has heard (its rx lines).
    static int Heard(const SimProcess &node)
    {
        return static_cast<int>(node.lines().filter(QStringLiteral("proto=udp")).size());
    }
    // Returns once every line the simulator `node` printed before now has been read (its
    // answer to a control command comes after them).
    static bool CatchUp(SimProcess &node) { return node.Command(QStringLiteral("dump 0")); }
    // Waits until the simulator `node` has heard `count` identify datagrams in all.
    static bool WaitForHeard(const SimProcess &node, int count, int timeoutMs = EventWaitMs)
    {
        return WaitUntil([&] { return Heard(node) >= count; }, timeoutMs);
    }
    // Chooses the list line that contains `text`, as a user would.
    void Choose(const QString &text)
    {
        const int index = List()->findText(text, Qt::MatchContains);
        ASSERT_GE(index, 0) << text.toStdString();
        List()->setCurrentIndex(index);
        emit List()->activated(index);
    }

    // The bound on every wait for an event: generous, since a sanitizer build on a busy
    // machine can be many times slower than a normal one; a wait ends as soon as its event
    // has come.
    static constexpr int EventWaitMs = 30000;

    // Datagrams that reached the find socket (LANMyBro) since the dialog opened, counted by
    // the fixture's receive hook. A test that watches received messages itself sets
    // `received`, which that hook calls for every message of every socket.
    int findReplies = 0;
    std::function<void(const CBaseAsyncSocket &socket, const std::uint8_t *bytes, int count)> received;

    TempConfig config;
    MessageRecorder boxes;
    QTemporaryDir files;
    std::unique_ptr<LabHost> host;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<CTarnlinkDlg> dlg;
};

} // namespace tarnlink::test
