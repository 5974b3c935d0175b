// Socket objects the dialog owns, and the start of the network.
#include "app/tarnlink_dlg.h"

namespace tarnlink {

bool CTarnlinkDlg::StartNetwork()
{
    networkStarted = true;
    return true;
}

void CTarnlinkDlg::CreateFindSocket()
{
}

void CTarnlinkDlg::DeleteSockets()
{
}

void CTarnlinkDlg::DeleteFlashSocket()
{
}

} // namespace tarnlink
