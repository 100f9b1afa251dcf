/*
 * Finds the main window on a display, remembers its id and size, and sends clicks to it at
 * positions measured from its corners. find() comes first, since the clicks and the button
 * position rest on what it stored. Whether a press of the action button worked is judged by the
 * server's request count, not by the window.
 */
#include "clientwindow.h"

#include "serverprocess.h"
#include "xdisplay.h"

#include <QtGlobal>

namespace {
// At the window's default size of 850 x 643, as docs/screenshots show it.
const QPoint kActionButtonFromBottomRight(58, 72);
} // namespace

bool ClientWindow::find(const QString &titlePattern, int timeoutMs)
{
    m_id = m_display.waitForWindow(titlePattern, timeoutMs);
    if (m_id.isEmpty())
        return false;
    // Read once, so a window resized later needs another find() before actionButton() is right
    // again.
    m_size = m_display.windowSize(m_id);
    return m_size.isValid();
}

bool ClientWindow::click(const QPoint &at) const
{
    return m_display.click(m_id, at);
}

QPoint ClientWindow::actionButton() const
{
    // At 850 x 643 this gives (792, 571).
    return { m_size.width() - kActionButtonFromBottomRight.x(), m_size.height() - kActionButtonFromBottomRight.y() };
}

bool ClientWindow::pressActionButton(ServerProcess &server, int attempts) const
{
    const QString init = QStringLiteral("uploader/init");
    // Taken before the first click, so uploads begun earlier do not count as success. Each attempt
    // then waits up to a second for one request more.
    const qint64 before = server.requestCount(init);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!click(actionButton()))
            return false;
        if (server.waitForRequests(init, before + 1, 1000))
            return true;
        dismissMessageBox();
    }
    return false;
}

bool ClientWindow::dismissMessageBox() const
{
    for (const QString &window : m_display.windows(QStringLiteral("^Mirabold$"))) {
        // The main window's title may be plain "Mirabold" as well, so it is told apart by its id.
        if (window == m_id)
            continue;
        qInfo("answering a message box that an early click brought up");
        m_display.focus(window);
        m_display.key(QStringLiteral("Return"));
        return true;
    }
    return false;
}
