/*
 * Builds the help and About dialogs. HelpText assembles fixed operator instructions with CR LF
 * line ends, and CHelpDlg shows them in a read-only edit that does not wrap. CAboutDlg places an
 * icon beside its product, part-number and version lines and a list of features, with an OK button
 * at the right. Controls get their numbers through ControlName so other code can look them up, and
 * both OK buttons close their dialog through accept.
 */
#include "app/help_about.h"

#include "app/tarnlink_dlg.h"
#include "platform/controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnlink {

QString HelpText()
{
    // Every line but the last ends with eol, so the text has no final line break.
    const QString eol = QStringLiteral("\r\n");
    // The texts use the typographic single quotes U+2018 and U+2019.
    const QString lq = QString(QChar(0x2018));
    const QString rq = QString(QChar(0x2019));
    QString t;
    // Each += appends one line or one piece of a line. Where two eols follow, as after "has been
    // configured.", the text gets a blank line.
    t += QStringLiteral("Select the node, specify the IP address you wish to program and supply the IP addresses of the two Velmaris servers (if configuring for disaster recovery).") + eol;
    t += QStringLiteral("If the secondary IP address is left as 0.0.0.0 then the unit will only ") + lq + QStringLiteral("punch out") + rq + QStringLiteral(" to the primary Velmaris server IP network address provided") + eol;
    t += QStringLiteral("(standard behaviour).") + eol;
    t += QStringLiteral("The port number is the listening port number in Velmaris (i.e. port 3002 for remote connection and port 3001 is used for a standard Velmaris set up).") + eol;
    t += QStringLiteral("Once the Tessarin has been programmed with the configuration, it will begin to make a remote connection to the primary server if a ") + lq + QStringLiteral("Rem Con Value") + rq + eol;
    t += QStringLiteral("has been configured.") + eol + eol;
    t += QStringLiteral("Once programmed, each node will then need to be configured on each of the Velmaris server/s which need to communicate to it.") + eol;
    t += QStringLiteral("On each Velmaris server, create a new reader (EN1KVC/KVU) as normal -using the install menu.") + eol + eol;
    t += QStringLiteral("The node/communications tab settings should include:") + eol;
    t += lq + QStringLiteral("Client connected to") + rq + QStringLiteral(": Enter the Windows name of the Velmaris server machine which the unit is being configured on.") + eol + eol;
    t += QStringLiteral("GateWay IP Address = 0.0.0.0") + eol;
    t += QStringLiteral("Select ") + lq + QStringLiteral("Connection Type") + rq + QStringLiteral(" =  ") + lq + QStringLiteral("connection established by EN device") + rq + eol;
    t += QStringLiteral("In the ") + lq + QStringLiteral("MAC Address") + rq + QStringLiteral(" fields enter the address for the Tessarin.") + eol;
    // Three eols leave two blank lines before the closing sentence.
    t += QStringLiteral("Remote interval=5") + eol + eol + eol;
    t += QStringLiteral("Remember every tessarin must be configured on both Velmaris servers -if you are configuring a disaster recovery system.");
    return t;
}

CHelpDlg::CHelpDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Tarnlink Help"));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QPlainTextEdit(this);
    // The edit gets number 1160 as its objectName, in the same "id<number>" form that the layouts
    // use.
    text->setObjectName(ControlName(1160));
    text->setReadOnly(true);
    // Because the edit does not wrap, long instruction lines scroll sideways and each CR LF line
    // stays one row.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The edit shows the text as given; CR LF pairs are line breaks to it.
    text->setPlainText(HelpText());
    // The edit is the only growing item, so its minimum size sets the dialog's smallest size.
    text->setMinimumSize(720, 320);
    layout->addWidget(text);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(ControlName(1));
    // As the default button, OK is pressed by Enter.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *row = new QHBoxLayout;
    // The stretch pushes OK to the right edge.
    row->addStretch(1);
    row->addWidget(ok);
    layout->addLayout(row);
}

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Tarnlink"));
    auto *outer = new QHBoxLayout(this);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(AppIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    outer->addWidget(icon);
    auto *texts = new QVBoxLayout;
    // An id of 0 leaves a label unnamed, as with the feature lines below. Each call appends to the
    // text column, so the lines appear in call order.
    auto addLine = [this, texts](const QString &text, int id) {
        auto *label = new QLabel(text, this);
        if (id)
            label->setObjectName(ControlName(id));
        texts->addWidget(label);
    };
    // The three public strings are read only here, so changing them after construction does not
    // change the labels shown.
    addLine(productLine, 1107);
    addLine(partNumber, 1105);
    addLine(version, 1106);
    for (const char *line : {"Includes EN-1KVC Support", "Includes AES 256 Bit Encryption", "Includes EN-KVU Support",
                             "Includes Remote Connection", "Includes additional DHCP/DNS control"})
        addLine(QString::fromLatin1(line), 0);
    // Stretch 1 gives the text column the spare width and keeps the icon and the button column
    // narrow.
    outer->addLayout(texts, 1);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(ControlName(1));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttonColumn = new QVBoxLayout;
    buttonColumn->addWidget(ok);
    // The stretch below OK keeps it at the top of its column.
    buttonColumn->addStretch(1);
    outer->addLayout(buttonColumn);
}

} // namespace tarnlink
