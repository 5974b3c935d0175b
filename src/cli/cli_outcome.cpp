#include "cli/cli_outcome.h"

#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "control/wire/reply_codes.h"
#include "platform/external_tool.h"
#include "platform/async_socket.h"
#include "platform/neigh_entries.h"
#include "production/wire/production_tables.h"
#include "transport/node_sockets.h"
#include "upgrade/wire/flash_messages.h"
#include "upgrade/wire/hex_image.h"

#include <QHash>
#include <QRegularExpression>

namespace tarnlink::cli {

namespace {

// Reply codes whose text is the outcome a command asks for.
constexpr int WarmstartScheduled = 46;
constexpr int ColdstartScheduled = 47;
constexpr int IpConfigurationReset = 48;
constexpr int ConfigurationAccepted = 19;
constexpr int EncryptionEffected = 49;
constexpr int ProductionConfigurationAccepted = 20;

QString ExpectedText(Command command)
{
    switch (command) {
    case Command::Warmstart: return QString::fromLatin1(ReplyCodeText(WarmstartScheduled));
    case Command::Coldstart: return QString::fromLatin1(ReplyCodeText(ColdstartScheduled));
    case Command::ResetIp: return QString::fromLatin1(ReplyCodeText(IpConfigurationReset));
    case Command::Configure:
    case Command::FleetConfigure: return QString::fromLatin1(ReplyCodeText(ConfigurationAccepted));
    case Command::Encrypt: return QString::fromLatin1(ReplyCodeText(EncryptionEffected));
    case Command::Upgrade: return LoadString(Str::FlashUpgradeDone);
    case Command::ProductionConfig: return QString::fromLatin1(ReplyCodeText(ProductionConfigurationAccepted));
    case Command::ProductionTest: return LoadString(ProdStr::TestsComplete);
    default: return {};
    }
}

// Every fixed text of the dialog that is not a node's reply, with its meaning. Texts not
// listed here are the node's reply texts.
const QHash<QString, Outcome> &FixedTexts()
{
    static const QHash<QString, Outcome> table = [] {
        QHash<QString, Outcome> t;
        // No reply, or no node to talk to.
        for (int id : {Str::NoConfigurationReply, Str::NoCommandReply, Str::NoUpgradeCommandReply, Str::FlashTimedOut,
                       Str::UnableToPerform, Str::NoIpAddress})
            t.insert(LoadString(id), Outcome::NoAnswer);
        // Values the dialog refused before sending anything.
        for (int id : {Str::RemoteConnectionRange, Str::EnterNodeAddress, Str::IncorrectGateway, Str::IncorrectMask,
                       Str::NameTooLong, Str::IncorrectHost, Str::IncorrectSecondaryHost, Str::KeyTooShort,
                       Str::ChooseKeySize, Str::KeyTooLong})
            t.insert(LoadString(id), Outcome::Usage);
        t.insert(QStringLiteral("Enter a positive integer."), Outcome::Usage);
        t.insert(QStringLiteral("Enter an integer between 1 and 65535."), Outcome::Usage);
        // This PC: socket layer, cipher library, firmware file, ARP entry helper, an upgrade stopped
        // by the operator.
        for (int id : {Str::SocketsInitFailed, Str::CipherNotInitialised, Str::CipherNotLoaded})
            t.insert(LoadString(id), Outcome::Local);
        t.insert(QStringLiteral("Network not initialised"), Outcome::Local);
        for (const char *text : {ImageNoNameText, ImageNotFoundText, ImageFaultyDataText, ImageFaultyChecksumText})
            t.insert(QString::fromLatin1(text), Outcome::Local);
        for (int error = 1; error < 200; ++error)
            t.insert(ToolStartFailureText(error), Outcome::Local);
        t.insert(QStringLiteral("The upgrade has been stopped. Upgrade the node again before it is used."),
                 Outcome::Local);
        // Notices and questions on the way.
        t.insert(LoadString(Str::KeyWillBeRemoved), Outcome::Info);
        // Declined to send to an address that two nodes answer at (a question answered No).
        t.insert(SharedAddressRefusal(), Outcome::Local);
        t.insert(QStringLiteral("Stop the upgrade now? The node keeps what has been written so far and may not start "
                                "until it has been upgraded completely."),
                 Outcome::Info);
        // The production test: a node that stops answering, or one with a password that
        // answers every frame with a refusal.
        for (int id : {ProdStr::TestsAbandoned, ProdStr::StatusTimedOut, ProdStr::NoIpAddress})
            t.insert(LoadString(id), Outcome::NoAnswer);
        for (const char *text : {NoGreetingText, NoGreetingAbandonedText})
            t.insert(QString::fromLatin1(text), Outcome::NoAnswer);
        t.insert(LoadString(ProdStr::MayHavePassword), Outcome::OtherReply);
        // Its instructions and questions, and the warnings of the test mode buttons.
        for (const TestSet &set : TestSets)
            for (const TestRecord &test : set)
                for (int id : {test.instructionId, test.questionId})
                    if (id != 0)
                        t.insert(LoadString(id), Outcome::Info);
        t.insert(LoadString(ProdStr::TestModeOn), Outcome::Info);
        t.insert(LoadString(ProdStr::TestModeOff), Outcome::Info);
        // A flash reply that could not be read is still an answer of the node.
        for (FlashReplyVerdict v : {FlashReplyVerdict::BadLength, FlashReplyVerdict::BadMarker, FlashReplyVerdict::BadChecksum})
            t.insert(LoadString(RejectionStringId(v)), Outcome::OtherReply);
        // Failed connections: the node is not there or refuses; the few that come from this
        // PC's socket layer are local.
        for (int error = Wsa::Interrupted; error <= 10093; ++error) {
            const QString text = ConnectFailureText(error);
            const bool remote = error == Wsa::NetworkUnreachable || error == Wsa::TimedOut ||
                                error == Wsa::ConnectionRefused || error == Wsa::HostUnreachable ||
                                error == Wsa::HostDown || error == Wsa::NotConnected || error == Wsa::ConnectionReset ||
                                error == Wsa::ConnectionAborted || error == Wsa::NetworkReset;
            if (!t.contains(text) || remote)
                t.insert(text, remote ? Outcome::NoAnswer : Outcome::Local);
        }
        return t;
    }();
    return table;
}

} // namespace

Outcome ClassifyMessage(Command command, const QString &text)
{
    if (!text.isEmpty() && text == ExpectedText(command))
        return Outcome::Expected;
    const auto &fixed = FixedTexts();
    if (auto it = fixed.find(text); it != fixed.end())
        return it.value();
    // The question before a command to an address in use twice; its answer decides.
    if (text.startsWith(QLatin1String("The address ")) && text.contains(QLatin1String(" is in use twice (")))
        return Outcome::Info;
    // The helper for the temporary ARP entry is missing or may not work for this user.
    if (IsNeighHelperFailureText(text))
        return Outcome::Local;
    // The production record could not be written (the reason follows the colon).
    if (text.startsWith(QLatin1String("The production record cannot be written: ")))
        return Outcome::Local;
    // A connection failure outside the table of connect texts.
    if (text.startsWith(QLatin1String("OnConnect error: ")))
        return Outcome::NoAnswer;
    // A socket failure report: a label naming socket and operation, ending in a comma, then
    // the error's name. Connecting, receiving and sending on a connection fail because of the
    // other end; opening a socket, setting its options and the broadcast fail here.
    static const QRegularExpression report(QStringLiteral("^(?:\\w+::(\\w+)|OnStartup),.*$"));
    if (const QRegularExpressionMatch m = report.match(text); m.hasMatch()) {
        const QString operation = m.captured(1);
        if (operation == QLatin1String("Connect") || operation == QLatin1String("OnReceive"))
            return Outcome::NoAnswer;
        return Outcome::Local;
    }
    return Outcome::OtherReply;
}

int ExitCodeOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Info:
    case Outcome::Expected: return ExitSuccess;
    case Outcome::OtherReply: return ExitOtherReply;
    case Outcome::NoAnswer: return ExitNoAnswer;
    case Outcome::Usage: return ExitUsage;
    case Outcome::Local: return ExitLocal;
    }
    return ExitLocal;
}

Outcome OutcomeTally::Add(const QString &text)
{
    const Outcome outcome = ClassifyMessage(command_, text);
    if (outcome == Outcome::Expected)
        expected_ = true;
    else if (outcome != Outcome::Info && failure_ < 0)
        failure_ = ExitCodeOf(outcome);
    return outcome;
}

int OutcomeTally::ExitCode() const
{
    if (failure_ >= 0)
        return failure_;
    return expected_ ? ExitSuccess : -1;
}

void OutcomeTally::Reset()
{
    failure_ = -1;
    expected_ = false;
}

} // namespace tarnlink::cli
