// Field service end to end in the lab: two nodes that answer at one address, the key check
// value after a key is set and of a key file (held against OpenSSL's own command), the
// session log a command leaves (the node's MAC, never the key), and the support bundle
// (mode 0600, no key, no password).
#include "cli_run.h"
#include "dialog_fixture.h"
#include "node_control.h"

#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <sys/stat.h>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

QString Node(int last, const QString &ip, const QString &extra = {})
{
    return QStringLiteral("ip=%1 mac=02:00:00:00:00:%2 mask=255.255.0.0 gateway=10.0.0.254 host=10.0.0.1 hc=1001 "
                          "unit1=Field port=3001 ")
               .arg(ip)
               .arg(last, 2, 16, QLatin1Char('0')) +
           extra;
}

// The check value as OpenSSL's command computes it: the first three bytes of the zero
// block enciphered under the key, in capitals.
QString OpenSslCheckValue(const QString &keyHex)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("enc"), QStringLiteral("-aes-%1-ecb").arg(keyHex.size() * 4),
                                        QStringLiteral("-K"), keyHex, QStringLiteral("-nopad")});
    if (!p.waitForStarted(10000))
        return QStringLiteral("(openssl missing)");
    p.write(QByteArray(16, '\0'));
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return QString::fromLatin1(p.readAllStandardOutput().left(3).toHex().toUpper());
}

QString StateDir()
{
    return QFile::decodeName(qgetenv("XDG_STATE_HOME")) + QStringLiteral("/tarnlink");
}

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class FieldService : public DialogFixture {
protected:
    QString WriteKey(const QString &name, const QString &hex)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(hex.toLatin1() + "\n");
        return path;
    }
    int TcpRequests(const SimProcess &node) const
    {
        return static_cast<int>(node.lines().filter(QStringLiteral("proto=tcp")).size());
    }
};

} // namespace

