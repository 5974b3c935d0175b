// The command line without a network: option parsing, the table that turns message texts
// into exit codes, and the commands that open no socket (help, version, inspect), run as the
// real program.
#include "cli/cli_options.h"
#include "cli/cli_outcome.h"
#include "cli_run.h"
#include "firmware.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tarnlink;
using namespace tarnlink::cli;
using namespace tarnlink::test;

namespace {

// Copies each C string into a std::string, so every test table can write an argument list as a
// brace list of literals and hand it to ParseArguments, which takes a vector of std::string.
std::vector<std::string> Args(std::initializer_list<const char *> list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

} // namespace

// Checks the three address readers against accepted and refused texts. An IPv4 address needs
// exactly four decimal parts of 0 to 255, with no padding zeros, spaces, signs or empty parts. A
// MAC needs six two-digit hex pairs joined by one separator kind, ':' or '-'. A mask needs its one
// bits to run unbroken from the top.
TEST(CliAddresses, Ipv4AndMacAndMask)
{
    // Each row pairs a text with whether the reader must accept it; only acceptance is checked
    // here, and the parsed bytes are checked once below.
    const struct {
        const char *text;
        bool ok;
    } ips[] = {{"10.0.0.1", true},   {"0.0.0.0", true},     {"255.255.255.255", true}, {"256.0.0.1", false},
               {"10.0.0", false},    {"10.0.0.1.", false},  {"10.0.0.1.2", false},     {"10..0.1", false},
               {" 10.0.0.1", false}, {"10.0.0.1 ", false},  {"0010.0.0.1", false},     {"a.b.c.d", false},
               {"", false},          {"+1.0.0.1", false}};
    for (const auto &row : ips)
        EXPECT_EQ(ParseIpv4(row.text).has_value(), row.ok) << row.text;
    // The bytes come out in the order they are written, so the first dotted part becomes element
    // 0.
    EXPECT_EQ(*ParseIpv4("10.20.30.255"), (Ipv4Bytes{10, 20, 30, 255}));

    const struct {
        const char *text;
        bool ok;
    } macs[] = {{"02:54:4c:00:00:01", true},  {"02-54-4C-00-00-01", true}, {"02:54-4c:00:00:01", false},
                {"02:54:4c:00:00", false},    {"02:54:4c:00:00:0g", false}, {"0254.4c00.0001", false},
                {"02:54:4c:00:00:011", false}, {"", false}};
    // The separator must be the same throughout: '02:54-4c:...' mixes ':' and '-' and is refused,
    // and a three-digit last pair is refused as well.
    for (const auto &row : macs)
        EXPECT_EQ(ParseMac(row.text).has_value(), row.ok) << row.text;
    // Hex digits are read without regard to case; 'FF' and '0a' both parse, to 0xFF and 0x0A.
    EXPECT_EQ(*ParseMac("02-54-4C-0a-FF-01"), (MacBytes{0x02, 0x54, 0x4C, 0x0A, 0xFF, 0x01}));

    for (const auto &[mask, ok] : std::initializer_list<std::pair<Ipv4Bytes, bool>>{
             {{255, 255, 255, 0}, true}, {{255, 0, 0, 0}, true},     {{0, 0, 0, 0}, true},  {{255, 255, 255, 255}, true},
             {{255, 255, 254, 0}, true}, {{255, 0, 255, 0}, false}, {{0, 255, 0, 0}, false}, {{255, 255, 255, 1}, false}})
        EXPECT_EQ(IsContiguousMask(mask), ok) << int(mask[0]) << "." << int(mask[1]) << "." << int(mask[2]) << "."
                                               << int(mask[3]);
}

// Parses one full configure command and checks that every value lands in its field of the request.
// Both '--ip=value' and '--mask value' forms are accepted in the same command.
TEST(CliOptions, CommandsAndTheirValues)
{
    // 'Gate 4' is one argument because the vector is passed directly, with no shell splitting.
    // '--primary-pc' is a flag that takes no value.
    ParseResult r = ParseArguments(Args({"configure", "--node", "02:54:4c:00:00:01", "--ip=10.0.0.5", "--mask",
                                         "255.255.0.0", "--primary-pc", "--port", "4000", "--name", "Gate 4",
                                         "--remote-connection", "120", "--dhcp", "off", "--time", "2.5"}));
    // ASSERT rather than EXPECT, so that a parse error stops the test before the optional fields
    // below are dereferenced while empty.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.request.command, Command::Configure);
    // node must be present before node->byMac and node->mac are read.
    ASSERT_TRUE(r.request.node);
    // A --node text in MAC form sets byMac; an IPv4 text clears it, as the upgrade case below
    // shows.
    EXPECT_TRUE(r.request.node->byMac);
    EXPECT_EQ(r.request.node->mac, (MacBytes{0x02, 0x54, 0x4c, 0, 0, 1}));
    EXPECT_EQ(*r.request.ip, (Ipv4Bytes{10, 0, 0, 5}));
    EXPECT_EQ(*r.request.mask, (Ipv4Bytes{255, 255, 0, 0}));
    EXPECT_TRUE(r.request.primaryPc);
    // Choosing the primary PC leaves the secondary host unset.
    EXPECT_FALSE(r.request.secondary.has_value());
    EXPECT_EQ(*r.request.port, 4000u);
    EXPECT_EQ(*r.request.name, "Gate 4");
    EXPECT_EQ(*r.request.remoteConnection, 120u);
    // '--dhcp off' is stored as false rather than as text.
    EXPECT_EQ(*r.request.dhcp, false);
    // --time accepts a fractional number of seconds.
    EXPECT_DOUBLE_EQ(*r.request.seconds, 2.5);

    // An IPv4 node fills node->ip, and '--progress json' selects JSON progress output.
    r = ParseArguments(Args({"upgrade", "--node", "10.0.0.9", "--file", "a.hex", "--boot", "--progress", "json"}));
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.request.node->byMac);
    EXPECT_EQ(r.request.node->ip, (Ipv4Bytes{10, 0, 0, 9}));
    EXPECT_TRUE(r.request.boot);
    EXPECT_EQ(r.request.progress, ProgressFormat::Json);

