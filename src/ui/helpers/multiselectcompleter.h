#pragma once

#include <QCompleter>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Completes the last of several addresses in a line edit: the text after the
// last separator character is completed, everything before it is kept.
class MultiSelectCompleter final : public QCompleter
{
public:
    MultiSelectCompleter(const QStringList &items, const QString &separators, QObject *parent = nullptr);

    QString pathFromIndex(const QModelIndex &index) const override;
    QStringList splitPath(const QString &path) const override;

private:
    QString m_separators;
    QRegularExpression m_separatorPattern;
};
