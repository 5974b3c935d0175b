// Templates 103 (production test) and 105 (production configuration).
#include "app/coloured_text.h"
#include "app/layout_helpers.h"
#include "app/layout_main.h"
#include "widgets/pic_edit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace tarnlink {

namespace {

// Check box and result label of each test row, top to bottom.
constexpr int TestRowIds[19][2] = {{1045, 1052}, {1046, 1053}, {1049, 1054}, {1050, 1055}, {1051, 1056},
                                   {1057, 1060}, {1058, 1061}, {1059, 1062}, {1079, 1181}, {1063, 1064},
                                   {1065, 1069}, {1066, 1193}, {1067, 1182}, {1068, 1078}, {1073, 1190},
                                   {1075, 1191}, {1077, 1192}, {1087, 1194}, {1093, 1195}};

// The located-node row of the production layouts. It holds only combo 1008, without the Update
// Nodes and Fleet buttons of the main layout.
QGroupBox *LocatedGroup(QDialog *dlg)
{
    auto *located = Named(new QGroupBox(QStringLiteral("Located Nodes"), dlg), 1019);
    auto *row = new QHBoxLayout(located);
    auto *nodes = Named(new QComboBox(located), 1008);
    nodes->setMinimumWidth(620);
    nodes->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    row->addWidget(nodes, 1);
    return located;
}

// The "MAC" group: the entry for the last three bytes of the node's MAC address, and the
// configuration button with the caption of its template.
QGroupBox *MacGroup(QWidget *parent, const QString &buttonCaption)
{
    auto *mac = new QGroupBox(QStringLiteral("MAC"), parent);
    auto *g = new QGridLayout(mac);
    // The first three bytes, which the entry does not hold, are shown beside it.
    g->addWidget(Label(QString(), mac, 1200), 0, 0);
    // Number 1033 is a CPicEdit here but a QLineEdit in the main layout, so the widget type behind
    // a number depends on the template. Its width fits "HH-HH-HH" plus 16 px.
    auto *entry = Named(new CPicEdit(mac), 1033);
    entry->setMinimumWidth(entry->fontMetrics().horizontalAdvance(QStringLiteral("HH-HH-HH")) + 16);
    g->addWidget(entry, 0, 1);
    // Number 1021 is a line edit here but an address control in the main layout.
    g->addWidget(Named(new QLineEdit(mac), 1021), 1, 0, 1, 2);
    // The caption differs between templates ("SendConfig", "Update"), while the number 1034 stays
    // the same.
    g->addWidget(Button(buttonCaption, mac, 1034), 2, 0, 1, 2);
    return mac;
}

} // namespace

