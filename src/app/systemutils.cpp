#include "systemutils.h"

#include "platform/platform.h"

namespace mirabold {

SystemUtils *SystemUtils::instance()
{
    static SystemUtils *utils = new SystemUtils;
    return utils;
}

bool SystemUtils::runProgram(const QString &programPath, bool elevatedRetry, const QStringList &parameters)
{
    // Callers may still hand over a path quoted for a shell command line.
    QString program = programPath;
    if (program.size() >= 2 && program.startsWith(QLatin1Char('"')) && program.endsWith(QLatin1Char('"')))
        program = program.mid(1, program.size() - 2);
    return platform::startDetached(program, parameters, elevatedRetry);
}

void SystemUtils::windowsVersion(int *major, int *minor)
{
    platform::osVersion(major, minor);
}

} // namespace mirabold