    // '--size none' is stored as a key size of 0 bits.
    r = ParseArguments(Args({"encrypt", "--node", "10.0.0.9", "--size", "none"}));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.request.keyBits, 0);

    // Every argument after '--' is positional. So '--json' placed after the file name becomes a
    // second positional argument, and inspect takes only one.
    r = ParseArguments(Args({"inspect", "--", "--odd-name.mot", "--json"}));
    ASSERT_EQ(r.error, "unexpected argument '--json'");
    // Options given before '--' are still read, and a file name that begins with dashes is taken
    // as the file.
    r = ParseArguments(Args({"inspect", "--json", "--", "--odd-name.mot"}));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.request.file, "--odd-name.mot");
    EXPECT_EQ(r.request.format, OutputFormat::Json);

    // Help needs nothing else of the command.
    r = ParseArguments(Args({"upgrade", "--help"}));
    // upgrade normally refuses a command without --node, as the error table shows, but --help
    // skips those requirements and sets only the help flag.
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.request.help);
    // The 'help COMMAND' spelling records which command help was asked for in helpOn.
    r = ParseArguments(Args({"help", "encrypt"}));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.request.helpOn, Command::Encrypt);
}

// Each refused command line must yield this exact error text. A value that looks like an option
// ('--time --json') is reported as a missing value, and each command rejects options that belong
// to other commands.
TEST(CliOptions, MistakesAreNamed)
{
    const struct {
        std::vector<std::string> args;
        const char *error;
    } rows[] = {
        {Args({"locate", "--time"}), "--time needs a value"},
        {Args({"locate", "--time", "--json"}), "--time needs a value"},
        {Args({"locate", "--time", "0"}), "--time: '0' is not a number of seconds between 0 and 86400"},
        {Args({"locate", "--time", "1.2.3"}), "--time: '1.2.3' is not a number of seconds between 0 and 86400"},
        {Args({"locate", "--json", "--json"}), "--json is given twice"},
        {Args({"locate", "--json=yes"}), "--json takes no value"},
        {Args({"locate", "--node", "10.0.0.1"}), "locate: unknown option '--node'"},
        {Args({"status", "10.0.0.1", "10.0.0.2"}), "unexpected argument '10.0.0.2'"},
        {Args({"status", "--csv", "10.0.0.1"}), "status: unknown option '--csv'"},
        {Args({"warmstart", "--node", "node-7"}),
         "--node: 'node-7' is neither a MAC address (02:54:4c:00:00:01) nor an IPv4 address"},
        {Args({"configure", "--node", "10.0.0.1", "--secondary", "1.2.3.4", "--secondary-pc"}),
         "--secondary and --secondary-pc exclude each other"},
        {Args({"configure", "--node", "10.0.0.1", "--port", "0"}), "--port: '0' is not a port number (1 to 65535)"},
        {Args({"configure", "--node", "10.0.0.1", "--port", "-1"}), "--port: '-1' is not a port number (1 to 65535)"},
        {Args({"configure", "--node", "10.0.0.1", "--remote-connection", "119"}),
         "--remote-connection: Please enter a remote connection value between 120 and 65535 seconds (or 0)"},
        {Args({"configure", "--node", "10.0.0.1", "--remote-connection", "65536"}),
         "--remote-connection: Please enter a remote connection value between 120 and 65535 seconds (or 0)"},
        {Args({"configure", "--node", "10.0.0.1", "--name", "0123456789abcdef"}),
         "--name: Network name is too long (at most 15 characters)"},
        {Args({"configure", "--node", "10.0.0.1", "--name", "tab\there"}), "--name: only printable ASCII characters are accepted"},
        {Args({"encrypt", "--node", "10.0.0.1"}), "encrypt needs --size none|128|192|256"},
        {Args({"encrypt", "--node", "10.0.0.1", "--size", "128", "--key", "00"}), "encrypt: unknown option '--key'"},
        {Args({"upgrade", "--file", "a.mot"}), "upgrade needs --node MAC|IP"},
        {Args({"help", "frob"}), "unknown command 'frob'"},
        {Args({"frob"}), "unknown command 'frob'"},
        {Args({"--version", "x"}), "unexpected argument 'x'"},
    };
    // Rows are independent; each is parsed from scratch.
    for (const auto &row : rows) {
        const ParseResult r = ParseArguments(row.args);
        // The first two arguments are printed so that a failure can be traced to its row.
        EXPECT_EQ(r.error, row.error) << row.args.front() << " " << (row.args.size() > 1 ? row.args[1] : "");
    }
    // The window keeps everything that is not a command.
    EXPECT_FALSE(IsCommandLine(Args({})));
    EXPECT_FALSE(IsCommandLine(Args({"--layout", "engineering"})));
    EXPECT_FALSE(IsCommandLine(Args({"--check"})));
    EXPECT_TRUE(IsCommandLine(Args({"--version"})));
    EXPECT_TRUE(IsCommandLine(Args({"locat"})));
}

