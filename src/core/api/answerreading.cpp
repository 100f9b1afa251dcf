#include "answerreading.h"

namespace mirabold::core::api {

QString childText(const QDomElement &parent, const QString &name)
{
    return parent.firstChildElement(name).text();
}

int childInt(const QDomElement &parent, const QString &name)
{
    return toInt(childText(parent, name));
}

qint64 childInt64(const QDomElement &parent, const QString &name)
{
    return toInt64(childText(parent, name));
}

int toInt(const QString &text)
{
    return text.trimmed().toInt(nullptr, 10);
}

qint64 toInt64(const QString &text)
{
    return text.trimmed().toLongLong(nullptr, 10);
}

} // namespace mirabold::core::api
