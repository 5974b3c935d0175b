/*
 * Builds the main template's controls onto a dialog, and gives other templates an empty
 * placeholder layout. BuildMainLayout stacks the located-node row, then a middle row, then a
 * message history and a bottom row. The middle row holds the IP grid on the left and the firmware,
 * upgrade, remote-control and encryption groups on the right. Controls are found later by their
 * objectName number, not by pointer, so the builder keeps no references. The upgrade progress
 * controls are built hidden.
 */
#include "app/layout_main.h"
#include "app/layout_helpers.h"

#include "platform/controls.h"
#include "platform/ip_address_ctrl.h"
#include "widgets/pic_edit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarnlink {

void BuildMainLayout(QDialog *dlg)
{
    auto *root = new QVBoxLayout(dlg);

    // Located nodes: the list across the top, "Update Nodes" beside it.
    auto *located = Named(new QGroupBox(QStringLiteral("Located Nodes"), dlg), 1019);
    auto *locatedRow = new QHBoxLayout(located);
    auto *nodes = Named(new QComboBox(located), 1008);
    nodes->setMinimumWidth(620);
    nodes->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    locatedRow->addWidget(nodes, 1);
    auto *update = Button(QStringLiteral("Update Nodes"), located, 1196);
    // Checkable, so Update Nodes stays visibly pressed or released.
    update->setCheckable(true);
    locatedRow->addWidget(update);
    // Many nodes at once, in a window of their own.
    locatedRow->addWidget(Button(QStringLiteral("Fleet..."), located, 1303));
    root->addWidget(located);

    auto *middle = new QHBoxLayout;
    root->addLayout(middle);

    // IP Information.
    auto *ip = new QGroupBox(QStringLiteral("IP Information"), dlg);
    auto *g = new QGridLayout(ip);
    // row counts grid rows as they are filled, so a line can be inserted without renumbering the
    // ones below it.
    int row = 0;
    g->addWidget(Label(QStringLiteral("MAC Address"), ip, 1020), row, 0);
    auto *mac = Named(new QLineEdit(ip), 1033);
    // This row has no check box, so the MAC entry spans columns 1–2.
    g->addWidget(mac, row, 1, 1, 2);
    ++row;
    g->addWidget(Label(QStringLiteral("Reply arrived on"), ip), row, 0);
    // The label starts empty, and its number lets it be found through FindControl.
    g->addWidget(Label(QString(), ip, 1300), row, 1, 1, 2);
    ++row;
    // Unlike most captions here, this one carries a number and can therefore be looked up.
    g->addWidget(Label(QStringLiteral("Current IP Address"), ip, 1017), row, 0);
    g->addWidget(Address(ip, 1004), row, 1);
    g->addWidget(Named(new QCheckBox(QStringLiteral("DHCP"), ip), 1150), row, 2);
    ++row;
    g->addWidget(Label(QStringLiteral("New IP Address"), ip), row, 0);
    g->addWidget(Address(ip, 1012), row, 1);
    ++row;
    g->addWidget(Label(QStringLiteral("Gateway IP Address"), ip), row, 0);
    g->addWidget(Address(ip, 1013), row, 1);
    ++row;
    g->addWidget(Label(QStringLiteral("Subnet Mask"), ip), row, 0);
    g->addWidget(Address(ip, 1014), row, 1);
    ++row;
    g->addWidget(Label(QStringLiteral("Network Name"), ip), row, 0);
    g->addWidget(Named(new QLineEdit(ip), 1018), row, 1);
    g->addWidget(Named(new QCheckBox(QStringLiteral("All Identify"), ip), 1146), row, 2);
    ++row;
    g->addWidget(Label(QStringLiteral("Port number"), ip), row, 0);
    g->addWidget(Named(new QLineEdit(ip), 1005), row, 1);
    ++row;
    g->addWidget(Label(QStringLiteral("Primary"), ip), row, 0);
    g->addWidget(Address(ip, 1010), row, 1);
    g->addWidget(Named(new QCheckBox(QStringLiteral("PC"), ip), 1148), row, 2);
    ++row;
    // Each Host IP Address caption sits in column 1 of its own row, under the address before it,
    // and is numbered for lookup.
    g->addWidget(Label(QStringLiteral("Host IP Address"), ip, 1149), row, 1);
    ++row;
    g->addWidget(Label(QStringLiteral("Secondary"), ip), row, 0);
    g->addWidget(Address(ip, 1021), row, 1);
    g->addWidget(Named(new QCheckBox(QStringLiteral("PC"), ip), 1153), row, 2);
    ++row;
    g->addWidget(Label(QStringLiteral("Host IP Address"), ip, 1151), row, 1);
    ++row;
    // The \n splits the caption over two lines, which keeps column 0 narrow.
    g->addWidget(Label(QStringLiteral("Rem Conn Value (Secs,\n 0 = Off)"), ip), row, 0);
    g->addWidget(Named(new QLineEdit(ip), 1006), row, 1);
    ++row;
    auto *ipButtons = new QHBoxLayout;
    ipButtons->addStretch(1);
    ipButtons->addWidget(Button(QStringLiteral("Get Status"), ip, 1141));
    ipButtons->addWidget(Button(QStringLiteral("Configure"), ip, 1015));
    // The button row spans all three columns, and the leading stretch aligns the buttons right.
    g->addLayout(ipButtons, row, 0, 1, 3);
    middle->addWidget(ip);

    auto *right = new QVBoxLayout;
    // Stretch 1 gives the right column any width the IP group does not need.
    middle->addLayout(right, 1);

    // Firmware versions.
    auto *fw = new QGroupBox(QStringLiteral("Firmware Versions"), dlg);
    auto *fg = new QGridLayout(fw);
    fg->addWidget(Label(QStringLiteral("Boot"), fw), 0, 0);
    auto *boot = Named(new QLineEdit(fw), 1128);
    // The version fields are read-only, so the user cannot change what they show.
    boot->setReadOnly(true);
    fg->addWidget(boot, 0, 1);
    fg->addWidget(Label(QStringLiteral("Application"), fw), 1, 0);
    auto *app = Named(new QLineEdit(fw), 1129);
    app->setReadOnly(true);
    fg->addWidget(app, 1, 1);
    right->addWidget(fw);

    // Upgrade.
    auto *up = new QGroupBox(QStringLiteral("Upgrade filenames and details"), dlg);
    auto *ug = new QGridLayout(up);
    auto *path = Label(QStringLiteral("Path"), up, 1131);
    // The path can be selected and copied with the mouse, but not edited.
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ug->addWidget(path, 0, 0, 1, 2);
    ug->addWidget(Button(QStringLiteral("Browse"), up, 1130), 0, 2);
    ug->addWidget(Named(new QComboBox(up), 1000), 1, 0, 1, 3);
    // Both radio buttons share the group box as parent, so Qt's auto-exclusivity lets only one be
    // checked.
    ug->addWidget(Named(new QRadioButton(QStringLiteral("Upgrade to a new APPLICATION"), up), 1107), 2, 0);
    ug->addWidget(Named(new QRadioButton(QStringLiteral("Upgrade to a new BOOT"), up), 1108), 3, 0);
    ug->addWidget(Button(QStringLiteral("Upgrade"), up, 1009), 3, 2);
    // How far a running upgrade has come, and a way to stop it; hidden while none runs.
    auto *phase = Label(QString(), up, 2001);
    // The phase text changes while lines go out; its length must not make the dialog lay
    // itself out anew each time.
    phase->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ug->addWidget(phase, 4, 0, 1, 3);
    auto *bar = Named(new QProgressBar(up), 2002);
    bar->setTextVisible(true);
    ug->addWidget(bar, 5, 0, 1, 2);
    ug->addWidget(Button(QStringLiteral("Stop"), up, 2003), 5, 2);
    // The Stop button's pointer was not kept, so it is taken back from grid cell (5,2). All three
    // controls start hidden.
    for (QWidget *w : {static_cast<QWidget *>(phase), static_cast<QWidget *>(bar), ug->itemAtPosition(5, 2)->widget()})
        w->hide();
    right->addWidget(up);

    // Remote node control.
    auto *rc = new QGroupBox(QStringLiteral("Remote Node Control"), dlg);
    auto *rg = new QGridLayout(rc);
    rg->addWidget(Button(QStringLiteral("Warmstart"), rc, 1135), 0, 0);
    rg->addWidget(Button(QStringLiteral("Coldstart"), rc, 1138), 0, 1);
    rg->addWidget(Button(QStringLiteral("Reset IP"), rc, 1137), 0, 2);
    rg->addWidget(Named(new QCheckBox(QStringLiteral("Use Direct IP addressing (Care!)"), rc), 1139), 1, 0, 1, 3);
    right->addWidget(rc);

    // Encryption.
    auto *enc = new QGroupBox(QStringLiteral("Encryption"), dlg);
    auto *eg = new QHBoxLayout(enc);
    auto *key = Named(new CPicEdit(enc), 1142);
    // The key entry is at least as wide as 72 'H' glyphs in its own font.
    key->setMinimumWidth(key->fontMetrics().horizontalAdvance(QString(72, QLatin1Char('H'))));
    eg->addWidget(key, 1);
    eg->addWidget(Named(new QComboBox(enc), 1145));
    eg->addWidget(Button(QStringLiteral("Send"), enc, 1143));
    right->addWidget(enc);
    // The stretch keeps the groups at the top of the right column.
    right->addStretch(1);

    // The message history: every message the window has shown, and how each upgrade ended,
    // with its time, so that what a box said can still be read after it was closed.
    auto *messages = Named(new QPlainTextEdit(dlg), 1302);
    messages->setReadOnly(true);
    // At most 500 blocks are kept, and the oldest are dropped first.
    messages->setMaximumBlockCount(500);
    messages->setPlaceholderText(QStringLiteral("Messages"));
    // The height is four text lines plus 12 px. For example, a 16 px line spacing gives 76 px.
    // Because the height is fixed, growing the window does not enlarge the history.
    messages->setFixedHeight(messages->fontMetrics().lineSpacing() * 4 + 12);
    root->addWidget(messages);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(Label(QStringLiteral("Hardware Code"), dlg, 1011), 1);
    // The caption stretches, so Network Check and Help sit at the right.
    bottom->addWidget(Button(QStringLiteral("Network Check"), dlg, 1301));
    bottom->addWidget(Button(QStringLiteral("&Help"), dlg, 57670));
    root->addLayout(bottom);
}

void BuildPendingLayout(QDialog *dlg, int templateId, const char *name)
{
    auto *root = new QVBoxLayout(dlg);
    // arg is applied in order, so %1 takes the name and %2 the template number.
    auto *label = new QLabel(QStringLiteral("The %1 layout (template %2) is not available in this build yet.")
                                 .arg(QString::fromLatin1(name))
                                 .arg(templateId),
                             dlg);
    // A fixed objectName, not an "id<number>" one.
    label->setObjectName(QStringLiteral("pendingLayout"));
    root->addWidget(label);
}

} // namespace tarnlink
