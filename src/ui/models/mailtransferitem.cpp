/*
 * Sends a transfer's files to e-mail recipients and stores the transfer's mail data so that it can
 * be restored later. submitFiles gathers the files into one service call, and the service's answer
 * comes back through handleApiResult. writeContextRecord and readContextRecord mirror each other
 * field by field, so a change to one needs the same change in the other. A password that cannot be
 * restored sets m_passwordLost, which blocks sending and keeps the unopened value for the next
 * save.
 */
#include "mailtransferitem.h"

#include "app/logger.h"
#include "app/platform/platform.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/mailcontext.h"
#include "core/miraboldservice.h"
#include "core/records/sentfilemodel.h"
#include "core/records/streamreading.h"

#include <QDataStream>

namespace mirabold::ui::models {

using core::records::readText;
using core::records::SentFileModel;
using core::records::TransferFile;

const QString MailTransferItem::passwordLostMessage
    = QStringLiteral("The download password of this transfer could not be restored. Please send it again.");

MailTransferItem::MailTransferItem(core::MailContext *context)
    : AbstractTransferItem(context)
{
    connect(core::MiraboldService::instance(), &core::MiraboldService::apiResultAvailable, this,
            &MailTransferItem::handleApiResult);
    // Shows at most 50 characters of the recipients. A restored transfer is named by its subject
    // instead, in readContextRecord.
    if (context)
        setDestination(QStringLiteral("Email sent to: %1").arg(context->recipients().left(50) + QStringLiteral("...")));
}

const core::MailContext *MailTransferItem::mailContext() const
{
    // The cast is unchecked: it relies on the constructor and readContextRecord both handing the
    // base class a MailContext. A null context stays null.
    return static_cast<const core::MailContext *>(context());
}

void MailTransferItem::submitFiles(const QString &uploadId)
{
    if (m_passwordLost)
        return;
    SentFileModel model(context());
    model.setUploadId(uploadId);
    for (TransferFile *file : files())
        model.addFile(file);
    submitted(core::MiraboldService::instance()->sendFiles(&model));
}

void MailTransferItem::handleApiResult(int id, core::api::commands::AbstractApiCommandResult *result)
{
    handleSubmitResult(
        id, result,
        { QStringLiteral("%1::Send email error :%2"), QStringLiteral("%1::Try to send email data on server again") });
}

void MailTransferItem::writeContextRecord(QDataStream &out) const
{
    // Stands in for a missing context, so that the record has the same eight fields in the same
    // order either way.
    const core::MailContext empty;
    const core::MailContext *mail = context() ? mailContext() : &empty;
    // A lost password leaves the context's own one empty, so the value read earlier goes out again
    // unchanged, with the flag still set.
    QString storedPassword = m_unopenedPassword;
    if (!mail->password().isEmpty()) {
        QString error;
        storedPassword = platform::protectSecret(mail->password(), &error);
        // Never in the clear: without protection the password is not kept.
        if (storedPassword.isEmpty())
            Logger::instance()->error(logName() + QStringLiteral("::password not kept: ") + error);
    }
    // The flag says that there is a password to restore. The send form sets
    // an empty one on every plan with protected sends; flagged, it would read
    // back as a password that could not be kept, and the transfer would be
    // refused after every restart.
    out << mail->recipients() << mail->subject() << mail->message() << mail->reservedFlag()
        << (!mail->password().isEmpty() || m_passwordLost) << storedPassword << qint32(mail->maximumDownloads())
        << qint32(mail->expiryDays());
}

void MailTransferItem::readContextRecord(QDataStream &in)
{
    QString recipients;
    QString subject;
    QString message;
    bool reserved = false;
    bool hasPassword = false;
    QString storedPassword;
    qint32 maximumDownloads = 0;
    qint32 expiryDays = 0;
    readText(in, recipients);
    readText(in, subject);
    readText(in, message);
    in >> reserved >> hasPassword;
    readText(in, storedPassword);
    in >> maximumDownloads >> expiryDays;
    // QDataStream keeps its first error, so one check after the last field covers them all; a cut
    // record leaves the context and destination untouched.
    if (in.status() != QDataStream::Ok)
        return;

    auto *mail = new core::MailContext(recipients, subject, message);
    QString lostBecause;
    if (hasPassword) {
        QString password;
        QString error;
        // Opening comes first. A value that fails and is not in the protected form is taken as the
        // password itself; an empty one, or a protected one that will not open, fills lostBecause,
        // and setPassword is not called.
        if (platform::unprotectSecret(storedPassword, &password, &error))
            mail->setPassword(password);
        else if (!storedPassword.isEmpty() && !platform::isProtectedSecret(storedPassword))
            mail->setPassword(storedPassword); // written before the protection
        else if (storedPassword.isEmpty())
            lostBecause = QStringLiteral("it could not be protected when the transfer was saved, so it was not kept");
        else
            lostBecause = error;
    }
    mail->setMaxDownloads(maximumDownloads);
    mail->setExpireDays(expiryDays);
    setContext(mail);
    setDestination(subject.isEmpty() ? QStringLiteral("No subject") : QStringLiteral("Subject: \"%1\"").arg(subject));
    if (!lostBecause.isEmpty()) {
        // Sending the protected text, or no password, would hand the files
        // to whoever holds the link.
        m_passwordLost = true;
        m_unopenedPassword = storedPassword;
        Logger::instance()->error(logName()
                                  + QStringLiteral("::the download password cannot be restored (%1); the transfer "
                                                   "is not sent")
                                        .arg(lostBecause));
        refuseToRun(passwordLostMessage);
    }
}

} // namespace mirabold::ui::models
