#pragma once

#include "outlookcontactimporter.h"

#include <memory>

namespace mirabold::ui::ContactImporters {

// Reads the web address book (the platform's web contact source) with the
// account's login and password; the upload and the comparison are those of
// OutlookContactImporter.
class GMailContactImporter final : public OutlookContactImporter
{
    Q_OBJECT

public:
    explicit GMailContactImporter(core::MiraboldService *service, QObject *parent = nullptr);
    ~GMailContactImporter() override;
    Q_DISABLE_COPY_MOVE(GMailContactImporter)

public slots:
    void importContacts(const QString &login, const QString &password, ContactList *output) override;
    bool needsCredentials() const override { return true; }

private:
    // The result that UnexpectedError hands over: it crosses to the user
    // interface thread queued, so it lives as long as the importer.
    std::unique_ptr<core::api::commands::AbstractApiCommandResult> m_unexpected;
};

} // namespace mirabold::ui::ContactImporters
