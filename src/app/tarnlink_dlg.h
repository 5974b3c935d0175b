// CTarnlinkDlg: the one dialog of the program and the one state record that every
// operation reads and writes. Its state is grouped by subsystem; the operations of each
// subsystem live in that subsystem's folder.
#pragma once

#include "app/settings.h"
#include "platform/controls.h"
#include "platform/host_lookup.h"

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QTimer;
class QAction;

namespace tarnlink {

class CColouredText;
class CPicEdit;

// Which dialog template the dialog is built on.
enum class DialogLayout { Main = 102, ProductionTest = 103, Engineering = 104, ProductionConfig = 105 };

// The seven reply-text slots that the reply handlers fill and the commands wait for.
enum ReplySlot { FlashReplyA, FlashReplyB, ConfigReply, ProdConfigReply, MemoryReply, CommandReply,
                 EncryptionReply, ReplySlotCount };

// Timer identifiers and periods.
constexpr int DiscoveryTimerId = 1;
constexpr int UpgradeTimeoutTimerId = 2;
constexpr int ExamineTimerId = 3;
constexpr int ProductionTimerId = 4;
constexpr int DiscoveryTimerPeriodMs = 2250;
constexpr int UpgradeTimeoutTimerPeriodMs = 50;
constexpr int ExamineTimerPeriodMs = 60;
constexpr std::uint32_t PumpTickMs = 55;

// Control numbers of the main layout.
namespace Id {
constexpr int UpgradeFiles = 1000, CurrentIp = 1004, Port = 1005, RemConn = 1006, LocatedNodes = 1008,
              Upgrade = 1009, PrimaryHost = 1010, HardwareCodeLine = 1011, NewIp = 1012, Gateway = 1013,
              SubnetMask = 1014, Configure = 1015, CurrentIpLabel = 1017, NetworkName = 1018,
              LocatedGroup = 1019, MacLabel = 1020, SecondaryHost = 1021, MacAddress = 1033,
              UpgradeApplication = 1107, UpgradeBoot = 1108, BootVersion = 1128, AppVersion = 1129,
              Browse = 1130, UpgradePath = 1131, Warmstart = 1135, ResetIp = 1137, Coldstart = 1138,
              DirectIp = 1139, GetStatus = 1141, EncryptionKey = 1142, EncryptionSend = 1143,
              KeySize = 1145, AllIdentify = 1146, PrimaryPc = 1148, PrimaryHostCaption = 1149,
              Dhcp = 1150, SecondaryHostCaption = 1151, SecondaryPc = 1153, UpdateNodes = 1196,
              Help = 57670;
} // namespace Id

// Hooks through which tests watch steps that belong to subsystems not built here.
struct DialogHooks {
    std::function<void()> nowInBootMode;
};

class CTarnlinkDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTarnlinkDlg(DialogLayout layout = DialogLayout::Main, QWidget *parent = nullptr);
    ~CTarnlinkDlg() override;

    DialogLayout Layout() const { return layout_; }

    template <class T = QWidget>
    T *Ctl(int id) const { return FindControl<T>(this, id); }

    // ---- data exchange: read back (with validation) or write out the bound values.
    bool UpdateData(bool saveAndValidate = true);
    std::uint32_t PortNumber = 3001;
    std::uint32_t RemConnValue = 0;
    int UpgradeTarget = 0; // 0 application, 1 boot

    // ---- application shell
    Settings settings;
    QIcon appIcon;
    int ExchangeBusy = 0;
    int WaitCursorOn() const { return waitCursorOn_; }
    void SetWaitCursorOn(int on);
    bool initialised = false;

    // ---- timers and the message-pumping wait
    void OnTimer(int id);
    void PumpWait(std::uint32_t ticks);
    int PumpDepth() const { return pumpDepth_; }
    void StartTimer(int id, int periodMs);
    void StopTimer(int id);
    bool TimerRunning(int id) const;

    // ---- transport
    std::array<QString, ReplySlotCount> replyText;
    QString targetAddress; // dotted address that TCP connections go to
    bool networkStarted = false;

    // ---- discovery
    struct Discovery {
        int holdOff = 0;
        int selectedIndex = -1;
        std::uint32_t CurrentHardwareCode = 0;
        std::uint32_t distributorCode = 0;
        int productClass = -1;
        int memoryMapClass = 0;
        Ipv4 pcAddress{};
        int locatedCount = 0;
        std::uint32_t optionFlags = 1;
    } discovery;

    // ---- upgrade (only what the shell and discovery read so far)
    struct Upgrade {
        int UpgradeInProgress = 0;
        std::uint32_t ReplyTimeoutCount = 0;
        int NodeBootState = -1;
        int EraseSequence = 0;
        int selectedFile = -1;
        int examineCursor = 0;
        std::string directory;
        std::uint32_t memoryViewAddress = 0;
    } upgrade;
    void NowInBootMode();
    void StopUpgrade(bool forgetNodes);

    // ---- stored values that the DHCP command sends
    struct DhcpValues {
        std::string text1, text2;
        std::uint32_t value1 = 0, value2 = 0, value3 = 0, value4 = 0;
    } dhcpValues;

    // ---- production
    std::array<CColouredText *, 20> colouredText{};
    struct Production {
        int ReplyTickLimit = 70;
        int PollCounter = -1;
    } production;

    // ---- operations that initialisation and destroy call into
    bool StartNetwork();
    void CreateFindSocket();
    void DeleteSockets();
    void DeleteFlashSocket();
    void ClearNodeTable();
    void ResetNodeDetails();
    void EnableNodeCommands(bool on);
    void InitialBroadcast();
    void DiscoveryTick();
    void ClearUpgradeCatalogue();
    void ExamineNextEntry();
    void InitialiseEncryptionControls();

    // ---- operations of the shell
    void OnHelp();
    void OnAbout();
    void OnDestroy();

    DialogHooks hooks;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void done(int result) override;

private:
    void OnInitDialog();
    void ApplyNewNicAddress();
    void OnUpgradeTimeoutTick();

    DialogLayout layout_;
    int waitCursorOn_ = 0;
    int pumpDepth_ = 0;
    bool destroyed_ = false;
    std::map<int, QTimer *> timers_;
};

// The application icon (resource 128), drawn once.
QIcon AppIcon();

} // namespace tarnlink
