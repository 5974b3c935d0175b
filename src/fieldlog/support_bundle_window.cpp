// The window's "Make a support bundle...": the same bundle as `tarnlink support-bundle`,
// with the nodes the window lists now.
#include "app/tarnlink_dlg.h"
#include "cli/cli_support.h"
#include "fieldlog/session_log.h"
#include "fieldlog/support_bundle.h"
#include "platform/message_box.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>

namespace tarnlink {

void CTarnlinkDlg::OnSupportBundle()
{
    const QString suggested =
        QDir::home().filePath(QStringLiteral("tarnlink-support-%1.tar.gz")
                                  .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    std::optional<std::string> chosen;
    if (hooks.pickBundleFile) {
        chosen = hooks.pickBundleFile(suggested.toStdString());
    } else {
        // The save dialog asks before it replaces a file, so the bundle may replace it.
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save the support bundle"), suggested,
                                                          QStringLiteral("Support bundles (*.tar.gz)"));
        if (!file.isEmpty())
            chosen = QFile::encodeName(file).toStdString();
    }
    if (!chosen || chosen->empty())
        return;
    SupportBundleInput input;
    input.path = *chosen;
    input.force = true;
    input.networkCheck = NetworkCheckReport(*this);
    input.locatedNodesCsv = LocatedNodesCsv(*this).toStdString();
    const SupportBundleResult written = WriteSupportBundle(input);
    const QString path = QFile::decodeName(QByteArray::fromStdString(*chosen));
    if (!written.ok) {
        SessionLog::Error("support bundle not written: " + written.error);
        ShowMessage(this, QStringLiteral("The support bundle could not be written: %1. Choose another place and try "
                                         "again.")
                              .arg(QString::fromLocal8Bit(written.error.c_str())));
        return;
    }
    SessionLog::Info("support bundle written: " + *chosen);
    ShowMessage(this, QStringLiteral("The support bundle has been written to %1. Send it to the support desk.").arg(path));
}

} // namespace tarnlink
