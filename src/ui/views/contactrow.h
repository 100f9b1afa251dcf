#pragma once

#include <QPointer>

class QCheckBox;

namespace mirabold::core::records {
class ContactModel;
}

namespace mirabold::ui::views {

// One row of a contact table: the contact it shows and the check box of its
// first column. The row owns the check box (the table only shows it) and
// deletes it with itself unless the table did so first.
//
// A contact without an e-mail address is shown, but its box is disabled:
// it can be neither imported nor picked as a recipient.
class ContactRow final
{
public:
    ContactRow(int row, int column, QCheckBox *checkBox, const core::records::ContactModel *contact);
    ~ContactRow();
    Q_DISABLE_COPY_MOVE(ContactRow)

    int row() const { return m_row; }
    int column() const { return m_column; }
    QCheckBox *checkBox() const { return m_checkBox; }
    const core::records::ContactModel *contact() const { return m_contact; }

    bool isPickable() const;
    bool isChecked() const;
    // Checks or unchecks the box of a pickable row; others stay unchecked.
    void setChecked(bool checked);

private:
    int m_row;
    int m_column;
    QPointer<QCheckBox> m_checkBox;
    const core::records::ContactModel *m_contact;
};

} // namespace mirabold::ui::views
