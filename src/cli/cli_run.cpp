// The command line drives the very dialog the window shows, offscreen and never shown, as a
// careful operator would: it fills the controls, presses the buttons and reads every
// message box as a line of output. Nothing of a command's behaviour is rebuilt here.
#include "cli/cli.h"

#include "app/settings.h"
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "cli/cli_fleet.h"
#include "cli/cli_help.h"
#include "cli/cli_inspect.h"
#include "cli/cli_production_data.h"
#include "cli/cli_nodes.h"
#include "cli/cli_options.h"
#include "cli/cli_outcome.h"
#include "cli/cli_production.h"
#include "cli/cli_session.h"
#include "cli/cli_support.h"
#include "crypto/secret_bytes.h"
#include "crypto/wire/key_check.h"
#include "crypto/wire/key_entry.h"
#include "crypto/wire/secure_wipe.h"
#include "discovery/wire/node_table.h"
#include "fieldlog/session_events.h"
#include "fieldlog/session_log.h"
#include "platform/ip_address_ctrl.h"
#include "platform/profile.h"
#include "platform/socket_layer.h"
#include "upgrade/wire/hex_image.h"
#include "widgets/pic_edit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <fstream>
#include <optional>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#ifndef TARNLINK_VERSION
#define TARNLINK_VERSION "unknown"
#endif