// Two nodes (two MACs) at one address are both listed and marked, the network check and
// the message history tell it, and a command to the address asks first: No sends nothing,
// Yes sends it to whichever answers.
TEST_F(FieldService, TwoNodesAtOneAddressAreBothMarkedAndACommandAsksFirst)
{
    StartNodes({QStringLiteral("10.0.0.50")}, {Node(0x50, QStringLiteral("10.0.0.50"))});
    LabHost other(QStringLiteral("simb"), QStringLiteral("10.0.0.50/16"));
    ASSERT_TRUE(other.ok());
    const QString file = files.filePath(QStringLiteral("other.conf"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Node(0x51, QStringLiteral("10.0.0.50")).toUtf8() + "\n");
    }
    SimProcess second(QStringLiteral("simb"), {QStringLiteral("--node-file"), file});
    ASSERT_TRUE(second.started());

    const QString line = QStringLiteral("IP=010.000.000.050,  MAC=02-00-00-00-00-%1,  HC=1001, Field Door, 1,  HOST= 10.  0.  0.  "
                                        "1  (address in use twice)");
    // The command line lists both, marked as the window marks them (before the window
    // opens: the two cannot share the discovery port).
    const CliResult located = RunCli({QStringLiteral("locate"), QStringLiteral("--time"), QStringLiteral("3"),
                                      QStringLiteral("--details")});
    ASSERT_EQ(located.exitCode, 0) << Describe(located);
    EXPECT_TRUE(located.OutLines().contains(line.arg(QStringLiteral("50")))) << Describe(located);
    EXPECT_TRUE(located.OutLines().contains(line.arg(QStringLiteral("51")))) << Describe(located);
    // The table marks both rows too.
    const CliResult table = RunCli({QStringLiteral("locate"), QStringLiteral("--time"), QStringLiteral("3")});
    EXPECT_EQ(table.OutLines().filter(QRegularExpression(QStringLiteral("^10\\.0\\.0\\.50 .*eth0  \\(address in use twice\\)$")))
                  .size(),
              2)
        << Describe(table);

    OpenDialog();
    ASSERT_TRUE(WaitForListCount(3)) << ListLines().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(ListSettled());
    EXPECT_EQ(ListLines().mid(1), (QStringList{line.arg(QStringLiteral("50")), line.arg(QStringLiteral("51"))}))
        << ListLines().join(QLatin1Char('|')).toStdString();

    const std::vector<NetworkFinding> findings = dlg->DiscoveryFindings();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].level, NetworkFinding::Level::Problem);
    EXPECT_EQ(findings[0].fact, "The address 10.0.0.50 is in use twice (02-00-00-00-00-50 and 02-00-00-00-00-51).");
    EXPECT_TRUE(dlg->Ctl<QPlainTextEdit>(Id::MessageLog)
                    ->toPlainText()
                    .contains(QStringLiteral("The address 10.0.0.50 is in use twice (02-00-00-00-00-50 and "
                                             "02-00-00-00-00-51); a command to it would reach whichever answers first.")));

    const QString question = QStringLiteral("The address 10.0.0.50 is in use twice (02-00-00-00-00-50 and "
                                            "02-00-00-00-00-51), so this command would reach whichever answers "
                                            "first. Send it anyway?");
    Choose(QStringLiteral("MAC=02-00-00-00-00-51"));
    const int before = TcpRequests(*sim) + TcpRequests(second);
    boxes.texts.clear();
    boxes.answer = MbResult::No;
    QTest::mouseClick(dlg->Ctl(Id::Warmstart), Qt::LeftButton);
    EXPECT_EQ(boxes.texts, (QStringList{question, SharedAddressRefusal()})) << boxes.texts.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(CatchUp(*sim));
    ASSERT_TRUE(CatchUp(second));
    EXPECT_EQ(TcpRequests(*sim) + TcpRequests(second), before);

    // A warm start empties the list, as it always has: the nodes are found again.
    ASSERT_TRUE(Tick(2));
    ASSERT_TRUE(WaitForListCount(3)) << ListLines().join(QLatin1Char('|')).toStdString();
    Choose(QStringLiteral("MAC=02-00-00-00-00-51"));
    boxes.texts.clear();
    boxes.answer = MbResult::Yes;
    QTest::mouseClick(dlg->Ctl(Id::Warmstart), Qt::LeftButton);
    EXPECT_EQ(boxes.texts, (QStringList{question, QStringLiteral("Warmstart has been scheduled")}))
        << boxes.texts.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(CatchUp(*sim));
    ASSERT_TRUE(CatchUp(second));
    EXPECT_EQ(TcpRequests(*sim) + TcpRequests(second), before + 1);

    // The window's support bundle carries both nodes and the network check's finding. The
    // tick after a command is held off, and the node that took the warm start answers again
    // once it has restarted.
    Tick();
    ASSERT_TRUE(WaitUntil([&] { return Tick(1) && List()->count() == 3; }, EventWaitMs))
        << ListLines().join(QLatin1Char('|')).toStdString();
    const QString bundle = files.filePath(QStringLiteral("window.tar.gz"));
    dlg->hooks.pickBundleFile = [&](const std::string &) { return std::optional<std::string>(bundle.toStdString()); };
    boxes.texts.clear();
    QAction *action = dlg->findChild<QAction *>(QStringLiteral("supportBundleAction"));
    ASSERT_TRUE(action);
    action->trigger();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("The support bundle has been written to %1. Send it to the "
                                                      "support desk.")
                                           .arg(bundle)});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(bundle).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QString unpacked = files.filePath(QStringLiteral("window"));
    ASSERT_TRUE(QDir().mkpath(unpacked));
    ASSERT_EQ(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-xzf"), bundle, QStringLiteral("-C"), unpacked}),
              0);
    const QByteArray csv = ReadFile(unpacked + QStringLiteral("/located-nodes.csv"));
    EXPECT_TRUE(csv.contains("02:00:00:00:00:50") && csv.contains("02:00:00:00:00:51")) << csv.toStdString();
    EXPECT_TRUE(ReadFile(unpacked + QStringLiteral("/network-check.txt"))
                    .contains("The address 10.0.0.50 is in use twice (02-00-00-00-00-50 and 02-00-00-00-00-51)."));
}

