#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace mirabold::ui::models {
class AbstractTransferItem;
}

// Real transfers brought into the states the views show. Nobody is logged
// in, so an upload that starts asks the service for nothing and simply
// runs; its figures come through the transfer's own report slot.
class TransferStates
{
public:
    enum State { Preparing, Running, Paused, Finished, Failed };
    enum Kind { Mail, Storage };

    TransferStates();
    bool isValid() const { return m_dir.isValid(); }

    // A file of `size` bytes (sparse: quick to make, quick to hash).
    QString writeFile(const QString &name, qint64 size);

    // A transfer of the given files (name and size), in `state`:
    // Preparing is stopped and on hold part-way through its digests, Running has started its
    // upload, Paused is stopped and on hold, Finished was delivered after a
    // full report, Failed has the error `errorMessage`. Every state but
    // Preparing has sent half its bytes at 100 KB/sec first. `add` takes the
    // new transfer (into a list, as the forms hand it over) before it is
    // brought into its state; without it the caller owns the transfer. Null
    // when the state could not be reached.
    using Add = std::function<void(mirabold::ui::models::AbstractTransferItem *)>;
    mirabold::ui::models::AbstractTransferItem *make(Kind kind, State state,
                                                     const QList<QPair<QString, qint64>> &files = {},
                                                     const QString &errorMessage = QString(), const Add &add = {});

    // What the uploader would report, often enough to fill the speed meter's
    // window, and the meter read until it shows `speed`.
    static bool report(mirabold::ui::models::AbstractTransferItem *item, qint64 speed, qint64 uploaded, float fraction);

    static const QString recipients;

private:
    QTemporaryDir m_dir;
    int m_files = 0;
};
