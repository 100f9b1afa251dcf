#pragma once

#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

// A private X server (Xvfb) for tests that drive the real windows of the
// programs, and the xdotool calls a person's mouse and keyboard stand for.
// Windows are named by the ids xdotool prints.
class XDisplay
{
public:
    XDisplay() = default;
    ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    // False (with the reason) when Xvfb or xdotool is missing; callers skip.
    static bool isAvailable(QString *reason = nullptr);

    // Starts the server on a display it picks itself.
    bool start(QString *error = nullptr);
    void stop();
    QString name() const { return m_display; } // ":N"

    // The environment a program needs to show its windows here.
    QProcessEnvironment environment(QProcessEnvironment base) const;

    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr) const;

    // Visible windows whose title matches the regular expression.
    QStringList windows(const QString &titlePattern) const;
    // Waits for the first visible window whose title matches; empty on timeout.
    QString waitForWindow(const QString &titlePattern, int timeoutMs = 30000) const;
    // Waits until no visible window's title matches.
    bool waitForWindowGone(const QString &window, int timeoutMs = 30000) const;
    QString windowTitle(const QString &window) const;
    QSize windowSize(const QString &window) const;

    // Input; coordinates are relative to the window's top left corner.
    bool click(const QString &window, const QPoint &at, int button = 1) const;
    bool doubleClick(const QString &window, const QPoint &at) const;
    bool focus(const QString &window) const;
    // Characters missing from the keyboard map (most beyond ASCII) are
    // bound to a spare key for each stroke and unbound right after it; a
    // longer delay lets the program read the new map before the key arrives.
    bool type(const QString &text, int delayMs = 20) const;
    bool key(const QString &keys) const; // "Return", "ctrl+a", "Tab Tab"
    // Asks a window to close as a window manager's close button does
    // (WM_DELETE_WINDOW); the display has no window manager of its own.
    bool close(const QString &window) const;

    // Every visible window's id and title, for a failure message.
    QString describeWindows() const;
    // The whole screen as a PNG (imagemagick's import), for a failure's record.
    bool screenshot(const QString &path) const;

private:
    QProcess m_server;
    QString m_display;
};
