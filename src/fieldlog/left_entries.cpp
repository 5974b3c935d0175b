// At every start: the temporary ARP entries that the journal holds open from runs that
// ended without removing them (killed, crashed, a power cut) are looked up in the table
// and removed when they are still as they were made; what was found goes into the message
// history (and to standard error on the command line).
#include "app/tarnlink_dlg.h"
#include "fieldlog/neigh_journal.h"
#include "platform/neigh_entries.h"
#include "platform/route_socket.h"

#include <cstring>
#include <linux/neighbour.h>
#include <net/if.h>

namespace tarnlink {

namespace {

// Converts from the locale's 8-bit encoding, which file paths and system messages use.
QString Text(const std::string &s)
{
    return QString::fromLocal8Bit(s.c_str());
}

// "10.0.0.50 (02:00:00:00:02:50 on eth0)"
QString EntryText(const JournalEntry &e)
{
    return QStringLiteral("%1 (%2 on %3)")
        .arg(Text(DottedText(e.ip)), Text(ColonMacText(e.mac)), Text(e.interfaceName));
}

// "a run of Tarnlink (process 4711) made at 2025-05-01T10:00:00Z"
QString MadeBy(const JournalEntry &e)
{
    return QStringLiteral("a run of Tarnlink (process %1) made at %2").arg(e.owner.pid).arg(Text(e.at));
}

// How the table's entry differs from the one that was made.
QString Now(const NeighEntry &current)
{
    QStringList parts;
    // With a MAC, a clear NUD_PERMANENT bit and another protocol, this gives "for <mac>, not
    // permanent, not made by Tarnlink"; with no MAC it starts with "unresolved".
    parts << (current.mac ? QStringLiteral("for %1").arg(Text(ColonMacText(*current.mac))) : QStringLiteral("unresolved"));
    if ((current.state & NUD_PERMANENT) == 0)
        parts << QStringLiteral("not permanent");
    if (current.protocol != NeighProtocolTarnlink)
        parts << QStringLiteral("not made by Tarnlink");
    return parts.join(QStringLiteral(", "));
}

} // namespace

void CTarnlinkDlg::RemoveLeftNeighbourEntries()
{
    const std::string path = NeighJournalPath();
    const QString journalName = Text(path);
    // ExistingOnly means a missing journal is not created; with no journal there is nothing left
    // to look for.
    NeighJournalFile journal(path, NeighJournalFile::Mode::ExistingOnly);
    if (!journal.exists()) {
        if (!journal.ok())
            Notice(QStringLiteral("The ARP entry journal %1 cannot be opened (%2): temporary ARP entries that an earlier "
                                  "run left behind are not looked for.")
                       .arg(journalName, Text(journal.error())));
        return;
    }
    const std::string text = journal.Read();
    if (!journal.ok()) {
        Notice(QStringLiteral("The ARP entry journal %1 cannot be read (%2): temporary ARP entries that an earlier run "
                              "left behind are not looked for.")
                   .arg(journalName, Text(journal.error())));
        return;
    }
    // Lines that cannot be read are reported but kept; they also stop the journal from being
    // cleared at the end.
    const JournalReading reading = ReadJournalText(text);
    for (const JournalReading::Unreadable &bad : reading.unreadable)
        Notice(QStringLiteral("Line %1 of the ARP entry journal %2 cannot be read (%3); it is left as it is.")
                   .arg(bad.line)
                   .arg(journalName, Text(bad.reason)));

    const ProcessIdentity self = OwnProcessIdentity();
    // The ARP table is read at most once, and only when some entry needs it; tableRead stops a
    // failed read from being tried again.
    std::optional<std::vector<NeighEntry>> table;
    bool tableRead = false;
    int stillOpen = 0;
    // Closes an entry by appending a Delete line stamped with the current time. A failed write
    // counts the entry as still open, so the journal is not cleared and the entry is looked at
    // again next start.
    auto close = [&](const JournalEntry &entry) {
        JournalEntry closing = entry;
        closing.at = JournalTimeNow();
        if (!journal.Append(FormatJournalLine(JournalWord::Delete, closing))) {
            ++stillOpen;
            Notice(QStringLiteral("The ARP entry journal %1 cannot be written (%2).").arg(journalName, Text(journal.error())));
        }
    };
    for (const JournalReading::Open &open : reading.open) {
        const JournalEntry &e = open.entry;
        const bool here = e.owner.bootId == self.bootId && e.owner.netns == self.netns;
        // A process ID is compared only within the same boot, since an ID from an earlier boot
        // names nothing now.
        const bool running = e.owner.bootId == self.bootId && ProcessStillRuns(e.owner);
        std::optional<NeighEntry> current;
        // The table is read only for entries of this boot and namespace whose process has ended;
        // for other entries `current` stays empty and the verdict rests on the owner alone.
        if (here && !running) {
            if (!tableRead) {
                tableRead = true;
                table = ReadNeighbourTable();
                if (!table)
                    Notice(QStringLiteral("The ARP table cannot be read (%1): temporary ARP entries that an earlier run "
                                          "left behind are looked for at the next start.")
                               .arg(Text(std::strerror(errno))));
            }
            if (!table) {
                // Without the table the entry cannot be judged, so it stays open for the next
                // start.
                ++stillOpen;
                continue;
            }
            // if_nametoindex gives 0 for an unknown interface name, so nothing matches and
            // `current` stays empty. If several entries match, the last one wins.
            const unsigned index = if_nametoindex(e.interfaceName.c_str());
            for (const NeighEntry &t : *table)
                if (index != 0 && t.interfaceIndex == static_cast<int>(index) && t.ip == e.ip)
                    current = t;
        }
        switch (JudgeLeftEntry(e, self, running, current)) {
        // Its process still runs, so the entry stays open and no message is shown.
        case LeftEntryVerdict::InUse:
            ++stillOpen;
            break;
        case LeftEntryVerdict::OtherNamespace:
            ++stillOpen;
            Notice(QStringLiteral("The temporary ARP entry for %1 that %2 is in another network namespace; it is left for "
                                  "a run there.")
                       .arg(EntryText(e), MadeBy(e)));
            break;
        case LeftEntryVerdict::EarlierBoot:
            Notice(QStringLiteral("The temporary ARP entry for %1 that %2 and did not remove went when the computer "
                                  "restarted.")
                       .arg(EntryText(e), MadeBy(e)));
            close(e);
            break;
        case LeftEntryVerdict::Gone:
            Notice(QStringLiteral("The temporary ARP entry for %1 that %2 and did not remove is gone already.")
                       .arg(EntryText(e), MadeBy(e)));
            close(e);
            break;
        // The entry is left in the table but closed in the journal, so later starts stop tracking
        // it.
        case LeftEntryVerdict::Changed:
            Notice(QStringLiteral("The ARP entry for %1 that %2 has changed since (now %3); it is left as it is.")
                       .arg(EntryText(e), MadeBy(e), Now(*current)));
            close(e);
            break;
        case LeftEntryVerdict::Remove: {
            const std::string ip = DottedText(e.ip);
            const std::string mac = ColonMacText(e.mac);
            // The entry's own IP, MAC and interface are passed to the helper.
            const NeighHelperResult result = RunNeighHelper(NeighOp::Delete, ip, mac, e.interfaceName);
            if (result.Done()) {
                Notice(QStringLiteral("Removed the temporary ARP entry for %1 that %2 and did not remove.")
                           .arg(EntryText(e), MadeBy(e)));
                close(e);
            } else if (result.Is(NeighExit::NoEntry) || result.Is(NeighExit::InTheWay)) {
                // It changed in the moment between looking and removing.
                Notice(QStringLiteral("The ARP entry for %1 that %2 has changed since; it is left as it is.")
                           .arg(EntryText(e), MadeBy(e)));
                close(e);
            } else {
                // The fallback is the helper's own words, then its exit code.
                QString why = NeighHelperFailureText(result);
                if (why.isEmpty())
                    why = Text(result.said.empty() ? "the helper ended with " + std::to_string(result.exitCode) : result.said);
                Notice(QStringLiteral("The temporary ARP entry for %1 that %2 and did not remove could not be removed: %3 "
                                      "Tarnlink tries again at its next start.")
                           .arg(EntryText(e), MadeBy(e), why.endsWith(QLatin1Char('.')) ? why : why + QLatin1Char('.')));
                ++stillOpen;
            }
            break;
        }
        }
    }
    // Nothing open and nothing unreadable: the journal starts afresh.
    if (stillOpen == 0 && reading.unreadable.empty())
        journal.Clear();
}

} // namespace tarnlink
