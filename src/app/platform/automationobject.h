#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include <memory>

namespace mirabold::platform {

// A scriptable object of a program outside the client, in the form the
// contacts import reads its sources through: created by a control name,
// asked for child objects by name, and called by signature. Elsewhere this
// is COM automation; here the objects are the client's own (see
// contactsources.h), so the readers are the same on every system.
//
// An object belongs to the thread that created it, and so do the objects it
// hands out; every call blocks until it has its answer.
class AutomationObject
{
public:
    // What the sources here need to know and COM objects find by themselves.
    // Read from the configuration on the user interface thread and handed to
    // the reading thread with the object's creation.
    struct Options
    {
        QString contactsFolder; // folder of .vcf files: the local address book
        QUrl addressBookUrl; // CardDAV address-book collection: the web address book
        QString caCertificatesFile; // extra CAs (PEM) trusted besides the system's
    };

    virtual ~AutomationObject() = default;

    // Whether the object could not be made (nothing behind it).
    virtual bool isNull() const = 0;
    // A child object named by a property or a method with its arguments;
    // none when there is no such child.
    virtual std::unique_ptr<AutomationObject> querySubObject(const QString &name, const QVariantList &arguments = {})
        = 0;
    // Calls a method or reads a property; an invalid variant when the call
    // failed.
    virtual QVariant dynamicCall(const QString &signature, const QVariantList &arguments = {}) = 0;

protected:
    AutomationObject() = default;
    Q_DISABLE_COPY_MOVE(AutomationObject)
};

// Creates the object that a control name stands for. Never null: a control
// that could not be reached gives an object whose isNull() is true, and the
// reason in *error when given.
std::unique_ptr<AutomationObject>
createAutomationObject(const QString &control, const AutomationObject::Options &options, QString *error = nullptr);

} // namespace mirabold::platform
