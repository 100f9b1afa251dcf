#pragma once

#include <QString>

namespace mirabold::platform {

// The two sources the contacts import reads, in the roles that a desktop
// mail program (the local address book, no login) and a web-mail contacts
// helper (an account with login and password) play elsewhere. Here the local
// address book is a folder of vCard files, the form in which Linux address
// books and phones export, and the web address book is a CardDAV account.
enum class ContactSource { LocalAddressBook, WebAddressBook };

// The control name to create with createAutomationObject().
QString contactSourceControl(ContactSource source);

// What the user interface calls the source: the choice before an import,
// and the title over the contacts read from it.
QString contactSourceName(ContactSource source);
QString contactSourceListTitle(ContactSource source);

// Added to the message when the local address book cannot be reached.
QString localAddressBookRetryHint();

// The local address book when the configuration names none: ~/Contacts when
// that folder exists, else "Contacts" in the client's per-user data folder.
QString defaultContactsFolder();

} // namespace mirabold::platform
