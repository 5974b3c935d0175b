// The receive handler of the configuration sockets: replies into their slots, production
// frames to the production decoder.
#include "app/tarnlink_dlg.h"

namespace tarnlink {

void CTarnlinkDlg::OnConfReply(std::uint8_t *bytes, int count)
{
    if (count <= 0)
        return;
    const ConfDispatch dispatch = DispatchConfReply(bytes, static_cast<std::size_t>(count));
    switch (dispatch.route) {
    case ConfRoute::Slot:
        replyText[dispatch.verdict->slot] = QString::fromLatin1(dispatch.verdict->text);
        break;
    case ConfRoute::Production:
        OnProductionFrame(bytes, count);
        break;
    case ConfRoute::Dropped:
    case ConfRoute::Ignored:
        break;
    }
}

} // namespace tarnlink
