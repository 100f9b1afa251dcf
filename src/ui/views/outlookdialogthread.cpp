/*
 * Runs importContacts() on the worker thread and folds each ending, whether contacts, an empty
 * list or an exception, into one outcome.
 */
#include "outlookdialogthread.h"

#include "app/threadsync.h"

namespace mirabold::ui::views {

OutlookDialogThread::OutlookDialogThread(models::IContactListImporter *importer,
                                         models::IContactListImporter::ContactList *output, const QString &login,
                                         const QString &password)
    : m_importer(importer)
    , m_output(output)
    , m_login(login)
    , m_password(password)
{ }

OutlookDialogThread::~OutlookDialogThread()
{
    // Holds destruction until run() has returned, since run() still uses the members.
    wait();
}

void OutlookDialogThread::run()
{
    threadsync::takeOver(this);
    try {
        m_importer->importContacts(m_login, m_password, m_output);
        m_outcome = m_output->isEmpty()
            ? MBExceptionPtr::create(QStringLiteral("No contacts in this account"), MBException::correctableFailure)
            : MBExceptionPtr::create(QString(), 0);
    } catch (const MBExceptionPtr &exception) {
        m_outcome = exception;
    } catch (...) {
        m_outcome = MBExceptionPtr::create(QStringLiteral("Undefined error!"));
    }
    threadsync::handOver(this);
    // Emitted after each path above has stored its outcome, so the receiver finds it set.
    emit ThreadEnded(&m_outcome);
}

} // namespace mirabold::ui::views
