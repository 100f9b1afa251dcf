#pragma once

#include "app/configuration.h"
#include "app/logger.h"

#include <QString>
#include <QTemporaryDir>

namespace benchusage {

// A private configuration and log, as a fresh client has them; the CA file,
// when given, is the one the local server's certificate comes from.
inline void configureClient(const QTemporaryDir &home, const QString &caFile)
{
    mirabold::Configuration *configuration = mirabold::Configuration::instance();
    configuration->init(home.path() + QLatin1Char('/'));
    if (!caFile.isEmpty())
        configuration->setValue(QStringLiteral("Developers.caCertificatesFile"), caFile);
    mirabold::Logger::instance()->setMinimumLevel(configuration->logLevel());
    mirabold::Logger::instance()->open(home.filePath(QStringLiteral("client.log")));
}

} // namespace benchusage
