// The upgrade file catalogue in the real dialog: "Browse" and the settings it writes, the scan
// of the upgrade directory into 256 slots, the examination of each file, and the upgrade
// file list that fits the selected node, the radio choice and the settings, with the
// details of each entry; the list's order and the file an entry stands for.
#include "dialog_fixture.h"
#include "firmware.h"
#include "node_control.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

class UpgradeFiles : public DialogFixture {
protected:
    QComboBox *Files() const { return dlg->Ctl<QComboBox>(Id::UpgradeFiles); }
    QStringList Items() const { return ItemTexts(Files()); }
    QString Tooltip(int index) const { return Files()->itemData(index, Qt::ToolTipRole).toString(); }
    bool UpgradeEnabled() const { return dlg->Ctl<QPushButton>(Id::Upgrade)->isEnabled(); }
    void Click(int id) { dlg->Ctl<QAbstractButton>(id)->click(); }
    // Picks a list item as the user does, which enables "Upgrade".
    void Pick(int index)
    {
        Files()->setCurrentIndex(index);
        emit Files()->activated(index);
    }
    // Waits until the catalogue holds `count` files and the timer has examined them all.
    bool WaitExamined(int count)
    {
        return WaitUntil([&] {
            int examined = 0;
            for (const CatalogueEntry &e : dlg->upgrade.catalogue.entries)
                examined += !e.Free() && e.status != EntryNotExamined ? 1 : 0;
            return examined == count && dlg->upgrade.catalogue.Count() == count;
        }, 10000);
    }
    // The value of Path in the settings file as written.
    QString WrittenPath() const
    {
        for (const QString &line : QString::fromUtf8(config.ReadIni()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("Path=")))
                return line.mid(5).trimmed();
        return {};
    }
};

} // namespace

// "Browse" takes the folder the picker returns, remembers it under Path, and catalogues the
// first 256 files of the folder: every *.mot before any *.hex. Every one is examined at
// once and offered (no node chosen yet: no hardware filter, no hardware code in the text).
// The boot choice then finds no boot image and empties the list.
TEST_F(UpgradeFiles, BrowseCataloguesTheFirst256FilesMotBeforeHex)
{
    // A folder of the test's own that outlives the test body: the scan makes it the
    // current directory until the fixture leaves it.
    const QString dir = files.path() + QStringLiteral("/many");
    ASSERT_TRUE(QDir().mkpath(dir));
    // Two tiny files, copied: 150 S-record files and 150 Intel HEX files.
    for (const QString &proto : {QStringLiteral("proto.mot"), QStringLiteral("proto.hex")})
        ASSERT_TRUE(MakeFirmware(dir, proto,
                                 {QStringLiteral("--hc"), QStringLiteral("1001"), QStringLiteral("--blank-all"),
                                  QStringLiteral("--record-bytes"), QStringLiteral("250")}));
    auto numbered = [&](const char *form, int i) {
        return dir + QLatin1Char('/') + QString::fromLatin1(form).arg(i, 3, 10, QLatin1Char('0'));
    };
    for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(QFile::copy(dir + QStringLiteral("/proto.mot"), numbered("m%1.mot", i)));
        ASSERT_TRUE(QFile::copy(dir + QStringLiteral("/proto.hex"), numbered("h%1.hex", i)));
    }
    ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/proto.mot")));
    ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/proto.hex")));
    // The folder of the settings holds no firmware.
    config.WriteIni(QStringLiteral("[system]\nPath=%1\n").arg(files.path()).toUtf8());
    StartNodes({QStringLiteral("10.0.0.31")},
               {QStringLiteral("ip=10.0.0.31 mac=02:00:00:00:00:31 mask=255.255.0.0 hc=1001")});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    EXPECT_EQ(dlg->upgrade.catalogue.Count(), 0);

    std::string offered;
    dlg->hooks.pickFolder = [&](const std::string &start) -> std::optional<std::string> {
        offered = start;
        return dir.toStdString();
    };
    Click(Id::Browse);
    EXPECT_EQ(QString::fromStdString(offered), files.path()) << "the picker starts at the current directory";
    EXPECT_EQ(WrittenPath(), dir);
    EXPECT_EQ(dlg->Ctl<QLabel>(Id::UpgradePath)->text(), dir);

    const UpgradeFileCatalogue &catalogue = dlg->upgrade.catalogue;
    ASSERT_EQ(catalogue.Count(), 256);
    for (int i = 0; i < 256; ++i) {
        const QString expected = i < 150 ? numbered("m%1.mot", i) : numbered("h%1.hex", i - 150);
        EXPECT_EQ(dir + QLatin1Char('/') + QString::fromStdString(catalogue.entries[static_cast<std::size_t>(i)].fileName),
                  expected);
        EXPECT_EQ(catalogue.entries[static_cast<std::size_t>(i)].status, 1001) << i;
    }

    // In the order of the item text, which here is that of the names: h000.hex to h105.hex,
    // then m000.mot to m149.mot.
    QStringList items = Items();
    ASSERT_EQ(items.size(), 256);
    EXPECT_EQ(items.first(), QStringLiteral("fwgen , V3.00 , FWAPP , h000.hex"));
    EXPECT_EQ(items[105], QStringLiteral("fwgen , V3.00 , FWAPP , h105.hex"));
    EXPECT_EQ(items[106], QStringLiteral("fwgen , V3.00 , FWAPP , m000.mot"));
    EXPECT_EQ(items.last(), QStringLiteral("fwgen , V3.00 , FWAPP , m149.mot"));
    EXPECT_EQ(Files()->currentIndex(), -1);
    EXPECT_FALSE(UpgradeEnabled());

    // The node's hardware code filters (all fit) and is named in every item.
    Choose(QStringLiteral("IP=010.000.000.031"));
    items = Items();
    ASSERT_EQ(items.size(), 256);
    EXPECT_EQ(items.first(), QStringLiteral("fwgen , V3.00 , FWAPP , Hardware code = 1001 , h000.hex"));
    Pick(3);
    EXPECT_TRUE(UpgradeEnabled());
    Click(Id::UpgradeBoot);
    EXPECT_EQ(Files()->count(), 0);
    EXPECT_FALSE(UpgradeEnabled());

    // A cancelled picker changes nothing.
    dlg->hooks.pickFolder = [](const std::string &) -> std::optional<std::string> { return std::nullopt; };
    Click(Id::Browse);
    EXPECT_EQ(WrittenPath(), dir);
    EXPECT_EQ(dlg->Ctl<QLabel>(Id::UpgradePath)->text(), dir);
    EXPECT_EQ(catalogue.Count(), 256);
}

