// "Get Status": one node's identify reply over a direct TCP connection to a typed address.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "discovery/wire/identify.h"
#include "platform/ip_address_ctrl.h"
#include "platform/message_box.h"
#include "transport/node_sockets.h"
#include "transport/socket_errors.h"

namespace tarnlink {

void CTarnlinkDlg::OnGetStatus()
{
    UpdateData(true);
    const IdentifyRequest request = MakeIdentifyRequest(0);
    Ipv4Address address{};
    const int filled = Ctl<CIPAddressCtrl>(Id::CurrentIp)->GetAddress(address);
    if (filled != 4 || address == Ipv4Address{0, 0, 0, 0}) {
        ShowMessage(this, LoadString(Str::EnterNodeAddress));
        Ctl(Id::NewIp)->setFocus();
        return;
    }
    targetAddress = QString::fromLatin1(DottedAddress(address).c_str());

    LANMySocket = std::make_unique<CTarnlinkDlgFindSock>(this);
    ClearNodeTable();
    ExchangeBusy = 1;
    CTarnlinkDlgFindSock *socket = LANMySocket.get();
    const auto alive = socket->LifeToken();
    // Replies to a broadcast sent just before direct addressing was switched on can still
    // be arriving; the first of them would land in slot 0 and be shown as the node asked.
    // Until this request ends only its own connection fills the table.
    const CBaseAsyncSocket *outerSource = discovery.statusSource;
    discovery.statusSource = socket;
    auto finish = [this, outerSource] {
        ExchangeBusy = 0;
        discovery.statusSource = outerSource;
        LANMySocket.reset();
    };

    if (!socket->Create(0, SockStream, NotifyAll)) {
        ReportSocketError(*socket, "LANMyBro::Create,", CAsyncSocket::GetLastError());
        return finish();
    }
    if (!socket->SetDontLinger()) {
        ReportSocketError(*socket, "LANMySocket::SetOpt,", CAsyncSocket::GetLastError());
        return finish();
    }
    if (!ConnectAndWait(*socket, targetAddress, NodePort)) {
        if (alive.expired()) {
            discovery.statusSource = outerSource;
            return;
        }
        const int error = socket->LastError ? socket->LastError : CAsyncSocket::GetLastError();
        ReportSocketError(*socket, "LANMySocket::Connect,", error);
        return finish();
    }
    PumpWait(5);
    if (alive.expired()) {
        discovery.statusSource = outerSource;
        return;
    }
    socket->Send(request.data(), static_cast<int>(request.size()));
    for (int i = 0; i < 10; ++i) {
        if (discovery.table.Occupied(0)) {
            FlushRebuild(); // the list must hold the node's line before it is looked up
            ShowSelectedNode();
            break;
        }
        PumpWait(5);
    }
    finish();
}

} // namespace tarnlink
