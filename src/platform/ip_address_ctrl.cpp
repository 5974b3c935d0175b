/*
 * Builds the address entry from four line edits separated by dot labels, kept in fields_, which
 * every member indexes. A textEdited handler per field caps values at 255 and advances after three
 * digits. An event filter on each field turns dot, blank and Backspace into moves between fields.
 * SetAddress and ClearAddress emit AddressChanged themselves.
 */
#include "platform/ip_address_ctrl.h"

#include "platform/message_box.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace tarnlink {

CIPAddressCtrl::CIPAddressCtrl(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        auto *field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("field%1").arg(i));
        field->setMaxLength(3);
        // The validator, owned by the field, bounds acceptable input to 0 to 255, which
        // hasAcceptableInput below relies on.
        field->setValidator(new QIntValidator(0, 255, field));
        field->setAlignment(Qt::AlignCenter);
        field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
        field->installEventFilter(this);
        // textEdited fires only for the user's edits, not for setText. So the 255 correction does
        // not re-enter this handler, and SetAddress must emit AddressChanged itself.
        connect(field, &QLineEdit::textEdited, this, [this, i, field](QString text) {
            // A field holds one byte: a larger number becomes 255, with a beep.
            if (text.toInt() > 255) {
                text = QStringLiteral("255");
                field->setText(text);
                Beep();
            }
            // Three digits complete a field: move on, as users expect from address entry.
            if (text.size() == 3 && i < 3 && field->hasAcceptableInput()) {
                fields_[static_cast<std::size_t>(i + 1)]->setFocus();
                fields_[static_cast<std::size_t>(i + 1)]->selectAll();
            }
            emit AddressChanged();
        });
        fields_[static_cast<std::size_t>(i)] = field;
        layout->addWidget(field);
        if (i < 3)
            layout->addWidget(new QLabel(QStringLiteral("."), this));
    }
    layout->addStretch(1);
    // Giving focus to the control itself puts it in the first field.
    setFocusProxy(fields_[0]);
}

int CIPAddressCtrl::GetAddress(std::array<std::uint8_t, 4> &bytes) const
{
    // Example: fields "10", "", " 5", "" give bytes {10, 0, 5, 0} and return 2. Text that is not a
    // number counts as blank.
    int filled = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const QString text = fields_[i]->text().trimmed();
        bool ok = false;
        const int value = text.toInt(&ok);
        if (!text.isEmpty() && ok) {
            ++filled;
            bytes[i] = static_cast<std::uint8_t>(std::min(value, 255));
        } else {
            bytes[i] = 0;
        }
    }
    return filled;
}

void CIPAddressCtrl::SetAddress(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    SetAddress(std::array<std::uint8_t, 4>{a, b, c, d});
}

void CIPAddressCtrl::SetAddress(const std::array<std::uint8_t, 4> &bytes)
{
    for (std::size_t i = 0; i < 4; ++i)
        fields_[i]->setText(QString::number(bytes[i]));
    emit AddressChanged();
}

void CIPAddressCtrl::ClearAddress()
{
    for (QLineEdit *f : fields_)
        f->clear();
    emit AddressChanged();
}

bool CIPAddressCtrl::IsBlank() const
{
    for (QLineEdit *f : fields_)
        if (!f->text().trimmed().isEmpty())
            return false;
    return true;
}

bool CIPAddressCtrl::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    for (int i = 0; i < 4; ++i) {
        QLineEdit *field = fields_[static_cast<std::size_t>(i)];
        if (watched != field)
            continue;
        // A dot or blank moves to the next field; Backspace in an empty field to the previous.
        if ((key->text() == QLatin1String(".") || key->text() == QLatin1String(" ")) && i < 3) {
            if (!field->text().isEmpty()) {
                fields_[static_cast<std::size_t>(i + 1)]->setFocus();
                fields_[static_cast<std::size_t>(i + 1)]->selectAll();
            }
            // The dot or blank is consumed even when the field is empty and focus stays, so it
            // never reaches the field as text.
            return true;
        }
        // Backspace in an empty field only moves focus back; it does not delete the previous
        // field's last digit.
        if (key->key() == Qt::Key_Backspace && field->text().isEmpty() && i > 0) {
            fields_[static_cast<std::size_t>(i - 1)]->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tarnlink