// The list offers what fits: the hardware code of the chosen node (or DefaultHardwareCode
// until one is chosen; 0 filters nothing), the kind the radio choice asks for, and composite
// images under both choices only with UseCompositeFiles. Each entry tells the file's format,
// kind, hardware code, range and non-blank lines.
TEST_F(UpgradeFiles, ListFitsTheNodeTheChoiceAndTheSettings)
{
    const QString dir = files.path();
    const QString hc = QStringLiteral("--hc");
    const QString kind = QStringLiteral("--kind");
    const QString texts = QStringLiteral("--texts");
    const QString lines = QStringLiteral("--lines");
    ASSERT_TRUE(MakeFirmware(dir, QStringLiteral("app1001.mot"),
                     {hc, QStringLiteral("1001"), texts, QStringLiteral("APPA V1.10 a1001"), lines, QStringLiteral("3")}));
    ASSERT_TRUE(MakeFirmware(dir, QStringLiteral("app1002.hex"),
                     {hc, QStringLiteral("1002"), texts, QStringLiteral("APPB V1.20 a1002"), lines, QStringLiteral("2")}));
    ASSERT_TRUE(MakeFirmware(dir, QStringLiteral("boot1001.hex"),
                     {hc, QStringLiteral("1001"), kind, QStringLiteral("boot"), texts, QStringLiteral("BOOTA V2.1 b1001"),
                      lines, QStringLiteral("1")}));
    ASSERT_TRUE(MakeFirmware(dir, QStringLiteral("comp1001.mot"),
                     {hc, QStringLiteral("1001"), kind, QStringLiteral("composite"), texts,
                      QStringLiteral("COMPA V9 c1001"), lines, QStringLiteral("1")}));
    {
        QFile junk(dir + QStringLiteral("/junk.hex"));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("not a firmware file\n");
    }
    const QMap<QString, QString> details{
        {QStringLiteral("app1001.mot"), QStringLiteral("S-record, layout 0, application image, hardware code 1001, "
                                                       "application range 00000000-000DBFFF, 3 of 880 lines not blank")},
        {QStringLiteral("app1002.hex"), QStringLiteral("Intel HEX, layout 0, application image, hardware code 1002, "
                                                       "application range 00000000-000DBFFF, 2 of 880 lines not blank")},
        {QStringLiteral("boot1001.hex"), QStringLiteral("Intel HEX, layout 0, boot image, hardware code 1001, "
                                                        "boot range 00000000-0001FFFF, 1 of 128 lines not blank")},
        {QStringLiteral("comp1001.mot"), QStringLiteral("S-record, layout 0, composite image, hardware code 1001, "
                                                        "application range 00000000-000DBFFF, 1 of 880 lines not blank")},
    };
    const QString app1001 = QStringLiteral("a1001 , V1.10 , APPA , app1001.mot");
    const QString app1002 = QStringLiteral("a1002 , V1.20 , APPB , app1002.hex");
    const QString boot1001 = QStringLiteral("b1001 , V2.1 , BOOTA , boot1001.hex");
    const QString comp1001 = QStringLiteral("c1001 , V9 , COMPA , comp1001.mot");
    // The text with the hardware-code part that a filter adds.
    auto coded = [](const QString &item, int code) {
        const int name = item.lastIndexOf(QLatin1String(" , "));
        return item.left(name) + QStringLiteral(" , Hardware code = %1").arg(code) + item.mid(name);
    };

    StartNodes({QStringLiteral("10.0.0.31")},
               {QStringLiteral("ip=10.0.0.31 mac=02:00:00:00:00:31 mask=255.255.0.0 hc=1001")});
    const struct {
        const char *settings;
        QStringList beforeApp;             // before a node is chosen
        QStringList chosenApp, chosenBoot; // with the node of hardware code 1001 chosen
    } rows[] = {
        {"UseCompositeFiles=0\n", {app1001, app1002}, {coded(app1001, 1001)}, {coded(boot1001, 1001)}},
        {"UseCompositeFiles=1\nDefaultHardwareCode=1002\n",
         {coded(app1002, 1002)},
         {coded(app1001, 1001), coded(comp1001, 1001)},
         {coded(boot1001, 1001), coded(comp1001, 1001)}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.settings);
        dlg.reset();
        config.WriteIni(QStringLiteral("[system]\nPath=%1\n%2").arg(dir, QLatin1String(row.settings)).toUtf8());
        OpenDialog();
        // The first answer rebuilds the node list, which scans the folder; the timer
        // examines one file per tick.
        ASSERT_TRUE(WaitForListCount(2));
        ASSERT_TRUE(WaitExamined(5));
        EXPECT_EQ(dlg->upgrade.catalogue.entries[4].status, EntryUnreadable);

        const struct {
            bool choose;
            int radio;
            QStringList expected;
        } steps[] = {
            // The boot choice is open only once a node with a boot program is chosen.
            {false, Id::UpgradeApplication, row.beforeApp},
            {true, Id::UpgradeApplication, row.chosenApp},
            {false, Id::UpgradeBoot, row.chosenBoot},
            {false, Id::UpgradeApplication, row.chosenApp},
        };
        for (const auto &step : steps) {
            SCOPED_TRACE(step.radio);
            // A refill leaves nothing picked and "Upgrade" disabled, whatever was picked before.
            if (Files()->count() > 0) {
                Pick(0);
                ASSERT_TRUE(UpgradeEnabled());
            }
            if (step.choose)
                Choose(QStringLiteral("IP=010.000.000.031")); // refills the list itself
            else
                Click(step.radio);
            ASSERT_TRUE(dlg->Ctl<QAbstractButton>(step.radio)->isChecked());
            EXPECT_EQ(Items(), step.expected);
            EXPECT_EQ(Files()->currentIndex(), -1);
            EXPECT_FALSE(UpgradeEnabled());
            for (int i = 0; i < Files()->count(); ++i) {
                const QString name = Items()[i].section(QStringLiteral(" , "), -1);
                EXPECT_EQ(Tooltip(i), details.value(name)) << name.toStdString();
            }
        }
    }
}

