#pragma once

#include "app/mbexception.h"
#include "ui/models/icontactlistimporter.h"

#include <QThread>

namespace mirabold::ui::views {

// Reads an importer's source on a thread of its own. The output list is the
// dialog's, which leaves it alone until ThreadEnded; the outcome (code 0 when
// contacts were read) lives as long as the thread object, and ThreadEnded
// points to it. Must not be destroyed while it runs.
class OutlookDialogThread final : public QThread
{
    Q_OBJECT

public:
    OutlookDialogThread(models::IContactListImporter *importer, models::IContactListImporter::ContactList *output,
                        const QString &login, const QString &password);
    ~OutlookDialogThread() override;
    Q_DISABLE_COPY_MOVE(OutlookDialogThread)

    const MBExceptionPtr *outcome() const { return &m_outcome; }

signals:
    void ThreadEnded(void *outcome);

protected:
    void run() override;

private:
    models::IContactListImporter *m_importer;
    models::IContactListImporter::ContactList *m_output;
    QString m_login;
    QString m_password;
    MBExceptionPtr m_outcome;
};

} // namespace mirabold::ui::views
