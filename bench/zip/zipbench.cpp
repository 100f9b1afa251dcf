// zipbench make <folder> mixed|text   builds a sample folder
// zipbench pack <folder>              packs it; prints "<archive> <bytes>"
// zipbench rss <folder>               packs it; prints the peak resident
//                                     memory above the level before, in MiB
#include "zip/zipcompressionhelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <cstdio>

using mirabold::zip::ZipCompressionHelper;

namespace {

// Being qint64, it keeps products such as a file size in MiB times this in 64 bits.
constexpr qint64 MiB = 1 << 20;

QByteArray randomBytes(QRandomGenerator &rng, qint64 size)
{
    QByteArray out(static_cast<int>(size), Qt::Uninitialized);
    rng.fillRange(reinterpret_cast<quint32 *>(out.data()), static_cast<qsizetype>(size / 4));
    return out;
}

// Prose-like text over a vocabulary with a few frequent and many rare words,
// which deflates to roughly a third, like documents and source code.
class TextMaker
{
public:
    // Draws the vocabulary from the shared generator, so building a TextMaker moves on the
    // sequence that later draws see. Words have 2 to 10 letters, as bounded(9) yields 0 to 8;
    // duplicates may occur.
    explicit TextMaker(QRandomGenerator &rng)
        : m_rng(rng)
    {
        for (int i = 0; i < 4000; ++i) {
            QByteArray word;
            const int length = 2 + static_cast<int>(m_rng.bounded(9));
            for (int c = 0; c < length; ++c)
                word += static_cast<char>('a' + m_rng.bounded(26));
            m_words << word;
        }
    }

    QByteArray make(qint64 size)
    {
        QByteArray out;
        // The loop overshoots by at most 11 bytes: a 10-letter word and a two-byte separator added
        // at size - 1. The 16 spare bytes therefore avoid a reallocation.
        out.reserve(static_cast<int>(size + 16));
        while (out.size() < size) {
            // Squaring a uniform pick favours the first words.
            const double u = m_rng.generateDouble();
            // u stays below 1, so the index stays inside the list. With 4000 words u = 0.5 gives
            // index 1000: half of the picks fall on the first quarter of the vocabulary.
            out += m_words.at(static_cast<int>(u * u * m_words.size()));
            const quint32 r = m_rng.bounded(100);
            // Out of 100 draws about 8 end a line, 4 give a comma, 2 a full stop and 86 a plain
            // space.
            out += r < 8 ? "\n" : r < 12 ? ", " : r < 14 ? ". " : " ";
        }
        out.truncate(static_cast<int>(size));
        return out;
    }

private:
    QRandomGenerator &m_rng;
    QList<QByteArray> m_words;
};

// Creates the parent folders first, as QFile does not; a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A photo-like picture: gradients with sensor noise, saved as PNG.
bool writePng(QRandomGenerator &rng, const QString &path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = static_cast<int>(rng.bounded(24));
            // The mask wraps instead of clamping: at x = 639 of 640 the red ramp is 254, and noise
            // 23 makes 277, stored as 21. One noise value serves all three channels of a pixel.
            line[x] = qRgb((x * 255 / width + noise) & 0xFF, (y * 255 / height + noise) & 0xFF, (x + y + noise) & 0xFF);
        }
    }
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    return image.save(path, "PNG");
}

// Three levels: root/Pn/Pn_m/files.
QString place(const QString &root, int i)
{
    // 4 and 3 share no factor, so the files cycle through 12 leaf folders; i = 7 lands in P3/P3_1.
    return QStringLiteral("%1/P%2/P%2_%3").arg(root).arg(i % 4).arg(i % 3);
}