// Items stand in the order of their text, not of the catalogue (with an empty Path the scan
// reads the current directory); the Upgrade command takes the file that the chosen item's
// data names: a file removed after the scan is "not found", another file goes to the node.
TEST_F(UpgradeFiles, ChosenItemNamesItsFileWhateverTheOrder)
{
    const QString dir = files.path();
    const struct {
        const char *name;
        const char *texts;
    } made[] = {{"a.mot", "ZULU V1.0 z"}, {"b.mot", "ALPHA V1.0 a"}, {"c.mot", "MIKE V1.0 m"}};
    for (const auto &m : made)
        ASSERT_TRUE(MakeFirmware(dir, QLatin1String(m.name),
                         {QStringLiteral("--hc"), QStringLiteral("1001"), QStringLiteral("--texts"), QLatin1String(m.texts),
                          QStringLiteral("--lines"), QStringLiteral("1")}));
    QDir::setCurrent(dir);
    StartNodes({QStringLiteral("10.0.0.32")},
               {QStringLiteral("ip=10.0.0.32 mac=02:00:00:00:00:32 mask=255.255.0.0 hc=1001 boot-check-b=0x55555555 "
                               "app1=OLD mode-restart-ms=200")});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    ASSERT_TRUE(WaitExamined(3));
    EXPECT_EQ(QString::fromStdString(dlg->upgrade.catalogue.entries[0].fileName), QStringLiteral("a.mot"));
    Choose(QStringLiteral("IP=010.000.000.032"));
    EXPECT_EQ(Items(), (QStringList{QStringLiteral("a , V1.0 , ALPHA , Hardware code = 1001 , b.mot"),
                                    QStringLiteral("m , V1.0 , MIKE , Hardware code = 1001 , c.mot"),
                                    QStringLiteral("z , V1.0 , ZULU , Hardware code = 1001 , a.mot")}));
    EXPECT_EQ(Files()->itemData(0).toInt(), 1);
    EXPECT_EQ(Files()->itemData(2).toInt(), 0);

    // b.mot is gone: its item is still offered, and the upgrade stops before sending.
    ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/b.mot")));
    const int from = sim->LineCount();
    Pick(0);
    Click(Id::Upgrade);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("File has not been found")});
    EXPECT_EQ(dlg->upgrade.UpgradeInProgress, 0);
    EXPECT_FALSE(sim->lines().mid(from).join(QLatin1Char('\n')).contains(QLatin1String("proto=tcp")));

    // The last item is a.mot: the node ends up with its texts once it has taken the
    // finish request.
    boxes.texts.clear();
    Pick(2);
    Click(Id::Upgrade);
    ASSERT_TRUE(WaitUntil([&] { return !boxes.texts.isEmpty(); }, 20000));
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("The flash upgrade has been done.")});
    ASSERT_GE(sim->WaitForLine(QStringLiteral(" proto=tcp cmd=12 "), 5000, from), 0);
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("app1")), QStringLiteral("\"ZULU\""));
}

