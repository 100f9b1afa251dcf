/*
 * Completes the last item of a separated list in a line edit: splitPath matches only the text
 * after the last separator, and pathFromIndex puts the completion behind the text before it.
 */
#include "multiselectcompleter.h"

#include <QLineEdit>

MultiSelectCompleter::MultiSelectCompleter(const QStringList &items, const QString &separators, QObject *parent)
    : QCompleter(items, parent)
    , m_separators(separators)
    , m_separatorPattern(QLatin1Char('[') + QRegularExpression::escape(separators) + QLatin1Char(']'))
{ }

QStringList MultiSelectCompleter::splitPath(const QString &path) const
{
    const QStringList parts = path.split(m_separatorPattern);
    return parts.isEmpty() ? parts : QStringList { parts.last() };
}

QString MultiSelectCompleter::pathFromIndex(const QModelIndex &index) const
{
    const QString completion = QCompleter::pathFromIndex(index);
    const auto *edit = qobject_cast<const QLineEdit *>(widget());
    if (!edit)
        return completion;
    const QString text = edit->text();
    // Everything up to and including the last separator stays as typed.
    int last = text.size() - 1;
    while (last >= 0 && !m_separators.contains(text.at(last)))
        --last;
    if (last < 0)
        return completion;
    // With separators ", " and the text "ann, b", last is 4 and kept stops at 2, so "ann, " stays.
    // With ", b" kept reaches -1 and the completion replaces everything.
    int kept = last;
    while (kept >= 0 && m_separators.contains(text.at(kept)))
        --kept;
    if (kept < 0)
        return completion;
    return text.left(last + 1) + completion;
}
