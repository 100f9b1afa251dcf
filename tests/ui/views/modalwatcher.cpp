/*
 * Looks for the active modal widget every 10 ms and answers it from the timer, which keeps firing
 * inside the nested event loop of a blocking dialog.
 */
#include "modalwatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

ModalWatcher::ModalWatcher()
{
    connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::look);
    m_timer.start(10);
}

void ModalWatcher::look()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        QString text = box->windowTitle() + QStringLiteral(": ") + box->text();
        if (!box->informativeText().isEmpty())
            text += QStringLiteral(" / ") + box->informativeText();
        if (!box->detailedText().isEmpty())
            text += QStringLiteral(" / ") + box->detailedText();
        boxes.append(text);
        // Null when the box has no such button; the default button is taken then, or the first one
        // if there is no default.
        QAbstractButton *button = box->button(answer);
        if (!button)
            button
                = box->defaultButton() ? static_cast<QAbstractButton *>(box->defaultButton()) : box->buttons().value(0);
        button->click();
        return;
    }
    if (handler)
        handler(modal);
}