int make(const QString &root, const QString &kind)
{
    // The fixed seed repeats the same draws on every run. Adding, removing or reordering a draw
    // changes the content of everything generated after it.
    QRandomGenerator rng(20240601);
    TextMaker text(rng);
    qint64 total = 0;
    bool ok = true;
    // Text: many small files and some medium ones.
    const int small = kind == QLatin1String("text") ? 3000 : 1500;
    const int medium = kind == QLatin1String("text") ? 100 : 45;
    for (int i = 0; i < small; ++i) {
        const qint64 size = 1024 + rng.bounded(15 * 1024);
        // The &= still calls writeFile after an earlier failure, so the remaining files are
        // attempted and only the exit code tells.
        ok &= writeFile(QStringLiteral("%1/note%2.txt").arg(place(root, i)).arg(i), text.make(size));
        total += size;
    }
    for (int i = 0; i < medium; ++i) {
        const qint64 size = 64 * 1024 + rng.bounded(static_cast<quint32>(2 * MiB));
        ok &= writeFile(QStringLiteral("%1/report%2.log").arg(place(root, i)).arg(i), text.make(size));
        total += size;
    }
    if (kind == QLatin1String("mixed")) {
        // About 70 % of the bytes random, as in photos and video that are
        // already compressed, and some pictures.
        for (int i = 0; i < 30; ++i) {
            const qint64 size = 2 * MiB + rng.bounded(static_cast<quint32>(10 * MiB));
            ok &= writeFile(QStringLiteral("%1/clip%2.mp4").arg(place(root, i)).arg(i), randomBytes(rng, size));
            total += size;
        }
        for (int i = 0; i < 20; ++i) {
            const QString path = QStringLiteral("%1/photo%2.png").arg(place(root, i)).arg(i);
            ok &= writePng(rng, path, 640, 480);
            // The PNG size is known only after encoding, so it is read back from disk.
            total += QFileInfo(path).size();
        }
    }
    std::fprintf(stderr, "zipbench: %s folder of %.1f MiB\n", qPrintable(kind), double(total) / MiB);
    return ok ? 0 : 1;
}

// Returns the number of a line such as "VmRSS:   1234 kB", here 1234, or -1 when the file cannot
// be opened or the field is missing. The colon in the prefix keeps a longer field name from
// matching.
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

int pack(const QString &folder, bool measureMemory)
{
    ZipCompressionHelper helper;
    // Stays a failure unless compressingFinished arrives; the failure handler only prints the
    // reason and ends the event loop.
    int result = 1;
    QObject::connect(&helper, &ZipCompressionHelper::compressingFinished, [&] {
        result = 0;
        QCoreApplication::quit();
    });
    QObject::connect(&helper, &ZipCompressionHelper::compressingFailed, [&](const QString &reason) {
        std::fprintf(stderr, "zipbench: %s\n", qPrintable(reason));
        QCoreApplication::quit();
    });
    qint64 before = 0;
    if (measureMemory) {
        // 5 resets the peak to the current level.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            return 1;
        // QFile buffers the single byte, so closing is what delivers the reset, and it must come
        // before the baseline is read.
        clear.close();
        before = statusKiB("VmRSS");
    }
    helper.compressDirectory(folder);
    QCoreApplication::exec();
    helper.wait();
    if (result != 0)
        return result;
    if (measureMemory) {
        // Both levels are in KiB: a baseline of 40960 and a peak of 51200 print 10.00.
        std::printf("%.2f\n", double(statusKiB("VmHWM") - before) / 1024.0);
        QFile::remove(helper.archivePath());
    } else {
        std::printf("%s %lld\n", qPrintable(helper.archivePath()), QFileInfo(helper.archivePath()).size());
    }
    return 0;
}

int makeLarge(const QString &path, qint64 size)
{
    // A random block repeated at distances deflate cannot reach: a large
    // file that does not shrink, written quickly.
    QRandomGenerator rng(7);
    const QByteArray block = randomBytes(rng, MiB);
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    // Writes whole blocks only, so a size that is no multiple of 1 MiB would be rounded up.
    // Deflate looks back 32 KiB at most, far less than the 1 MiB between repeats.
    for (qint64 written = 0; written < size; written += block.size()) {
        if (file.write(block) != block.size())
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String("make"))
        return make(args.at(2), args.at(3));
    if (args.size() >= 4 && args.at(1) == QLatin1String("large"))
        return makeLarge(args.at(2), args.at(3).toLongLong() * MiB);
    if (args.size() >= 3 && args.at(1) == QLatin1String("pack"))
        return pack(args.at(2), false);
    if (args.size() >= 3 && args.at(1) == QLatin1String("rss"))
        return pack(args.at(2), true);
    // Exit code 2 marks a usage error, apart from 1 for a failed command. Messages go to stderr,
    // which leaves stdout to the results of pack and rss.
    std::fprintf(stderr,
                 "usage: zipbench make <folder> mixed|text | large <file> <MiB> | pack <folder> | rss <folder>\n");
    return 2;
}
