// The node's reply frames on the production connection: the monitor, clock and count
// reports shown in the production test layout, and the verdicts handed to the sequencer.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "platform/message_box.h"

#include <QLabel>

#include <cstring>
#include <ctime>

namespace tarnlink {

void CTarnlinkDlg::OnProductionFrame(std::uint8_t *bytes, int count)
{
    if (count <= 0)
        return;
    // One read can hold more than one frame (the node's greeting and its first reply, say):
    // each frame, from one 0x02 to the next, is decoded on its own, so that none is lost in
    // another's data.
    const auto n = static_cast<std::size_t>(count);
    std::size_t start = 0;
    while (start < n) {
        const void *next = std::memchr(bytes + start + 1, ProductionFrameStart, n - start - 1);
        const std::size_t end = next ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(next) - bytes) : n;
        DecodeProductionReply(bytes + start, end - start);
        start = end;
    }
}

void CTarnlinkDlg::DecodeProductionReply(const std::uint8_t *bytes, std::size_t count)
{
    ++production.framesOnConnection;
    ReplyBuffer frame;
    CopyReplyFrame(frame, bytes, count);
    const ProductionReply reply = ParseProductionReply(frame);
    // Only the reply to the request outstanding counts, and only once: a frame the node sent
    // of its own accord, a second reply, or one that comes after its request was given up
    // would otherwise end the wait for the real one, which then lands on the next request
    // (or judges the next test).
    if (!ReplyAnswers(production.awaited, reply.code)) {
        LogUnansweredFrame(frame);
        return;
    }
    production.awaited = AwaitedReply::None();
    production.ReplyArrived = 1;
    production.replyBuffer = frame;
    switch (reply.action) {
    case ProductionAction::MonitorEvent:
        if (const auto label = MonitorEventLabel(production.replyBuffer))
            if (auto *widget = Ctl<QLabel>(label->control))
                widget->setText(LoadString(label->stringId));
        break;
    case ProductionAction::NodeClock: {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const CivilTime pcNow =
            CivilTimeOf(local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        const auto labels =
            NodeClockLabels(production.replyBuffer, production.LastNodeSecond, pcNow,
                            LoadString(ProdStr::NodeTimeSuffix).toStdString(), LoadString(ProdStr::PcTimeSuffix).toStdString());
        if (labels) {
            production.LastNodeSecond = labels->second;
            if (auto *node = Ctl<QLabel>(ProdLabel::NodeTime))
                node->setText(QString::fromLatin1(labels->nodeTime.c_str()));
            if (auto *pc = Ctl<QLabel>(ProdLabel::PcTime))
                pc->setText(QString::fromLatin1(labels->pcTime.c_str()));
        }
        break;
    }
    case ProductionAction::Counts: {
        const Counts counts = ReadCounts(production.replyBuffer, ProductionMemoryMapClass());
        if (counts.cards)
            if (auto *cards = Ctl<QLabel>(ProdLabel::Cards))
                cards->setText(QString::fromLatin1(CardsLabelText(*counts.cards).c_str()));
        if (counts.transactions)
            if (auto *transactions = Ctl<QLabel>(ProdLabel::Transactions))
                transactions->setText(QString::fromLatin1(TransactionsLabelText(*counts.transactions).c_str()));
        break;
    }
    case ProductionAction::ClockSetVerdict:
        ClockSetVerdict(reply.data);
        break;
    case ProductionAction::TestVerdict:
        TestVerdict(reply.data);
        break;
    case ProductionAction::TestErrorVerdict:
        TestErrorVerdict();
        break;
    case ProductionAction::Pause:
        production.ProductionPaused = 1;
        ShowMessage(this, LoadString(ProdStr::MayHavePassword));
        break;
    case ProductionAction::None:
        break;
    }
    UpdateData(false);
}

} // namespace tarnlink
