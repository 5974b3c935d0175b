// Direct IP addressing: talking to a typed address instead of the located list, and the
// temporary ARP entries through which a node without an address is reached (made and
// removed by the helper tarnlink-neigh, and kept in the journal while they exist).
#include "app/tarnlink_dlg.h"
#include "fieldlog/neigh_journal.h"
#include "platform/ip_address_ctrl.h"
#include "platform/message_box.h"
#include "platform/neigh_entries.h"
#include "platform/net_interfaces.h"
#include "platform/route_socket.h"

#include <QComboBox>
#include <net/if.h>

namespace tarnlink {

void CTarnlinkDlg::OnDirectIp()
{
    UpdateData(true);
    auto *list = Ctl<QComboBox>(Id::LocatedNodes);
    if (DirectAddressing()) {
        Ctl(Id::CurrentIp)->setEnabled(true);
        Ctl(Id::Configure)->setEnabled(true);
        list->setEnabled(false);
        list->setCurrentIndex(0);
        discovery.selectedIndex = -1;
        FillUpgradeFileList();
        Ctl(Id::GetStatus)->setVisible(true);
    } else {
        Ctl(Id::CurrentIp)->setEnabled(false);
        Ctl(Id::Configure)->setEnabled(false);
        list->setEnabled(true);
        Ctl(Id::GetStatus)->setVisible(false);
    }
}

namespace {

// "10.0.0.50 (02:00:00:00:02:50 on eth0)"
QString EntryText(const std::string &ip, const std::string &mac, const std::string &interfaceName)
{
    return QStringLiteral("%1 (%2 on %3)").arg(QString::fromStdString(ip), QString::fromStdString(mac),
                                               QString::fromLocal8Bit(interfaceName.c_str()));
}

// What the helper said about a refusal, without its name and process number.
QString HelperSaid(const NeighHelperResult &result)
{
    std::string said = result.said;
    if (const std::size_t uid = said.find(": uid "); uid != std::string::npos)
        if (const std::size_t colon = said.find(": ", uid + 2); colon != std::string::npos)
            said = said.substr(colon + 2);
    return QString::fromLocal8Bit(said.c_str());
}

} // namespace

std::string CTarnlinkDlg::NeighbourInterfaceFor(const Ipv4 &ip) const
{
    // The node answered on that interface, so its MAC is reachable there.
    if (discovery.selectedIndex >= 0 && discovery.selectedIndex < NodeTableSlots) {
        const unsigned index = discovery.arrivals[static_cast<std::size_t>(discovery.selectedIndex)].interfaceIndex;
        char name[IF_NAMESIZE] = {};
        if (index != 0 && if_indextoname(index, name))
            return name;
    }
    return InterfaceForAddress(ip, ListInterfaces(), DefaultRouteInterfaces());
}

void CTarnlinkDlg::AddResolutionEntry(const std::string &ipText, const std::string &mac, const std::string &interfaceName)
{
    const std::optional<NeighIpv4> ip = ParseDottedQuad(ipText);
    const std::optional<MacBytes> macBytes = ParseMacAddress(mac);
    if (interfaceName.empty()) {
        Notice(QStringLiteral("No interface of this PC leads to %1, so no temporary ARP entry was made for it.")
                   .arg(QString::fromStdString(ipText)));
        return;
    }
    // Into the journal first, and onto the disk: whatever happens from here on, the next
    // start knows of the entry.
    JournalEntry entry;
    if (ip && macBytes) {
        entry.ip = *ip;
        entry.mac = *macBytes;
        entry.interfaceName = interfaceName;
        entry.owner = OwnProcessIdentity();
        entry.at = JournalTimeNow();
        NeighJournalFile journal(NeighJournalPath(), NeighJournalFile::Mode::Create);
        if (journal.ok() && journal.Append(FormatJournalLine(JournalWord::Add, entry)))
            openNeighbourEntries.push_back(entry);
        else
            Notice(QStringLiteral("The ARP entry journal %1 cannot be written (%2): should Tarnlink end unexpectedly "
                                  "now, the temporary ARP entry for %3 stays until it is removed by hand.")
                       .arg(QString::fromLocal8Bit(NeighJournalPath().c_str()), QString::fromLocal8Bit(journal.error().c_str()),
                            EntryText(ipText, mac, interfaceName)));
    }
    const NeighHelperResult result = RunNeighHelper(NeighOp::Add, ipText, mac, interfaceName);
    if (const QString failure = NeighHelperFailureText(result); !failure.isEmpty())
        ShowMessage(this, failure);
    else if (!result.Done())
        Notice(QStringLiteral("No temporary ARP entry was made for %1: %2")
                   .arg(EntryText(ipText, mac, interfaceName), HelperSaid(result)));
    // Nothing was added: the journal need not remember it.
    if (!result.MayHaveAdded())
        ForgetNeighbourEntry(ipText, mac, interfaceName);
}

void CTarnlinkDlg::RemoveResolutionEntry(const std::string &ipText, const std::string &mac, const std::string &interfaceName,
                                         bool report)
{
    if (interfaceName.empty())
        return;
    const NeighHelperResult result = RunNeighHelper(NeighOp::Delete, ipText, mac, interfaceName);
    if (report) {
        if (const QString failure = NeighHelperFailureText(result); !failure.isEmpty())
            ShowMessage(this, failure);
        else if (!result.Done() && !result.Is(NeighExit::NoEntry))
            Notice(QStringLiteral("The temporary ARP entry for %1 was not removed: %2")
                       .arg(EntryText(ipText, mac, interfaceName), HelperSaid(result)));
    }
    // Removed, or not there as it was made (gone, or taken over since): no longer ours to
    // remove. A helper that could not work leaves it open for the next start.
    if (result.Done() || result.Is(NeighExit::NoEntry) || result.Is(NeighExit::InTheWay))
        ForgetNeighbourEntry(ipText, mac, interfaceName);
}

void CTarnlinkDlg::ForgetNeighbourEntry(const std::string &ipText, const std::string &mac, const std::string &interfaceName)
{
    const std::optional<NeighIpv4> ip = ParseDottedQuad(ipText);
    const std::optional<MacBytes> macBytes = ParseMacAddress(mac);
    for (auto it = openNeighbourEntries.begin(); it != openNeighbourEntries.end(); ++it) {
        if (!ip || !macBytes || it->ip != *ip || it->mac != *macBytes || it->interfaceName != interfaceName)
            continue;
        JournalEntry closing = *it;
        closing.at = JournalTimeNow();
        NeighJournalFile journal(NeighJournalPath(), NeighJournalFile::Mode::Create);
        if (!journal.ok() || !journal.Append(FormatJournalLine(JournalWord::Delete, closing)))
            Notice(QStringLiteral("The ARP entry journal %1 cannot be written (%2); the next start looks at the entry "
                                  "for %3 again.")
                       .arg(QString::fromLocal8Bit(NeighJournalPath().c_str()), QString::fromLocal8Bit(journal.error().c_str()),
                            EntryText(ipText, mac, interfaceName)));
        openNeighbourEntries.erase(it);
        return;
    }
}

void CTarnlinkDlg::RemovePlaceholderEntry()
{
    constexpr NeighIpv4 placeholder{1, 2, 3, 4};
    const std::optional<std::vector<NeighEntry>> table = ReadNeighbourTable();
    if (!table)
        return;
    for (const NeighEntry &e : *table) {
        char name[IF_NAMESIZE] = {};
        if (e.ip == placeholder && e.mac && IsOurEntry(e, *e.mac) && if_indextoname(static_cast<unsigned>(e.interfaceIndex), name))
            RemoveResolutionEntry(DottedText(placeholder), ColonMacText(*e.mac), name, false);
    }
}

} // namespace tarnlink
