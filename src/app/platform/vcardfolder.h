#pragma once

#include "automationobject.h"
#include "vcardparser.h"

#include <QVector>

#include <memory>

namespace mirabold::platform {

// The local address book: the vCard files (*.vcf, *.vcard) of one folder,
// such as Evolution, KAddressBook, Thunderbird or a phone export them. It
// answers the part of a desktop mail program's object model that the
// contacts reader walks:
//
//   application -> Session -> GetDefaultFolder(olFolderContacts) -> Items
//   Items: Count(), Item(1..Count) -> Email1Address(), FirstName(), LastName()
//
// The files are read when Items is taken, in the order of their names; each
// address of a card is an item of its own, a card without one is one item
// with an empty address. Unreadable files are skipped.
class VCardFolder final : public AutomationObject
{
public:
    // isNull() when the path names no folder that can be listed, with the
    // reason in *error.
    explicit VCardFolder(const QString &path, QString *error = nullptr);

    bool isNull() const override { return m_null; }
    std::unique_ptr<AutomationObject> querySubObject(const QString &name, const QVariantList &arguments = {}) override;
    QVariant dynamicCall(const QString &signature, const QVariantList &arguments = {}) override;

    // A file larger than this is no address book (it would only be read into
    // memory whole).
    static constexpr qint64 maximumFileSize = 64 * 1024 * 1024;

private:
    enum class Kind { Application, Session, ContactsFolder, Items, Item };
    using Entries = QVector<VCardParser::Entry>;

    VCardFolder(Kind kind, const QString &path, std::shared_ptr<const Entries> entries, int index);
    std::shared_ptr<const Entries> readEntries() const;

    Kind m_kind = Kind::Application;
    QString m_path;
    bool m_null = false;
    std::shared_ptr<const Entries> m_entries;
    int m_index = -1;
};

} // namespace mirabold::platform
