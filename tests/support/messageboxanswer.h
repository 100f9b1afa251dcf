#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

// Answers the message boxes that the code under test runs modally: every
// box that shows up while this object lives is recorded (title and text)
// and closed with the given button, so that a test can drive a flow that
// asks the user and then check what was asked.
class MessageBoxAnswer final : public QObject
{
    Q_OBJECT

public:
    explicit MessageBoxAnswer(QMessageBox::StandardButton button = QMessageBox::Ok);

    void setButton(QMessageBox::StandardButton button) { m_button = button; }
    QStringList texts() const { return m_texts; }
    QStringList titles() const { return m_titles; }
    QStringList detailedTexts() const { return m_detailedTexts; }
    int count() const { return m_texts.size(); }

private:
    void look();

    QMessageBox::StandardButton m_button;
    QTimer m_timer;
    QStringList m_texts;
    QStringList m_titles;
    QStringList m_detailedTexts;
};
