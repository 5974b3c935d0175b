#include "cli/cli_production.h"

#include "app/strings.h"
#include "discovery/wire/node_details.h"
#include "discovery/wire/node_record.h"
#include "production/wire/production_reply.h"
#include "production/wire/production_tables.h"
#include "transport/wire/printable_text.h"
#include "widgets/pic_edit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <vector>
#include <unistd.h>

namespace tarnlink::cli {

namespace {

constexpr int MacEntryPlaceholders = 6;
// A line of input longer than this is no answer anybody typed.
constexpr std::size_t MaxAnswerLine = 4096;
// How often a wait for input looks whether an interrupt has come.
constexpr int InterruptCheckMs = 50;

bool Failing(TestResult result)
{
    return result != TestResult::Pass;
}

// The operator's answers, read line by line from standard input while the dialog keeps
// running, as it does behind a message box: the node goes on being polled.
class OperatorInput {
public:
    explicit OperatorInput(const bool &interrupted) : interrupted_(interrupted)
    {
        terminal_ = ::isatty(STDIN_FILENO) != 0;
        eof_ = ::fcntl(STDIN_FILENO, F_GETFL) == -1; // no standard input at all
    }

    bool Terminal() const { return terminal_; }

    // A question: y or yes, n or no. At a terminal anything else asks again; from a file or
    // a pipe anything else, the end of the input or an interrupt, is No.
    MbResult Ask(const QString &question)
    {
        QString prompt = question + QStringLiteral(" [y/n] ");
        for (;;) {
            if (terminal_)
                Prompt(prompt);
            const std::optional<std::string> line = ReadLine();
            if (!line)
                return MbResult::No;
            const std::string answer = LowerAscii(TrimBlanks(*line));
            if (answer == "y" || answer == "yes")
                return MbResult::Yes;
            if (answer == "n" || answer == "no" || !terminal_)
                return MbResult::No;
            prompt = QStringLiteral("Please answer y or n: ");
        }
    }

    // An instruction: at a terminal the tests wait until the operator presses Enter, as the
    // window waits for OK.
    void Acknowledge()
    {
        if (!terminal_)
            return;
        Prompt(QStringLiteral("Press Enter to go on. "));
        (void)ReadLine();
    }

private:
    static void Prompt(const QString &text)
    {
        const QByteArray bytes = text.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    }

    // The next line, without its line end; nothing at the end of the input or on an
    // interrupt.
    std::optional<std::string> ReadLine()
    {
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos || buffer_.size() >= MaxAnswerLine) {
                const std::size_t taken = end != std::string::npos ? end : buffer_.size();
                std::string line = buffer_.substr(0, taken);
                buffer_.erase(0, end != std::string::npos ? end + 1 : taken);
                return line;
            }
            if (eof_) {
                if (buffer_.empty())
                    return std::nullopt;
                std::string line;
                line.swap(buffer_);
                return line;
            }
            if (interrupted_)
                return std::nullopt;
            WaitForInput();
        }
    }

    void WaitForInput()
    {
        QEventLoop loop;
        QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
            char chunk[256];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got > 0)
                buffer_.append(chunk, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                eof_ = true;
            loop.quit();
        });
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (interrupted_)
                loop.quit();
        });
        check.start(InterruptCheckMs);
        loop.exec();
    }

    const bool &interrupted_;
    bool terminal_ = false;
    bool eof_ = false;
    std::string buffer_;
};

// Texts of every instruction of the test sets: the boxes the operator acts on before
// pressing OK.
const QSet<QString> &InstructionTexts()
{
    static const QSet<QString> texts = [] {
        QSet<QString> t;
        for (const TestSet &set : TestSets)
            for (const TestRecord &test : set)
                if (test.instructionId != 0)
                    t.insert(LoadString(test.instructionId));
        return t;
    }();
    return texts;
}

// The row of the part-number table whose text is `text` (case ignored), or -1.
int PartNumberRowOf(const std::string &text)
{
    const QString wanted = QString::fromStdString(text);
    for (std::size_t row = 0; row < PartNumberTable.size() && PartNumberTable[row].stringId != 0; ++row)
        if (LoadString(PartNumberTable[row].stringId).compare(wanted, Qt::CaseInsensitive) == 0)
            return static_cast<int>(row);
    return -1;
}

} // namespace

