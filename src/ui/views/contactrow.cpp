/*
 * Ties a table row's check box to its contact: both reading and setting the check mark go through
 * isPickable(), so a row without an address does not count as checked.
 */
#include "contactrow.h"

#include "core/records/contactmodel.h"

#include <QCheckBox>

namespace mirabold::ui::views {

ContactRow::ContactRow(int row, int column, QCheckBox *checkBox, const core::records::ContactModel *contact)
    : m_row(row)
    , m_column(column)
    , m_checkBox(checkBox)
    , m_contact(contact)
{
    if (m_checkBox && !isPickable()) {
        m_checkBox->setChecked(false);
        m_checkBox->setEnabled(false);
        m_checkBox->setToolTip(QStringLiteral("No e-mail address"));
    }
}

ContactRow::~ContactRow()
{
    // The QPointer turns null once the table has deleted the box, so it is not deleted twice.
    delete m_checkBox.data();
}

bool ContactRow::isPickable() const
{
    return m_contact && !m_contact->email().trimmed().isEmpty();
}

bool ContactRow::isChecked() const
{
    return m_checkBox && isPickable() && m_checkBox->isChecked();
}

void ContactRow::setChecked(bool checked)
{
    if (m_checkBox)
        m_checkBox->setChecked(checked && isPickable());
}

} // namespace mirabold::ui::views
