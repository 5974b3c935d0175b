// The dialog's timers, their dispatch, the upgrade reply time-out and the message-pumping
// wait.
#include "app/tarnlink_dlg.h"
#include "platform/tick_counter.h"

#include <QEventLoop>
#include <QTimer>

namespace tarnlink {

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
    // The upgrade counts the ticks since the last accepted reply and ends itself at the
    // limit (in direct addressing it first tries the node in its new program).
    FeedUpgrade({UpgradeEvent::Kind::Tick});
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
