#include "app/tarnlink_dlg.h"

#include "app/coloured_text.h"
#include "app/help_about.h"
#include "app/layout_main.h"
#include "control/wire/control_requests.h"
#include "crypto/cipher_library.h"
#include "fieldlog/session_events.h"
#include "fleet/fleet_window.h"
#include "app/strings.h"
#include "platform/ip_address_ctrl.h"
#include "platform/message_box.h"
#include "platform/net_interfaces.h"
#include "platform/profile.h"
#include "platform/text_limit.h"
#include "widgets/pic_edit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QTimer>

namespace tarnlink {

QIcon AppIcon()
{
    static const QIcon icon = [] {
        QIcon result;
        for (int size : {16, 32, 48, 64}) {
            QPixmap pm(size, size);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor(0x1f, 0x5f, 0x7a));
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
            // Three nodes joined to one line: the network the program looks after.
            p.setBrush(QColor(0xf2, 0xc1, 0x4e));
            const double r = size / 9.0;
            p.setPen(QPen(QColor(0xf2, 0xc1, 0x4e), std::max(1.0, size / 16.0)));
            p.drawLine(QPointF(size * 0.2, size * 0.7), QPointF(size * 0.8, size * 0.7));
            for (double x : {0.25, 0.5, 0.75}) {
                p.drawLine(QPointF(size * x, size * 0.7), QPointF(size * x, size * 0.35));
                p.drawEllipse(QPointF(size * x, size * 0.3), r, r);
            }
            p.end();
            result.addPixmap(pm);
        }
        return result;
    }();
    return icon;
}

CTarnlinkDlg::CTarnlinkDlg(DialogLayout layout, QWidget *parent) : QDialog(parent), layout_(layout)
{
    appIcon = AppIcon();
    setWindowTitle(QStringLiteral(" Tarnlink"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    switch (layout) {
    case DialogLayout::Main: BuildMainLayout(this); break;
    case DialogLayout::Engineering: BuildEngineeringLayout(this); break;
    case DialogLayout::ProductionTest: BuildProductionTestLayout(this); break;
    case DialogLayout::ProductionConfig: BuildProductionConfigLayout(this); break;
    }
    // The result labels: the production test layout's own labels where it has them; the
    // instances without a label of their own stay out of sight.
    for (std::size_t k = 0; k < colouredText.size(); ++k) {
        const int labelId = ColouredTextLabelId(static_cast<int>(k));
        CColouredText *label = labelId != 0 ? Ctl<CColouredText>(labelId) : nullptr;
        if (!label) {
            label = new CColouredText(this);
            label->hide();
        }
        colouredText[k] = label;
    }
    ConnectMainLayout();
    messageWatcher_ = AddMessageWatcher([this](const QString &text) {
        AppendMessageLog(text);
        LogMessageBox(text);
    });
}

CTarnlinkDlg::~CTarnlinkDlg()
{
    // The fleet window hands the dialog's hooks and locks back as it closes, so it goes
    // while the dialog is still whole rather than among the children QWidget deletes.
    delete fleetWindow.data();
    RemoveMessageWatcher(messageWatcher_);
    OnDestroy();
    SetWaitCursorOn(0);
}

void CTarnlinkDlg::AppendMessageLog(const QString &text)
{
    auto *log = Ctl<QPlainTextEdit>(Id::MessageLog);
    if (!log)
        return;
    log->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + text.simplified());
}

void CTarnlinkDlg::Notice(const QString &text)
{
    AppendMessageLog(text);
    if (hooks.notice)
        hooks.notice(text);
}

// ---- data exchange

bool CTarnlinkDlg::UpdateData(bool saveAndValidate)
{
    auto *port = Ctl<QLineEdit>(Id::Port);
    auto *remConn = Ctl<QLineEdit>(Id::RemConn);
    auto *application = Ctl<QRadioButton>(Id::UpgradeApplication);
    auto *boot = Ctl<QRadioButton>(Id::UpgradeBoot);
    if (!port) // layouts without these controls exchange nothing
        return true;
    if (!saveAndValidate) {
        port->setText(QString::number(PortNumber));
        remConn->setText(QString::number(RemConnValue));
        application->setChecked(UpgradeTarget == 0);
        boot->setChecked(UpgradeTarget == 1);
        return true;
    }
    // An unsigned decimal number, blanks around it allowed, nothing else.
    auto parseUnsigned = [](const QString &text, std::uint32_t &value) {
        const QString t = text.trimmed();
        if (t.isEmpty())
            return false;
        std::uint64_t v = 0;
        for (QChar c : t) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            v = v * 10 + static_cast<std::uint64_t>(c.unicode() - '0');
            if (v > 0xFFFFFFFFull)
                return false;
        }
        value = static_cast<std::uint32_t>(v);
        return true;
    };
    auto fail = [this](QLineEdit *edit, const QString &message) {
        ShowMessage(this, message);
        edit->setFocus();
        edit->selectAll();
        return false;
    };
    std::uint32_t value = 0;
    if (!parseUnsigned(port->text(), value))
        return fail(port, QStringLiteral("Enter a positive integer."));
    if (value < 1 || value > 65535)
        return fail(port, QStringLiteral("Enter an integer between %1 and %2.").arg(1).arg(65535));
    PortNumber = value;
    if (!parseUnsigned(remConn->text(), value))
        return fail(remConn, QStringLiteral("Enter a positive integer."));
    RemConnValue = value;
    UpgradeTarget = boot->isChecked() ? 1 : 0;
    return true;
}

