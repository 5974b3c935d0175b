// The encryption controls and the encryption command.
#include "app/tarnlink_dlg.h"

#include <QComboBox>
#include <QPushButton>

#include "widgets/pic_edit.h"

namespace tarnlink {

void CTarnlinkDlg::InitialiseEncryptionControls()
{
    auto *sizes = Ctl<QComboBox>(Id::KeySize);
    if (!sizes)
        return;
    // Eight groups of eight hexadecimal digits.
    Ctl<CPicEdit>(Id::EncryptionKey)
        ->SetMask(QStringLiteral("HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH"));
    sizes->clear();
    sizes->addItem(QStringLiteral("None"), 0);
    sizes->addItem(QStringLiteral("128"), 128);
    sizes->addItem(QStringLiteral("192"), 192);
    sizes->addItem(QStringLiteral("256"), 256);
    Ctl(Id::EncryptionKey)->setEnabled(false);
    sizes->setEnabled(false);
    Ctl(Id::EncryptionSend)->setEnabled(false);
    sizes->setCurrentIndex(0);
    if (settings.AllowPersistenceOfTheDisplayedPassword == 0)
        Ctl<CPicEdit>(Id::EncryptionKey)->clear();
}

} // namespace tarnlink
