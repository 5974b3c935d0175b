// The encryption controls and the encryption command.
#include "app/tarnlink_dlg.h"

#include <QComboBox>
#include <QPushButton>

#include <new>

#include "app/strings.h"
#include "crypto/cipher_library.h"
#include "crypto/secret_bytes.h"
#include "crypto/wire/key_check.h"
#include "crypto/wire/encryption_request.h"
#include "crypto/wire/key_entry.h"
#include "control/wire/reply_codes.h"
#include "crypto/wire/secure_wipe.h"
#include "discovery/wire/node_details.h"
#include "fieldlog/session_log.h"
#include "platform/message_box.h"
#include "platform/tick_counter.h"
#include "widgets/pic_edit.h"

namespace tarnlink {

void CTarnlinkDlg::InitialiseEncryptionControls()
{
    auto *sizes = Ctl<QComboBox>(Id::KeySize);
    if (!sizes)
        return;
    // Eight groups of eight hexadecimal digits.
    auto *key = Ctl<CPicEdit>(Id::EncryptionKey);
    key->SetMask(QStringLiteral("HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH"));
    key->SetSecret(true);
    sizes->clear();
    sizes->addItem(QStringLiteral("None"), 0);
    sizes->addItem(QStringLiteral("128"), 128);
    sizes->addItem(QStringLiteral("192"), 192);
    sizes->addItem(QStringLiteral("256"), 256);
    EnableEncryptionControls(false);
}

} // namespace tarnlink

namespace tarnlink {

void CTarnlinkDlg::EnableEncryptionControls(bool on)
{
    auto *sizes = Ctl<QComboBox>(Id::KeySize);
    if (!sizes)
        return;
    sizes->setEnabled(on);
    Ctl(Id::EncryptionKey)->setEnabled(on);
    Ctl(Id::EncryptionSend)->setEnabled(on);
    if (on)
        return;
    sizes->setCurrentIndex(0);
    if (settings.AllowPersistenceOfTheDisplayedPassword == 0)
        Ctl<CPicEdit>(Id::EncryptionKey)->clear();
}

} // namespace tarnlink

namespace tarnlink {

namespace {

// "Encryption command effected.": the node took the key.
constexpr int EncryptionEffectedString = 254;

QString Latin1(const std::string &text)
{
    return QString::fromLatin1(text.c_str());
}

} // namespace

CipherLibrary &CTarnlinkDlg::Cipher()
{
    if (!cipher_)
        cipher_ = cipherCandidates.empty() ? std::make_unique<CipherLibrary>()
                                           : std::make_unique<CipherLibrary>(cipherCandidates);
    return *cipher_;
}

void CTarnlinkDlg::OnEncryptionSend()
{
    auto *sizes = Ctl<QComboBox>(Id::KeySize);
    auto *keyEdit = Ctl<CPicEdit>(Id::EncryptionKey);
    // Direct addressing can leave the controls enabled with no node behind them: there is
    // nobody to send a key to.
    ChoiceProblem why = ChoiceProblem::None;
    const NodeRecord *record = ChosenNode(&why);
    if (!record) {
        TellChoiceProblem(why);
        return;
    }
    const int bits = sizes->currentIndex() < 0 ? NoKeySizeChosen : sizes->currentData().toInt();
    // The typed key and what is made of it live in locked memory that is overwritten on
    // every way out of here (a message box, an early return): the text, and the entry with
    // the key bytes. The builder wipes what it makes inside.
    SecretBytes typed(KeyEditPositions);
    keyEdit->GetEnteredSecret(typed);
    SecretBytes entryBytes(sizeof(KeyEntry));
    KeyEntry &entry = *new (entryBytes.data()) KeyEntry(
        ParseKeyEntry(bits, std::string_view(reinterpret_cast<const char *>(typed.data()), typed.size())));
    struct EndEntry {
        KeyEntry &entry;
        ~EndEntry() { entry.~KeyEntry(); }
    } endEntry{entry};
    switch (entry.verdict) {
    case KeyEntryVerdict::NoKeySize:
        sizes->setFocus();
        ShowMessage(this, LoadString(Str::ChooseKeySize));
        return;
    case KeyEntryVerdict::TooShort:
    case KeyEntryVerdict::Incomplete:
        keyEdit->setFocus();
        ShowMessage(this, LoadString(Str::KeyTooShort));
        return;
    case KeyEntryVerdict::TooLong:
        keyEdit->setFocus();
        ShowMessage(this, LoadString(Str::KeyTooLong));
        return;
    case KeyEntryVerdict::Accepted:
        break;
    }
    if (entry.command == CmdEncryptionAlt) {
        const MacAddress mac = record->Mac();
        ShowMessage(this, LoadString(Str::KeyWillBeRemoved));
        // The box let discovery ticks and replies run: the record looked up before may
        // have aged out, or its slot may hold another node now. Look the node up again.
        record = ChosenNode(&why);
        if (!record || record->Mac() != mac) {
            TellChoiceProblem(record ? ChoiceProblem::Gone : why);
            return;
        }
    }

    targetAddress = QString::fromLatin1(DottedAddress(record->Ip()).c_str());

    switch (Cipher().Load()) {
    case CipherLibraryStatus::Absent:
        ShowMessage(this, LoadString(Str::CipherNotLoaded));
        return;
    case CipherLibraryStatus::EntryPointMissing:
        ShowMessage(this, LoadString(Str::CipherNotInitialised));
        return;
    case CipherLibraryStatus::Loaded:
        break;
    }
    // The check value is taken while the key is still in locked memory; only the value
    // outlives this call.
    encryption.pending.reset();
    if (entry.command == CmdEncryptionSet)
        encryption.pending = ComputeKeyCheck(std::span<const std::uint8_t>(entry.keyArea.data(), entry.keyLength));
    EncryptionRequest request{};
    const auto built = BuildEncryptionRequest(request, entry, record->HardwareCode(),
                                              std::span<const std::uint8_t>(record->Bytes().data(), record->Bytes().size()),
                                              CurrentUtcStamp(), Cipher().EntryPoints(), [] { return GetTickCount(); });
    if (built != EncryptionBuildResult::Built)
        return;
    // The hold-off keeps the next broadcast back while the node is busy with the request;
    // when nothing is sent (no library, a failed initialisation) discovery goes on as usual.
    discovery.holdOff = 1;
    const MacAddress mac = record->Mac();
    RequestExchange(request.data(), static_cast<int>(request.size()), EncryptionReply);
    const bool taken = ShowReplyOutcome(EncryptionReply, Str::NoCommandReply);
    // The reply text says whether the node took the key; only then is its check value the
    // node's, and worth showing so that it can be compared with the one the site keeps.
    if (taken && replyText[EncryptionReply] == QLatin1String(ReplyStringById(EncryptionEffectedString)) &&
        encryption.pending) {
        encryption.lastSet = encryption.pending;
        AppendMessageLog(QStringLiteral("The node %1 now has the key with the check value %2.")
                             .arg(Latin1(MacText(mac)), Latin1(KeyCheckText(*encryption.pending))));
        SessionLog::Info("key set on " + MacText(mac) + ": check value " + KeyCheckText(*encryption.pending));
    }
    encryption.pending.reset();
}

} // namespace tarnlink
