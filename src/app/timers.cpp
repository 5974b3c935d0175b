// The dialog's timers, their dispatch, the upgrade reply time-out and the message-pumping
// wait.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "platform/message_box.h"
#include "platform/tick_counter.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QTimer>

namespace tarnlink {

namespace {
constexpr const char *UpgradeTimeoutSite = "upgrade reply time-out";
} // namespace

void CTarnlinkDlg::StartTimer(int id, int periodMs)
{
    QTimer *&timer = timers_[id];
    if (!timer) {
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    timer->start(periodMs);
}

void CTarnlinkDlg::StopTimer(int id)
{
    if (auto it = timers_.find(id); it != timers_.end() && it->second)
        it->second->stop();
}

bool CTarnlinkDlg::TimerRunning(int id) const
{
    auto it = timers_.find(id);
    return it != timers_.end() && it->second && it->second->isActive();
}

void CTarnlinkDlg::OnTimer(int id)
{
    switch (id) {
    case DiscoveryTimerId: DiscoveryTick(); break;
    case UpgradeTimeoutTimerId: OnUpgradeTimeoutTick(); break;
    case ExamineTimerId: ExamineNextEntry(); break;
    case ProductionTimerId: ProductionTick(); break;
    default: break;
    }
}

void CTarnlinkDlg::OnUpgradeTimeoutTick()
{
    if (upgrade.UpgradeInProgress == 0) {
        upgrade.ReplyTimeoutCount = 0;
        return;
    }
    ++upgrade.ReplyTimeoutCount;
    const std::uint32_t limit = settings.MessageTimeoutCountsMAX;
    if (upgrade.ReplyTimeoutCount < limit) {
        // The count has started again (a reply came, or a new upgrade began): the upgrade
        // is working, and its next time-out is reported again.
        ReportWorked(UpgradeTimeoutSite);
        return;
    }
    auto *direct = Ctl<QCheckBox>(Id::DirectIp);
    if (direct && direct->isChecked()) {
        // In direct mode the node gets one more chance: it may have restarted in the other
        // running mode, which no broadcast would tell us.
        if (upgrade.ReplyTimeoutCount == limit)
            NowInBootMode();
        if (upgrade.ReplyTimeoutCount <= 2 * limit)
            return;
    }
    StopUpgrade(true);
    // The box keeps the timers running; an upgrade that did not stop would time out again
    // on every tick inside it.
    ShowRepeatable(UpgradeTimeoutSite, LoadString(Str::FlashTimedOut));
}

void CTarnlinkDlg::PumpWait(std::uint32_t ticks)
{
    if (ticks == 0)
        return;
    const std::uint32_t start = GetTickCount();
    ++pumpDepth_;
    // Sleep in the event loop until the deadline instead of spinning: everything that
    // arrives meanwhile (ticks, socket notifications, clicks) is still handled at once.
    for (;;) {
        const std::uint32_t elapsed = GetTickCount() - start;
        if (elapsed / PumpTickMs >= ticks)
            break;
        const std::uint32_t remaining = ticks * PumpTickMs - elapsed;
        QEventLoop loop;
        QTimer wake;
        wake.setSingleShot(true);
        wake.setTimerType(Qt::PreciseTimer);
        QObject::connect(&wake, &QTimer::timeout, &loop, &QEventLoop::quit);
        wake.start(static_cast<int>(remaining));
        loop.exec(QEventLoop::AllEvents);
    }
    --pumpDepth_;
}

} // namespace tarnlink
