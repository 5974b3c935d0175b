// The help box (template 107) and the About box (template 100).
#pragma once

#include <QDialog>
#include <QString>

namespace tarnlink {

// The help text: fixed instructions, lines joined with CR LF, no final line break.
QString HelpText();

class CHelpDlg : public QDialog {
    Q_OBJECT
public:
    explicit CHelpDlg(QWidget *parent = nullptr);
};

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);
    QString productLine = QStringLiteral("Tarnlink (X4410-NetworkedTessarin Locate/Upgrade/Encrypt Utility)");
    QString partNumber = QStringLiteral("Part number Q9-40172");
    QString version = QStringLiteral("Version ") + QStringLiteral("1.12") + QStringLiteral(" ") + QStringLiteral("(140102)");
};

} // namespace tarnlink
