#pragma once

#include "ui/models/abstracttransferitem.h"

namespace mirabold::core {
class MailContext;
}

namespace mirabold::ui::models {

// A transfer whose files go to e-mail recipients. The download password is
// kept in the stored record only in the protected form of the platform's
// per-user secret store; a value that cannot be opened (one written before
// the protection) is taken as it stands.
class MailTransferItem final : public AbstractTransferItem
{
    Q_OBJECT

public:
    explicit MailTransferItem(core::MailContext *context = nullptr);

    qint16 transferType() const override { return MailTransfer; }
    void submitFiles(const QString &uploadId) override;

    const core::MailContext *mailContext() const;

public slots:
    void handleApiResult(int id, mirabold::core::api::commands::AbstractApiCommandResult *result);

protected:
    void writeContextRecord(QDataStream &out) const override;
    void readContextRecord(QDataStream &in) override;
};

} // namespace mirabold::ui::models