namespace tarnlink::cli {

namespace {

// Discovery ticks come every 2.25 s; two of them and the replies' way back.
constexpr double DefaultListenSeconds = 5.0;
// locate --watch looks at the list again as often as the window broadcasts.
constexpr double WatchRefreshSeconds = 2.25;
// A key is at most 64 hexadecimal digits; a key file of more is no key file.
constexpr std::size_t MaxKeyFileBytes = 4096;
// Replies to one broadcast come within a few hundred milliseconds even from a large site.
constexpr qint64 StatusQuietMs = 300;
constexpr double StatusSettleLimitSeconds = 1.5;

// Prints a text of the system on standard error as it stands.
int FailWithText(int code, const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return code;
}

// ---- reading the key

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads the key from the file or standard input; returns the exit code of a failure, or -1
// with `digits` set.
int ReadKey(const Request &request, std::string &digits)
{
    // The key passes through locked memory that is overwritten when it has served; the
    // digits go to the caller in a string that never grows (so no copy is left behind in
    // memory it gave up), which the caller wipes.
    SecretBytes text(MaxKeyFileBytes + 1);
    std::size_t got = 0;
    auto fill = [&](int fd) {
        for (;;) {
            const ssize_t n = ::read(fd, text.data() + got, text.capacity() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
            got += static_cast<std::size_t>(n);
            if (got == text.capacity())
                return true;
        }
    };
    if (!request.keyFile.empty()) {
        // Not blocking on a FIFO; only a regular file of key size is read.
        const int fd = ::open(request.keyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return Fail(ExitLocal, request.keyFile + ": " + std::strerror(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > MaxKeyFileBytes) {
            ::close(fd);
            return Fail(ExitLocal, request.keyFile + ": not a key file");
        }
        const bool ok = fill(fd);
        const int error = errno;
        ::close(fd);
        if (!ok)
            return Fail(ExitLocal, request.keyFile + ": " + std::strerror(error));
    } else if (::isatty(STDIN_FILENO)) {
        // Typed at the terminal: asked for, and not echoed.
        std::fputs("Key: ", stderr);
        std::fflush(stderr);
        termios saved {};
        const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
        if (terminal) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, text.data() + got, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || text.data()[got] == '\n' || ++got == text.capacity())
                break;
        }
        if (terminal)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    } else if (!fill(STDIN_FILENO)) {
        return Fail(ExitLocal, std::string("standard input: ") + std::strerror(errno));
    }
    if (got > MaxKeyFileBytes)
        return Fail(ExitUsage, "the key is far too long");
    // Digits as the key edit shows them: dashes between the groups, and blanks and line
    // ends around them, are no part of the key. The key itself is never printed.
    SecureWipe(digits);
    digits.clear();
    digits.reserve(MaxKeyFileBytes);
    for (std::size_t i = 0; i < got; ++i) {
        const char c = static_cast<char>(text.data()[i]);
        if (c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (!IsHexDigit(c))
            return Fail(ExitUsage, "the key holds a character that is not a hexadecimal digit");
        digits += c;
    }
    return -1;
}

// Checks the key against the size as the dialog will, so that a wrong key stops the
// command before anything is sent.
int CheckKey(int bits, const std::string &digits)
{
    if (digits.size() > KeyEditPositions)
        return FailWithText(ExitUsage, LoadString(Str::KeyTooLong));
    switch (ParseKeyEntry(bits, digits).verdict) {
    case KeyEntryVerdict::Accepted: return -1;
    case KeyEntryVerdict::TooLong: return FailWithText(ExitUsage, LoadString(Str::KeyTooLong));
    case KeyEntryVerdict::NoKeySize: return FailWithText(ExitUsage, LoadString(Str::ChooseKeySize));
    case KeyEntryVerdict::TooShort:
    case KeyEntryVerdict::Incomplete: break;
    }
    return FailWithText(ExitUsage, LoadString(Str::KeyTooShort));
}

// ---- the firmware file of an upgrade

struct UpgradeFile {
    std::string directory; // absolute
    std::string name;      // bare name in it
};

// Checks the file before any node is asked: readable, a name the file list takes, an image
// the reader accepts, of the kind asked for.
int PreflightUpgradeFile(const Request &request, UpgradeFile &file)
{
    const std::string &path = request.file;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Fail(ExitLocal, path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return Fail(ExitLocal, path + ": " + FileReadProblem(FileReadResult::NotRegular));
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::canonical(path, error);
    if (error)
        return Fail(ExitLocal, path + ": " + error.message());
    file.directory = absolute.parent_path().string();
    file.name = absolute.filename().string();
    // The upgrade directory is scanned for these two patterns, as in the window.
    auto endsWith = [&](const char *tail) {
        const std::size_t n = std::strlen(tail);
        return file.name.size() > n && file.name.compare(file.name.size() - n, n, tail) == 0;
    };
    if (!endsWith(".hex") && !endsWith(".mot"))
        return Fail(ExitUsage, path + ": firmware files are offered by their names ending in .hex (Intel HEX) or .mot "
                                      "(S-records)");
    std::string contents;
    FileStamp stamp;
    if (const FileReadResult read = ReadFirmwareFile(absolute.string(), contents, stamp);
        read != FileReadResult::Read && read != FileReadResult::Empty)
        return Fail(ExitLocal, path + ": " + FileReadProblem(read));
    CTLNKHexImage image;
    if (!image.LoadImageText(file.name, contents, AnyImageLayout)) {
        std::fprintf(stderr, "%s\n", image.ErrorText().c_str());
        if (!image.FaultDetail().empty())
            std::fprintf(stderr, "%s: %s\n", path.c_str(), image.FaultDetail().c_str());
        return ExitLocal;
    }
    const bool composite = image.ImageKind == CompositeImage && LoadSettings().UseCompositeFiles != 0;
    const std::string kind = ImageKindName(image.ImageKind);
    const std::string holds = path + " holds " + (std::strchr("aeiou", kind[0]) ? "an " : "a ") + kind + " image";
    if (!composite) {
        if (request.boot && image.ImageKind != BootImage)
            return Fail(ExitUsage, holds + ", not a boot image");
        if (!request.boot && image.ImageKind == BootImage)
            return Fail(ExitUsage, holds + ": upgrade a boot program with --boot");
        if (!request.boot && image.ImageKind != ApplicationImage)
            return Fail(ExitUsage, holds + ", not an application image");
    }
    return -1;
}

// ---- the settings file around "Browse"

struct SettingsFileSnapshot {
    std::filesystem::path file;
    bool fileExisted = false;
    bool directoryExisted = false;
    std::string bytes;
};

SettingsFileSnapshot TakeSettingsSnapshot()
{
    SettingsFileSnapshot snapshot;
    snapshot.file = ProfilePath(SettingsFileName);
    std::error_code error;
    snapshot.directoryExisted = std::filesystem::exists(snapshot.file.parent_path(), error);
    std::ifstream in(snapshot.file, std::ios::binary);
    if (in) {
        snapshot.fileExisted = true;
        std::ostringstream contents;
        contents << in.rdbuf();
        snapshot.bytes = contents.str();
    }
    return snapshot;
}

void RestoreSettingsSnapshot(const SettingsFileSnapshot &snapshot)
{
    std::error_code error;
    if (!snapshot.fileExisted) {
        std::filesystem::remove(snapshot.file, error);
        if (!snapshot.directoryExisted)
            std::filesystem::remove(snapshot.file.parent_path(), error); // only when empty
        return;
    }
    std::ifstream in(snapshot.file, std::ios::binary);
    std::ostringstream now;
    if (in)
        now << in.rdbuf();
    if (in && now.str() == snapshot.bytes)
        return;
    // Written whole to a neighbour and renamed over it, as the settings module writes.
    const std::filesystem::path temporary = snapshot.file.string() + ".cli";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << snapshot.bytes;
        if (!out)
            return;
    }
    std::filesystem::rename(temporary, snapshot.file, error);
}

// ---- driving the dialog

// Chooses the list line of the named node once it has answered; `check`, when given, may
// refuse the node before it is chosen. Returns -1 when chosen, else the exit code.
int ChooseNode(Session &s, const NodeRef &node, double seconds,
               const std::function<int(const NodeRecord &)> &check = nullptr)
{
    auto *list = s.dlg->Ctl<QComboBox>(Id::LocatedNodes);
    auto matches = [&](const NodeRecord &r) { return node.byMac ? r.Mac() == node.mac : r.Ip() == node.ip; };
    auto findLine = [&]() {
        for (int i = 0; i < list->count(); ++i) {
            const int slot = list->itemData(i).toInt();
            const NodeRecord *record = slot >= 0 ? s.dlg->discovery.table.At(slot) : nullptr;
            if (record && matches(*record))
                return i;
        }
        return -1;
    };
    int line = -1;
    s.WaitUntil([&] { return s.boxes.tally.Failed() || (line = findLine()) >= 0; }, seconds);
    if (s.boxes.tally.Failed())
        return s.boxes.tally.ExitCode();
    if (line < 0)
        return Fail(ExitNoAnswer, "node " + node.text + " did not answer");
    if (check) {
        const NodeRecord *record = s.dlg->discovery.table.At(list->itemData(line).toInt());
        if (const int code = record ? check(*record) : -1; code >= 0)
            return code;
    }
    list->setCurrentIndex(line);
    emit list->activated(line);
    const NodeRecord *chosen = s.dlg->SelectedRecord();
    if (!chosen || !matches(*chosen))
        return Fail(ExitNoAnswer, "node " + node.text + " could not be chosen");
    return -1;
}

std::vector<NodeInfo> LocatedNodes(Session &s)
{
    auto *list = s.dlg->Ctl<QComboBox>(Id::LocatedNodes);
    std::vector<NodeInfo> nodes;
    for (int i = 0; i < list->count(); ++i) {
        const int slot = list->itemData(i).toInt();
        if (const NodeRecord *record = slot >= 0 ? s.dlg->discovery.table.At(slot) : nullptr) {
            nodes.push_back(DescribeNode(*record, s.dlg->settings.ShowAppVersionAnyways != 0));
            nodes.back().listLine = list->itemText(i); // with the marks the window shows
        }
    }
    return nodes;
}

// locate --watch: the table again whenever it changes, in place on a terminal (the screen
// cleared first), one after another in a file, until an interrupt ends it.
int WatchLocate(Session &s)
{
    const bool terminal = ::isatty(STDOUT_FILENO) != 0;
    bool interrupted = false;
    s.CatchInterrupts([&] { interrupted = true; });
    QString shown;
    while (!interrupted && !s.boxes.tally.Failed()) {
        const std::vector<NodeInfo> nodes = LocatedNodes(s);
        const QString table = FormatString(Str::LocatedNodes, static_cast<unsigned>(nodes.size())) +
                              QLatin1Char('\n') + NodeTable(nodes);
        if (table != shown) {
            s.Print(stdout, terminal ? QStringLiteral("\x1b[H\x1b[2J") + table : table + QLatin1Char('\n'));
            shown = table;
        }
        s.WaitUntil([&] { return interrupted || s.boxes.tally.Failed(); }, WatchRefreshSeconds);
    }
    s.CatchInterrupts(nullptr);
    return s.boxes.tally.Failed() ? s.boxes.tally.ExitCode() : ExitSuccess;
}

int RunLocate(Session &s)
{
    if (s.request.watch)
        return WatchLocate(s);
    const double seconds = s.request.seconds.value_or(DefaultListenSeconds);
    s.WaitUntil([&] { return s.boxes.tally.Failed(); }, seconds);
    if (s.boxes.tally.Failed())
        return s.boxes.tally.ExitCode();
    const std::vector<NodeInfo> nodes = LocatedNodes(s);
    QString out;
    switch (s.request.format) {
    case OutputFormat::Json: {
        QJsonArray array;
        for (const NodeInfo &n : nodes)
            array.append(NodeJson(n));
        QJsonObject o;
        o.insert(QStringLiteral("nodes"), array);
        out = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented));
        break;
    }
    case OutputFormat::Csv:
        out = CsvHeader() + QLatin1Char('\n');
        for (const NodeInfo &n : nodes)
            out += CsvRow(n) + QLatin1Char('\n');
        break;
    case OutputFormat::Text:
        out = FormatString(Str::LocatedNodes, static_cast<unsigned>(nodes.size())) + QLatin1Char('\n');
        if (!s.request.details) {
            out += nodes.empty() ? QString() : NodeTable(nodes);
            break;
        }
        for (const NodeInfo &n : nodes)
            out += QLatin1Char('\n') + NodeText(n);
        break;
    }
    s.Print(stdout, out);
    return ExitSuccess;
}

int RunStatus(Session &s)
{
    // The status reply is the identify reply that arrives on the status socket. The dialog
    // takes the first record that reaches the table for it, so, as a careful operator
    // would, the command lets the replies to the first broadcast come in before it asks:
    // direct addressing stops the broadcasts, and the table is quiet once no identify
    // datagram has come for a while.
    // A node named by its MAC address is located first, for the address to ask.
    Ipv4Bytes ip = s.request.statusIp;
    if (s.request.node && s.request.node->byMac) {
        const NodeRef &node = *s.request.node;
        const NodeRecord *found = nullptr;
        auto find = [&] {
            for (int slot = 0; slot < NodeTableSlots && !found; ++slot)
                if (const NodeRecord *record = s.dlg->discovery.table.At(slot); record && record->Mac() == node.mac)
                    found = record;
            return found != nullptr;
        };
        s.WaitUntil([&] { return s.boxes.tally.Failed() || find(); }, s.request.seconds.value_or(DefaultListenSeconds));
        if (s.boxes.tally.Failed())
            return s.boxes.tally.ExitCode();
        if (!found)
            return Fail(ExitNoAnswer, "node " + node.text + " did not answer");
        if (found->Ip() == Ipv4Bytes{})
            return Fail(ExitNoAnswer, "node " + node.text + " has no IP address yet; give it one with configure");
        ip = found->Ip();
    } else if (s.request.node) {
        ip = s.request.node->ip;
    }
    std::optional<NodeRecord> reply;
    QElapsedTimer sinceDatagram;
    sinceDatagram.start();
    s.dlg->hooks.received = [&](const CBaseAsyncSocket &socket, const std::uint8_t *bytes, int count) {
        const auto n = static_cast<std::size_t>(count);
        if (&socket == s.dlg->LANMyBro.get())
            sinceDatagram.restart();
        else if (&socket == s.dlg->LANMySocket.get() && count > 0 && IdentifyReplyAcceptable(bytes, n))
            reply = RecordFromReply(bytes, n);
    };
    if (!s.Press(Id::DirectIp))
        return Fail(ExitLocal, "direct IP addressing is not available");
    s.WaitUntil([&] { return sinceDatagram.elapsed() >= StatusQuietMs; }, StatusSettleLimitSeconds);
    s.dlg->Ctl<CIPAddressCtrl>(Id::CurrentIp)->SetAddress(ip);
    s.Press(Id::GetStatus);
    s.dlg->hooks.received = nullptr;
    if (s.boxes.tally.Failed())
        return s.boxes.tally.ExitCode();
    if (!reply)
        return Fail(ExitNoAnswer, "the node at " + DottedAddress(ip) + " did not answer");
    const NodeInfo node = DescribeNode(*reply, s.dlg->settings.ShowAppVersionAnyways != 0);
    if (s.request.format == OutputFormat::Json)
        s.Print(stdout, QString::fromUtf8(QJsonDocument(NodeJson(node)).toJson(QJsonDocument::Indented)));
    else
        s.Print(stdout, NodeText(node));
    return ExitSuccess;
}

int RunConfigure(Session &s, const Request &r)
{
    CTarnlinkDlg &dlg = *s.dlg;
    if (r.ip)
        dlg.Ctl<CIPAddressCtrl>(Id::NewIp)->SetAddress(*r.ip);
    if (r.mask)
        dlg.Ctl<CIPAddressCtrl>(Id::SubnetMask)->SetAddress(*r.mask);
    if (r.gateway)
        dlg.Ctl<CIPAddressCtrl>(Id::Gateway)->SetAddress(*r.gateway);
    // "from PC" is a check box beside each host address; ticking it shows this PC's address.
    auto setHost = [&](int checkId, int addressId, bool pc, const std::optional<Ipv4Bytes> &address) {
        auto *fromPc = dlg.Ctl<QCheckBox>(checkId);
        if (pc != fromPc->isChecked() && (pc || address))
            s.Press(checkId);
        if (address)
            dlg.Ctl<CIPAddressCtrl>(addressId)->SetAddress(*address);
    };
    setHost(Id::PrimaryPc, Id::PrimaryHost, r.primaryPc, r.primary);
    setHost(Id::SecondaryPc, Id::SecondaryHost, r.secondaryPc, r.secondary);
    // A node that reports no secondary host leaves that control blank, and the dialog
    // refuses a blank address. Such a node connects to its primary host only, which the
    // address 0.0.0.0 says: keeping the node's value means sending that.
    auto *secondary = dlg.Ctl<CIPAddressCtrl>(Id::SecondaryHost);
    if (!r.secondary && !r.secondaryPc && secondary->IsBlank())
        secondary->SetAddress(0, 0, 0, 0);
    if (r.port)
        dlg.Ctl<QLineEdit>(Id::Port)->setText(QString::number(*r.port));
    if (r.remoteConnection)
        dlg.Ctl<QLineEdit>(Id::RemConn)->setText(QString::number(*r.remoteConnection));
    if (r.name)
        dlg.Ctl<QLineEdit>(Id::NetworkName)->setText(QString::fromLatin1(r.name->c_str()));
    if (r.dhcp)
        dlg.Ctl<QCheckBox>(Id::Dhcp)->setChecked(*r.dhcp);
    if (!s.Press(Id::Configure))
        return Fail(ExitLocal, "Configure is not available for this node");
    return OutcomeOf(s, "configure");
}

int RunRemoteCommand(Session &s, int buttonId)
{
    if (!s.Press(buttonId))
        return Fail(ExitLocal, std::string(CommandName(s.request.command)) + " is not available for this node");
    return OutcomeOf(s, CommandName(s.request.command));
}

int RunEncrypt(Session &s, const std::string &digits)
{
    CTarnlinkDlg &dlg = *s.dlg;
    auto *sizes = dlg.Ctl<QComboBox>(Id::KeySize);
    const int index = sizes->findData(s.request.keyBits);
    if (index < 0 || !sizes->isEnabled())
        return Fail(ExitLocal, "the key size cannot be chosen");
    sizes->setCurrentIndex(index);
    // Typed into the key edit as a user types: the edit's own mask takes each digit.
    auto *edit = dlg.Ctl<CPicEdit>(Id::EncryptionKey);
    edit->clear();
    edit->setFocus(Qt::TabFocusReason);
    s.TypeHex(edit, digits);
    if (edit->FilledCount() != static_cast<int>(digits.size()))
        return Fail(ExitLocal, "the key could not be entered");
    if (!s.Press(Id::EncryptionSend))
        return Fail(ExitLocal, "Send is not available for this node");
    edit->clear();
    const int code = OutcomeOf(s, "encrypt");
    // The node took the key: its check value lets the engineer compare it with the one
    // the site keeps, without reading the key.
    if (code == ExitSuccess && dlg.encryption.lastSet)
        std::printf("Key check value: %s\n", KeyCheckText(*dlg.encryption.lastSet).c_str());
    std::fflush(stdout);
    return code;
}

// The check value of a key file: the same digits encrypt takes, of any of the three sizes.
int RunKeyCheck(const Request &request)
{
    SecretHold held;
    std::string digits;
    struct WipeDigits {
        std::string &digits;
        ~WipeDigits() { SecureWipe(digits); }
    } wipeDigits{digits};
    if (const int code = ReadKey(request, digits); code >= 0)
        return code;
    if (digits.size() != 32 && digits.size() != 48 && digits.size() != 64)
        return Fail(ExitUsage, "a key is 32, 48 or 64 hexadecimal digits (128, 192 or 256 bits); this one has " +
                                   std::to_string(digits.size()));
    // The key bytes are made as the key edit makes them, in locked memory that is
    // overwritten when this returns.
    SecretBytes entryBytes(sizeof(KeyEntry));
    KeyEntry &entry = *new (entryBytes.data()) KeyEntry(ParseKeyEntry(static_cast<int>(digits.size() * 4), digits));
    struct EndEntry {
        KeyEntry &entry;
        ~EndEntry() { entry.~KeyEntry(); }
    } endEntry{entry};
    if (entry.verdict != KeyEntryVerdict::Accepted)
        return FailWithText(ExitUsage, LoadString(Str::KeyTooShort));
    const std::optional<KeyCheck> check =
        ComputeKeyCheck(std::span<const std::uint8_t>(entry.keyArea.data(), entry.keyLength));
    if (!check)
        return Fail(ExitLocal, "the check value could not be computed (the cipher failed)");
    SessionLog::Info("key check of " + (request.keyFile.empty() ? std::string("standard input") : request.keyFile) +
                     ": " + KeyCheckText(*check));
    if (request.format == OutputFormat::Json)
        std::printf("{\"kcv\": \"%s\", \"keyBits\": %u}\n", KeyCheckHex(*check).c_str(), check->keyBits);
    else
        std::printf("Key check value: %s\n", KeyCheckText(*check).c_str());
    return ExitSuccess;
}

int RunUpgrade(Session &s, const UpgradeFile &file)
{
    CTarnlinkDlg &dlg = *s.dlg;
    const Request &r = s.request;
    if (r.boot) {
        if (!dlg.Ctl(Id::UpgradeBoot)->isEnabled())
            return Fail(ExitOtherReply, "the node's boot program cannot be upgraded: " +
                                            dlg.Ctl<QLineEdit>(Id::BootVersion)->text().toStdString());
        s.Press(Id::UpgradeBoot);
    }
    // "Browse" to the file's directory. The window would remember it as the upgrade
    // directory; a script's choice of file must not change the operator's settings, so the
    // settings file is left exactly as it was (or as absent as it was).
    const SettingsFileSnapshot settingsBefore = TakeSettingsSnapshot();
    dlg.hooks.pickFolder = [&](const std::string &) { return std::optional<std::string>(file.directory); };
    s.Press(Id::Browse);
    dlg.hooks.pickFolder = nullptr;
    RestoreSettingsSnapshot(settingsBefore);

    auto *files = dlg.Ctl<QComboBox>(Id::UpgradeFiles);
    int item = -1;
    for (int i = 0; i < files->count() && item < 0; ++i) {
        const int entry = files->itemData(i).toInt();
        if (entry >= 0 && entry < CatalogueSlots &&
            dlg.upgrade.catalogue.entries[static_cast<std::size_t>(entry)].fileName == file.name)
            item = i;
    }
    if (item < 0) {
        for (const CatalogueEntry &entry : dlg.upgrade.catalogue.entries) {
            if (entry.fileName != file.name)
                continue;
            if (entry.status >= 0 && entry.status != static_cast<std::int64_t>(dlg.discovery.CurrentHardwareCode))
                return Fail(ExitUsage, r.file + " is made for hardware code " + std::to_string(entry.status) +
                                           "; the node has hardware code " +
                                           std::to_string(dlg.discovery.CurrentHardwareCode));
            break;
        }
        return Fail(ExitUsage, r.file + " is not offered for this node");
    }
    files->setCurrentIndex(item);
    emit files->activated(item);

    s.FollowUpgradeProgress();
    if (!s.Press(Id::Upgrade))
        return Fail(ExitLocal, "Upgrade is not available for this node");
    // The dialog's own watchdog ends an upgrade whose node falls silent.
    s.WaitUntil([&] { return dlg.upgrade.UpgradeInProgress == 0; }, -1);
    return OutcomeOf(s, "the upgrade");
}

// What a command is about to do to the chosen node, as the question before it.
std::string ChangeDescription(const Request &r, const NodeInfo &n)
{
    const std::string node = "node " + n.mac.toStdString() + " at " + n.ip.toStdString() +
                             (n.networkName.isEmpty() ? std::string() : " (" + n.networkName.toStdString() + ")");
    switch (r.command) {
    case Command::Warmstart: return "Warm start " + node;
    case Command::Coldstart: return "Cold start " + node;
    case Command::ResetIp: return "Reset the IP configuration of " + node;
    case Command::Encrypt:
        return r.keyBits == 0 ? "Remove the traffic key of " + node
                              : "Give " + node + " a " + std::to_string(r.keyBits) + "-bit traffic key";
    case Command::Upgrade:
        return "Upgrade the " + std::string(r.boot ? "boot program" : "application") + " of " + node + " (now " +
               (r.boot ? n.bootVersion : n.applicationVersion).trimmed().toStdString() + ") from " + r.file;
    case Command::ProductionConfig: return "Give " + node + " the MAC address ending in " + r.macSuffix;
    case Command::Configure: {
        std::string changes;
        auto change = [&](const char *field, const QString &now, const std::optional<Ipv4Bytes> &wanted) {
            if (wanted && DottedAddress(*wanted) != now.toStdString())
                changes += std::string(changes.empty() ? "" : ", ") + field + " " + now.toStdString() + " -> " +
                           DottedAddress(*wanted);
        };
        change("ip", n.ip, r.ip);
        change("mask", n.mask, r.mask);
        change("gateway", n.gateway, r.gateway);
        change("primary host", n.primaryHost, r.primary);
        change("secondary host", n.secondaryHost, r.secondary);
        if (r.primaryPc)
            changes += std::string(changes.empty() ? "" : ", ") + "primary host -> this PC";
        if (r.secondaryPc)
            changes += std::string(changes.empty() ? "" : ", ") + "secondary host -> this PC";
        if (r.port && *r.port != n.port)
            changes += std::string(changes.empty() ? "" : ", ") + "port " + std::to_string(n.port) + " -> " +
                       std::to_string(*r.port);
        if (r.name && QString::fromStdString(*r.name) != n.networkName)
            changes += std::string(changes.empty() ? "" : ", ") + "name '" + n.networkName.toStdString() + "' -> '" +
                       *r.name + "'";
        if (r.dhcp && *r.dhcp != n.dhcp)
            changes += std::string(changes.empty() ? "" : ", ") + "dhcp " + (*r.dhcp ? "on" : "off");
        if (r.remoteConnection && *r.remoteConnection != n.remoteConnection)
            changes += std::string(changes.empty() ? "" : ", ") + "remote connection " +
                       std::to_string(n.remoteConnection) + " -> " + std::to_string(*r.remoteConnection);
        return "Configure " + node + (changes.empty() ? " (its values as they are)" : ": " + changes);
    }
    default: return {};
    }
}

// At a terminal, a command that changes a node says what it will do and asks; without a
// terminal (a script) or with --yes it goes ahead. Returns an exit code, or -1 to go on.
int ConfirmChange(Session &s, const Request &r)
{
    if (!ChangesANode(r.command) || r.yes || !::isatty(STDIN_FILENO))
        return -1;
    const NodeRecord *chosen = s.dlg->SelectedRecord();
    if (!chosen)
        return -1;
    const std::string question =
        ChangeDescription(r, DescribeNode(*chosen, s.dlg->settings.ShowAppVersionAnyways != 0)) + "? [y/N] ";
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    char answer[16] = {};
    if (!std::fgets(answer, sizeof answer, stdin) || (answer[0] != 'y' && answer[0] != 'Y'))
        return Fail(ExitUsage, "nothing was done");
    return -1;
}

int RunDialogCommand(const Request &given, const char *programName)
{
    Request request = given;
    // A fleet job resumed takes its file, nodes and options from its journal.
    FleetJournalContents resumed;
    if (request.command == Command::FleetUpgrade)
        if (const int code = PrepareFleetResume(request, resumed); code >= 0)
            return code;
    // Everything that follows needs the key or the file; a fault in either stops the
    // command before the dialog broadcasts.
    std::string keyDigits;
    struct WipeDigits {
        std::string &digits;
        ~WipeDigits() { SecureWipe(digits); }
    } wipeDigits{keyDigits};
    // The process is not dumpable while it holds a key.
    std::optional<SecretHold> keyHeld;
    if (request.command == Command::Encrypt)
        keyHeld.emplace();
    if (request.command == Command::Encrypt) {
        if (const int code = ReadKey(request, keyDigits); code >= 0)
            return code;
        if (const int code = CheckKey(request.keyBits, keyDigits); code >= 0)
            return code;
    }
    if (request.command == Command::SupportBundle)
        if (const int code = CheckBundleTarget(request); code >= 0)
            return code;
    UpgradeFile upgradeFile;
    if (request.command == Command::Upgrade || request.command == Command::FleetUpgrade)
        if (const int code = PreflightUpgradeFile(request, upgradeFile); code >= 0)
            return code;

    // A reader of the output that goes away (a pipe into `head`) must not end the program
    // in the middle of an upgrade: writes to it fail quietly instead.
    std::signal(SIGPIPE, SIG_IGN);
    // The dialog is never shown on a screen: the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    InstallQuietMessageHandler();
    int argc = 1;
    char *argv[] = {const_cast<char *>(programName), nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnlink"));
    QApplication::setApplicationVersion(QStringLiteral(TARNLINK_VERSION));

    Session s(request);
    if (StartSocketLayer(0x0101) != 0) {
        s.boxes.Show(nullptr, LoadString(Str::SocketsInitFailed), MbButtons::Ok);
        return ExitLocal;
    }
    if (const int code = s.Open(); code >= 0)
        return code;
    const bool needsNode = request.command != Command::Locate && request.command != Command::Status &&
                           request.command != Command::FleetUpgrade && request.command != Command::FleetConfigure &&
                           request.command != Command::SupportBundle;
    if (needsNode) {
        std::function<int(const NodeRecord &)> check;
        if (request.command == Command::ProductionTest)
            check = [&](const NodeRecord &record) { return CheckTestSelection(request, record); };
        if (const int code = ChooseNode(s, *request.node, request.seconds.value_or(DefaultListenSeconds), check);
            code >= 0)
            return code;
        if (const int code = ConfirmChange(s, request); code >= 0)
            return code;
    }
    switch (request.command) {
    case Command::Locate: return RunLocate(s);
    case Command::Status: return RunStatus(s);
    case Command::Configure: return RunConfigure(s, s.request);
    case Command::Warmstart: return RunRemoteCommand(s, Id::Warmstart);
    case Command::Coldstart: return RunRemoteCommand(s, Id::Coldstart);
    case Command::ResetIp: return RunRemoteCommand(s, Id::ResetIp);
    case Command::Encrypt: return RunEncrypt(s, keyDigits);
    case Command::Upgrade: return RunUpgrade(s, upgradeFile);
    case Command::ProductionConfig: return RunProductionConfig(s);
    case Command::ProductionTest: return RunProductionTest(s);
    case Command::FleetUpgrade:
        return RunFleetUpgrade(s, upgradeFile.directory + "/" + upgradeFile.name,
                               request.resume.empty() ? nullptr : &resumed);
    case Command::FleetConfigure: return RunFleetConfigure(s);
    case Command::SupportBundle: return RunSupportBundle(s);
    default: break;
    }
    return ExitUsage;
}

} // namespace

int ChooseNodeOf(Session &s, const NodeRef &node, double seconds)
{
    return ChooseNode(s, node, seconds);
}

int ConfigureChosenNode(Session &s, const Request &values)
{
    return RunConfigure(s, values);
}

bool IsCommandLine(int argc, char **argv)
{
    return IsCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}

int RunCommandLine(int argc, char **argv)
{
    if (const int code = RunProductionDataCommand(std::vector<std::string>(argv + 1, argv + argc)); code >= 0)
        return code;
    const ParseResult parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    const Request &request = parsed.request;
    if (!parsed.error.empty()) {
        const char *name = CommandName(request.command);
        std::fprintf(stderr, "tarnlink: %s\nTry 'tarnlink %s%s--help'.\n", parsed.error.c_str(), name, *name ? " " : "");
        return ExitUsage;
    }
    if (request.command == Command::Version) {
        std::printf("tarnlink %s\n", TARNLINK_VERSION);
        return ExitSuccess;
    }
    if (request.command == Command::Help) {
        const std::string text = request.helpOn == Command::None ? GlobalHelp() : CommandHelp(request.helpOn);
        std::fputs(text.c_str(), stdout);
        return ExitSuccess;
    }
    if (request.help) {
        std::fputs(CommandHelp(request.command).c_str(), stdout);
        return ExitSuccess;
    }
    // Every command from here on is a run the session log keeps.
    std::string levelProblem;
    const Settings settings = LoadSettings();
    SessionLog::Configure(SessionLog::ChooseLevel(request.logLevel, settings.LogLevel, levelProblem), request.verbose);
    if (!levelProblem.empty())
        std::fprintf(stderr, "tarnlink: %s\n", levelProblem.c_str());
    const std::string what = std::string("tarnlink ") + CommandName(request.command);
    LogRunStart(what, settings);
    int code = ExitUsage;
    if (request.command == Command::Inspect) {
        code = RunInspect(request);
    } else if (request.command == Command::KeyCheck) {
        code = RunKeyCheck(request);
    } else if (request.command == Command::ProductionTest && request.list) {
        std::fputs(TestSetList().toLocal8Bit().constData(), stdout);
        code = ExitSuccess;
    } else {
        code = RunDialogCommand(request, argc > 0 ? argv[0] : "tarnlink");
    }
    LogRunEnd(what, code);
    return code;
}

} // namespace tarnlink::cli
