#pragma once

#include "ui/models/abstracttransferitem.h"

namespace mirabold::core {
class MailContext;
}

namespace mirabold::ui::models {

// A transfer whose files go to e-mail recipients. The download password is
// kept in the stored record only in the protected form of the platform's
// per-user secret store. A value in that form that cannot be opened (the key
// is gone or was replaced) leaves the transfer refused: it is never sent
// without its password or with the protected text in its place, and its
// record keeps the value, in case the key comes back. A value of another form
// (one written before the protection) is taken as it stands.
class MailTransferItem final : public AbstractTransferItem
{
    Q_OBJECT

public:
    explicit MailTransferItem(core::MailContext *context = nullptr);

    qint16 transferType() const override { return MailTransfer; }
    void submitFiles(const QString &uploadId) override;

    const core::MailContext *mailContext() const;
    bool isPasswordLost() const { return m_passwordLost; }

    static const QString passwordLostMessage;

public slots:
    void handleApiResult(int id, mirabold::core::api::commands::AbstractApiCommandResult *result);

protected:
    void writeContextRecord(QDataStream &out) const override;
    void readContextRecord(QDataStream &in) override;

private:
    bool m_passwordLost = false;
    QString m_unopenedPassword; // the stored value that could not be opened
};

} // namespace mirabold::ui::models