int CheckTestSelection(const Request &request, const NodeRecord &node)
{
    int productClass = -1;
    int memoryMapClass = 0;
    ClassifyHardwareCode(node.HardwareCode(), productClass, memoryMapClass);
    const std::string nodeText = "node " + request.node->text + " (hardware code " + std::to_string(node.HardwareCode()) + ")";
    int count = 0;
    while (count < static_cast<int>(TestRowCount) && TestOfRow(productClass, count) &&
           TestOfRow(productClass, count)->HasTest())
        ++count;
    if (count == 0)
        return Fail(ExitUsage, nodeText + " has no production test set");
    for (int row : request.testRows)
        if (row >= count)
            return Fail(ExitUsage, "--tests: row " + std::to_string(row + 1) + " holds no test for " + nodeText +
                                       ": its test set has " + std::to_string(count) + " tests");
    if (!request.partNumber.empty() && PartNumberRowOf(request.partNumber) < 0)
        return Fail(ExitUsage, "--part-number: '" + request.partNumber + "' is not in the part-number list");
    for (const std::string &name : request.testNames) {
        bool found = false;
        for (int row = 0; row < count && !found; ++row)
            found = LoadString(TestOfRow(productClass, row)->nameId).toStdString() == name;
        if (!found)
            return Fail(ExitUsage, "--tests: the test set of " + nodeText + " has no test '" + name + "'");
    }
    return -1;
}

QString TestSetList()
{
    QString text;
    for (std::size_t set = 0; set < TestSets.size(); ++set) {
        std::vector<QStringList> rows{{QStringLiteral("ROW"), QStringLiteral("TEST"), QStringLiteral("COMMAND"),
                                       QStringLiteral("PASSES ON"), QStringLiteral("OPERATOR")}};
        for (std::size_t row = 0; row < TestRowCount; ++row) {
            const TestRecord *test = TestOfRow(static_cast<int>(set), static_cast<int>(row));
            if (!test || !test->HasTest())
                break;
            QStringList role;
            if (test->instructionId != 0)
                role << QStringLiteral("instructed");
            if (test->questionId != 0)
                role << QStringLiteral("asked");
            rows.push_back({QString::number(row + 1), LoadString(test->nameId), QString::fromLatin1(test->command),
                            test->expectedId != 0 ? QLatin1Char('"') + LoadString(test->expectedId) + QLatin1Char('"')
                                                  : QStringLiteral("its own check"),
                            role.join(QStringLiteral(", "))});
        }
        text += QStringLiteral("Test set %1 (%2 tests)\n").arg(set).arg(rows.size() - 1);
        std::vector<qsizetype> widths(rows.front().size(), 0);
        for (const QStringList &r : rows)
            for (qsizetype c = 0; c < r.size(); ++c)
                widths[static_cast<std::size_t>(c)] = std::max(widths[static_cast<std::size_t>(c)], r[c].size());
        for (const QStringList &r : rows) {
            QString line = QStringLiteral("  ");
            for (qsizetype c = 0; c < r.size(); ++c)
                line += c + 1 < r.size() ? r[c].leftJustified(widths[static_cast<std::size_t>(c)] + 2) : r[c];
            text += line.trimmed().prepend(QStringLiteral("  ")) + QLatin1Char('\n');
        }
        text += QLatin1Char('\n');
    }
    text += QStringLiteral("A node's hardware code chooses its test set; --tests takes rows and names of it.\n");
    return text;
}

int RunProductionConfig(Session &s)
{
    // The six digits typed into the MAC entry, then the configuration button, as on the line.
    auto *entry = s.dlg->Ctl<CPicEdit>(Id::MacAddress);
    if (!entry)
        return Fail(ExitLocal, "the MAC entry is missing");
    entry->clear();
    entry->setFocus(Qt::TabFocusReason);
    s.TypeHex(entry, s.request.macSuffix);
    if (entry->FilledCount() != MacEntryPlaceholders)
        return Fail(ExitLocal, "the MAC address could not be entered");
    if (!s.Press(Id::SendConfigButton))
        return Fail(ExitLocal, "Update is not available for this node");
    return OutcomeOf(s, "production-config");
}

