/*
 * Turns the words of a command line into a Request for the rest of the program. The first word, or
 * "fleet" plus the next word, picks a Command from the name table. OptionsOf then builds the
 * options that command accepts, each with a setter that checks its value and fills the Request.
 * ParseArguments walks the remaining words, sends bare words to TakePositional and options to
 * their setters, and finally has CheckComplete test how the options combine. Every step reports
 * failure as a message string, where empty means success, and the first failure ends parsing.
 * Small parsers for IPv4 and MAC addresses, MAC suffixes, subnet masks and trimming are shared
 * helpers.
 */
#include "cli/cli_options.h"

#include "app/strings.h"
#include "control/wire/control_requests.h"
#include "fieldlog/wire/session_log_text.h"
#include "production/wire/production_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace tarnlink::cli {

namespace {

// Pairs a command with the text typed for it. Fleet commands are two words joined by one space;
// they match only because ParseArguments joins "fleet" and the next word the same way before
// looking them up.
struct CommandEntry {
    Command command;
    const char *name;
};

// Both CommandOf and CommandName search this table, so a command absent from it can neither be
// typed nor named. Help, Version and None are not listed; ParseArguments sets them directly.
constexpr CommandEntry Commands[] = {
    {Command::Locate, "locate"},       {Command::Status, "status"},       {Command::Configure, "configure"},
    {Command::Warmstart, "warmstart"}, {Command::Coldstart, "coldstart"}, {Command::ResetIp, "reset-ip"},
    {Command::Encrypt, "encrypt"},     {Command::Upgrade, "upgrade"},     {Command::Inspect, "inspect"},
    {Command::ProductionConfig, "production-config"}, {Command::ProductionTest, "production-test"},
    {Command::FleetUpgrade, "fleet upgrade"},         {Command::FleetConfigure, "fleet configure"},
    {Command::KeyCheck, "key-check"},                 {Command::SupportBundle, "support-bundle"},
};

// Linear search with an exact, case-sensitive match, so "Locate" is not found. The caller turns
// nullopt into an unknown-command message.
std::optional<Command> CommandOf(const std::string &name)
{
    for (const CommandEntry &entry : Commands)
        if (name == entry.name)
            return entry.command;
    return std::nullopt;
}

// A whole decimal number in [low, high], nothing else around it.
std::optional<std::uint32_t> ParseNumber(const std::string &text, std::uint32_t low, std::uint32_t high)
{
    // The cap of 10 digits keeps the running value far below the uint64 limit (9,999,999,999 at
    // most), so the loop cannot overflow. An empty text, a sign, a blank or any other character is
    // rejected. Leading zeros are accepted: "007" gives 7.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Accumulates in 64 bits, so a value above the uint32 range is still compared correctly
        // before the cast.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The range check comes before the cast, and high is a uint32, so the cast never truncates.
    // For example, "65536" checked against [1, 65535] is rejected here.
    if (value < low || value > high)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Seconds as a decimal number ("5", "0.5"), above 0 and at most a day.
std::optional<double> ParseSeconds(const std::string &text)
{
    // The 12-character cap keeps strtod away from very long texts. The loop below then limits the
    // text to digits and dots.
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    int dots = 0;
    for (char c : text) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return std::nullopt;
    }
    // At most one dot is allowed, and a lone "." is rejected, but ".5" and "5." pass. Because only
    // digits and one dot remain, strtod reads the whole text and its end pointer is not needed.
    if (dots > 1 || text == ".")
        return std::nullopt;
    const double value = std::strtod(text.c_str(), nullptr);
    // The negated comparison rejects 0 and "0.000" (and would also reject a NaN). For example,
    // "0.5" gives 0.5, and "90000" is above 86400 and fails.
    if (!(value > 0) || value > 86400)
        return std::nullopt;
    return value;
}

// Retries of one production test: a handful is plenty; a mistyped huge number would hold
// the line for hours.
constexpr std::uint32_t MaxRetries = 99;

// What one option of one command does with its value. `value` is empty for flags.
using Setter = std::function<std::string(Request &, const std::string &value)>;

// takesValue decides whether ParseArguments consumes a value for the option. repeatable exempts it
// from the given-twice check; among the options listed here, only fleet upgrade's --node sets it.
struct OptionSpec {
    const char *name;
    bool takesValue;
    Setter set;
    bool repeatable = false;
};

// Leaves the field untouched on failure. The message names the option so the user sees which
// address was wrong.
std::string SetAddress(std::optional<Ipv4Bytes> &field, const char *option, const std::string &value)
{
    const auto ip = ParseIpv4(value);
    if (!ip)
        return std::string(option) + ": '" + value + "' is not an IPv4 address (a.b.c.d)";
    field = *ip;
    return {};
}

// Only locate offers both formats. Text counts as "not chosen yet", so choosing --csv after --json
// fails here. Repeating the same flag is already caught by the given-twice check in
// ParseArguments.
OptionSpec FormatOption(const char *name, OutputFormat format)
{
    return {name, false, [format](Request &r, const std::string &) -> std::string {
                if (r.format != OutputFormat::Text && r.format != format)
                    return std::string("--json and --csv exclude each other");
                r.format = format;
                return {};
            }};
}

// --key-file FILE: where encrypt and key-check read the key.
OptionSpec KeyFileOption()
{
    // An empty value is possible through --key-file= or an empty argument word, so it is checked
    // here.
    return {"--key-file", true, [](Request &r, const std::string &v) -> std::string {
                if (v.empty())
                    return std::string("--key-file needs a file name");
                r.keyFile = v;
                return {};
            }};
}

// --yes: the question a command asks at a terminal before it changes a node is answered.
OptionSpec YesOption()
{
    // Added by OptionsOf to every command that changes a node. The fleet commands carry it in
    // their own lists instead.
    return {"--yes", false, [](Request &r, const std::string &) {
                r.yes = true;
                return std::string();
            }};
}

OptionSpec TimeOption()
{
    // Stores seconds as parsed by ParseSeconds: above 0 and at most 86400.
    return {"--time", true, [](Request &r, const std::string &v) -> std::string {
                const auto s = ParseSeconds(v);
                if (!s)
                    return "--time: '" + v + "' is not a number of seconds between 0 and 86400";
                r.seconds = *s;
                return {};
            }};
}

// Tries IPv4 first, then MAC. A 17-character MAC with separators can never pass as IPv4, so the
// order does not decide between them. ref.text keeps the word as typed, and byMac records which
// form matched.
OptionSpec NodeOption()
{
    return {"--node", true, [](Request &r, const std::string &v) -> std::string {
                NodeRef ref;
                ref.text = v;
                if (const auto ip = ParseIpv4(v)) {
                    ref.ip = *ip;
                } else if (const auto mac = ParseMac(v)) {
                    ref.byMac = true;
                    ref.mac = *mac;
                } else {
                    return "--node: '" + v + "' is neither a MAC address (02:54:4c:00:00:01) nor an IPv4 address";
                }
                r.node = ref;
                return {};
            }};
}

// A test's name as the test sets spell it, found regardless of case; "" when no test set
// has a test of that name.
std::string TestNamed(const std::string &name)
{
    // Compares lowercased copies, so "VOLTAGE" finds "Voltage". It returns the spelling from the
    // test set so that later comparisons use one form. Records without a test are skipped, and the
    // first match across all sets wins.
    const std::string wanted = LowerAscii(name);
    for (const TestSet &set : TestSets)
        for (const TestRecord &test : set)
            if (test.HasTest()) {
                const std::string known = LoadString(test.nameId).toStdString();
                if (LowerAscii(known) == wanted)
                    return known;
            }
    return {};
}

// --tests all, or a comma-separated list of row numbers (1 to 19) and test names.
std::string SetTests(Request &r, const std::string &value)
{
    // Cleared first, so "--tests all" leaves both lists empty; that empty pair is how "all" is
    // stored.
    r.testRows.clear();
    r.testNames.clear();
    if (LowerAscii(TrimBlanks(value)) == "all")
        return {};
    std::size_t start = 0;
    for (;;) {
        // Each item runs to the next comma, or to the end of the text, and is trimmed. For
        // example, "1, 3,Voltage" yields "1", "3" and "Voltage". A trailing or doubled comma
        // yields an empty item and an error.
        const std::size_t comma = value.find(',', start);
        const std::string item = TrimBlanks(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (item.empty())
            return "--tests: '" + value + "' has an empty item";
        // An all-digit item is a row number. It is range-checked against TestRowCount and stored
        // 0-based, so "3" becomes index 2. A repeated row is stored once, in the order it first
        // appeared.
        if (std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const auto row = ParseNumber(item, 1, static_cast<std::uint32_t>(TestRowCount));
            if (!row)
                return "--tests: '" + item + "' is not a row number (1 to " + std::to_string(TestRowCount) + ")";
            const int index = static_cast<int>(*row) - 1;
            if (std::find(r.testRows.begin(), r.testRows.end(), index) == r.testRows.end())
                r.testRows.push_back(index);
        } else if (LowerAscii(item) == "all") {
            // "all" may only be the whole value; inside a list it is refused rather than ignored.
            return std::string("--tests: all stands alone");
        } else {
            // Anything else must name a test. Names are deduplicated by their canonical spelling,
            // so "voltage,Voltage" stores one name.
            const std::string name = TestNamed(item);
            if (name.empty())
                return "--tests: '" + item + "' is not the name of a production test";
            if (std::find(r.testNames.begin(), r.testNames.end(), name) == r.testNames.end())
                r.testNames.push_back(name);
        }
        // The last item has no comma after it; this is the loop's only normal exit.
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return {};
}

// Builds the options of one command, each with its setter. ParseArguments looks options up by
// exact name and takes the first match. The --log-level and --verbose options appended at the end
// apply to every command.
std::vector<OptionSpec> OptionsOf(Command command)
{
    std::vector<OptionSpec> options;
    switch (command) {
    case Command::Locate:
        // locate is the only command that offers both --json and --csv. CheckComplete later
        // refuses --watch or --details when either format is chosen.
        options = {TimeOption(), FormatOption("--json", OutputFormat::Json), FormatOption("--csv", OutputFormat::Csv),
                   {"--details", false,
                    [](Request &r, const std::string &) {
                        r.details = true;
                        return std::string();
                    }},
                   {"--watch", false, [](Request &r, const std::string &) {
                        r.watch = true;
                        return std::string();
                    }}};
        break;
    case Command::Status:
        options = {NodeOption(), TimeOption(), FormatOption("--json", OutputFormat::Json)};
        break;
    case Command::Configure:
        // Every configure setting is optional at this stage. CheckComplete only checks that the
        // primary and secondary pairs do not clash and that --node is present.
        options = {
            NodeOption(),
            TimeOption(),
            {"--ip", true, [](Request &r, const std::string &v) { return SetAddress(r.ip, "--ip", v); }},
            {"--mask", true,
             [](Request &r, const std::string &v) -> std::string {
                 // The mask must first parse as an address; only then is *r.mask set, so the
                 // dereference below is valid.
                 if (std::string e = SetAddress(r.mask, "--mask", v); !e.empty())
                     return e;
                 if (!IsContiguousMask(*r.mask))
                     return "--mask: '" + v + "' is not a subnet mask (its one bits must come first)";
                 return {};
             }},
            {"--gateway", true, [](Request &r, const std::string &v) { return SetAddress(r.gateway, "--gateway", v); }},
            {"--primary", true, [](Request &r, const std::string &v) { return SetAddress(r.primary, "--primary", v); }},
            {"--primary-pc", false,
             [](Request &r, const std::string &) {
                 r.primaryPc = true;
                 return std::string();
             }},
            {"--secondary", true,
             [](Request &r, const std::string &v) { return SetAddress(r.secondary, "--secondary", v); }},
            {"--secondary-pc", false,
             [](Request &r, const std::string &) {
                 r.secondaryPc = true;
                 return std::string();
             }},
            {"--port", true,
             [](Request &r, const std::string &v) -> std::string {
                 // Port 0 is outside the accepted range [1, 65535] and is refused.
                 r.port = ParseNumber(v, 1, 65535);
                 return r.port ? std::string() : "--port: '" + v + "' is not a port number (1 to 65535)";
             }},
            {"--remote-connection", true,
             [](Request &r, const std::string &v) -> std::string {
                 const auto value = ParseNumber(v, 0, 65535);
                 // Accepts 0, or any value from 120 to 65535. For example, 60 is rejected and 120
                 // is accepted.
                 if (!value || (*value != 0 && *value < 120))
                     return "--remote-connection: " + LoadString(Str::RemoteConnectionRange).toStdString() + " (or 0)";
                 r.remoteConnection = value;
                 return {};
             }},
            {"--name", true,
             [](Request &r, const std::string &v) -> std::string {
                 // The node keeps the name as single-byte text; the dialog's edit takes no
                 // control characters.
                 const bool plain = std::all_of(v.begin(), v.end(), [](char c) {
                     // Allows bytes 0x20 to 0x7E only. Each byte of a UTF-8 character beyond ASCII
                     // is 0x80 or above, so such characters fail here.
                     return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
                 });
                 if (!plain)
                     return std::string("--name: only printable ASCII characters are accepted");
                 // The text is ASCII at this point, so its size in bytes is also its number of
                 // characters.
                 if (v.size() > NetworkNameMaxLength)
                     return "--name: " + LoadString(Str::NameTooLong).toStdString() + " (at most " +
                            std::to_string(NetworkNameMaxLength) + " characters)";
                 r.name = v;
                 return {};
             }},
            {"--dhcp", true,
             [](Request &r, const std::string &v) -> std::string {
                 // Only the exact lowercase words are accepted; "ON" or "1" fail.
                 if (v != "on" && v != "off")
                     return "--dhcp: '" + v + "' is neither on nor off";
                 r.dhcp = v == "on";
                 return {};
             }},
        };
        break;
    case Command::Warmstart:
    case Command::Coldstart:
    case Command::ResetIp:
        options = {NodeOption(), TimeOption()};
        break;
    case Command::Encrypt:
        options = {
            NodeOption(),
            TimeOption(),
            {"--size", true,
             [](Request &r, const std::string &v) -> std::string {
                 // "none" stores 0 bits. CheckComplete reads a negative keyBits as --size not
                 // given, so every accepted value must be 0 or positive.
                 if (v == "none")
                     r.keyBits = 0;
                 else if (v == "128" || v == "192" || v == "256")
                     r.keyBits = std::atoi(v.c_str());
                 else
                     return "--size: '" + v + "' is not one of none, 128, 192, 256";
                 return {};
             }},
            KeyFileOption(),
        };
        break;
    case Command::Upgrade:
        options = {
            NodeOption(),
            TimeOption(),
            {"--file", true,
             [](Request &r, const std::string &v) -> std::string {
                 // An empty file name is refused here; CheckComplete also refuses an upgrade with
                 // no --file at all.
                 if (v.empty())
                     return std::string("--file needs a file name");
                 r.file = v;
                 return {};
             }},
            {"--boot", false,
             [](Request &r, const std::string &) {
                 r.boot = true;
                 return std::string();
             }},
            {"--progress", true,
             [](Request &r, const std::string &v) -> std::string {
                 // Chooses how progress is printed. Any word other than plain or json is refused.
                 if (v == "plain")
                     r.progress = ProgressFormat::Plain;
                 else if (v == "json")
                     r.progress = ProgressFormat::Json;
                 else
                     return "--progress: '" + v + "' is neither plain nor json";
                 return {};
             }},
        };
        break;
    case Command::Inspect:
        options = {FormatOption("--json", OutputFormat::Json)};
        break;
    case Command::ProductionConfig:
        options = {
            NodeOption(),
            TimeOption(),
            {"--mac-suffix", true,
             [](Request &r, const std::string &v) -> std::string {
                 // ParseMacSuffix returns the six digits uppercased and without separators; that
                 // form is stored.
                 const auto digits = ParseMacSuffix(v);
                 if (!digits)
                     return "--mac-suffix: '" + v + "' is not six hexadecimal digits (0A1B2C or 0A-1B-2C)";
                 r.macSuffix = *digits;
                 return {};
             }},
        };
        break;
    case Command::ProductionTest:
        options = {
            NodeOption(),
            TimeOption(),
            {"--tests", true, SetTests},
            {"--list", false,
             [](Request &r, const std::string &) {
                 r.list = true;
                 return std::string();
             }},
            {"--answer", true,
             [](Request &r, const std::string &v) -> std::string {
                 if (v == "yes")
                     r.answer = Answer::Yes;
                 else if (v == "no")
                     r.answer = Answer::No;
                 else if (v == "ask")
                     r.answer = Answer::Ask;
                 else
                     return "--answer: '" + v + "' is not one of yes, no, ask";
                 return {};
             }},
            {"--retry", true,
             [](Request &r, const std::string &v) -> std::string {
                 // Capped at MaxRetries (99), so "100" is refused.
                 const auto n = ParseNumber(v, 0, MaxRetries);
                 if (!n)
                     return "--retry: '" + v + "' is not a number of retries (0 to " + std::to_string(MaxRetries) + ")";
                 r.retries = static_cast<int>(*n);
                 return {};
             }},
            {"--part-number", true,
             [](Request &r, const std::string &v) -> std::string {
                 // Only emptiness is checked; any other text is taken as the part number.
                 if (v.empty())
                     return "--part-number: the part number is empty";
                 r.partNumber = v;
                 return {};
             }},
        };
        break;
    case Command::FleetUpgrade:
        // fleet upgrade has no NodeOption. Its --node takes MAC addresses only and collects them
        // in r.nodes, so r.node stays unset for this command.
        options = {
            TimeOption(),
            {"--file", true,
             [](Request &r, const std::string &v) -> std::string {
                 if (v.empty())
                     return std::string("--file needs a file name");
                 r.file = v;
                 return {};
             }},
            {"--all", false,
             [](Request &r, const std::string &) {
                 r.all = true;
                 return std::string();
             }},
            {"--node", true,
             [](Request &r, const std::string &v) -> std::string {
                 // Marked repeatable, so each --node adds one MAC. Duplicates are not removed
                 // here.
                 const auto mac = ParseMac(v);
                 if (!mac)
                     return "--node: '" + v + "' is not a MAC address (02:54:4c:00:00:01 or with dashes)";
                 r.nodes.push_back(*mac);
                 return {};
             },
             true},
            {"--nodes", true,
             [](Request &r, const std::string &v) -> std::string {
                 if (v.empty())
                     return std::string("--nodes needs a file name");
                 r.nodesFile = v;
                 return {};
             }},
            {"--boot", false,
             [](Request &r, const std::string &) {
                 r.boot = true;
                 return std::string();
             }},
            {"--dry-run", false,
             [](Request &r, const std::string &) {
                 r.dryRun = true;
                 return std::string();
             }},
            {"--force", false,
             [](Request &r, const std::string &) {
                 r.force = true;
                 return std::string();
             }},
            YesOption(),
            {"--canary", true,
             [](Request &r, const std::string &v) -> std::string {
                 // A canary of 0 is accepted; the parallel count starts at 1.
                 const auto n = ParseNumber(v, 0, 256);
                 if (!n)
                     return "--canary: '" + v + "' is not a number of nodes (0 to 256)";
                 r.canary = static_cast<int>(*n);
                 return {};
             }},
            {"--parallel", true,
             [](Request &r, const std::string &v) -> std::string {
                 // Between 1 and 64 nodes handled at once.
                 const auto n = ParseNumber(v, 1, 64);
                 if (!n)
                     return "--parallel: '" + v + "' is not a number of nodes at once (1 to 64)";
                 r.parallel = static_cast<int>(*n);
                 return {};
             }},
            {"--max-failures", true,
             [](Request &r, const std::string &v) -> std::string {
                 // Between 1 and 256 failures.
                 const auto n = ParseNumber(v, 1, 256);
                 if (!n)
                     return "--max-failures: '" + v + "' is not a number of nodes (1 to 256)";
                 r.maxFailures = static_cast<int>(*n);
                 return {};
             }},
            {"--journal", true,
             [](Request &r, const std::string &v) -> std::string {
                 // An empty journal file name is refused.
                 if (v.empty())
                     return std::string("--journal needs a file name");
                 r.journal = v;
                 return {};
             }},
            {"--resume", true,
             [](Request &r, const std::string &v) -> std::string {
                 // CheckComplete refuses --resume together with --file, --node, --nodes,
                 // --journal, --all or --boot.
                 if (v.empty())
                     return std::string("--resume needs a job id or a journal file");
                 r.resume = v;
                 return {};
             }},
            {"--progress", true,
             [](Request &r, const std::string &v) -> std::string {
                 // Same check as upgrade's --progress.
                 if (v == "plain")
                     r.progress = ProgressFormat::Plain;
                 else if (v == "json")
                     r.progress = ProgressFormat::Json;
                 else
                     return "--progress: '" + v + "' is neither plain nor json";
                 return {};
             }},
            FormatOption("--json", OutputFormat::Json),
        };
        break;
    case Command::FleetConfigure:
        // fleet configure names no node; its nodes are expected to come through --plan, which
        // CheckComplete requires.
        options = {
            TimeOption(),
            {"--plan", true,
             [](Request &r, const std::string &v) -> std::string {
                 if (v.empty())
                     return std::string("--plan needs a file name");
                 r.plan = v;
                 return {};
             }},
            {"--dry-run", false,
             [](Request &r, const std::string &) {
                 r.dryRun = true;
                 return std::string();
             }},
            YesOption(),
            FormatOption("--json", OutputFormat::Json),
        };
        break;
    case Command::KeyCheck:
        // key-check needs no node; CheckComplete returns success for it before the node check.
        options = {
            KeyFileOption(),
            FormatOption("--json", OutputFormat::Json),
        };
        break;
    // The braces give the local lambda its own scope inside this case. One setter serves both -o
    // and --output, so its message names -o in either case. The two are different names to the
    // given-twice check, so giving both is accepted and the later one wins.
    case Command::SupportBundle: {
        auto setOutput = [](Request &r, const std::string &v) -> std::string {
            if (v.empty())
                return std::string("-o needs a file name");
            r.output = v;
            return {};
        };
        options = {
            TimeOption(),
            {"-o", true, setOutput},
            {"--output", true, setOutput},
            {"--force", false,
             [](Request &r, const std::string &) {
                 r.force = true;
                 return std::string();
             }},
        };
        break;
    }
    // Commands without their own options get only the common options appended below.
    default:
        break;
    }
    // A command that changes a node asks first at a terminal; --yes answers for a script.
    if (ChangesANode(command) && command != Command::FleetUpgrade && command != Command::FleetConfigure)
        options.push_back(YesOption());
    // Every command writes the session log.
    options.push_back({"--log-level", true, [](Request &r, const std::string &v) -> std::string {
                           // ParseLogLevel only validates the word here; the text itself is
                           // stored.
                           if (!ParseLogLevel(v))
                               return "--log-level: '" + v + "' is not one of error, info, debug";
                           r.logLevel = v;
                           return {};
                       }});
    // A flag like the others: an inline value is refused by ParseArguments before this setter
    // runs.
    options.push_back({"--verbose", false, [](Request &r, const std::string &) {
                           r.verbose = true;
                           return std::string();
                       }});
    return options;
}


// The positional argument a command takes, if any.
std::string TakePositional(Request &r, const std::string &arg)
{
    // Only status and inspect take a bare word. ParseArguments lets through at most one, so a
    // second bare word never reaches here.
    switch (r.command) {
    case Command::Status: {
        const auto ip = ParseIpv4(arg);
        if (!ip)
            return "status: '" + arg + "' is not an IPv4 address (a.b.c.d)";
        // status accepts only an IPv4 address as its bare word; a MAC must go through --node.
        r.statusIp = *ip;
        return {};
    }
    case Command::Inspect:
        // Any word is taken as the file name, including "-" and words after "--".
        r.file = arg;
        return {};
    default:
        return "unexpected argument '" + arg + "'";
    }
}

// What a command needs beyond its options.
std::string CheckComplete(const Request &r, bool sawPositional)
{
    // Runs only after every word has been read, so these checks do not depend on the order of
    // options on the line.
    const std::string name = CommandName(r.command);
    switch (r.command) {
    case Command::Status:
        // The node may be given as an IP alone or with --node, but not both; with neither, status
        // fails.
        if (sawPositional && r.node)
            return "status takes the node once: --node MAC|IP, or its IP address alone";
        return sawPositional || r.node ? std::string() : "status needs --node MAC|IP";
    case Command::Inspect:
        return sawPositional ? std::string() : "inspect needs a file name";
    case Command::Locate:
        // --watch and --details only make sense with the text output.
        if (r.watch && r.format != OutputFormat::Text)
            return "--watch shows the table; it excludes --json and --csv";
        if (r.details && r.format != OutputFormat::Text)
            return "--details is for the text output; --json and --csv hold every detail already";
        break;
    case Command::Configure:
        // Each pair is exclusive. A configure with only --node passes, since every setting is
        // optional.
        if (r.primaryPc && r.primary)
            return "--primary and --primary-pc exclude each other";
        if (r.secondaryPc && r.secondary)
            return "--secondary and --secondary-pc exclude each other";
        break;
    case Command::Encrypt:
        // Negative means --size was never given.
        if (r.keyBits < 0)
            return "encrypt needs --size none|128|192|256";
        break;
    case Command::Upgrade:
        if (r.file.empty())
            return "upgrade needs --file FILE";
        break;
    case Command::ProductionConfig:
        if (r.macSuffix.empty())
            return "production-config needs --mac-suffix XXXXXX";
        break;
    case Command::FleetUpgrade: {
        // When resuming, every other fleet input must be absent, and nothing else is required.
        if (!r.resume.empty()) {
            // The job resumed says what it upgrades, and how.
            if (!r.file.empty() || r.all || !r.nodes.empty() || !r.nodesFile.empty() || !r.journal.empty() || r.boot)
                return std::string("--resume takes the file, the nodes and the journal from the job; give none of them");
            return {};
        }
        if (r.file.empty())
            return "fleet upgrade needs --file FILE";
        // Counts the ways the nodes were chosen. For example, --all with one --node gives 2, and
        // nothing gives 0; both fail.
        const int ways = (r.all ? 1 : 0) + (r.nodes.empty() ? 0 : 1) + (r.nodesFile.empty() ? 0 : 1);
        if (ways != 1)
            return "fleet upgrade needs exactly one of --all, --node MAC... and --nodes FILE";
        return {};
    }
    case Command::FleetConfigure:
        // fleet configure needs only --plan; it is returned here, before the node check.
        return r.plan.empty() ? "fleet configure needs --plan FILE" : std::string();
    case Command::KeyCheck:
        return {};
    case Command::SupportBundle:
        return r.output.empty() ? "support-bundle needs -o FILE" : std::string();
    default:
        break;
    }
    // production-test with --list needs no node and refuses one. Without --list it falls through
    // to the node check.
    if (r.command == Command::ProductionTest && r.list)
        return r.node ? "--list lists the test sets; it takes no --node" : std::string();
    // Reached by configure, warmstart, coldstart, reset-ip, encrypt, upgrade, production-config
    // and production-test; every other case has already returned.
    if (r.command != Command::Locate && r.command != Command::Status && r.command != Command::Inspect && !r.node)
        return name + " needs --node MAC|IP";
    return {};
}

} // namespace

// OptionsOf uses this to add --yes to the single-node commands that change a node.
bool ChangesANode(Command command)
{
    switch (command) {
    case Command::Configure:
    case Command::Warmstart:
    case Command::Coldstart:
    case Command::ResetIp:
    case Command::Encrypt:
    case Command::Upgrade:
    case Command::ProductionConfig:
    case Command::FleetUpgrade:
    case Command::FleetConfigure:
        return true;
    default:
        return false;
    }
}

// Returns "" for a command not in the table, such as Help.
const char *CommandName(Command command)
{
    for (const CommandEntry &entry : Commands)
        if (entry.command == command)
            return entry.name;
    return "";
}

std::optional<Ipv4Bytes> ParseIpv4(const std::string &text)
{
    Ipv4Bytes bytes{};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        std::size_t end = pos;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        // An empty part, as in "1..2.3" or an empty text, fails here before atoi runs.
        if (end == pos || end - pos > 3)
            return std::nullopt;
        const int value = std::atoi(text.substr(pos, end - pos).c_str());
        if (value > 255)
            return std::nullopt;
        bytes[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
        if (part < 3) {
            if (end >= text.size() || text[end] != '.')
                return std::nullopt;
            pos = end + 1;
        } else if (end != text.size()) {
            return std::nullopt;
        }
    }
    return bytes;
}

// The separator found at index 2 must recur at indexes 5, 8, 11 and 14, so mixing ':' and '-'
// fails. Digits may be in either case. For example, "02:54:4c:00:00:01" gives 0x4c at i = 2 from
// the characters at indexes 6 and 7.
std::optional<MacBytes> ParseMac(const std::string &text)
{
    if (text.size() != 17)
        return std::nullopt;
    const char separator = text[2];
    if (separator != ':' && separator != '-')
        return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    MacBytes mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = hex(text[3 * i]);
        const int low = hex(text[3 * i + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[3 * i + 2] != separator))
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

// Changes only the letters A to Z; every other byte is left as it was.
std::string LowerAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Trims spaces, tabs and carriage returns, but not newlines. An all-blank text gives "".
std::string TrimBlanks(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Collects the hex digits uppercased. A separator is allowed only after a complete, non-empty pair
// and before more text, and it must match any earlier one.
std::optional<std::string> ParseMacSuffix(const std::string &text)
{
    std::string digits;
    char separator = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hex) {
            // Digits and uppercase letters sort below 'a', so only lowercase hex is converted
            // here.
            digits += c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
            continue;
        }
        // A separator only between two pairs, and the same one each time.
        const bool betweenPairs = (c == '-' || c == ':') && digits.size() % 2 == 0 && !digits.empty() &&
                                  i + 1 < text.size() && (separator == 0 || separator == c);
        if (!betweenPairs)
            return std::nullopt;
        separator = c;
    }
    // Every non-hex character has either returned nullopt or been counted as a separator, so the
    // difference is the separator count. For example, "0a-1b-2c" has 2 and gives "0A1B2C", while
    // "0A1B-2C" has 1 and fails.
    const std::size_t separators = text.size() - digits.size();
    if (digits.size() != 6 || (separators != 0 && separators != 2))
        return std::nullopt;
    return digits;
}

bool IsContiguousMask(const Ipv4Bytes &mask)
{
    const std::uint32_t m = (std::uint32_t{mask[0]} << 24) | (std::uint32_t{mask[1]} << 16) |
                            (std::uint32_t{mask[2]} << 8) | mask[3];
    // Ones then zeros: the inverse plus one is a power of two (or zero for 255.255.255.255).
    const std::uint32_t inverse = ~m;
    return (inverse & (inverse + 1)) == 0;
}

// True when the first word is a help or version request or any word not starting with '-'. An
// empty first word or an unknown option gives false.
bool IsCommandLine(const std::vector<std::string> &args)
{
    if (args.empty())
        return false;
    const std::string &first = args.front();
    if (first == "--help" || first == "-h" || first == "--version" || first == "-v" || first == "help")
        return true;
    return !first.empty() && first[0] != '-';
}

// The returned request keeps whatever was set before a failure. Callers must test result.error,
// which is non-empty on any failure.
ParseResult ParseArguments(const std::vector<std::string> &args)
{
    ParseResult result;
    Request &r = result.request;
    if (args.empty()) {
        result.error = "no command given";
        return result;
    }
    const std::string &first = args.front();
    if (first == "--help" || first == "-h") {
        r.command = Command::Help;
        // --help and --version must stand alone; any later word is an error, though the command is
        // already set.
        if (args.size() > 1)
            result.error = "unexpected argument '" + args[1] + "'";
        return result;
    }
    if (first == "--version" || first == "-v") {
        r.command = Command::Version;
        if (args.size() > 1)
            result.error = "unexpected argument '" + args[1] + "'";
        return result;
    }
    if (first == "help") {
        r.command = Command::Help;
        // "help fleet upgrade" is exactly three words. "help fleet" alone looks up "fleet", which
        // is not a command, and fails.
        const bool fleet = args.size() == 3 && args[1] == "fleet";
        if (args.size() > 2 && !fleet) {
            result.error = "help takes at most one command name";
        } else if (args.size() >= 2) {
            const auto on = CommandOf(fleet ? "fleet " + args[2] : args[1]);
            if (!on)
                result.error = "unknown command '" + args[1] + "'";
            else
                r.helpOn = *on;
        }
        return result;
    }
    // "fleet" is a family of commands: its word and the next name one command.
    std::size_t firstOption = 1;
    std::optional<Command> command = CommandOf(first);
    if (first == "fleet") {
        // "fleet" followed by nothing, or directly by an option, names no command.
        if (args.size() < 2 || args[1].empty() || args[1][0] == '-') {
            r.command = Command::None;
            result.error = "fleet needs a command: upgrade or configure";
            return result;
        }
        command = CommandOf("fleet " + args[1]);
        if (!command) {
            result.error = "unknown command 'fleet " + args[1] + "'";
            return result;
        }
        // Options start after the second word of a fleet command.
        firstOption = 2;
    }
    if (!command) {
        result.error = "unknown command '" + first + "'";
        return result;
    }
    r.command = *command;
    const std::vector<OptionSpec> options = OptionsOf(r.command);
    bool sawPositional = false;
    bool optionsEnded = false;
    std::vector<std::string> seen;
    // The first error returns at once, so later words are never checked.
    for (std::size_t i = firstOption; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // --help may appear anywhere before "--". It is only noted, and the loop goes on reading
        // the other words.
        if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            r.help = true;
            continue;
        }
        // After "--", every word, even one starting with '-', is a bare word for TakePositional.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" counts as a bare word, not an option.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (sawPositional) {
                result.error = "unexpected argument '" + arg + "'";
                return result;
            }
            if (std::string error = TakePositional(r, arg); !error.empty()) {
                result.error = error;
                return result;
            }
            sawPositional = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        // Only long options split at '='. "-o=x" keeps its whole text as the name and fails as an
        // unknown option. For example, "--time=0.5" gives name "--time" and value "0.5".
        if (const std::size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const auto spec = std::find_if(options.begin(), options.end(), [&](const OptionSpec &o) { return name == o.name; });
        if (spec == options.end()) {
            result.error = std::string(CommandName(r.command)) + ": unknown option '" + name + "'";
            return result;
        }
        // The check is by exact name, so "-o" and "--output" are counted separately.
        if (!spec->repeatable && std::find(seen.begin(), seen.end(), name) != seen.end()) {
            result.error = name + " is given twice";
            return result;
        }
        seen.push_back(name);
        std::string value;
        // A next word starting with a single '-' is taken as the value. For example, "--time -5"
        // takes "-5", and ParseSeconds then refuses it.
        if (spec->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                // A value that looks like the next option is taken for a forgotten value;
                // such a value can still be given as --option=VALUE.
                value = args[++i];
            } else {
                result.error = name + " needs a value";
                return result;
            }
        } else if (inlineValue) {
            result.error = name + " takes no value";
            return result;
        }
        // The setter writes into the request and returns "" on success; its message is passed on
        // as the error otherwise.
        if (std::string error = spec->set(r, value); !error.empty()) {
            result.error = error;
            return result;
        }
    }
    // With --help, CheckComplete is skipped, so "configure --help" succeeds without --node.
    if (r.help)
        return result; // help needs nothing else
    // Any combination error becomes the result's error; an empty string means the request is
    // complete.
    result.error = CheckComplete(r, sawPositional);
    return result;
}

} // namespace tarnlink::cli
