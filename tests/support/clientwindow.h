#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

class ServerProcess;
class XDisplay;

// The client's main window on a private display, clicked where a person
// clicks it: found by its title, and its form's action button ("Send" on
// the send page, "Upload" on the upload page) pressed until the service
// sees the transfer begin.
class ClientWindow
{
public:
    explicit ClientWindow(const XDisplay &display)
        : m_display(display)
    { }

    // The title names the page ("Mirabold | Send files to email"); the
    // client's dialogs carry "Mirabold" too, so it is looked for while none
    // is open.
    bool find(const QString &titlePattern = QStringLiteral("^Mirabold( |$)"), int timeoutMs = 30000);
    QString id() const { return m_id; }
    QSize size() const { return m_size; }

    // Where a person clicks in the window at its default size of 850 x 643
    // (docs/screenshots/send-form.png): the "File" menu, the "To:" and
    // "Subject:" fields and "Address book..." of the send page, and
    // "Change folder..." of the upload page.
    static constexpr QPoint fileMenu { 20, 10 };
    static constexpr QPoint recipientsField { 400, 178 };
    static constexpr QPoint subjectField { 400, 209 };
    static constexpr QPoint addressBookButton { 779, 178 };
    static constexpr QPoint changeFolderButton { 215, 178 };

    bool click(const QPoint &at) const;
    // Taken from the bottom right corner, which both pages keep.
    QPoint actionButton() const;
    // Clicks the action button until the service sees a new upload: the
    // button stays disabled while the form checks with the service, and a
    // click while the files are packed or digested brings up a message box,
    // which is answered.
    bool pressActionButton(ServerProcess &server, int attempts = 30) const;
    // Answers such a message box; true when there was one.
    bool dismissMessageBox() const;

private:
    const XDisplay &m_display;
    QString m_id;
    QSize m_size;
};
