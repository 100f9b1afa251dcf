#pragma once

#include <QSharedPointer>
#include <QString>

#include <exception>

namespace mirabold {

// The client's exception: a message and a 32-bit failure code. It is thrown
// wrapped in a shared pointer (MBExceptionPtr) and caught by reference to
// that pointer, and only by the few components that document it; nothing
// throws across a subsystem boundary.
class MBException final : public std::exception
{
public:
    static constexpr quint32 genericFailure = 0x80004005;
    // Codes of the contacts import: a failure the user can put right (a
    // wrong login or password, a source without contacts), and a local
    // address book that cannot be reached.
    static constexpr quint32 correctableFailure = 1;
    static constexpr quint32 sourceNotReachable = 2;

    explicit MBException(const QString &message, quint32 code = genericFailure)
        : m_message(message)
        , m_utf8(message.toUtf8())
        , m_code(code)
    { }

    QString message() const { return m_message; }
    quint32 code() const { return m_code; }
    const char *what() const noexcept override { return m_utf8.constData(); }

    [[noreturn]] static void raise(const QString &message, quint32 code = genericFailure)
    {
        throw QSharedPointer<MBException>::create(message, code);
    }

private:
    QString m_message;
    QByteArray m_utf8;
    quint32 m_code;
};

using MBExceptionPtr = QSharedPointer<MBException>;

} // namespace mirabold
