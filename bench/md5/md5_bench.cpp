// Hashes files the way the client does, for bench/md5/run to time:
//   md5_bench file <path>             md5OfFile on one file
//   md5_bench pool <path> <path>...   one Md5TaskPool pass over the files
// Prints the digests so that a wrong result cannot pass as a fast one.
#include "md5/md5.h"
#include "md5/md5taskpool.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using mirabold::md5::Md5TaskPool;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    QTextStream out(stdout);

    if (arguments.size() == 2 && arguments.at(0) == QLatin1String("file")) {
        const QString digest = mirabold::md5::md5OfFile(arguments.at(1));
        if (digest.isEmpty())
            return 1;
        out << digest << "  " << arguments.at(1) << '\n';
        return 0;
    }

    if (arguments.size() >= 2 && arguments.at(0) == QLatin1String("pool")) {
        Md5TaskPool pool;
        for (const QString &path : arguments.mid(1))
            pool.addFile(path);
        int status = 1;
        QObject::connect(&pool, &Md5TaskPool::md5Computed, &app,
                         [&out](const QString &path, const QString &md5) { out << md5 << "  " << path << '\n'; });
        QObject::connect(&pool, &Md5TaskPool::completed, &app, [&](bool cancelled) {
            status = cancelled ? 1 : 0;
            app.quit();
        });
        pool.start();
        app.exec();
        return status;
    }

    std::fprintf(stderr, "usage: md5_bench file <path> | md5_bench pool <path>...\n");
    return 2;
}
