/*
 * Runs an Xvfb server and works the windows on it from outside. start() learns the display name
 * from the server's output, and the later calls depend on that name, so it must succeed first.
 * Finding windows, mouse and keyboard go through xdotool(), which runs one short-lived process per
 * call and turns a failure into false. The waiting methods poll windows() while the event loop
 * keeps running. close() is the exception: it speaks to the X server directly through xcb.
 */
#include "xdisplay.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

XDisplay::~XDisplay()
{
    stop();
}

bool XDisplay::isAvailable(QString *reason)
{
    for (const QString &program : { QStringLiteral("Xvfb"), QStringLiteral("xdotool") }) {
        // Stops at the first missing program, so the reason names one even when both are absent.
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            if (reason)
                *reason = program + QStringLiteral(" is needed (scripts/setup installs it)");
            return false;
        }
    }
    return true;
}

bool XDisplay::start(QString *error)
{
    // -displayfd 1: the server picks a free display and names it on stdout.
    // -noreset: by default the server starts over when its last client
    // ends, and a program that connects meanwhile is refused ("could not
    // connect to display"), as when a test starts a program again.
    m_server.start(QStringLiteral("Xvfb"),
                   { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     QStringLiteral("-noreset") });
    if (!m_server.waitForStarted()) {
        if (error)
            *error = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // Waits for a whole line, newline included, so that a display number is never read half-way.
    while (!m_server.canReadLine()) {
        // A server that died ends the wait at once instead of using up the ten seconds.
        if (waited.elapsed() > 10000 || m_server.state() == QProcess::NotRunning) {
            if (error)
                *error = QStringLiteral("Xvfb named no display");
            stop();
            return false;
        }
        m_server.waitForReadyRead(200);
    }
    // Turns the output "99" and its newline into ":99", the form DISPLAY takes.
    m_display = QLatin1Char(':') + QString::fromLatin1(m_server.readLine().trimmed());
    return true;
}

void XDisplay::stop()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished();
    }
}

QProcessEnvironment XDisplay::environment(QProcessEnvironment base) const
{
    // Overrides the "offscreen" platform that TestEnvironment sets, under which no window would
    // appear on this server.
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    base.insert(QStringLiteral("DISPLAY"), m_display);
    return base;
}

bool XDisplay::xdotool(const QStringList &arguments, QByteArray *output) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    // Also false when xdotool is not installed, as the wait then fails. A call still running after
    // ten seconds is killed when process is destroyed.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

QStringList XDisplay::windows(const QString &titlePattern) const
{
    QByteArray found;
    // A failed call and a search without a match both end as an empty list.
    if (!xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern },
                 &found))
        return {};
    QStringList ids;
    for (const QByteArray &line : found.split('\n')) {
        if (!line.trimmed().isEmpty())
            ids.append(QString::fromLatin1(line.trimmed()));
    }
    return ids;
}

QString XDisplay::waitForWindow(const QString &titlePattern, int timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Looks before checking the time, so even a timeout of 0 gets one look.
        const QStringList found = windows(titlePattern);
        if (!found.isEmpty())
            return found.first();
        if (waited.elapsed() > timeoutMs)
            return {};
        QTest::qWait(200);
    }
}

bool XDisplay::waitForWindowGone(const QString &window, int timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Lists the visible windows and compares ids, so a window that merely changes its title is
        // not taken for gone, while one that is hidden is.
        if (!windows(QStringLiteral(".*")).contains(window))
            return true;
        if (waited.elapsed() > timeoutMs)
            return false;
        QTest::qWait(200);
    }
}

QString XDisplay::windowTitle(const QString &window) const
{
    QByteArray title;
    if (!xdotool({ QStringLiteral("getwindowname"), window }, &title))
        return {};
    return QString::fromUtf8(title).trimmed();
}

QSize XDisplay::windowSize(const QString &window) const
{
    QByteArray geometry;
    if (!xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window }, &geometry))
        return {};
    // A default QSize is -1 by -1, so a line missing from the output leaves the size invalid.
    // "WIDTH=640" gives 640 by dropping its first six characters.
    QSize size;
    for (const QByteArray &line : geometry.split('\n')) {
        if (line.startsWith("WIDTH="))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith("HEIGHT="))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

bool XDisplay::click(const QString &window, const QPoint &at, int button) const
{
    // Both commands go into one xdotool call, which runs them in order, so the pointer is in place
    // before the button is pressed.
    return xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
                     QString::number(at.y()), QStringLiteral("click"), QString::number(button) });
}

bool XDisplay::doubleClick(const QString &window, const QPoint &at) const
{
    return xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
                     QString::number(at.y()), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                     QStringLiteral("1") });
}

bool XDisplay::focus(const QString &window) const
{
    // windowactivate relies on a window manager. Where there is none it fails, and windowfocus
    // sets the input focus directly.
    return xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window })
        || xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
}

bool XDisplay::type(const QString &text, int delayMs) const
{
    return xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delayMs), text });
}

bool XDisplay::key(const QString &keys) const
{
    QStringList arguments { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50") };
    // Each part becomes its own argument: "Tab Tab" is two strokes, 50 ms apart, while "ctrl+a"
    // stays one chord.
    arguments += keys.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return xdotool(arguments);
}

bool XDisplay::close(const QString &window) const
{
    bool isNumber = false;
    // Parsed as decimal. The empty id that waitForWindow() returns on timeout is rejected here.
    const xcb_window_t id = window.toUInt(&isNumber);
    if (!isNumber)
        return false;
    xcb_connection_t *connection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    // xcb_connect() never returns null; a failed connection is an object too and must be released
    // like a good one.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const auto atom = [connection](const char *name) {
        // The 0 lets the server create an atom that does not exist yet. The reply is allocated by
        // xcb and belongs to the caller, hence the free().
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Says that the data is made of 32-bit values, matching the use of data32 below.
    event.format = 32;
    event.window = id;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    bool sent = false;
    if (event.type != XCB_ATOM_NONE && event.data.data32[0] != XCB_ATOM_NONE) {
        // Waiting for the check makes sure the server has handled the event before the connection
        // closes, and shows an error for a window that no longer exists. With an empty event mask
        // the event goes to the client that created the window.
        xcb_generic_error_t *error = xcb_request_check(
            connection,
            xcb_send_event_checked(connection, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event)));
        sent = !error;
        std::free(error);
    }
    xcb_disconnect(connection);
    return sent;
}

QString XDisplay::describeWindows() const
{
    QByteArray listed;
    // "%@" stands for all windows the search found. The result is not checked: on failure the
    // description is just empty.
    xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral(".*"),
              QStringLiteral("getwindowname"), QStringLiteral("%@") },
            &listed);
    return QString::fromUtf8(listed).trimmed();
}

bool XDisplay::screenshot(const QString &path) const
{
    QProcess import;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    import.setProcessEnvironment(env);
    import.start(QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), path });
    // Allows twice the time of an xdotool call, as a whole screen has to be grabbed and encoded.
    return import.waitForFinished(20000) && import.exitCode() == 0;
}