// ---- shell

void CTarnlinkDlg::SetWaitCursorOn(int on)
{
    const bool was = waitCursorOn_ != 0;
    waitCursorOn_ = on;
    if (!was && on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (was && !on)
        QApplication::restoreOverrideCursor();
}

void CTarnlinkDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!initialised) {
        initialised = true;
        OnInitDialog();
    }
}

void CTarnlinkDlg::OnInitDialog()
{
    // 1. Controls bound, values written out.
    UpdateData(false);

    // 2. The About entry. Qt has no system menu to extend, so it goes on the window's
    //    context menu, after a separator, where a right click on the dialog finds it.
    const QString about = LoadString(Str::AboutMenu);
    if (!about.isEmpty()) {
        setContextMenuPolicy(Qt::ActionsContextMenu);
        auto *separator = new QAction(this);
        separator->setSeparator(true);
        addAction(separator);
        auto *bundleAction = new QAction(QStringLiteral("Make a support bundle..."), this);
        bundleAction->setObjectName(QStringLiteral("supportBundleAction"));
        connect(bundleAction, &QAction::triggered, this, &CTarnlinkDlg::OnSupportBundle);
        addAction(bundleAction);
        auto *aboutAction = new QAction(about, this);
        aboutAction->setObjectName(QStringLiteral("aboutAction"));
        connect(aboutAction, &QAction::triggered, this, &CTarnlinkDlg::OnAbout);
        addAction(aboutAction);
    }

    // 3. Icon.
    setWindowIcon(appIcon);

    // 4. Settings. A settings file of another user's is not used (it could point the
    //    records or the firmware anywhere); that is said once, here.
    settings = LoadSettings();
    if (const std::string problem = SettingsFileProblem(SettingsFileName); !problem.empty())
        ShowMessage(this, QStringLiteral("The settings file %1, so Tarnlink does not use it and works with its "
                                         "defaults. Remove the file, or make it your own.")
                              .arg(QString::fromLocal8Bit(problem.c_str())));
    ApplyNewNicAddress();
    UpdateData(false);

    // 5. Network.
    if (!StartNetwork())
        ShowMessage(this, QStringLiteral("Network not initialised"));

    // 6. Initialisation-time state.
    discovery.selectedIndex = -1;
    upgrade.selectedFile = -1;
    upgrade.catalogue.ExamineCursor = 0;
    discovery.CurrentHardwareCode = settings.DefaultHardwareCode;
    discovery.holdOff = 0;
    upgrade.UpgradeInProgress = 0;
    upgrade.ReplyTimeoutCount = 0;
    upgrade.EraseSequence = 0;
    upgrade.NodeBootState = -1;
    discovery.productClass = -1;
    upgrade.memoryViewAddress = 0;
    production = Production{};

    // 7. The find socket object (opened at step 27).
    CreateFindSocket();

    // 8. Empty node table and list.
    ClearNodeTable();

    // 9.
    StartTimer(DiscoveryTimerId, DiscoveryTimerPeriodMs);

    // 10-12.
    if (auto *update = Ctl<QPushButton>(Id::UpdateNodes))
        update->setChecked(true);
    if (layout_ == DialogLayout::Main) {
        Ctl<QCheckBox>(Id::AllIdentify)->setVisible(settings.ShowAllIdentifyBroadcast != 0);
        Ctl<QCheckBox>(Id::AllIdentify)->setChecked(false);
        Ctl(Id::UpgradeBoot)->setEnabled(false);
    }

    // 13.
    StartTimer(UpgradeTimeoutTimerId, UpgradeTimeoutTimerPeriodMs);
    StartTimer(ExamineTimerId, ExamineTimerPeriodMs);

    if (layout_ == DialogLayout::Main) {
        // 14-16.
        Ctl<QCheckBox>(Id::PrimaryPc)->setChecked(false);
        Ctl<QLabel>(Id::PrimaryHostCaption)->setText(LoadString(Str::HostFromNode));
        Ctl<QCheckBox>(Id::Dhcp)->setChecked(true);
    }

    // 17.
    UpdateData(true);

    // 18. This computer's address: that of the interface that reaches the nodes. The
    //     host name's lookup comes last, and only when it is no loopback address: a stock
    //     Debian machine resolves its own name to 127.0.1.1, which a node cannot reach.
    discovery.pcAddress = {};
    const auto own = ChoosePcAddress(std::nullopt,
                                     DiscoveryInterfacesOf(ListInterfaces(), ParseInterfaceList(settings.DiscoveryInterfaces)),
                                     LookupOwnAddress(80));
    if (own) {
        discovery.pcAddress = *own;
        if (auto *primary = Ctl<CIPAddressCtrl>(Id::PrimaryHost))
            primary->SetAddress(*own);
    }

    // 19.
    ResetNodeDetails();
    EnableNodeCommands(false);

    // 20.
    upgrade.directory = ReadUpgradePath();
    if (auto *path = Ctl<QLabel>(Id::UpgradePath))
        path->setText(QString::fromLocal8Bit(upgrade.directory.c_str()));

    // 21.
    ClearUpgradeCatalogue();

    if (layout_ == DialogLayout::Main) {
        // 22-23.
        // What the user types is limited; a longer name that a node reports is shown
        // whole, and Configure refuses it until it is shortened.
        LimitText(Ctl<QLineEdit>(Id::NetworkName), static_cast<int>(NetworkNameMaxLength));
        Ctl(Id::GetStatus)->setVisible(false);
    }

    // 24-26. Encryption controls.
    InitialiseEncryptionControls();

    // The production layouts: the MAC entry, the part numbers and the first, empty, test
    // rows; the production tick runs for as long as the production test layout is open.
    if (auto *macEntry = Ctl<CPicEdit>(Id::MacAddress))
        macEntry->SetMask(QStringLiteral("HH-HH-HH"));
    ShowMacPrefix(nullptr);
    if (layout_ == DialogLayout::ProductionTest) {
        FillPartNumberList();
        production.SelectionToggle = 1;
        OnSelection();
        Ctl(Id::RetryTest)->setEnabled(false);
        StartTimer(ProductionTimerId, static_cast<int>(settings.ProductionTickPeriod));
    }

    // 27. First identify broadcast.
    InitialBroadcast();

    // 28.
    UpdateData(false);

    // Temporary ARP entries that an earlier run could not remove (it was killed, or the
    // power failed during a configuration) go now, before this run makes any.
    RemoveLeftNeighbourEntries();
}

