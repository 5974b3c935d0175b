// Socket failure reports and the start of the network.
#include "transport/socket_errors.h"

#include "app/tarnlink_dlg.h"
#include "platform/message_box.h"
#include "platform/socket_layer.h"
#include "transport/wire/socket_error_text.h"

namespace tarnlink {

void CTarnlinkDlg::ReportSocketError(CBaseAsyncSocket &socket, const QString &label, int code)
{
    const std::string text = ComposeSocketErrorText(settings.SocketViewFlag, label.toStdString(), code);
    socket.ErrorText = QString::fromStdString(text);
    // The box dispatches events until it is closed; the text is shown from a copy because
    // the socket may be gone by then.
    if (SocketErrorShown(text, code))
        ShowMessage(this, QString::fromStdString(text));
}

QString CTarnlinkDlg::ReportSocketErrorText(int code, const QString &label)
{
    // A report that belongs to no socket object of the dialog: a temporary one holds it.
    CBaseAsyncSocket holder;
    ReportSocketError(holder, label, code);
    return holder.ErrorText;
}

bool CTarnlinkDlg::StartNetwork()
{
    if (networkStarted)
        return true;
    const int error = StartSocketLayer(0x0202);
    if (error == 0) {
        networkStarted = true;
        return true;
    }
    const QString text = ReportSocketErrorText(error, QString::fromLatin1(SocketLabel::Startup));
    // Shown a second time on its own, even when empty.
    ShowMessage(this, text);
    return false;
}

} // namespace tarnlink

namespace tarnlink {

void CTarnlinkDlg::ReportRepeatable(const std::string &site, CBaseAsyncSocket &socket, const QString &label, int code)
{
    if (reports.Failed(site)) {
        ReportSocketError(socket, label, code);
        return;
    }
    // Still unresolved since the last report: the text is kept, nothing is shown.
    socket.ErrorText = QString::fromStdString(ComposeSocketErrorText(settings.SocketViewFlag, label.toStdString(), code));
}

bool CTarnlinkDlg::ShowRepeatable(const std::string &site, const QString &text)
{
    if (!reports.Failed(site))
        return false;
    ShowMessage(this, text);
    return true;
}

} // namespace tarnlink
