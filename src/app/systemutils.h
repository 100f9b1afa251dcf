#pragma once

#include <QString>
#include <QStringList>

namespace mirabold {

// Starting other programs and asking the operating system's version.
// Process-wide, without state.
class SystemUtils final
{
public:
    static SystemUtils *instance();

    // Starts the program detached, with the parameters as its arguments (no
    // shell in between). When the start fails for lack of permission and
    // elevatedRetry is set, tries once more with elevated rights. Returns
    // whether the last attempt started the program; does not wait for it.
    bool runProgram(const QString &programPath, bool elevatedRetry, const QStringList &parameters = {});

    // Major (and, when given, minor) version of the operating system as
    // Windows counts it; 0 on other systems.
    void windowsVersion(int *major, int *minor = nullptr);

private:
    SystemUtils() = default;
    Q_DISABLE_COPY_MOVE(SystemUtils)
};

} // namespace mirabold
