// CTarnlinkDlg: the one dialog of the program and the one state record that every
// operation reads and writes. Its state is grouped by subsystem; the operations of each
// subsystem live in that subsystem's folder.
#pragma once

#include "app/settings.h"
#include "control/wire/reply_codes.h"
#include "crypto/wire/key_check.h"
#include "discovery/wire/identify.h"
#include "discovery/wire/node_table.h"
#include "fieldlog/wire/neigh_journal_text.h"
#include "platform/controls.h"
#include "platform/host_lookup.h"
#include "platform/network_check.h"
#include "transport/node_sockets.h"
#include "production/production_record.h"
#include "production/wire/production_frame.h"
#include "production/wire/production_reply.h"
#include "production/wire/production_tables.h"
#include "app/control_lock.h"
#include "upgrade/upgrade_job.h"
#include "upgrade/wire/flash_messages.h"
#include "upgrade/wire/hex_image.h"
#include "upgrade/wire/upgrade_catalogue.h"
#include "transport/wire/report_latch.h"

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QTimer;
class QAction;

namespace tarnlink {

class CColouredText;
class CipherLibrary;
class FleetWindow;
class CPicEdit;

// The message after the user declined to send to an address in use twice.
QString SharedAddressRefusal();

// Which dialog template the dialog is built on.
enum class DialogLayout { Main = 102, ProductionTest = 103, Engineering = 104, ProductionConfig = 105 };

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
// The production layouts.
constexpr int SendConfigButton = 1034, DistCode = 1036, PartNumber = 1009, Selection = 1047, Action = 1048,
              RetryTest = 1081, AllowRetry = 1147, SendClock = 1080, LedOn = 1094, LedOff = 1095,
              ResetIpAddr = 1097, SwitchFlashBank = 1035, ProductionDhcp = 1103;
// Beyond the templates: the three bytes a production configuration puts before the entry.
constexpr int MacPrefix = 1200;
// The upgrade's progress display, beyond the dialog templates.
constexpr int UpgradePhase = 2001, UpgradeProgress = 2002, UpgradeStop = 2003;
// The engineering layout.
constexpr int EraseBoot = 1110, EraseApp = 1111, ProgramBoot = 1112, ProgramApp = 1113, Show200000 = 1114,
              Show3000 = 1115, Show20000 = 1116, Higher = 1117, Lower = 1118, BootMode = 1119, AppMode = 1120,
              Show400000 = 1121, ShowFF4000 = 1122, Show214000 = 1123, Show80000 = 1124, Show0 = 1125,
              Lower10000 = 1126, Higher10000 = 1127, TestBga = 1129, Request = 1134, EngineeringList = 1109,
              EngineeringAddress = 1133, EngineeringText = 1156;
// Controls of this program's own: the interface a node's reply arrived on, and the
// network check.
constexpr int ArrivalInterface = 1300, NetworkCheck = 1301, MessageLog = 1302, Fleet = 1303;
// The production test layout's list of the chosen unit's earlier runs.
constexpr int EarlierRuns = 1310;
} // namespace Id

// Hooks through which tests watch steps that belong to subsystems not built here.
struct DialogHooks {
    std::function<void()> nowInBootMode;
    // Every phase text the upgrade's progress display shows, once the display shows it.
    std::function<void(const QString &text)> upgradeProgress;
    // The folder "Browse" offers; unset: the platform's folder picker.
    std::function<std::optional<std::string>(const std::string &start)> pickFolder;
    // Every message a node socket receives, as it is handed to its receive handler.
    std::function<void(const CBaseAsyncSocket &socket, const std::uint8_t *bytes, int count)> received;
    // Every request the upgrade sends the node, as it goes out.
    std::function<void(const std::uint8_t *bytes, int count)> flashSent;
    // Every identify reply that discovery accepts (its sender checked), before the table
    // takes it: a fleet job hands each to the upgrade of its node.
    std::function<void(const NodeRecord &record)> identify;
    // Every verdict a production test gets (row 0 to 18), as it is shown beside the test.
    std::function<void(int row, TestResult result)> productionVerdict;
    // Every notice (Notice), as it is added to the message history.
    std::function<void(const QString &text)> notice;
    // The file the support bundle goes to (the user agreed to replace one that exists);
    // unset: the platform's save dialog.
    std::function<std::optional<std::string>(const std::string &suggested)> pickBundleFile;
};

class CTarnlinkDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTarnlinkDlg(DialogLayout layout = DialogLayout::Main, QWidget *parent = nullptr);
    ~CTarnlinkDlg() override;

    DialogLayout Layout() const { return layout_; }

    template <class T = QWidget>
    T *Ctl(int id) const { return FindControl<T>(this, id); }
    // A control of the main layout, or nullptr in another layout: the other templates use
    // some of the same numbers for controls of their own (1009 is the part-number list of
    // the production test layout, not "Upgrade").
    template <class T = QWidget>
    T *MainCtl(int id) const { return layout_ == DialogLayout::Main ? Ctl<T>(id) : nullptr; }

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
    void StartTimer(int id, int periodMs);
    void StopTimer(int id);
    bool TimerRunning(int id) const;

    // ---- transport
    std::array<QString, ReplySlotCount> replyText;
    QString targetAddress; // dotted address that TCP connections go to
    bool networkStarted = false;
    // Sockets the dialog owns; none until their subsystem creates them.
    std::unique_ptr<CTarnlinkDlgFindSock> LANMyBro;       // identify broadcast and replies
    std::unique_ptr<CTarnlinkDlgFindSock> LANMySocket;    // status request
    std::unique_ptr<CTarnlinkDlgFlashSock> m_FlashSocket; // firmware upgrade
    std::unique_ptr<CTarnlinkDlgConfSock> ProductionTestSock;

    // Connects an opened TCP socket and pumps until the outcome is known (a failure has
    // been shown by the socket). True when connected. Safe if the socket is deleted
    // during the wait (then false).
    bool ConnectAndWait(CBaseAsyncSocket &socket, const QString &address, unsigned port);
    // One request, one reply over a fresh connection to targetAddress, port 49107.
    // Afterwards the slot holds the reply's text, "Error" when the send failed, or
    // nothing when no valid reply came.
    void RequestExchange(const std::uint8_t *request, int length, ReplySlot slot);
    // Socket failure reports at the SocketViewFlag level: the text goes into the
    // socket's ErrorText (or is returned) and is shown when there is something to show.
    void ReportSocketError(CBaseAsyncSocket &socket, const QString &label, int code);
    QString ReportSocketErrorText(int code, const QString &label);
    // A report that a timer (or a stream of events) can repeat: shown once, and again
    // only after ReportWorked(site) has said that the same operation has worked since.
    // `site` names the place of the report (its label, and whatever else tells two such
    // operations apart, such as an interface). The socket's ErrorText is set either way.
    void ReportRepeatable(const std::string &site, CBaseAsyncSocket &socket, const QString &label, int code);
    // The same for a message of its own; true when it was shown.
    bool ShowRepeatable(const std::string &site, const QString &text);
    void ReportWorked(const std::string &site) { reports.Worked(site); }
    ReportLatch reports;

    // Receive handlers of the socket classes: `count` bytes at `bytes` (a zero byte
    // follows them for the configuration socket). Identify replies come from the find
    // socket or the status socket, which tells where the reply arrived.
    void OnIdentifyReply(const CBaseAsyncSocket &from, std::uint8_t *bytes, int count);
    void OnConfReply(std::uint8_t *bytes, int count);
    void OnFlashReply(std::uint8_t *bytes, int count);
    void OnProductionFrame(std::uint8_t *bytes, int count);

    // ---- discovery
    // Where a node's latest accepted reply arrived: the interface and the PC's address on
    // it (zero when not known).
    struct ReplyArrival {
        unsigned interfaceIndex = 0;
        Ipv4 localAddress{};
    };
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
        std::string macText;
        NodeTable table;
        std::array<ReplyArrival, NodeTableSlots> arrivals{}; // by table slot
        // While a status request waits for its node, only replies through this socket may
        // fill the table (replies to an earlier broadcast may still be arriving).
        const CBaseAsyncSocket *statusSource = nullptr;
        bool broadcastReady = false; // the find socket is open and may broadcast
        // The MAC of the node the user chose last (shown in the details): commands go to it
        // and to nothing else.
        std::optional<MacAddress> chosenMac;
        // The addresses each MAC has answered from since the last broadcast, and the MACs
        // that answered from two or more in one round (a cloned or forged node).
        std::map<MacAddress, std::set<Ipv4Address>> roundAddresses;
        std::set<MacAddress> clashingMacs;
        // Addresses at which two nodes (two MACs) answer, or a node answers at an address
        // of this PC's own, with who answers there ("02-..-01 and 02-..-02"); a command to
        // one would reach whichever answers first. Those told in the message history, and
        // the node and address the user has agreed to send to all the same.
        std::map<Ipv4Address, std::string> sharedAddresses;
        std::set<Ipv4Address> sharedAddressesTold;
        std::optional<std::pair<MacAddress, Ipv4Address>> sharedAddressAccepted;
        // Identify replies ignored because they came from another address than the one they
        // claim, and the latest of them ("10.0.0.9 claiming 10.0.0.5").
        unsigned misattributedReplies = 0;
        std::string lastMisattributed;
        // List rebuilds are held to a few a second: a burst of replies, or a node that keeps
        // changing, rebuilds the list once when it has settled.
        bool rebuildPending = false;
        std::uint32_t lastRebuildAt = 0;
        std::uint64_t rebuilds = 0; // rebuilds made, for tests and benchmarks
        // The find socket's receive buffer as the system granted it (-1 before it is
        // open), and whether a grant too small for a full table has been reported.
        int receiveBuffer = -1;
        bool receiveBufferReported = false;
    } discovery;
    IdentifyRequest MakeIdentifyRequest(std::uint32_t scope) const;
    // Opens the find socket and switches broadcasting on, when that has not been done yet;
    // failures are reported once until it has worked. True when it may broadcast.
    bool PrepareFindSocket();
    // The identify request out of every interface that discovery uses.
    void BroadcastIdentify(const IdentifyRequest &request);
    // The PC's own address for the selected node (the address its reply arrived on), or
    // the PC address found at start.
    Ipv4 PcAddressForSelected() const;
    // "eth1, 10.1.0.1": the interface line of the node details.
    QString ArrivalText(const ReplyArrival &arrival) const;
    void RebuildLocatedList();
    // Rebuilds the list now, or a little later when it was rebuilt a moment ago.
    void RequestRebuild();
    void FlushRebuild();
    // A new broadcast round begins: a MAC that answered from one address only in the last
    // round no longer clashes.
    void StartDiscoveryRound();
    // Finds the addresses that two nodes, or a node and this PC, answer at (from the table
    // and the PC's interfaces), and tells each new one in the message history.
    void FindSharedAddresses();
    // Why ChosenNode found nothing to send to, told to the user.
    enum class ChoiceProblem { None, NothingChosen, Gone, Clash, SharedAddressDeclined };
    void TellChoiceProblem(ChoiceProblem problem);
    // What discovery has seen that the network check reports.
    std::vector<NetworkFinding> DiscoveryFindings() const;
    int LookUpSelection();
    void ShowSelectedNode();
    void ClearAndReselect();
    const NodeRecord *SelectedRecord() const;
    // The node a command is to go to: the selected slot's record, when it still holds the
    // node the user chose (by MAC). When that node has gone, the choice is cleared, the node
    // commands are disabled and nullptr tells the caller to send nothing.
    const NodeRecord *ChosenNode(ChoiceProblem *why = nullptr);
    void ForgetChosenNode();
    bool DirectAddressing() const;
    const NodeRecord *HostRecord(const NodeRecord *given);
    void ShowPrimaryHost(const NodeRecord *record);
    void ShowSecondaryHost(const NodeRecord *record);
    void OnPrimaryPc();
    void OnSecondaryPc();

    // ---- node control
    void OnDirectIp();
    void OnGetStatus();
    // Reports what an exchange left in `slot`: `noReplyString` when the node did not
    // answer, nothing after "Error" (the send failure has been reported), else the node's
    // own text. Returns whether a reply came.
    bool ShowReplyOutcome(ReplySlot slot, int noReplyString);
    // The selected node as the target of a command (address and hold-off set), or nullptr
    // after telling the user there is none.
    const NodeRecord *AddressSelectedNode();
    void OnConfigure();
    void SendRemoteCommand(std::uint32_t command);
    void RunMainRemoteCommand(std::uint32_t command);
    void OnWarmstart();
    void OnColdstart();
    void OnResetIp();
    void OnResetIpAddr();
    void OnSwitchFlashBank();
    void OnDhcp();
    void OnEncryptionSend();
    // The cipher library, loaded on the first Send; tests may name the files to try.
    CipherLibrary &Cipher();
    std::vector<std::string> cipherCandidates;
    // Check values of traffic keys: of the key in the request on its way, and of the key
    // the node took last (shown once the node has said it took it). Never the key itself.
    struct {
        std::optional<KeyCheck> pending;
        std::optional<KeyCheck> lastSet;
    } encryption;
    // The temporary ARP entry from an address to a MAC (colons) on an interface, made and
    // removed through the helper tarnlink-neigh and written to the journal before it is
    // made and after it is removed. Adding reports a helper that cannot work; removing
    // does when `report` is set.
    void AddResolutionEntry(const std::string &ipText, const std::string &mac, const std::string &interfaceName);
    void RemoveResolutionEntry(const std::string &ipText, const std::string &mac, const std::string &interfaceName,
                               bool report);
    // The interface for a temporary entry to `ip`: the one the selected node's reply
    // arrived on, else the one whose subnet holds the address, else the default route's.
    std::string NeighbourInterfaceFor(const Ipv4 &ip) const;
    // The entries this run has added and not yet removed, as the journal has them.
    std::vector<JournalEntry> openNeighbourEntries;
    // Closes this run's journal entry for the address, MAC and interface, if it has one.
    void ForgetNeighbourEntry(const std::string &ipText, const std::string &mac, const std::string &interfaceName);
    // At the start: the entries that the journal holds from runs that ended without
    // removing them are removed (or, when they have changed since, left alone), and what
    // was found is told in the message history.
    void RemoveLeftNeighbourEntries();
    // At destroy: the entry of ours for the placeholder address 1.2.3.4, if there is one.
    void RemovePlaceholderEntry();

    // ---- upgrade
    struct Upgrade {
        int UpgradeInProgress = 0;
        std::uint32_t ReplyTimeoutCount = 0;
        int NodeBootState = -1;
        std::uint32_t EraseSequence = 0;
        int selectedFile = -1;
        std::string directory; // UpgradeDirectory
        UpgradeFileCatalogue catalogue;
        std::uint32_t memoryViewAddress = 0; // MemoryViewAddress of the engineering layout
        std::uint32_t RangeStart = 0;
        std::uint32_t LastLineIndex = 0;
        std::uint32_t LineIndex = 0;
        // The running upgrade, and the target it was started for (its progress texts name it).
        std::shared_ptr<UpgradeJob> job;
        int target = 0;
        // Progress, as the job last showed it: the phase, the non-blank lines of the range,
        // how many have gone out and the line on its way.
        UpgradePhase phase = UpgradePhase::Idle;
        std::uint32_t linesTotal = 0;
        std::uint32_t linesSent = 0;
        std::uint32_t lineShown = 0;
        std::uint32_t progressShownAt = 0; // tick of the last programming progress shown
        std::uint32_t LineShown() const { return lineShown; }
        // The last failed connection of the upgrade came as a connect notification (which
        // the socket would have shown itself), not as an immediate failure.
        bool connectFailureNotified = false;
        std::uint32_t startedAt = 0; // tick count at the start
        // Counts the events fed to the job: an action list stops when a nested event has
        // moved the job on.
        std::uint32_t epoch = 0;
    } upgrade;
    // Every control that could change a running job's target is locked while it runs.
    ControlLock jobLock;
    void LockForJob(bool on);
    // The image the catalogue examines files with. A separate object, so that examining a
    // file while an upgrade runs never touches the image whose lines are being sent.
    CTLNKHexImage examineImage;
    void StartUpgrade();
    // Hands an event to the running upgrade and carries out what it answers; true when
    // the job took an identify reply as its hand-over.
    bool FeedUpgrade(UpgradeEvent event);
    void RunUpgradeActions(const std::shared_ptr<UpgradeJob> &job, const UpgradeActions &actions);
    void FinishUpgrade(const UpgradeJob &job);
    void HandleFlashReply(const std::uint8_t *bytes, int count);
    void OnFlashClosed(const CBaseAsyncSocket &socket, int error);
    void StopUpgrade(bool forgetNodes);
    // Replaces m_FlashSocket by a new connection to `address`, port 49107, pumping until
    // its outcome is known. Returns 0 when connected, else the socket error; `report`
    // shows a failure as it happens.
    int ConnectFlashSocket(const QString &address, bool report);
    void ReportFlashConnectFailure(int error);
    void SendOnFlashSocket(const std::uint8_t *bytes, int length);
    void OnUpgradeStop();
    // Asks whether a running upgrade may be stopped for the window to close; true when
    // nothing runs or the user agrees (the upgrade is then stopped).
    bool MayCloseDuringUpgrade();
    // `finalCount`: the last line is answered; its count is shown whatever the throttle says.
    void ShowUpgradeProgress(bool finalCount = false);
    void BrowseUpgradeDirectory();
    void OnUpgradeKind();
    // The engineering layout's buttons.
    void SendEngineeringFlashCommand(std::uint32_t command);
    void SendEngineeringTestLine(std::uint32_t command, std::uint32_t address);
    void ShowMemory();
    void TestBGA();
    void ShowMemoryAt(std::uint32_t address);
    void StepMemoryView(std::int64_t delta);

    // ---- production
    std::array<CColouredText *, 20> colouredText{};
    struct Production {
        int ReplyTickLimit = 70;
        int PollCounter = PollCounterStart;
        QString lastConfiguredAddress; // LastConfiguredAddress: node that last received a production configuration
        std::uint32_t lastConfiguredHardwareCode = 0; // and its hardware code
        std::array<std::uint8_t, 3> MacPrefix{};
        // The sequencer of the production test layout.
        int TestsRunning = 0;
        int TestPhase = 0;
        int TestIndex = 0;
        int TestCount = 0;
        int HoldSequence = 0;
        int SelectionToggle = 0;
        int ReconnectExpected = 0;
        int ProductionPaused = 0;
        int NoAddressWarned = 0;
        bool statusTimeoutShown = false; // an idle time-out shown, no command answered since
        bool commandSent = false;        // the last send sent a frame (it did not only connect)
        // The production connection's exchange.
        int ReplyArrived = 0; // the awaited reply has come since the last send
        std::uint32_t ReplyTickCount = 0;
        AwaitedReply awaited;           // what a frame must answer to count as the reply
        int framesOnConnection = 0;     // frames the node has sent on this connection
        QString connectionAddress;      // where the connection goes
        int watchdogReconnects = 0;     // connections reopened for the current test
        std::string PendingCommand;
        ReplyBuffer replyBuffer{};
        unsigned LastNodeSecond = 0;
        int retryRow = -1; // the failed test that Retry Test runs again, while it holds the sequence
        // The node under test of a run, copied from the selection when the run starts. Every
        // frame of the run goes to this address with this distributor code, and the run
        // works through this product class's test set, whatever the list shows meanwhile.
        struct Unit {
            int slot = -1;
            std::string mac;
            QString address;
            std::uint32_t hardwareCode = 0;
            std::uint32_t distributorCode = 0;
            int productClass = -1;
            int memoryMapClass = 0;
        } unit;
        // What the production record says of the run.
        ProductionRun run;
        // The production database, opened when the first run ends; a database that could
        // not be opened is tried again at the next run.
        std::unique_ptr<ProductionDatabase> database;
        // The MAC pool of the production configuration: this window's session (its
        // reservations end with it), the unit the entry was last filled for and the address
        // offered to it.
        std::string macSession;
        std::string offeredUnit;
        std::string offeredMac;
        std::string historyShownFor; // the unit whose earlier runs the message history shows
    } production;
    void SendConfig();
    void FillPartNumberList();
    void ShowMacPrefix(const NodeRecord *record);
    void ShowMacPrefixLabel();
    // The production database the settings name, opened at first use; null with `failure`
    // saying why.
    ProductionDatabase *ProductionDb(std::string &failure);
    // With a MAC pool: fills the MAC entry for the unit chosen with its own address when the
    // database knows the unit, else with the next free address of the pool, reserved for it.
    void OfferPoolMac(const NodeRecord *record);
    // The unit that had MAC address `unit` took `sent`: the pool marks it used.
    void ConfirmPoolMac(const std::string &unit, const std::array<std::uint8_t, 6> &sent);
    // The production test layout: the earlier runs of the unit chosen, when the production
    // database knows it, in the message history.
    void ShowUnitHistory(const std::string &unit);
    // Gives back the addresses this window reserved and no unit took.
    void FreePoolReservations();
    void SendProductionCommand(const std::string &command);
    void PollStep();
    void QueueProductionCommand(const std::string &command);
    bool ConnectProductionSocket();
    void OnSelection();
    void OnAction();
    void StartTests();
    void StopTests();
    void OnRetryTest();
    void ProductionTick();
    void StartTest(int row);
    bool WaitForReply();
    void TestVerdict(const std::string &data);
    void ClockSetVerdict(const std::string &data);
    void TestErrorVerdict();
    void DecodeProductionReply(const std::uint8_t *bytes, std::size_t count);
    // The test set the sequencer works on: the node under test's while tests run, else the
    // selected node's.
    int CurrentTestClass() const;
    // Where the production connection goes and the distributor code of its frames: the node
    // under test's while tests run, else the target address and the selected node's code.
    QString ProductionAddress() const;
    std::uint8_t ProductionDistributorCode() const;
    int ProductionMemoryMapClass() const;
    // The controls that would change the node under test are disabled while tests run.
    void LockRunControls(bool locked);
    // A frame that answers nothing the program waits for, in the layout's comms lists.
    void LogUnansweredFrame(const ReplyBuffer &frame);
    void ShowTestResult(int row, TestResult result);
    void AfterFailedTest(int row);
    void ProductionNodeSelected(const NodeRecord *record);
    void RecordTestResult(int row, TestResult result);
    // A test's verdict: shown beside it, written to the record and told to the hook.
    void GiveVerdict(int row, TestResult result);
    void RecordRunEnd(const char *ending);
    // Writes the ended run, with all its verdicts, to the production database in one
    // transaction; says once per run when that fails (the CSV record has the run).
    void RecordRunInDatabase(const std::string &ending);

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
    void ScanUpgradeDirectory(const char *pattern);
    void FillUpgradeFileList();
    void EnableEncryptionControls(bool on);
    void ExamineNextEntry();
    void InitialiseEncryptionControls();

    // ---- operations of the shell
    // A line in the window's message history, with the time: every message box's text
    // comes here too.
    void AppendMessageLog(const QString &text);
    // A line for the message history that is no message box (what the start found left
    // behind, why the ARP entry helper refused): the command line prints it on standard
    // error.
    void Notice(const QString &text);
    void OnHelp();
    // The network check in a window of its own beside the dialog (one at a time; a second
    // click runs the check again).
    void OnNetworkCheck();
    // "Make a support bundle...": the bundle of logs, settings and tables for the support desk.
    void OnSupportBundle();
    QPointer<QDialog> networkCheckWindow;
    // The Fleet window beside the dialog (one at a time).
    void OnFleet();
    QPointer<FleetWindow> fleetWindow;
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
    void ConnectMainLayout();
    void ConnectEngineeringLayout();
    void ConnectProductionLayouts();
    void ApplyNewNicAddress();
    void OnUpgradeTimeoutTick();

    DialogLayout layout_;
    int waitCursorOn_ = 0;
    int pumpDepth_ = 0;
    int messageWatcher_ = 0;
    bool destroyed_ = false;
    std::map<int, QTimer *> timers_;
    std::unique_ptr<CipherLibrary> cipher_;
};

// The application icon (resource 128), drawn once.
QIcon AppIcon();

} // namespace tarnlink