// Covers the MAC-suffix reader and the option sets of the two production commands. It also covers
// how --tests turns row numbers and test names into two separate lists, with --answer and --retry
// alongside.
TEST(CliOptions, ProductionCommands)
{
    // The MAC suffix: six hexadecimal digits, in pairs with one kind of separator or none.
    const struct {
        const char *text;
        const char *digits; // nullptr: refused
    } suffixes[] = {{"0A1B2C", "0A1B2C"},  {"0a1b2c", "0A1B2C"},  {"0a-1b-2c", "0A1B2C"}, {"0A:1B:2C", "0A1B2C"},
                    {"0A1B2", nullptr},    {"0A1B2C3", nullptr},  {"0A1B2G", nullptr},   {"0A-1B:2C", nullptr},
                    {"0A-1B2C", nullptr},  {"0A1-B2C", nullptr},  {"-0A1B2C", nullptr},  {"0A-1B-2C-", nullptr},
                    {"0A--1B-2C", nullptr}, {" 0A1B2C", nullptr}, {"", nullptr}};
    // Acceptance must match the row. For an accepted text, the stored digits are the six hex
    // digits in upper case with the separators removed; for example '0a-1b-2c' becomes '0A1B2C'.
    for (const auto &row : suffixes) {
        const auto digits = ParseMacSuffix(row.text);
        EXPECT_EQ(digits.has_value(), row.digits != nullptr) << row.text;
        // Compared only when both sides exist, so a wrongly accepted or refused row reports once,
        // through the has_value check above.
        if (digits && row.digits) {
            EXPECT_EQ(*digits, row.digits) << row.text;
        }
    }
    // The suffix is normalised as it is parsed: 'ab-cd-ef' is stored as 'ABCDEF'.
    ParseResult r = ParseArguments(Args({"production-config", "--node", "10.0.0.40", "--mac-suffix", "ab-cd-ef"}));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.request.command, Command::ProductionConfig);
    EXPECT_EQ(r.request.macSuffix, "ABCDEF");

    // The defaults: every test, questions asked, no retry.
    r = ParseArguments(Args({"production-test", "--node", "02:00:00:00:00:40"}));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.request.command, Command::ProductionTest);
    // Empty testRows and testNames mean that no selection was made, which is the same result
    // '--tests all' gives below.
    EXPECT_TRUE(r.request.testRows.empty());
    EXPECT_TRUE(r.request.testNames.empty());
    EXPECT_EQ(r.request.answer, Answer::Ask);
    EXPECT_EQ(r.request.retries, 0);
    EXPECT_EQ(r.request.partNumber, "");
    // The part number is kept verbatim, dashes included.
    r = ParseArguments(Args({"production-test", "--node", "10.0.0.40", "--part-number", "4100-2231-2"}));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.request.partNumber, "4100-2231-2");

    // Each row gives the extra arguments with the row indices, canonical names, answer mode and
    // retry count they must produce.
    const struct {
        std::vector<std::string> args;
        std::vector<int> rows;
        std::vector<std::string> names;
        Answer answer;
        int retries;
    } tests[] = {
        {Args({"--tests", "all"}), {}, {}, Answer::Ask, 0},
        {Args({"--tests", " ALL "}), {}, {}, Answer::Ask, 0},
        {Args({"--tests", "19,1, 4,1", "--answer", "no"}), {18, 0, 3}, {}, Answer::No, 0},
        {Args({"--tests=rom test,Ram test,3,RAM TEST", "--answer=yes", "--retry", "3"}),
         {2},
         {"Rom test", "Ram test"},
         Answer::Yes,
         3},
        {Args({"--tests", "Fast battery charge (Current test),Watchdog test", "--retry", "99"}),
         {},
         {"Fast battery charge (Current test)", "Watchdog test"},
         Answer::Ask,
         99},
    };
    // Every row is appended to the same command and node, so only the selection options differ
    // between runs.
    for (const auto &row : tests) {
        std::vector<std::string> args = Args({"production-test", "--node", "10.0.0.40"});
        args.insert(args.end(), row.args.begin(), row.args.end());
        // Row 3 shows the number rules. '19,1, 4,1' gives {18, 0, 3}: each 1-based number drops by
        // one, spaces around items are ignored, and the repeated 1 is kept only once, in
        // first-seen order.
        r = ParseArguments(args);
        ASSERT_EQ(r.error, "") << row.args.front();
        EXPECT_EQ(r.request.testRows, row.rows) << row.args[1];
        // Row 4 shows the name rules. Names match regardless of case and are stored in their
        // canonical spelling, so 'rom test' becomes 'Rom test'. The repeated 'RAM TEST' is
        // dropped, and the number 3 goes to testRows as 2. 'all' with any case and padding means
        // every test.
        EXPECT_EQ(r.request.testNames, row.names) << row.args[1];
        EXPECT_EQ(r.request.answer, row.answer) << row.args[1];
        // Every row has at least two arguments, so args[1] exists for the failure message.
        EXPECT_EQ(r.request.retries, row.retries) << row.args[1];
    }

    // Refusals for the production commands. Numbers must lie in 1 to 19, empty list items are
    // refused, and 'all' cannot be combined with other items. A name must match a production test
    // whole, so 'Rom' alone fails. Retries must be 0 to 99, and each command refuses the other's
    // options.
    const struct {
        std::vector<std::string> args;
        const char *error;
    } mistakes[] = {
        {Args({"production-config", "--node", "10.0.0.40"}), "production-config needs --mac-suffix XXXXXX"},
        {Args({"production-config", "--mac-suffix", "0A1B2C"}), "production-config needs --node MAC|IP"},
        {Args({"production-config", "--node", "10.0.0.40", "--mac-suffix", "0A1B2"}),
         "--mac-suffix: '0A1B2' is not six hexadecimal digits (0A1B2C or 0A-1B-2C)"},
        {Args({"production-config", "--node", "10.0.0.40", "--mac-suffix", "0A1B2C", "--tests", "1"}),
         "production-config: unknown option '--tests'"},
        {Args({"production-test", "--tests", "1"}), "production-test needs --node MAC|IP"},
        {Args({"production-test", "--node", "10.0.0.40", "--tests", "0"}), "--tests: '0' is not a row number (1 to 19)"},
        {Args({"production-test", "--node", "10.0.0.40", "--tests", "20"}), "--tests: '20' is not a row number (1 to 19)"},
        {Args({"production-test", "--node", "10.0.0.40", "--tests", "1,,2"}), "--tests: '1,,2' has an empty item"},
        {Args({"production-test", "--node", "10.0.0.40", "--tests", "1,"}), "--tests: '1,' has an empty item"},
        {Args({"production-test", "--node", "10.0.0.40", "--tests", "1,all"}), "--tests: all stands alone"},
        {Args({"production-test", "--node", "10.0.0.40", "--tests", "Rom"}),
         "--tests: 'Rom' is not the name of a production test"},
        {Args({"production-test", "--node", "10.0.0.40", "--tests"}), "--tests needs a value"},
        {Args({"production-test", "--node", "10.0.0.40", "--answer", "y"}), "--answer: 'y' is not one of yes, no, ask"},
        {Args({"production-test", "--node", "10.0.0.40", "--retry", "100"}),
         "--retry: '100' is not a number of retries (0 to 99)"},
        {Args({"production-test", "--node", "10.0.0.40", "--retry", "two"}),
         "--retry: 'two' is not a number of retries (0 to 99)"},
        {Args({"production-test", "--node", "10.0.0.40", "--part-number", ""}), "--part-number: the part number is empty"},
        {Args({"production-test", "--node", "10.0.0.40", "--part-number"}), "--part-number needs a value"},
        {Args({"production-test", "--node", "10.0.0.40", "--mac-suffix", "0A1B2C"}),
         "production-test: unknown option '--mac-suffix'"},
    };
    // The last argument is printed on failure, since it is usually the value at fault.
    for (const auto &row : mistakes)
        EXPECT_EQ(ParseArguments(row.args).error, row.error) << row.args.back();
}

