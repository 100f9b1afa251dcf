/*
 * Ties the two contact sources to their control names, user-visible texts and implementing
 * classes. A caller turns a ContactSource into a control name and passes that name to
 * createAutomationObject(), which compares it with the same two constants and builds the vCard
 * folder or the CardDAV account from the options. A name that matches neither gives a null object
 * and an error text, so the caller still holds an object it can question.
 */
#include "automationobject.h"
#include "carddavaccount.h"
#include "contactsources.h"
#include "platform.h"
#include "vcardfolder.h"

#include <QDir>
#include <QFileInfo>

namespace mirabold::platform {

namespace {

const QString kLocalControl = QStringLiteral("Mirabold.Contacts.VCardFolder");
const QString kWebControl = QStringLiteral("Mirabold.Contacts.CardDavAccount");

// What an unknown control name gives: nothing behind it.
class NullObject final : public AutomationObject
{
public:
    bool isNull() const override { return true; }
    std::unique_ptr<AutomationObject> querySubObject(const QString &, const QVariantList &) override { return nullptr; }
    QVariant dynamicCall(const QString &, const QVariantList &) override { return {}; }
};

} // namespace

// In this and the next two functions, any value other than LocalAddressBook counts as the web
// source.
QString contactSourceControl(ContactSource source)
{
    return source == ContactSource::LocalAddressBook ? kLocalControl : kWebControl;
}

QString contactSourceName(ContactSource source)
{
    return source == ContactSource::LocalAddressBook ? QStringLiteral("vCard folder")
                                                     : QStringLiteral("CardDAV account");
}

QString contactSourceListTitle(ContactSource source)
{
    return source == ContactSource::LocalAddressBook ? QStringLiteral("vCard folder contacts")
                                                     : QStringLiteral("CardDAV contacts");
}

QString localAddressBookRetryHint()
{
    return QStringLiteral("Please put the exported .vcf files into the folder and try again.");
}

QString defaultContactsFolder()
{
    // The folder is only named here, not created. When ~/Contacts is missing and there is no data
    // folder either, the ~/Contacts path is still returned.
    const QString home = QDir::homePath() + QStringLiteral("/Contacts");
    if (QFileInfo(home).isDir())
        return home;
    const QString data = applicationDataDirectory();
    return data.isEmpty() ? home : data + QStringLiteral("/Contacts");
}

std::unique_ptr<AutomationObject> createAutomationObject(const QString &control,
                                                         const AutomationObject::Options &options, QString *error)
{
    // Cleared before the object is built, because VCardFolder receives the same pointer and its
    // message must not be wiped afterwards.
    if (error)
        error->clear();
    if (control == kLocalControl)
        return std::make_unique<VCardFolder>(options.contactsFolder, error);
    if (control == kWebControl)
        return std::make_unique<CardDavAccount>(options.addressBookUrl, options.caCertificatesFile);
    if (error)
        *error = QStringLiteral("Unknown source %1").arg(control);
    return std::make_unique<NullObject>();
}

} // namespace mirabold::platform
