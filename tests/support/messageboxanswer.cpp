/*
 * Polls the top-level windows with a timer and answers each visible message box after recording
 * its texts. This works while a box blocks its caller, because a modal box runs an event loop of
 * its own, in which the timer keeps firing.
 */
#include "messageboxanswer.h"

#include <QAbstractButton>
#include <QApplication>

MessageBoxAnswer::MessageBoxAnswer(QMessageBox::StandardButton button)
    : m_button(button)
{
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswer::look);
    m_timer.start(10);
}

void MessageBoxAnswer::look()
{
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *box = qobject_cast<QMessageBox *>(window);
        if (!box || !box->isVisible())
            continue;
        m_titles.append(box->windowTitle());
        m_texts.append(box->text());
        m_detailedTexts.append(box->detailedText());
        QAbstractButton *button = box->button(m_button);
        // A box without the chosen button is rejected, so that the blocked caller still gets
        // control back.
        if (button)
            button->click();
        else
            box->reject();
    }
}