// ClassifyMessage judges a message text for the command it came from, and ExitCodeOf turns that
// judgement into the exit code. By these rows, 0 is the expected success reply and 1 a reply that
// refuses or does not match. 2 is no answer or a failed connection, 3 a refused input value, and 4
// a problem on the local machine or with a file.
TEST(CliOutcome, MessagesToExitCodes)
{
    const struct {
        Command command;
        const char *text;
        int exitCode;
    } rows[] = {
        {Command::Warmstart, "Warmstart has been scheduled", 0},
        {Command::Coldstart, "Warmstart has been scheduled", 1}, // a reply, but not the one asked for
        {Command::Coldstart, "The node has been scheduled to coldstart", 0},
        {Command::ResetIp, "The IP configuration has been scheduled to initialise", 0},
        {Command::Configure, "Configuration Accepted.", 0},
        {Command::Encrypt, "Encryption command effected.", 0},
        {Command::Encrypt, "Encryption command failed.", 1},
        {Command::Upgrade, "The flash upgrade has been done.", 0},
        {Command::Upgrade, "Line has not flashed correctly in upgrade process.", 1},
        {Command::Upgrade, "An incorrect checksum has been returned from the node during the flash upgrade process", 1},
        {Command::Warmstart, "Wait", 1},
        {Command::Warmstart, "The node has failed to respond to a command.", 2},
        {Command::Configure, "The node has failed to respond during configuration.", 2},
        {Command::Upgrade, "The flash upgrade process has failed as the node has timed out.", 2},
        {Command::Upgrade, "The tessarin has no IP address.", 2},
        {Command::Warmstart, "The attempt to connect was forcefully rejected.\n", 2},
        {Command::Warmstart, "The attempt to connect timed out without establishing a connection. \n", 2},
        {Command::Warmstart, "There is no route to this host at this time.\n", 2},
        {Command::Warmstart, "OnConnect error: 10054", 2},
        {Command::Status, "LANMySocket::Connect,ConnRefused", 2},
        {Command::Upgrade, "m_FlashSocket::Connect,TimedOut", 2},
        {Command::Warmstart, "CTarnlinkDlgFindSock::OnReceive,ConnReset", 2},
        {Command::Locate, "LANMyBro::Create,AddrInUse", 4},
        {Command::Warmstart, "tempSock::SetOpt,Error no 99", 4},
        {Command::Locate, "OnStartup,SysNotReady", 4},
        {Command::Warmstart, "The specified address is not available from the local machine.\n", 4},
        {Command::Encrypt, "OrvRijnDael.dll has not been loaded", 4},
        {Command::Encrypt, "OrvRijnDael.dll has not been initialised", 4},
        {Command::Upgrade, "File has a faulty checksum.", 4},
        {Command::Upgrade, "The data in the file is faulty.", 4},
        {Command::Configure, "File or path is not found", 4},
        {Command::Upgrade, "The upgrade has been stopped. Upgrade the node again before it is used.", 4},
        {Command::Configure, "Incorrect Secondary Host IP Address", 3},
        {Command::Configure, "Please enter a correct IP Address for the Node", 3},
        {Command::Configure, "Enter an integer between 1 and 65535.", 3},
        {Command::Encrypt, "The encryption key is too long.", 3},
        {Command::ProductionConfig, "Production Configuration Accepted.", 0},
        {Command::ProductionConfig, "Configuration Accepted.", 1},
        {Command::ProductionConfig, "The node has failed to respond during configuration.", 2},
        {Command::ProductionTest, "Tests complete", 0},
        {Command::ProductionTest, "Node has timed out , tests have been abandoned.", 2},
        {Command::ProductionTest,
         "Node has timed out status messages. It may have an incorrect distributor code OR an existing password OR is "
         "encrypted.",
         2},
        {Command::ProductionTest, "The node may have a password , try coldstarting it and press the Start Tests button.", 1},
        {Command::ProductionTest, "The production record cannot be written: /srv/records: Permission denied", 4},
        {Command::ProductionTest, "ProductionTestSock::Connect,ConnRefused", 2},
    };
    // Texts are converted with fromLatin1 to match the QString that ClassifyMessage takes.
    for (const auto &row : rows)
        EXPECT_EQ(ExitCodeOf(ClassifyMessage(row.command, QString::fromLatin1(row.text))), row.exitCode) << row.text;
    // This encrypt message is classed as Info, which leaves the exit code open rather than
    // deciding it.
    EXPECT_EQ(ClassifyMessage(Command::Encrypt, QStringLiteral("Encryption will be removed , ensure that the current "
                                                                "encryption key is entered below.")),
              Outcome::Info);
    // The production test's instructions and questions decide nothing.
    for (const char *text : {"Set SW1 to position W", "Is battery voltage between 1.7V and 1.9V?",
                             "Make sure the OK LED stops flashing during this test.",
                             "This will take the tessarin out of test mode."})
        EXPECT_EQ(ClassifyMessage(Command::ProductionTest, QString::fromLatin1(text)), Outcome::Info) << text;
}