// The key check value of a key file, for each size, is OpenSSL's; a file that is no key
// is refused with a reason.
TEST_F(FieldService, KeyCheckOfAKeyFileMatchesOpenSsl)
{
    for (const QString &key : {QStringLiteral("2b7e151628aed2a6abf7158809cf4f3c"),
                               QStringLiteral("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"),
                               QStringLiteral("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")}) {
        const QString expected = OpenSslCheckValue(key);
        ASSERT_EQ(expected.size(), 6) << expected.toStdString();
        const QString path = WriteKey(QStringLiteral("k.key"), key);
        CliResult r = RunCli({QStringLiteral("key-check"), QStringLiteral("--key-file"), path});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(r.out, QStringLiteral("Key check value: %1 (AES-%2)\n").arg(expected).arg(key.size() * 4));
        r = RunCli({QStringLiteral("key-check"), QStringLiteral("--key-file"), path, QStringLiteral("--json")});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(r.out, QStringLiteral("{\"kcv\": \"%1\", \"keyBits\": %2}\n").arg(expected).arg(key.size() * 4));
        EXPECT_FALSE(r.out.contains(key.left(8), Qt::CaseInsensitive));
    }
    const struct {
        QString content;
        int code;
        QString message;
    } bad[] = {
        {QStringLiteral("0123456789abcdef"), 3, QStringLiteral("a key is 32, 48 or 64 hexadecimal digits")},
        {QStringLiteral("0123456789abcdefg123456789abcdef"), 3, QStringLiteral("not a hexadecimal digit")},
        {QString(), 3, QStringLiteral("this one has 0")},
    };
    for (const auto &row : bad) {
        const CliResult r = RunCli({QStringLiteral("key-check"), QStringLiteral("--key-file"),
                                    WriteKey(QStringLiteral("bad.key"), row.content)});
        EXPECT_EQ(r.exitCode, row.code) << Describe(r);
        EXPECT_TRUE(r.err.contains(row.message)) << Describe(r);
        EXPECT_TRUE(r.out.isEmpty()) << Describe(r);
    }
    const CliResult missing = RunCli({QStringLiteral("key-check"), QStringLiteral("--key-file"),
                                      files.filePath(QStringLiteral("none.key"))});
    EXPECT_EQ(missing.exitCode, 4) << Describe(missing);
}