int RunProductionTest(Session &s)
{
    CTarnlinkDlg &dlg = *s.dlg;
    const Request &r = s.request;
    CTarnlinkDlg::Production &production = dlg.production;

    // The rows asked for, ticked as the operator ticks them; the node's test set is in place
    // since the node was chosen.
    std::array<bool, TestRowCount> ticked{};
    const bool all = r.testRows.empty() && r.testNames.empty();
    for (std::size_t row = 0; row < TestRowCount; ++row) {
        auto *box = dlg.Ctl<QCheckBox>(TestRows[row].checkBox);
        if (!box || !box->isEnabled())
            continue;
        const std::string name = box->text().toStdString();
        ticked[row] = all || std::find(r.testRows.begin(), r.testRows.end(), static_cast<int>(row)) != r.testRows.end() ||
                      std::find(r.testNames.begin(), r.testNames.end(), name) != r.testNames.end();
        box->setChecked(ticked[row]);
    }
    auto *allowRetry = dlg.Ctl<QCheckBox>(Id::AllowRetry);
    allowRetry->setChecked(r.retries > 0);
    if (!r.partNumber.empty()) {
        auto *parts = dlg.Ctl<QComboBox>(Id::PartNumber);
        const int item = parts ? parts->findData(PartNumberRowOf(r.partNumber)) : -1;
        if (item < 0)
            return Fail(ExitLocal, "the part-number list is missing");
        parts->setCurrentIndex(item);
    }

    // Whatever ends the command, nothing of it is called once this function has returned.
    struct Detach {
        Session &s;
        ~Detach()
        {
            s.dlg->hooks.productionVerdict = nullptr;
            s.boxes.observer = nullptr;
            s.boxes.answer = nullptr;
            s.CatchInterrupts(nullptr);
        }
    } detach{s};

    bool interrupted = false;
    bool ended = false;         // a message that ends the command
    bool localFailure = false;  // the record could not be written, or the like
    bool complete = false;      // "Tests complete"
    OperatorInput input(interrupted);

    const QSet<QString> ending = {LoadString(ProdStr::StatusTimedOut), LoadString(ProdStr::MayHavePassword),
                                  LoadString(ProdStr::NoIpAddress), QString::fromLatin1(NoGreetingText)};
    s.boxes.questionsOnStdout = true;
    s.boxes.observer = [&](const QString &text, Outcome outcome) {
        if (outcome == Outcome::Expected)
            complete = true;
        if (outcome == Outcome::Local)
            localFailure = ended = true;
        if (ending.contains(text))
            ended = true;
        if (r.answer == Answer::Ask && InstructionTexts().contains(text))
            input.Acknowledge();
    };
    s.boxes.answer = [&](const QString &question) {
        switch (r.answer) {
        case Answer::Yes: return MbResult::Yes;
        case Answer::No: return MbResult::No;
        case Answer::Ask: break;
        }
        return input.Ask(question);
    };

    // Each verdict as a line as it is given; after a failing one, Retry Test while the test
    // has retries left. The box "Allow retry after a FAIL" is read when a verdict is given,
    // so it is set for the verdict to come once the dialog has finished with this one.
    std::array<std::optional<TestResult>, TestRowCount> verdicts{};
    std::array<QString, TestRowCount> replies{};
    std::array<int, TestRowCount> retriesUsed{};
    const auto printVerdict = [&](std::size_t row, TestResult result) {
        s.Print(stdout, dlg.Ctl<QCheckBox>(TestRows[row].checkBox)->text() + QStringLiteral(": ") +
                            QString::fromLatin1(TestResultStyle(result).text) + QLatin1Char('\n'));
    };
    QObject afterVerdicts; // pending work ends with this function
    dlg.hooks.productionVerdict = [&](int row, TestResult result) {
        if (row < 0 || row >= static_cast<int>(TestRowCount) || !production.TestsRunning)
            return;
        const auto index = static_cast<std::size_t>(row);
        verdicts[index] = result;
        // What the node answered: the text of the frame that decided, when one did.
        replies[index].clear();
        if ((result == TestResult::Pass || result == TestResult::Fail) && production.ReplyArrived) {
            const std::size_t length = ReplyTextLength(production.replyBuffer);
            if (length > ReplyDataOffset + ReplyChecksumLength)
                replies[index] = QString::fromStdString(PrintableLatin1(std::string_view(
                    production.replyBuffer.data() + ReplyDataOffset, length - ReplyDataOffset - ReplyChecksumLength)));
        }
        printVerdict(index, result);
        QTimer::singleShot(0, &afterVerdicts, [&, index, result] {
            const bool retry = Failing(result) && production.TestsRunning && dlg.Ctl(Id::RetryTest)->isEnabled();
            if (retry) {
                ++retriesUsed[index];
                s.Press(Id::RetryTest);
            }
            allowRetry->setChecked(retry ? retriesUsed[index] < r.retries : r.retries > 0);
        });
    };
    s.CatchInterrupts([&] {
        interrupted = true;
        if (production.TestsRunning)
            s.Press(Id::Action); // Stop Tests: the record says the run was stopped
    });

    // As a careful operator, start once the node answers on its production connection: a
    // test started while the connection is still being made would take the node's greeting
    // for the test's reply.
    s.WaitUntil([&] { return ended || interrupted || (production.commandSent && production.ReplyArrived == 1); }, -1);
    if (!ended && !interrupted) {
        if (!s.Press(Id::Action) || !production.TestsRunning)
            return Fail(ExitLocal, "Start Tests is not available for this node");
        s.WaitUntil([&] { return !production.TestsRunning || ended || interrupted; }, -1);
    }
    if (production.TestsRunning)
        s.Press(Id::Action);

    if (interrupted)
        return Fail(ExitLocal, "production-test: the tests have been stopped");
    if (localFailure)
        return ExitLocal;
    bool failed = false;
    std::vector<QStringList> summary{{QStringLiteral("TEST"), QStringLiteral("REPLY"), QStringLiteral("VERDICT")}};
    for (std::size_t row = 0; row < TestRowCount; ++row) {
        if (!ticked[row])
            continue;
        if (verdicts[row]) {
            failed = failed || Failing(*verdicts[row]);
        } else if (complete) {
            // The tests ran to the end without a verdict for this one: it has not passed.
            printVerdict(row, TestResult::Untested);
            verdicts[row] = TestResult::Untested;
            failed = true;
        }
        if (verdicts[row]) {
            QString verdict = QString::fromLatin1(TestResultStyle(*verdicts[row]).text);
            if (retriesUsed[row] > 0)
                verdict += retriesUsed[row] == 1 ? QStringLiteral(" (1 retry)")
                                                 : QStringLiteral(" (%1 retries)").arg(retriesUsed[row]);
            summary.push_back({dlg.Ctl<QCheckBox>(TestRows[row].checkBox)->text(), replies[row], verdict});
        }
    }
    if (complete || failed) {
        // A table of the run, and the verdict as the last line for whoever reads only that.
        std::vector<qsizetype> widths(3, 0);
        for (const QStringList &line : summary)
            for (qsizetype c = 0; c < line.size(); ++c)
                widths[static_cast<std::size_t>(c)] = std::max(widths[static_cast<std::size_t>(c)], line[c].size());
        QString table = QStringLiteral("\n");
        for (const QStringList &line : summary)
            table += (line[0].leftJustified(widths[0] + 2) + line[1].leftJustified(widths[1] + 2) + line[2]).trimmed() +
                     QLatin1Char('\n');
        table += failed ? QStringLiteral("FAIL\n") : QStringLiteral("PASS\n");
        s.Print(stdout, table);
    }
    if (failed)
        return ExitTestFailed;
    if (complete)
        return ExitSuccess;
    const int code = s.boxes.tally.ExitCode();
    return code > 0 ? code : ExitNoAnswer;
}

} // namespace tarnlink::cli