// Choosing a node without boot program sets the choice back to the application; the list
// then offers application images, never the boot images of the choice before, which an
// upgrade would write into the application range.
TEST_F(UpgradeFiles, NodeWithoutBootProgramGetsTheApplicationList)
{
    const QString dir = files.path();
    for (const char *kind : {"app", "boot"})
        ASSERT_TRUE(MakeFirmware(dir, QStringLiteral("%1.mot").arg(QLatin1String(kind)),
                                 {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--kind"), QLatin1String(kind),
                                  QStringLiteral("--lines"), QStringLiteral("1")}));
    config.WriteIni(QStringLiteral("[system]\nPath=%1\n").arg(dir).toUtf8());
    StartNodes({QStringLiteral("10.0.0.33"), QStringLiteral("10.0.0.34")},
               {QStringLiteral("ip=10.0.0.33 mac=02:00:00:00:00:33 mask=255.255.0.0 hc=3001"),
                QStringLiteral("ip=10.0.0.34 mac=02:00:00:00:00:34 mask=255.255.0.0 hc=3001 boot-check-b=0x55555555")});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(3));
    ASSERT_TRUE(WaitExamined(2));
    Choose(QStringLiteral("IP=010.000.000.033"));
    Click(Id::UpgradeBoot);
    ASSERT_EQ(Items().size(), 1);
    EXPECT_TRUE(Items().first().endsWith(QLatin1String(" , boot.mot")));

    Choose(QStringLiteral("IP=010.000.000.034"));
    EXPECT_TRUE(dlg->Ctl<QAbstractButton>(Id::UpgradeApplication)->isChecked());
    EXPECT_FALSE(dlg->Ctl<QAbstractButton>(Id::UpgradeBoot)->isEnabled());
    ASSERT_EQ(Items().size(), 1);
    EXPECT_TRUE(Items().first().endsWith(QLatin1String(" , app.mot"))) << Items().first().toStdString();
}
