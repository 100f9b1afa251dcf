/*
 * Presents a folder of vCard files as a small tree of automation objects. One class plays every
 * level: querySubObject checks the requested name against the current kind and returns a new
 * object for the next level, while dynamicCall answers the values. The files are parsed at the
 * step to Items, and the resulting list is shared, read-only, with the Item objects taken from it.
 * Later changes on disk show only when Items is taken again.
 */
#include "vcardfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace mirabold::platform {

VCardFolder::VCardFolder(const QString &path, QString *error)
    : m_path(path)
{
    const QFileInfo info(path);
    QString reason;
    if (path.isEmpty())
        reason = QStringLiteral("No contacts folder is set");
    else if (!info.exists())
        reason = QStringLiteral("The contacts folder %1 does not exist").arg(path);
    else if (!info.isDir())
        reason = QStringLiteral("%1 is not a folder").arg(path);
    else if (!info.isReadable() || !info.isExecutable())
        reason = QStringLiteral("The contacts folder %1 cannot be read").arg(path);
    // The reason doubles as the state: an empty one means usable. *error is therefore also cleared
    // on success.
    m_null = !reason.isEmpty();
    if (error)
        *error = reason;
}

// Used for the levels below the application. entries is null except for Items and Item, and index
// counts from 0 and matters only for Item. m_null stays false, as a null object hands out no
// children.
VCardFolder::VCardFolder(Kind kind, const QString &path, std::shared_ptr<const Entries> entries, int index)
    : m_kind(kind)
    , m_path(path)
    , m_entries(std::move(entries))
    , m_index(index)
{ }

std::shared_ptr<const VCardFolder::Entries> VCardFolder::readEntries() const
{
    auto entries = std::make_shared<Entries>();
    const QDir folder(m_path);
    const QFileInfoList files = folder.entryInfoList({ QStringLiteral("*.vcf"), QStringLiteral("*.vcard") },
                                                     QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &info : files) {
        // Only regular files: a FIFO named like a card would block the reading.
        if (!info.isFile() || info.size() > maximumFileSize)
            continue;
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        *entries += VCardParser::entries(VCardParser::parse(file.read(maximumFileSize)));
    }
    return entries;
}

std::unique_ptr<AutomationObject> VCardFolder::querySubObject(const QString &name, const QVariantList &arguments)
{
    if (m_null)
        return nullptr;
    switch (m_kind) {
    case Kind::Application:
        if (name == QLatin1String("Session"))
            return std::unique_ptr<AutomationObject>(new VCardFolder(Kind::Session, m_path, nullptr, -1));
        break;
    case Kind::Session:
        if (name == QLatin1String("GetDefaultFolder(OlDefaultFolders)")
            && arguments.value(0).toString() == QLatin1String("olFolderContacts"))
            return std::unique_ptr<AutomationObject>(new VCardFolder(Kind::ContactsFolder, m_path, nullptr, -1));
        break;
    case Kind::ContactsFolder:
        // Checked again because the folder may have vanished since construction; the caller then
        // gets null instead of an empty address book.
        if (name == QLatin1String("Items") && QFileInfo(m_path).isDir())
            return std::unique_ptr<AutomationObject>(new VCardFolder(Kind::Items, m_path, readEntries(), -1));
        break;
    case Kind::Items: {
        // Callers count from 1, the list from 0: with three entries, position 3 reads index 2 and
        // 4 gives null. A missing argument converts to 0 and is refused too.
        const int position = arguments.value(0).toInt();
        if (name == QLatin1String("Item(int)") && position >= 1 && position <= m_entries->size())
            return std::unique_ptr<AutomationObject>(new VCardFolder(Kind::Item, m_path, m_entries, position - 1));
        break;
    }
    case Kind::Item:
        break;
    }
    return nullptr;
}

// An unknown signature gives an invalid QVariant, which differs from the empty string returned for
// a card without an address.
QVariant VCardFolder::dynamicCall(const QString &signature, const QVariantList &arguments)
{
    Q_UNUSED(arguments)
    if (m_null)
        return {};
    if (m_kind == Kind::Session && signature == QLatin1String("Logon()"))
        return true; // nothing to log on to
    if (m_kind == Kind::Items && signature == QLatin1String("Count()"))
        return m_entries->size();
    if (m_kind == Kind::Item) {
        // The index was checked when querySubObject made this item, and the shared list cannot
        // change or go away while the item lives, even if its Items object does.
        const VCardParser::Entry &entry = m_entries->at(m_index);
        if (signature == QLatin1String("Email1Address()"))
            return entry.email;
        if (signature == QLatin1String("FirstName()"))
            return entry.firstName;
        if (signature == QLatin1String("LastName()"))
            return entry.lastName;
    }
    return {};
}

} // namespace mirabold::platform
