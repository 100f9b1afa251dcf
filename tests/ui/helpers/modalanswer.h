#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Answers the next modal dialog or message box that the code under test
// opens and waits in (exec()): once it is the active modal widget, the
// action gets it and closes it like a person would. Returns at once; gives
// up after the timeout, so that a box that never came fails the test's own
// check instead of answering a later one.
inline void answerNextModal(std::function<void(QWidget *)> action, int timeoutMs = 10000)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, action, started, timeoutMs] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal && started->elapsed() < timeoutMs)
            return;
        timer->stop();
        timer->deleteLater();
        if (modal)
            action(modal);
    });
    timer->start();
}