// OutcomeTally gathers every message of one run. Its ExitCode is -1 until a deciding message
// arrives. The first failure then holds against later failures, while a failure after a success
// replaces the success.
TEST(CliOutcome, FirstFailureDecides)
{
    OutcomeTally tally(Command::Warmstart);
    EXPECT_EQ(tally.ExitCode(), -1);
    // The local socket error (code 4) arrives first, so the later no-response failure (code 2)
    // does not change the result.
    tally.Add(QStringLiteral("tempSock::Create,NoBufs"));
    tally.Add(QStringLiteral("The node has failed to respond to a command."));
    EXPECT_EQ(tally.ExitCode(), 4);
    // Reset returns the tally to its starting state, so the next run is judged afresh.
    tally.Reset();
    tally.Add(QStringLiteral("Warmstart has been scheduled"));
    EXPECT_EQ(tally.ExitCode(), 0);
    tally.Add(QStringLiteral("The attempt to connect was forcefully rejected.\n"));
    // A success does not lock the result: the rejected connection that follows turns it into 2.
    EXPECT_EQ(tally.ExitCode(), 2);
}

// ---- the program itself, where it opens no socket

namespace {

// The environment of a machine without a display: the commands that open no window must
// not need one.
QProcessEnvironment Headless()
{
    // Starts from the full environment so that paths and libraries still resolve, then removes the
    // variables that name a display or a Qt platform plugin.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

// Runs the built program with the given arguments in the headless environment and returns the
// CliResult that Finish yields, with 30000 passed to Finish as its limit.
CliResult RunHeadless(const QStringList &args)
{
    CliProcess p;
    p.Start(args, {}, Headless());
    return p.Finish(30000);
}

QJsonObject ParseObject(const QString &text)
{
    // A parse error is reported as a non-fatal expectation that includes the text. doc.object()
    // then returns an empty object, so every field lookup that follows fails its own check.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return doc.object();
}

// The bytes of a flash range as srec_cat (an independent reader) sees the file, blank
// where it holds nothing.
QByteArray RangeBySrecCat(const QString &file, const char *format, quint32 start, quint32 end)
{
    // srec_cat reads the file in the given format and crops it to [start, end+1). It fills the
    // gaps in that range with 0xFF, shifts the range down to address 0 and writes it as raw binary
    // to standard output. For 0xFFF00000 to 0xFFFDBFFF this gives 0xDC000 bytes, which is 880 ×
    // 1024.
    QProcess p;
    p.start(QStringLiteral("srec_cat"),
            {file, QString::fromLatin1(format), QStringLiteral("-crop"), QStringLiteral("0x%1").arg(start, 0, 16),
             QStringLiteral("0x%1").arg(quint64(end) + 1, 0, 16), QStringLiteral("-fill"), QStringLiteral("0xFF"),
             QStringLiteral("0x%1").arg(start, 0, 16), QStringLiteral("0x%1").arg(quint64(end) + 1, 0, 16),
             QStringLiteral("-offset"), QStringLiteral("-0x%1").arg(start, 0, 16), QStringLiteral("-o"), QStringLiteral("-"),
             QStringLiteral("-binary")});
    // A timeout, a start failure (for example, srec_cat not installed) or a nonzero exit gives an
    // empty array, which the caller's size ASSERT then rejects.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

} // namespace

// Runs the real program with no display. --version must print exactly the program name and version
// and nothing on standard error. The main help must list every command and the exit codes, and
// each command's own help must be reachable in two ways.
TEST(CliProgram, VersionAndHelpWithoutADisplay)
{
    CliResult r = RunHeadless({QStringLiteral("--version")});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, QStringLiteral("tarnlink " TARNLINK_VERSION "\n"));
    EXPECT_TRUE(r.err.isEmpty()) << Describe(r);

    r = RunHeadless({QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    for (const char *command : {"locate", "status", "configure", "warmstart", "coldstart", "reset-ip", "encrypt", "upgrade",
                                "inspect", "production-config", "production-test"})
        EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("\n  %1\\s").arg(QString::fromLatin1(command)))))
            << command;
    EXPECT_TRUE(r.out.contains(QLatin1String("--layout NAME"))) << Describe(r);
    EXPECT_TRUE(r.out.contains(QLatin1String("tarnlink --check"))) << Describe(r);
    EXPECT_TRUE(r.out.contains(QStringLiteral("  5  a production test gave the verdict FAIL")));

