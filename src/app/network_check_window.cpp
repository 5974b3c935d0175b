// The network check's window: the findings as text, beside the dialog, so that the user can
// keep it open while trying what it suggests.
#include "app/tarnlink_dlg.h"
#include "platform/network_check.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <sstream>

namespace tarnlink {

void CTarnlinkDlg::OnNetworkCheck()
{
    // Built on the first call, or whenever networkCheckWindow holds no window; otherwise the
    // existing window is reused and only the check is run again.
    if (!networkCheckWindow) {
        auto *window = new QDialog(this);
        window->setObjectName(QStringLiteral("networkCheckWindow"));
        window->setWindowTitle(QStringLiteral("Tarnlink network check"));
        // The window deletes itself when closed, so none is kept hidden.
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(window);
        auto *text = new QPlainTextEdit(window);
        text->setObjectName(QStringLiteral("networkCheckText"));
        text->setReadOnly(true);
        text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        text->setMinimumSize(640, 420);
        layout->addWidget(text);
        auto *buttons = new QDialogButtonBox(window);
        auto *again = buttons->addButton(QStringLiteral("Check again"), QDialogButtonBox::ActionRole);
        buttons->addButton(QDialogButtonBox::Close);
        // "Check again" reruns this same method; the window already exists by then, so only its
        // text is refreshed.
        connect(again, &QPushButton::clicked, this, &CTarnlinkDlg::OnNetworkCheck);
        connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::close);
        layout->addWidget(buttons);
        networkCheckWindow = window;
    }
    std::ostringstream out;
    // Unlike --check, this passes what discovery has found so far, so the findings can take it
    // into account.
    RunNetworkCheck(out, settings.DiscoveryInterfaces, DiscoveryFindings());
    // The text box is found by the object name given to it above, and the output is decoded as
    // local 8-bit text.
    networkCheckWindow->findChild<QPlainTextEdit *>(QStringLiteral("networkCheckText"))
        ->setPlainText(QString::fromLocal8Bit(out.str().c_str()));
    networkCheckWindow->show();
    // raise() brings a window that is already open to the front rather than opening a second one.
    networkCheckWindow->raise();
}

} // namespace tarnlink
