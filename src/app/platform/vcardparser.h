#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace mirabold::platform {

// Reads the people out of vCard data as Linux address books (Evolution,
// KAddressBook, Thunderbird, phones) and older desktop programs export it:
// versions 2.1, 3.0 and 4.0, folded lines, quoted-printable values with soft
// line breaks, CHARSET parameters, grouped properties ("item1.EMAIL") and
// UTF-8 with or without a byte order mark. Only the names and the e-mail
// addresses are read; everything else (photos included) is skipped.
// Malformed lines are skipped too, so one broken card never hides the rest.
class VCardParser final
{
public:
    struct Card
    {
        QString firstName; // given name of N
        QString lastName; // family name of N
        QString formattedName; // FN
        QStringList emails; // every EMAIL, in the card's order
    };

    // One address-book entry: the service keeps one per e-mail address.
    struct Entry
    {
        QString firstName;
        QString lastName;
        QString email;
    };

    static QVector<Card> parse(const QByteArray &data);

    // One entry per address of each card, and one without an address for a
    // card that has none (shown, so that the user sees it was read). The
    // names are those of N, or when N names nobody the formatted name as
    // first name, so that an entry never shows blank.
    static QVector<Entry> entries(const QVector<Card> &cards);
};

} // namespace mirabold::platform
