// What the ARP entry helper takes and refuses, how it judges an entry the table holds, the
// file capability it needs, and how the program finds it and words what it cannot do.
#include "platform/neigh_entries.h"
#include "platform/wire/file_capability.h"
#include "platform/wire/neigh_request.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <linux/neighbour.h>

using namespace tarnlink;

namespace {

// Builds the argument list the parser receives; each view points at a string literal, which lives
// for the whole program, so the vector may outlive the call.
std::vector<std::string_view> Words(std::initializer_list<const char *> words)
{
    std::vector<std::string_view> v;
    for (const char *w : words)
        v.emplace_back(w);
    return v;
}

NeighEntry Entry(std::optional<MacBytes> mac, std::uint16_t state, std::optional<std::uint8_t> protocol)
{
    NeighEntry e;
    e.interfaceIndex = 2;
    e.ip = {10, 0, 0, 50};
    e.mac = mac;
    e.state = state;
    e.protocol = protocol;
    return e;
}

// Node is the MAC every judged request asks for; Other differs from it, and its colon text is what
// the reason at the end of the judging test must name.
const MacBytes Node{0x02, 0, 0, 0, 0x02, 0x50};
const MacBytes Other{0x52, 0x54, 0, 0x12, 0x34, 0x56};

} // namespace

// Each row is a complete argument list. The loop checks three things: the exit code, that a
// request exists exactly when the exit is Done, and that the reason contains the row's fragment.
// The first two rows show that the operation word must be lower case and that four words are
// needed, no more and no fewer.
TEST(NeighRequest, WordsTakenAndRefused)
{
    const struct {
        std::vector<std::string_view> words;
        NeighExit exit;
        // For Done rows the empty fragment is found at position 0 of any string, so no reason text
        // is checked for them.
        const char *reason; // for a refusal
    } rows[] = {
        {Words({"add", "10.0.0.50", "02:00:00:00:02:50", "eth0"}), NeighExit::Done, ""},
        {Words({"delete", "10.0.0.50", "02:00:00:00:02:50", "enp0s31f6"}), NeighExit::Done, ""},
        {Words({"add", "10.0.0.50", "02:AB:cd:00:02:50", "eth0"}), NeighExit::Done, ""},
        {Words({}), NeighExit::Usage, "usage: tarnlink-neigh add|delete IP MAC IFNAME"},
        {Words({"add", "10.0.0.50", "02:00:00:00:02:50"}), NeighExit::Usage, "usage"},
        {Words({"add", "10.0.0.50", "02:00:00:00:02:50", "eth0", "extra"}), NeighExit::Usage, "usage"},
        {Words({"replace", "10.0.0.50", "02:00:00:00:02:50", "eth0"}), NeighExit::Usage, "usage"},
        {Words({"ADD", "10.0.0.50", "02:00:00:00:02:50", "eth0"}), NeighExit::Usage, "usage"},
        {Words({"add", "10.0.0", "02:00:00:00:02:50", "eth0"}), NeighExit::BadAddress, "not written a.b.c.d"},
        {Words({"add", "127.0.0.1", "02:00:00:00:02:50", "eth0"}), NeighExit::BadAddress, "127.0.0.1 is a loopback address"},
        {Words({"add", "255.255.255.255", "02:00:00:00:02:50", "eth0"}), NeighExit::BadAddress,
         "255.255.255.255 is the broadcast address"},
        {Words({"add", "10.0.0.50", "02-00-00-00-02-50", "eth0"}), NeighExit::BadMac, "not written xx:xx:xx:xx:xx:xx"},
        {Words({"add", "10.0.0.50", "ff:ff:ff:ff:ff:ff", "eth0"}), NeighExit::BadMac,
         "ff:ff:ff:ff:ff:ff is a multicast or broadcast MAC address"},
        {Words({"add", "10.0.0.50", "00:00:00:00:00:00", "eth0"}), NeighExit::BadMac,
         "00:00:00:00:00:00 is the all-zero MAC address"},
        {Words({"add", "10.0.0.50", "02:00:00:00:02:50", "eth0 "}), NeighExit::BadInterface, "interface name is malformed"},
        {Words({"add", "10.0.0.50", "02:00:00:00:02:50", "../eth0"}), NeighExit::BadInterface, "malformed"},
    };
    // The words are joined with "|" so a failing row shows its input; for example, the trailing
    // space of "eth0 " shows up as "eth0 |".
    for (const auto &row : rows) {
        std::string shown;
        for (std::string_view w : row.words)
            shown += std::string(w) + "|";
        const NeighParse parse = ParseNeighRequest(row.words);
        EXPECT_EQ(parse.exit, row.exit) << shown;
        EXPECT_EQ(parse.request.has_value(), row.exit == NeighExit::Done) << shown;
        // This is a substring test, so "usage" matches the full usage line checked in the
        // empty-words row.
        EXPECT_NE(parse.reason.find(row.reason), std::string::npos) << shown << " -> " << parse.reason;
    }
    // Mixed-case hex is accepted and stored as bytes. ColonMacText then writes two lower-case
    // digits per byte, so "02:AB:cd:00:02:50" comes back as "02:ab:cd:00:02:50".
    const NeighParse parse = ParseNeighRequest(Words({"delete", "10.0.0.50", "02:AB:cd:00:02:50", "eth0"}));
    ASSERT_TRUE(parse.request);
    EXPECT_EQ(parse.request->op, NeighOp::Delete);
    EXPECT_EQ(parse.request->ip, (NeighIpv4{10, 0, 0, 50}));
    EXPECT_EQ(parse.request->mac, (MacBytes{0x02, 0xab, 0xcd, 0, 0x02, 0x50}));
    EXPECT_EQ(parse.request->interfaceName, "eth0");
    EXPECT_EQ(ColonMacText(parse.request->mac), "02:ab:cd:00:02:50");
}

