// Driver of the GUI stall benchmark. On the offscreen platform it shows the
// real transfer list with 20 transfers and the send form's file table, then
// uploads one large file to a mirabold-server through a mail transfer while
// a folder of a few thousand files is packed for the form. A 5 ms timer on
// the GUI thread measures how late it fires meanwhile. The same upload also
// runs without any view (the folder packed all the same), alternating with
// the shown one, as the peer.
//
//   gui_bench <api host> <ca file> <login> <password> <file> <folder> <pairs>
//
// Prints on stdout:
//   gui_stall_p99_ms              99th percentile of the timer's lateness
//   gui_stall_max_ms              largest lateness
//   gui_upload_ratio_vs_headless  throughput with the views / without them
// (lateness over every shown run; the ratio is the best of the pairs).

#include "app/configuration.h"
#include "app/logger.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/mailcontext.h"
#include "core/miraboldservice.h"
#include "core/records/transferfile.h"
#include "core/userauthenticationdata.h"
#include "ui/models/mailtransferitem.h"
#include "ui/models/selectedfoldermodel.h"
#include "ui/models/transferslistmodel.h"
#include "ui/views/selectedfiletablewidget.h"
#include "ui/views/uploadingstablewidget.h"
#include "zip/zipcompressionhelper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace mirabold;
using core::records::TransferFile;
using ui::models::AbstractTransferItem;
using ui::models::MailTransferItem;

namespace {

[[noreturn]] void fail(const char *message)
{
    std::fprintf(stderr, "gui_bench: %s\n", message);
    std::exit(1);
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

MailTransferItem *newTransfer(const QString &file)
{
    auto *item = new MailTransferItem(
        new core::MailContext(QStringLiteral("bench@example.com"), QStringLiteral("gui bench"), QString()));
    item->addFile(new TransferFile(file, QStringLiteral("-")), false);
    return item;
}

// How late a 5 ms timer fires on the GUI thread, in milliseconds.
class StallMeter final : public QObject
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_lateness.push_back(double(now - m_last) / 1e6 - 5.0);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    std::vector<double> &lateness() { return m_lateness; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<double> m_lateness;
};

// One upload of the file; returns its throughput in MiB/s.
double upload(const QString &file, bool withViews, const QString &folder, const QString &cacheFile, StallMeter *meter)
{
    const qint64 size = QFileInfo(file).size();
    std::unique_ptr<ui::views::UploadingsTableWidget> view;
    std::unique_ptr<ui::models::TransfersListModel> model;
    std::unique_ptr<ui::views::SelectedFileTableWidget> table;
    std::unique_ptr<zip::ZipCompressionHelper> packer;
    ui::models::TransfersListModel *list = nullptr;
    if (withViews) {
        view = std::make_unique<ui::views::UploadingsTableWidget>();
        view->resize(850, 400);
        view->show();
        list = view->transfersModel();
    } else {
        model = std::make_unique<ui::models::TransfersListModel>();
        list = model.get();
    }
    list->setCacheFilePath(cacheFile);
    auto *item = newTransfer(file);
    bool finished = false;
    QObject::connect(item, &AbstractTransferItem::uploadingFinished, [&finished] { finished = true; });
    QElapsedTimer clock;
    clock.start();
    list->addItem(item); // the first transfer of a list starts at once
    if (withViews) {
        // Nineteen more rows, held, as a list that is never cleared has.
        for (int i = 0; i < 19; ++i) {
            auto *held = newTransfer(file);
            held->setOnHold(true);
            list->addItem(held);
        }
        table = std::make_unique<ui::views::SelectedFileTableWidget>();
        table->resize(820, 240);
        table->show();
        table->addEntry(new ui::models::SelectedFolderModel(folder));
        meter->start();
    } else {
        // The same packing without a form, so that only the views differ.
        packer = std::make_unique<zip::ZipCompressionHelper>();
        packer->compressDirectory(folder);
    }
    if (!waitFor([&finished] { return finished; }, 30 * 60 * 1000))
        fail("the upload did not finish");
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (withViews) {
        meter->stop();
        if (!waitFor([&table] { return table->allReady(); }, 10 * 60 * 1000))
            fail("the folder was not packed");
    } else {
        packer->wait();
        QFile::remove(packer->archivePath());
    }
    return double(size) / (1024.0 * 1024.0) / seconds;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return values.at(index);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    if (args.size() != 8)
        fail("usage: gui_bench <api host> <ca file> <login> <password> <file> <folder> <pairs>");
    QTemporaryDir dataDir;
    Configuration *configuration = Configuration::instance();
    configuration->init(dataDir.path() + QLatin1Char('/'));
    configuration->setValue(QStringLiteral("Developers.caCertificatesFile"), args.at(2));
    Logger::instance()->setMinimumLevel(Configuration::Error);
    Logger::instance()->open(dataDir.filePath(QStringLiteral("client.log")));

    core::MiraboldService *service = core::MiraboldService::instance();
    const core::UserAuthenticationData credentials(args.at(3), args.at(4), args.at(1));
    service->login(&credentials);
    if (!waitFor([service] { return service->isLoggedIn(); }, 30000))
        fail("cannot log in");

    const QString file = args.at(5);
    const QString folder = args.at(6);
    const int pairs = qMax(1, args.at(7).toInt());
    StallMeter meter;
    double bestRatio = 0.0;
    for (int pair = 0; pair < pairs; ++pair) {
        const QString cacheFile = dataDir.filePath(QStringLiteral("mirabold-%1.cache").arg(pair));
        const double headless = upload(file, false, folder, cacheFile, &meter);
        const double shown = upload(file, true, folder, cacheFile, &meter);
        std::fprintf(stderr, "gui: pair %d: %.1f MiB/s without views, %.1f MiB/s with them\n", pair + 1, headless,
                     shown);
        bestRatio = std::max(bestRatio, shown / headless);
    }
    std::vector<double> &lateness = meter.lateness();
    // On lines of their own: the service's banner has no line end.
    std::printf("\n");
    std::printf("gui_stall_p99_ms %.1f\n", percentile(lateness, 0.99));
    std::printf("gui_stall_max_ms %.1f\n",
                lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()));
    std::printf("gui_upload_ratio_vs_headless %.2f\n", bestRatio);
    return 0;
}
