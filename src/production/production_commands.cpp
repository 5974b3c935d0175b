// The production connection on TCP port 3001: command frames, the poll sequence and the
// command buttons that queue a command for it.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "platform/message_box.h"

#include <ctime>

namespace tarnlink {

namespace {

CivilTime LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return CivilTimeOf(local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

} // namespace

bool CTarnlinkDlg::ConnectProductionSocket()
{
    // Opened and started, not waited for: the node's first frame, or the queue sent when
    // the connection stands, carries on from here.
    // The production tick opens the connection again after every time-out, so each of its
    // failures is reported once, and again only after the same step has worked.
    ProductionTestSock = std::make_unique<CTarnlinkDlgConfSock>(this);
    CTarnlinkDlgConfSock *socket = ProductionTestSock.get();
    production.framesOnConnection = 0;
    production.connectionAddress = ProductionAddress();
    socket->repeatSite = "ProductionTestSock::OnConnect";
    static const std::string create = "ProductionTestSock::Create,";
    static const std::string option = "ProductionTestSock::SetOpt,";
    static const std::string connectSite = "ProductionTestSock::Connect,";
    if (!socket->Create(0, SockStream, NotifyAll)) {
        ReportRepeatable(create, *socket, QString::fromStdString(create), CAsyncSocket::GetLastError());
        return false;
    }
    ReportWorked(create);
    if (!socket->SetDontLinger()) {
        ReportRepeatable(option, *socket, QString::fromStdString(option), CAsyncSocket::GetLastError());
        return false;
    }
    ReportWorked(option);
    const QByteArray host = production.connectionAddress.toLatin1();
    // A connection that is merely pending reports "would block", which the default report
    // level does not show.
    if (socket->Connect(host.constData(), ProductionPort)) {
        ReportWorked(connectSite);
    } else if (CAsyncSocket::GetLastError() == Wsa::WouldBlock) {
        ReportSocketError(*socket, QString::fromStdString(connectSite), Wsa::WouldBlock);
        ReportWorked(connectSite);
    } else {
        ReportRepeatable(connectSite, *socket, QString::fromStdString(connectSite), CAsyncSocket::GetLastError());
    }
    return true;
}

void CTarnlinkDlg::SendProductionCommand(const std::string &command)
{
    const std::string text = ProductionCommandText(command, LocalNow());
    const std::optional<std::vector<std::uint8_t>> frame = BuildCommandFrame(text, ProductionDistributorCode());
    if (!frame)
        return; // longer than a frame holds: no command of the program is
    // Opening the connection: the command that opened it is not sent, and the poll
    // sequence starts again from its first command once the node has greeted. A socket
    // that could not be opened keeps the frame in its queue.
    if (!ProductionTestSock && ConnectProductionSocket()) {
        production.PollCounter = 0;
        production.commandSent = false;
        production.awaited = AwaitedReply::FirstFrame();
        production.ReplyArrived = 0;
        production.ReplyTickCount = 0;
        return;
    }
    production.commandSent = true;
    production.ReplyArrived = 0;
    production.ReplyTickCount = 0;
    PumpWait(2);
    // The connection may have been closed and deleted by a tick during the wait.
    if (ProductionTestSock) {
        // From here only this command's reply counts; what came during the wait answered
        // the command before it (or nothing).
        production.awaited = AwaitedReply::ReplyTo(text);
        production.ReplyArrived = 0;
        production.ReplyTickCount = 0;
        ProductionTestSock->SendOrQueue(frame->data(), static_cast<int>(frame->size()));
    }
    PumpWait(2);
}

void CTarnlinkDlg::PollStep()
{
    const PollOutcome step = PollSequenceStep(production.PollCounter, production.PendingCommand);
    production.PollCounter = step.counter;
    if (step.pendingUsed)
        production.PendingCommand.clear();
    SendProductionCommand(step.command);
}

void CTarnlinkDlg::QueueProductionCommand(const std::string &command)
{
    // Nothing is sent now: the next poll step sends it in place of its own command. A second
    // press before then replaces the first.
    production.PendingCommand = command;
}

} // namespace tarnlink