    // Both spellings, 'COMMAND --help' and 'help COMMAND', are run for all eleven commands. Each
    // must print that command's usage, its examples and the exit-code section, and exit with 0.
    for (const char *command : {"locate", "status", "configure", "warmstart", "coldstart", "reset-ip", "encrypt", "upgrade",
                                "inspect", "production-config", "production-test"}) {
        const QString name = QString::fromLatin1(command);
        for (const QStringList &args : {QStringList{name, QStringLiteral("--help")}, QStringList{QStringLiteral("help"), name}}) {
            r = RunHeadless(args);
            EXPECT_EQ(r.exitCode, 0) << command << Describe(r);
            EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: tarnlink ") + name)) << command;
            EXPECT_TRUE(r.out.contains(QStringLiteral("\nExamples:\n  tarnlink ") + name)) << command;
            EXPECT_TRUE(r.out.contains(QStringLiteral("Exit codes:\n  0  success"))) << command;
        }
    }
}

// Builds a firmware file with MakeFirmware, runs inspect on it, and checks the reported format,
// class, kind, hardware code, header checksum, texts and range details in both JSON and text form.
TEST(CliProgram, InspectReportsWhatTheFileHolds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(MakeFirmware(dir.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--kind"), QStringLiteral("app"),
                              QStringLiteral("--texts"), QStringLiteral("NEWAPP V2.50 fresh"), QStringLiteral("--lines"),
                              QStringLiteral("12"), QStringLiteral("--blank"), QStringLiteral("3,5")}));
    const QString file = dir.filePath(QStringLiteral("app.mot"));
    CliResult r = RunHeadless({QStringLiteral("inspect"), file, QStringLiteral("--json")});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // ParseObject fails the test if standard output is not JSON.
    const QJsonObject o = ParseObject(r.out);
    EXPECT_EQ(o.value(QStringLiteral("format")).toString(), QStringLiteral("S-record"));
    EXPECT_EQ(o.value(QStringLiteral("layout")).toInt(), 1); // the memory-map class of 3001
    EXPECT_EQ(o.value(QStringLiteral("kind")).toString(), QStringLiteral("application"));
    EXPECT_EQ(o.value(QStringLiteral("hardwareCode")).toInt(), 3001);
    EXPECT_EQ(o.value(QStringLiteral("headerChecksum")).toString(), QStringLiteral("correct"));
    // The application texts come back as an array of the three space-separated words given to
    // --texts.
    EXPECT_EQ(o.value(QStringLiteral("texts")).toObject().value(QStringLiteral("application")).toArray(),
              QJsonArray({QStringLiteral("NEWAPP"), QStringLiteral("V2.50"), QStringLiteral("fresh")}));
    const QJsonObject app = o.value(QStringLiteral("ranges")).toObject().value(QStringLiteral("application")).toObject();
    // Range bounds are eight upper-case hex digits.
    EXPECT_EQ(app.value(QStringLiteral("start")).toString(), QStringLiteral("FFF00000"));
    EXPECT_EQ(app.value(QStringLiteral("end")).toString(), QStringLiteral("FFFDBFFF"));
    EXPECT_EQ(app.value(QStringLiteral("lines")).toInt(), 880);
    // The expected 10 equals the 12 given to --lines minus the two entries listed after --blank.
    EXPECT_EQ(app.value(QStringLiteral("nonBlankLines")).toInt(), 10);
    // The range's SHA-256 against the same range read by another program.
    const QByteArray bytes = RangeBySrecCat(file, "-motorola", 0xFFF00000, 0xFFFDBFFF);
    // The program's hash is checked against bytes that a separate reader produced, so both must
    // cover the same 880 × 1024 bytes with the same 0xFF fill.
    ASSERT_EQ(bytes.size(), 880 * 1024);
    // toHex gives lower-case digits, so the program must report its SHA-256 in lower case as well.
    EXPECT_EQ(app.value(QStringLiteral("sha256")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));

    // Text form: the same findings, a line each.
    r = RunHeadless({QStringLiteral("inspect"), file});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(r.out.contains(QStringLiteral("format:              S-record\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("application range:   FFF00000-FFFDBFFF, 880 lines, 10 not blank\n")))
        << r.out.toStdString();

    // An Intel HEX boot image of a class 0 node.
    ASSERT_TRUE(MakeFirmware(dir.path(), QStringLiteral("boot.hex"),
                             {QStringLiteral("--hc"), QStringLiteral("1001"), QStringLiteral("--kind"), QStringLiteral("boot"),
                              QStringLiteral("--format"), QStringLiteral("hex")}));
    // --json is accepted before the file as well as after it.
    r = RunHeadless({QStringLiteral("inspect"), QStringLiteral("--json"), dir.filePath(QStringLiteral("boot.hex"))});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QJsonObject b = ParseObject(r.out);
    EXPECT_EQ(b.value(QStringLiteral("format")).toString(), QStringLiteral("Intel HEX"));
    // Hardware code 1001 belongs to class 0, whereas 3001 above reported class 1.
    EXPECT_EQ(b.value(QStringLiteral("layout")).toInt(), 0);
    EXPECT_EQ(b.value(QStringLiteral("kind")).toString(), QStringLiteral("boot"));
    const QJsonObject boot = b.value(QStringLiteral("ranges")).toObject().value(QStringLiteral("boot")).toObject();
    // The boot range runs from 0 to 0x1FFFF, which is 128 × 1024 bytes read from Intel HEX.
    const QByteArray bootBytes = RangeBySrecCat(dir.filePath(QStringLiteral("boot.hex")), "-intel", 0, 0x1FFFF);
    ASSERT_EQ(bootBytes.size(), 128 * 1024);
    EXPECT_EQ(boot.value(QStringLiteral("sha256")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(bootBytes, QCryptographicHash::Sha256).toHex()));
}

// Every broken or unreadable input must exit with 4 and name the problem on standard error. A file
// that could be opened still yields JSON, with headerChecksum set to 'faulty' or left empty. A
// missing path or a directory yields no standard output at all.
TEST(CliProgram, InspectRefusesBrokenFiles)
{
    QTemporaryDir dir;
    const QStringList app{QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--kind"), QStringLiteral("app")};
    ASSERT_TRUE(MakeFirmware(dir.path(), QStringLiteral("badsum.mot"), app + QStringList{QStringLiteral("--bad-header-checksum")}));
    ASSERT_TRUE(MakeFirmware(dir.path(), QStringLiteral("short.mot"), app + QStringList{QStringLiteral("--truncate")}));
    // Opening the file for writing and closing it at once leaves a zero-byte file.
    QFile empty(dir.filePath(QStringLiteral("empty.hex")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    const struct {
        QString file;
        const char *err;
        // A null checksum means no JSON is expected on standard output; an empty string means JSON
        // whose headerChecksum is empty.
        const char *checksum; // JSON headerChecksum, or nullptr when there is no JSON
    } rows[] = {
        {dir.filePath(QStringLiteral("badsum.mot")), "File has a faulty checksum.\n", "faulty"},
        {dir.filePath(QStringLiteral("short.mot")), "The data in the file is faulty.\n", ""},
        {dir.filePath(QStringLiteral("empty.hex")), "File has not been found\n", ""},
        {dir.filePath(QStringLiteral("missing.mot")), "No such file or directory", nullptr},
        {dir.path(), "not a regular file", nullptr},
    };
    for (const auto &row : rows) {
        const CliResult r = RunHeadless({QStringLiteral("inspect"), row.file, QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 4) << row.err << Describe(r);
        // The expected text only has to appear somewhere in standard error, because the last two
        // rows give only part of a system message.
        EXPECT_TRUE(r.err.endsWith(QString::fromLatin1(row.err)) || r.err.contains(QString::fromLatin1(row.err)))
            << Describe(r);
        // Rows with a checksum parse standard output as JSON; rows without one require standard
        // output to be empty.
        if (row.checksum)
            EXPECT_EQ(ParseObject(r.out).value(QStringLiteral("headerChecksum")).toString(),
                      QString::fromLatin1(row.checksum))
                << row.err;
        else
            EXPECT_TRUE(r.out.isEmpty()) << row.err;
    }
}
