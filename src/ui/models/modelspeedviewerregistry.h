#pragma once

#include <QMap>
#include <QSharedPointer>

namespace mirabold::ui::models {

class AbstractTransferItem;
class ModelSpeedViewer;

// One speed meter per transfer for the whole process, so that the list's
// progress run, the row painter and the current-transfer widget read the
// same window. Entries live until the program ends, like the transfers
// themselves. GUI thread only.
class ModelSpeedViewerRegistry final
{
public:
    // The transfer's meter, made on first use. Throws MBException for null.
    static ModelSpeedViewer *viewerFor(AbstractTransferItem *item);

private:
    static QMap<const AbstractTransferItem *, QSharedPointer<ModelSpeedViewer>> &viewers();
};

} // namespace mirabold::ui::models
