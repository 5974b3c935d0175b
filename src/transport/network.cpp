// Socket objects the dialog owns.
#include "app/tarnlink_dlg.h"

namespace tarnlink {

void CTarnlinkDlg::CreateFindSocket()
{
    // Only the object: the broadcast opens it.
    LANMyBro = std::make_unique<CTarnlinkDlgFindSock>(this);
    LANMySocket.reset();
}

void CTarnlinkDlg::DeleteSockets()
{
    LANMyBro.reset();
    ProductionTestSock.reset();
}

void CTarnlinkDlg::DeleteFlashSocket()
{
    m_FlashSocket.reset();
}

} // namespace tarnlink