// Lays out template 103 as the located-node row, then three columns, then the bottom row. The
// columns are configuration and commands, the tests, and what the node reports.
void BuildProductionTestLayout(QDialog *dlg)
{
    auto *root = new QVBoxLayout(dlg);
    root->addWidget(LocatedGroup(dlg));

    auto *columns = new QHBoxLayout;
    root->addLayout(columns);

    // Left: configuration and node commands.
    auto *left = new QVBoxLayout;
    columns->addLayout(left);
    auto *config = new QGroupBox(QStringLiteral("Configuration"), dlg);
    auto *cg = new QGridLayout(config);
    // The MAC group spans both grid columns, above the rest of the configuration grid.
    cg->addWidget(MacGroup(config, QStringLiteral("SendConfig")), 0, 0, 1, 2);
    auto *dist = new QGroupBox(QStringLiteral("DistCode"), config);
    auto *dg = new QHBoxLayout(dist);
    dg->addWidget(Named(new QLineEdit(dist), 1036));
    cg->addWidget(dist, 1, 0, 1, 2);
    cg->addWidget(Label(QStringLiteral("Part Number :"), config), 2, 0);
    // Number 1009 is a part-number combo here but the Upgrade button in the main layout.
    cg->addWidget(Named(new QComboBox(config), 1009), 2, 1);
    cg->addWidget(Button(QStringLiteral("DHCP"), config, 1103), 3, 0);
    cg->addWidget(Button(QStringLiteral("Sw.FlashBank"), config, 1035), 3, 1);
    cg->addWidget(Button(QStringLiteral("Reset IP Addr"), config, 1097), 4, 0, 1, 2);
    left->addWidget(config);

    auto *commands = new QGroupBox(QStringLiteral("Commands"), dlg);
    auto *og = new QGridLayout(commands);
    const struct {
        const char *caption;
        int id;
    } buttons[] = {{"Byp (Dr1) ON", 1088}, {"Byp (Dr1) OFF", 1089}, {"Rel (Dr1) ON", 1090}, {"Rel (Dr1) OFF", 1091},
                   {"Byp (Dr2) ON", 1175}, {"Byp (Dr2) OFF", 1176}, {"Rel (Dr2) ON", 1162}, {"Rel (Dr2) OFF", 1174},
                   {"Op 2 ON", 1179},      {"Op 2 OFF", 1180},      {"Op 3 ON", 1177},      {"Op 3 OFF", 1178},
                   {"Led ON", 1094},       {"Led OFF", 1095}};
    int i = 0;
    // The loop places two buttons per row, with each ON in column 0 and its OFF in column 1. The
    // 14 entries fill rows 0–6.
    for (const auto &b : buttons) {
        og->addWidget(Button(QString::fromLatin1(b.caption), commands, b.id), i / 2, i % 2);
        ++i;
    }
    left->addWidget(commands);
    left->addStretch(1);

    // Middle: the tests.
    auto *tests = new QGroupBox(QStringLiteral("Tests"), dlg);
    auto *tg = new QGridLayout(tests);
    int row = 0;
    // Row i's result number equals ColouredTextLabelId(i) for i from 0 to 18, so instance i of the
    // coloured texts serves test row i.
    for (const auto &ids : TestRowIds) {
        tg->addWidget(Named(new QCheckBox(QStringLiteral("Test"), tests), ids[0]), row, 0);
        auto *result = Named(new CColouredText(tests), ids[1]);
        // "?" goes through QLabel::setText, not SetText, so the stored text stays empty and
        // FirstUse has not run. paintEvent draws it in colour 0, which is black.
        result->setText(QStringLiteral("?"));
        // The width fits "*** Error ***" plus 8 px, so showing a result that long does not widen
        // the column.
        result->setMinimumWidth(result->fontMetrics().horizontalAdvance(QStringLiteral("*** Error ***")) + 8);
        tg->addWidget(result, row, 1);
        ++row;
    }
    // row is 19 after the loop, so these buttons go below the last test.
    tg->addWidget(Button(QStringLiteral("Selection"), tests, 1047), row, 0);
    tg->addWidget(Button(QStringLiteral("Action"), tests, 1048), row, 1);
    ++row;
    tg->addWidget(Named(new QCheckBox(QStringLiteral("Allow retry after a FAIL"), tests), 1147), row, 0);
    tg->addWidget(Button(QStringLiteral("Retry Test"), tests, 1081), row, 1);
    columns->addWidget(tests, 1);

    // Right: what the node reports.
    auto *right = new QVBoxLayout;
    columns->addLayout(right);
    auto *status = new QGroupBox(QStringLiteral("Status"), dlg);
    auto *sg = new QVBoxLayout(status);
    const struct {
        const char *caption;
        int id;
    } labels[] = {{"Tamper state", 1085}, {"Door Monitor 1", 1086}, {"Door Monitor 2", 1163}, {"AC monitor", 1092},
                  {"Input 1", 1164},      {"Input 2", 1165},        {"Input 3", 1167},        {"Input 4", 1166},
                  {"Input 5", 1168},      {"Input 6", 1169},        {"Input 7", 1170},        {"Input 8", 1171},
                  {"Input 9", 1172},      {"Input 10", 1173}};
    // Each status caption carries a number for lookup.
    for (const auto &l : labels)
        sg->addWidget(Label(QString::fromLatin1(l.caption), status, l.id));
    // These eight numbered labels start empty.
    for (int id : {1098, 1100, 1101, 1102, 1106, 1107, 1108, 1109})
        sg->addWidget(Label(QString(), status, id));
    right->addWidget(status);

    auto *clocks = new QGroupBox(QStringLiteral("Clocks"), dlg);
    auto *cl = new QVBoxLayout(clocks);
    cl->addWidget(Label(QStringLiteral("Node Time"), clocks, 1082));
    cl->addWidget(Label(QStringLiteral("PC Time"), clocks, 1083));
    cl->addWidget(Button(QStringLiteral("Send Clock"), clocks, 1080));
    right->addWidget(clocks);

    auto *comms = new QHBoxLayout;
    // Two boxes are built the same way, each from a caption and the number of its list.
    for (const auto &[caption, id] : {std::pair{"Test Comms", 1104}, std::pair{"Status Comms", 1105}}) {
        auto *box = new QGroupBox(QString::fromLatin1(caption), dlg);
        auto *bl = new QVBoxLayout(box);
        auto *list = Named(new QListWidget(box), id);
        // The 90 px cap keeps the comms lists short.
        list->setMaximumHeight(90);
        // Every line is one text line: the list lays out by the first, not by measuring
        // each of its lines again whenever one is added.
        list->setUniformItemSizes(true);
        bl->addWidget(list);
        comms->addWidget(box);
    }
    right->addLayout(comms);
    // What the production database knows of the chosen unit: a unit back for rework shows
    // how it failed before.
    auto *earlier = new QGroupBox(QStringLiteral("Earlier Runs"), dlg);
    auto *el = new QVBoxLayout(earlier);
    auto *runs = Named(new QListWidget(earlier), 1310);
    // The same 90 px cap as the comms lists.
    runs->setMaximumHeight(90);
    el->addWidget(runs);
    right->addWidget(earlier);
    right->addStretch(1);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(Label(QStringLiteral("Hardware Code"), dlg, 1011), 1);
    bottom->addWidget(Button(QStringLiteral("&Help"), dlg, 57670));
    root->addLayout(bottom);
}

// Lays out template 105: the same located row and MAC group as the test layout, with the button
// captioned "Update", then the bottom row.
void BuildProductionConfigLayout(QDialog *dlg)
{
    auto *root = new QVBoxLayout(dlg);
    root->addWidget(LocatedGroup(dlg));
    auto *row = new QHBoxLayout;
    row->addWidget(MacGroup(dlg, QStringLiteral("Update")));
    // The stretch keeps the MAC group at its natural width on the left.
    row->addStretch(1);
    root->addLayout(row);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(Label(QStringLiteral("Hardware Code"), dlg, 1011), 1);
    bottom->addWidget(Button(QStringLiteral("&Help"), dlg, 57670));
    root->addLayout(bottom);
}

} // namespace tarnlink
