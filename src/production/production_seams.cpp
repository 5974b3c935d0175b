// The parts of production that the rest of the dialog calls. Production is not built
// yet: a production frame is received and dropped here.
#include "app/tarnlink_dlg.h"

namespace tarnlink {

void CTarnlinkDlg::OnProductionFrame(std::uint8_t *, int)
{
}

} // namespace tarnlink