// After a key is set the command prints its check value; the session log holds the node's
// MAC, the command and the check value, at the debug level the request's header, and
// never the key; --verbose prints the same lines on standard error. The support bundle
// made then is 0600 and holds the log, the settings without their secrets, the nodes
// located, and no key; it is not written over without --force.
TEST_F(FieldService, EncryptLogsTheCheckValueNotTheKeyAndTheBundleHoldsNoSecret)
{
    config.WriteIni("[system]\nProductionPassword=hunter2\nDatabaseConnection=host=db password=s3cret-pw\n"
                    "MessageTimeoutCountsMAX=250\n");
    StartNodes({QStringLiteral("10.0.0.52")}, {Node(0x52, QStringLiteral("10.0.0.52"))});
    const QString key = QStringLiteral("00112233445566778899aabbccddeeff0123456789abcdef");
    const QString check = OpenSslCheckValue(key);
    ASSERT_EQ(check.size(), 6);
    const CliResult r = RunCli({QStringLiteral("encrypt"), QStringLiteral("--node"), QStringLiteral("10.0.0.52"),
                                QStringLiteral("--size"), QStringLiteral("192"), QStringLiteral("--key-file"),
                                WriteKey(QStringLiteral("site.key"), key), QStringLiteral("--log-level"),
                                QStringLiteral("debug"), QStringLiteral("--verbose")});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, QStringLiteral("Encryption command effected.\nKey check value: %1 (AES-192)\n").arg(check));
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("traffic-key")), key);

    const QString log = QString::fromUtf8(ReadFile(StateDir() + QStringLiteral("/tarnlink.log")));
    const QString command = QStringLiteral("command: set key to 02-00-00-00-00-52 at 10.0.0.52: \"Encryption command "
                                           "effected.\", ");
    EXPECT_TRUE(log.contains(command)) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("key set on 02-00-00-00-00-52: check value %1 (AES-192)").arg(check)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("debug: command header: "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("start: tarnlink "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("end: tarnlink encrypt, exit code 0"))) << log.toStdString();
    EXPECT_TRUE(r.err.contains(command)) << Describe(r);
    // No piece of the key, in either case, anywhere in the log.
    for (int at = 0; at + 8 <= key.size(); at += 4)
        EXPECT_FALSE(log.contains(key.mid(at, 8), Qt::CaseInsensitive)) << at;

    const QString bundle = files.filePath(QStringLiteral("support.tar.gz"));
    const CliResult made = RunCli({QStringLiteral("support-bundle"), QStringLiteral("-o"), bundle,
                                   QStringLiteral("--time"), QStringLiteral("3")});
    ASSERT_EQ(made.exitCode, 0) << Describe(made);
    EXPECT_TRUE(made.out.startsWith(QStringLiteral("Wrote the support bundle %1 with:\n").arg(bundle)))
        << Describe(made);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(bundle).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const QString unpacked = files.filePath(QStringLiteral("unpacked"));
    ASSERT_TRUE(QDir().mkpath(unpacked));
    ASSERT_EQ(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-xzf"), bundle, QStringLiteral("-C"), unpacked}),
              0);
    for (const char *member : {"logs/tarnlink.log", "settings/Tarnlink.ini", "version.txt", "network-check.txt",
                               "ip-addr.json", "ip-neigh.json", "located-nodes.csv"}) {
        EXPECT_TRUE(QFile::exists(unpacked + QLatin1Char('/') + QLatin1String(member))) << member;
        EXPECT_TRUE(made.out.contains(QStringLiteral("  %1\n").arg(QLatin1String(member)))) << member;
    }
    EXPECT_TRUE(ReadFile(unpacked + QStringLiteral("/located-nodes.csv")).contains("02:00:00:00:00:52"));
    EXPECT_TRUE(ReadFile(unpacked + QStringLiteral("/logs/tarnlink.log")).contains(command.toUtf8()));
    EXPECT_EQ(ReadFile(unpacked + QStringLiteral("/settings/Tarnlink.ini")),
              QByteArray("[system]\nProductionPassword=(redacted)\nDatabaseConnection=(redacted)\n"
                         "MessageTimeoutCountsMAX=250\n"));
    QDirIterator all(unpacked, QDir::Files, QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QByteArray bytes = ReadFile(all.next()).toLower();
        EXPECT_FALSE(bytes.contains("hunter2")) << all.filePath().toStdString();
        EXPECT_FALSE(bytes.contains("s3cret-pw")) << all.filePath().toStdString();
        for (int at = 0; at + 8 <= key.size(); at += 4)
            EXPECT_FALSE(bytes.contains(key.mid(at, 8).toLatin1())) << all.filePath().toStdString();
    }

    // An existing file is kept without --force, and replaced with it.
    const QByteArray first = ReadFile(bundle);
    const CliResult again = RunCli({QStringLiteral("support-bundle"), QStringLiteral("-o"), bundle});
    EXPECT_EQ(again.exitCode, 4) << Describe(again);
    EXPECT_EQ(again.err, QStringLiteral("tarnlink: %1 exists already; give --force to replace it\n").arg(bundle));
    EXPECT_EQ(ReadFile(bundle), first);
    const CliResult forced = RunCli({QStringLiteral("support-bundle"), QStringLiteral("-o"), bundle,
                                     QStringLiteral("--force"), QStringLiteral("--time"), QStringLiteral("1")});
    EXPECT_EQ(forced.exitCode, 0) << Describe(forced);
    ASSERT_EQ(::stat(QFile::encodeName(bundle).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