TEST(NeighRequest, AddressesAsWritten)
{
    const struct {
        const char *text;
        std::optional<NeighIpv4> ip;
    } rows[] = {
        {"10.0.0.50", NeighIpv4{10, 0, 0, 50}},
        {"255.255.255.255", NeighIpv4{255, 255, 255, 255}},
        {"0.0.0.0", NeighIpv4{0, 0, 0, 0}},
        {"256.0.0.1", std::nullopt},
        {"10.0.0.050", std::nullopt}, // a leading zero reads as octal elsewhere
        {"10.0.0.", std::nullopt},
        {"10.0.0.1.", std::nullopt},
        {"10..0.1", std::nullopt},
        {" 10.0.0.1", std::nullopt},
        {"10.0.0.1 ", std::nullopt},
        {"1000.0.0.1", std::nullopt},
        {"10.0.0.1x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ParseDottedQuad(row.text), row.ip) << row.text;
}

// A MAC is exactly six two-digit hex groups joined by colons, in any case. Five groups, one- or
// three-digit groups, a dash, a non-hex digit, the dotted form and the empty string are all
// refused.
TEST(NeighRequest, MacsAndInterfaceNamesAsWritten)
{
    EXPECT_EQ(ParseMacAddress("02:00:00:00:02:50"), (MacBytes{2, 0, 0, 0, 2, 0x50}));
    EXPECT_EQ(ParseMacAddress("0A:bC:00:00:02:50"), (MacBytes{0x0a, 0xbc, 0, 0, 2, 0x50}));
    for (const char *bad : {"02:00:00:00:02", "02:00:00:00:02:5", "02:00:00:00:02:500", "02:00:00:00:02-50", "02:00:00:00:02:5g",
                            "0200.0000.0250", ""})
        EXPECT_FALSE(ParseMacAddress(bad)) << bad;

    // A name may hold dots, dashes and colons; the 15-letter name passes.
    for (const char *good : {"eth0", "enp0s31f6", "br-lan.10", "wlan0:1", "abcdefghijklmno"})
        EXPECT_TRUE(IsInterfaceName(good)) << good;
    // The 16-letter name fails, so 15 characters is the longest name allowed. Whitespace, a slash,
    // DEL, non-ASCII bytes, "." and ".." are also refused.
    for (const char *bad : {"", "abcdefghijklmnop", "eth 0", "eth/0", ".", "..", "eth\t0", "eth0\x7f", "\xc3\xa9th0"})
        EXPECT_FALSE(IsInterfaceName(bad)) << bad;
}

TEST(NeighRequest, AddressesNoEntryIsMadeFor)
{
    const struct {
        NeighIpv4 ip;
        const char *refusal; // nullptr: allowed
    } rows[] = {
        {{10, 0, 0, 50}, nullptr},
        {{192, 168, 1, 1}, nullptr},
        {{169, 254, 1, 0}, nullptr},
        {{223, 255, 255, 254}, nullptr},
        {{0, 0, 0, 0}, "this network"},
        {{0, 1, 2, 3}, "this network"},
        {{127, 0, 0, 1}, "loopback"},
        {{127, 255, 255, 254}, "loopback"},
        {{169, 254, 0, 1}, "reserved link-local"},
        {{169, 254, 255, 255}, "reserved link-local"},
        {{224, 0, 0, 1}, "multicast"},
        {{239, 255, 255, 250}, "multicast"},
        {{240, 0, 0, 1}, "reserved address"},
        {{255, 255, 255, 255}, "the broadcast address"},
    };
    for (const auto &row : rows) {
        // A null pointer means allowed; otherwise the row's word must appear in the returned text.
        const char *refusal = AddressRefusal(row.ip);
        if (!row.refusal)
            EXPECT_EQ(refusal, nullptr) << DottedText(row.ip);
        else
            EXPECT_TRUE(refusal && std::string(refusal).find(row.refusal) != std::string::npos) << DottedText(row.ip);
    }

    // The interface's own address and its subnets' network and broadcast addresses.
    const std::vector<std::pair<NeighIpv4, int>> addresses = {{{10, 0, 0, 1}, 24}, {{172, 16, 4, 9}, 22}, {{192, 0, 2, 7}, 31}};
    const struct {
        NeighIpv4 ip;
        const char *refusal;
    } onInterface[] = {
        {{10, 0, 0, 50}, nullptr},
        {{10, 0, 0, 1}, "an address of this computer"},
        {{10, 0, 0, 0}, "network address"},
        {{10, 0, 0, 255}, "broadcast address"},
        {{10, 0, 1, 255}, nullptr}, // another subnet's
        {{172, 16, 4, 0}, "network address"},
        {{172, 16, 7, 255}, "broadcast address"},
        {{172, 16, 5, 255}, nullptr},
        {{192, 0, 2, 6}, nullptr}, // a /31 has no network and broadcast address
        {{192, 0, 2, 7}, "an address of this computer"},
    };
    for (const auto &row : onInterface) {
        const char *refusal = AddressRefusalOnInterface(row.ip, addresses);
        if (!row.refusal)
            EXPECT_EQ(refusal, nullptr) << DottedText(row.ip);
        else
            EXPECT_TRUE(refusal && std::string(refusal).find(row.refusal) != std::string::npos) << DottedText(row.ip);
    }
}

// Add never redirects an address a machine answers at or takes over a static entry that
// is not ours; delete touches only the permanent entry of ours for that MAC.
TEST(NeighRequest, JudgingTheEntryTheTableHolds)
{
    // This tag marks entries the helper itself made. A delete needs an entry that has this tag, is
    // NUD_PERMANENT and holds the requested MAC; the last row shows that a tagged entry that is
    // stale is refused.
    const std::uint8_t ours = NeighProtocolTarnlink;
    const struct {
        const char *what;
        std::optional<NeighEntry> existing;
        NeighExit add;
        NeighExit remove;
    } rows[] = {
        {"none", std::nullopt, NeighExit::Done, NeighExit::NoEntry},
        {"ours", Entry(Node, NUD_PERMANENT, ours), NeighExit::Done, NeighExit::Done},
        {"ours for another MAC", Entry(Other, NUD_PERMANENT, ours), NeighExit::InTheWay, NeighExit::InTheWay},
        {"static, not ours, same MAC", Entry(Node, NUD_PERMANENT, std::nullopt), NeighExit::InTheWay, NeighExit::InTheWay},
        {"static of another program, same MAC", Entry(Node, NUD_PERMANENT, 4), NeighExit::InTheWay, NeighExit::InTheWay},
        {"noarp, not ours", Entry(Node, NUD_NOARP, std::nullopt), NeighExit::InTheWay, NeighExit::InTheWay},
        {"learnt, another MAC", Entry(Other, NUD_REACHABLE, std::nullopt), NeighExit::InTheWay, NeighExit::InTheWay},
        {"stale, another MAC", Entry(Other, NUD_STALE, std::nullopt), NeighExit::InTheWay, NeighExit::InTheWay},
        {"learnt, same MAC", Entry(Node, NUD_REACHABLE, std::nullopt), NeighExit::Done, NeighExit::InTheWay},
        {"unresolved", Entry(std::nullopt, NUD_INCOMPLETE, std::nullopt), NeighExit::Done, NeighExit::InTheWay},
        {"failed", Entry(std::nullopt, NUD_FAILED, std::nullopt), NeighExit::Done, NeighExit::InTheWay},
        {"tagged ours, not permanent", Entry(Node, NUD_STALE, ours), NeighExit::Done, NeighExit::InTheWay},
    };
    // Add is allowed when no entry exists, or when the entry is neither static nor pointing at
    // another MAC. Delete is allowed only for the program's own permanent entry; any other entry
    // gives InTheWay, and no entry at all gives NoEntry.
    for (const auto &row : rows) {
        std::string reason;
        EXPECT_EQ(JudgeAdd(row.existing, Node, reason), row.add) << row.what;
        // The reason is empty exactly when the judgement is Done.
        EXPECT_EQ(reason.empty(), row.add == NeighExit::Done) << row.what << ": " << reason;
        // JudgeAdd and JudgeDelete write into the same string, so it is cleared here; otherwise
        // the delete check would see the add's reason.
        reason.clear();
        EXPECT_EQ(JudgeDelete(row.existing, Node, reason), row.remove) << row.what;
        EXPECT_EQ(reason.empty(), row.remove == NeighExit::Done) << row.what << ": " << reason;
    }
    std::string reason;
    // The learnt entry for Other refuses the add, and the reason names the answering machine's MAC
    // in lower-case colon form.
    JudgeAdd(Entry(Other, NUD_REACHABLE, std::nullopt), Node, reason);
    EXPECT_EQ(reason, "a machine answers at the address: 52:54:00:12:34:56");
}

// The attribute as `setcap` writes it (revision 2, and revision 3 with a root user id).
TEST(NeighRequest, FileCapabilityAsSetcapWritesIt)
{
    // The tables are whole attributes as read from a file: 20 bytes each for revision 2, and 24
    // for the revision-3 one.
    const std::uint8_t netAdminEp[] = {0x01, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::uint8_t netAdminP[] = {0x00, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::uint8_t netRawEp[] = {0x01, 0x00, 0x00, 0x02, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::uint8_t v3NetAdminEp[] = {0x01, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe8, 0x03, 0x00, 0x00};
    // cap_setfcap (31) and cap_bpf (39): the high word counts too.
    const std::uint8_t highEp[] = {0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00,
                                   0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Grants needs the capability to be both permitted and effective; netAdminP is refused only
    // because it is not effective.
    EXPECT_TRUE(ReadFileCapability(netAdminEp, sizeof netAdminEp).Grants(CapNetAdmin));
    EXPECT_FALSE(ReadFileCapability(netAdminP, sizeof netAdminP).Grants(CapNetAdmin)) << "not effective";
    EXPECT_FALSE(ReadFileCapability(netRawEp, sizeof netRawEp).Grants(CapNetAdmin));
    EXPECT_TRUE(ReadFileCapability(v3NetAdminEp, sizeof v3NetAdminEp).Grants(CapNetAdmin));
    // permitted is one 64-bit mask built from both 32-bit words, so bit 39 comes from the high
    // word.
    EXPECT_EQ(ReadFileCapability(highEp, sizeof highEp).permitted, (std::uint64_t{1} << 31) | (std::uint64_t{1} << 39));
    // The length passed in is checked against what the revision needs: 19 is one byte short of the
    // 20-byte table, and 0 holds nothing at all.
    EXPECT_FALSE(ReadFileCapability(netAdminEp, 19).valid) << "cut short";
    // Cut to 20 bytes, a revision-3 attribute loses its trailing user id and is invalid, even
    // though 20 bytes are enough for revision 2.
    EXPECT_FALSE(ReadFileCapability(v3NetAdminEp, 20).valid) << "revision 3 needs its user id";
    EXPECT_FALSE(ReadFileCapability(netAdminEp, 0).valid);
}

TEST(NeighRequest, WhereTheProgramLooksForTheHelper)
{
    // The candidates are the program's own directory, then libexec/tarnlink under that directory's
    // parent; "/usr/bin" gives "/usr/libexec/tarnlink".
    EXPECT_EQ(NeighHelperCandidates("/usr/bin"),
              (std::vector<std::string>{"/usr/bin/tarnlink-neigh", "/usr/libexec/tarnlink/tarnlink-neigh"}));
    // The trailing slash does not double up in the joined paths.
    EXPECT_EQ(NeighHelperCandidates("/opt/tarnlink/bin/"),
              (std::vector<std::string>{"/opt/tarnlink/bin/tarnlink-neigh", "/opt/tarnlink/libexec/tarnlink/tarnlink-neigh"}));
    EXPECT_TRUE(NeighHelperCandidates("").empty()) << "no directory, no search (and never PATH)";
}

// A helper that did not start, or refused, made nothing; one that says nothing clear about
// what it did may have.
TEST(NeighRequest, WhatAHelperResultMeans)
{
    // Only -1 (not started) and exits 2 through 8 mean the helper made nothing. Success and any
    // other exit code, such as 9 or 137, mean an entry may exist.
    const struct {
        int exitCode;
        bool mayHaveAdded;
    } rows[] = {{-1, false}, {0, true}, {2, false}, {3, false}, {4, false}, {5, false},
                {6, false},  {7, false}, {8, false}, {9, true},  {137, true}};
    for (const auto &row : rows) {
        NeighHelperResult r;
        r.exitCode = row.exitCode;
        EXPECT_EQ(r.MayHaveAdded(), row.mayHaveAdded) << row.exitCode;
    }

    // ENOENT together with the lookedIn list gives the not-installed text, which names every path
    // joined with "and".
    NeighHelperResult missing;
    missing.startError = ENOENT;
    missing.lookedIn = {"/usr/bin/tarnlink-neigh", "/usr/libexec/tarnlink/tarnlink-neigh"};
    const QString missingText = NeighHelperFailureText(missing);
    EXPECT_EQ(missingText, QStringLiteral("File or path is not found: the helper tarnlink-neigh, which makes the temporary ARP "
                                          "entry for a node without an IP address, is not installed (looked for "
                                          "/usr/bin/tarnlink-neigh and /usr/libexec/tarnlink/tarnlink-neigh). Install the "
                                          "tarnlink package."));
    // The NotPermitted exit names the helper's own path twice: once in the sentence and once in
    // the setcap command.
    NeighHelperResult noCapability;
    noCapability.exitCode = static_cast<int>(NeighExit::NotPermitted);
    noCapability.helper = "/usr/libexec/tarnlink/tarnlink-neigh";
    const QString noCapabilityText = NeighHelperFailureText(noCapability);
    EXPECT_EQ(noCapabilityText,
              QStringLiteral("The helper /usr/libexec/tarnlink/tarnlink-neigh, which makes the temporary ARP entry for a node "
                             "without an IP address, may not change the ARP table: it lacks the capability cap_net_admin. "
                             "Reinstall the tarnlink package, or as root run: setcap cap_net_admin+ep "
                             "/usr/libexec/tarnlink/tarnlink-neigh"));
    // Other start failures keep the texts by error number; a refusal or success says nothing.
    NeighHelperResult tooLong;
    // E2BIG has no text of its own in the helper wording and falls back to the general text for
    // its error number.
    tooLong.startError = E2BIG;
    EXPECT_EQ(NeighHelperFailureText(tooLong), QStringLiteral("Argument list exceeds 1024 bytes"));
    NeighHelperResult refused;
    refused.exitCode = static_cast<int>(NeighExit::InTheWay);
    EXPECT_TRUE(NeighHelperFailureText(refused).isEmpty());
    NeighHelperResult done;
    done.exitCode = 0;
    EXPECT_TRUE(NeighHelperFailureText(done).isEmpty());

    // Only the full texts that NeighHelperFailureText builds are recognised. The bare ENOENT
    // wording it begins with, and an unrelated reply, are not.
    EXPECT_TRUE(IsNeighHelperFailureText(missingText));
    EXPECT_TRUE(IsNeighHelperFailureText(noCapabilityText));
    EXPECT_FALSE(IsNeighHelperFailureText(QStringLiteral("File or path is not found")));
    EXPECT_FALSE(IsNeighHelperFailureText(QStringLiteral("Configuration Accepted.")));
}