void CTarnlinkDlg::ApplyNewNicAddress()
{
    auto *newIp = Ctl<CIPAddressCtrl>(Id::NewIp);
    if (!newIp)
        return;
    std::array<std::uint8_t, 4> bytes{};
    if (ParseNewNicAddress(settings.NewNICIPAddress, bytes))
        newIp->SetAddress(bytes);
    else
        newIp->ClearAddress();
}

void CTarnlinkDlg::closeEvent(QCloseEvent *event)
{
    if (ExchangeBusy == 1) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CTarnlinkDlg::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool escape = event->key() == Qt::Key_Escape;
    if (!enter && !escape) {
        QDialog::keyPressEvent(event);
        return;
    }
    // During a wait keys go straight to their controls; the dialog does not act on them.
    if (pumpDepth_ > 0) {
        event->accept();
        return;
    }
    if (enter) {
        // A focused button takes Enter as a click, as it always has in dialogs.
        if (auto *button = qobject_cast<QPushButton *>(focusWidget()); button && button->isEnabled()) {
            button->click();
            return;
        }
        if (UpdateData(true))
            accept();
        return;
    }
    reject();
}

void CTarnlinkDlg::done(int result)
{
    // Closing ends a running upgrade only when the user says so.
    if (!MayCloseDuringUpgrade())
        return;
    OnDestroy();
    QDialog::done(result);
}

void CTarnlinkDlg::OnDestroy()
{
    if (destroyed_ || !initialised)
        return;
    destroyed_ = true;
    // 1. Timers.
    StopTimer(UpgradeTimeoutTimerId);
    StopTimer(DiscoveryTimerId);
    StopTimer(ExamineTimerId);
    StopTimer(ProductionTimerId);
    FreePoolReservations();
    // 2. The placeholder address's entry goes, when there is one of ours; the result is
    //    of no interest. The helper removes only entries that Tarnlink made, so there is
    //    nothing to ask it when the table holds none.
    RemovePlaceholderEntry();
    // 3. No help viewer to close on this platform.
    // A production test run that is still going ends in the record here.
    RecordRunEnd("stopped");
    // 4-6. Sockets and any upgrade.
    DeleteSockets();
    StopUpgrade(true);
    DeleteFlashSocket();
}

void CTarnlinkDlg::OnHelp()
{
    CHelpDlg help(nullptr);
    help.exec();
}

void CTarnlinkDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
}

} // namespace tarnlink
