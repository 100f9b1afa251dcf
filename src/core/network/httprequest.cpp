/*
 * Stores the fields of a request and passes an abort on as a signal.
 */
#include "httprequest.h"

namespace mirabold::core::network {

const QString HttpRequest::passwordFieldName = QStringLiteral("password");

HttpRequest::HttpRequest(const QString &url, int method)
    : m_url(url)
    , m_method(method)
{ }

void HttpRequest::addFileField(const QString &name, const QString &value)
{
    m_formFields.insert(name, value);
    // Adding a name again replaces its value but lists it once.
    if (!m_fileFields.contains(name))
        m_fileFields.append(name);
}

bool HttpRequest::hasPasswordField() const
{
    return m_formFields.contains(passwordFieldName);
}

void HttpRequest::abort()
{
    // Has an effect only while a transport is connected.
    emit abortMe();
}

} // namespace mirabold::core::network
