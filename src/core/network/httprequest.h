#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

namespace mirabold::core::network {

// Description of one API call's HTTP request, built by a command and sent by
// a transport. Fields are kept sorted by name: that is the order in which
// they go on the wire. A file field's value is the file name sent; its
// content is the in-memory data given for it, else the file at that path.
class HttpRequest final : public QObject
{
    Q_OBJECT

public:
    enum Method { Get = 0, Post = 1 };

    explicit HttpRequest(const QString &url = QString(), int method = Get);

    QString url() const { return m_url; }
    void setUrl(const QString &url) { m_url = url; }
    int method() const { return m_method; }
    void setMethod(int method) { m_method = method; }
    int requestId() const { return m_requestId; }
    void setRequestId(int id) { m_requestId = id; }

    QMap<QString, QString> formFields() const { return m_formFields; }
    void setFormField(const QString &name, const QString &value) { m_formFields.insert(name, value); }
    QStringList fileFields() const { return m_fileFields; }
    void addFileField(const QString &name, const QString &value);
    QMap<QString, QByteArray> fileData() const { return m_fileData; }
    void setFileData(const QString &name, const QByteArray &data) { m_fileData.insert(name, data); }

    bool isMultipart() const { return !m_fileFields.isEmpty() || !m_fileData.isEmpty(); }
    bool hasPasswordField() const;

    static const QString passwordFieldName;

signals:
    void abortMe();

public slots:
    void abort();

private:
    QString m_url;
    QMap<QString, QString> m_formFields;
    QStringList m_fileFields;
    QMap<QString, QByteArray> m_fileData;
    int m_method;
    int m_requestId = 0;
};

} // namespace mirabold::core::network
