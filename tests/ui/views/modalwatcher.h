#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

// Answers the modal dialogs a test opens, as a person would: every message
// box is written down ("title: text / informative / detailed") and closed
// with the given button (or its default one); any other modal dialog goes
// to the handler, which answers whether it dealt with it.
class ModalWatcher final : public QObject
{
public:
    ModalWatcher();

    QStringList boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    std::function<bool(QWidget *)> handler;

private:
    void look();

    QTimer m_timer;
};
