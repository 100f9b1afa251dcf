#include "modelspeedviewerregistry.h"

#include "ui/models/abstracttransferitem.h"
#include "ui/models/modelspeedviewer.h"

namespace mirabold::ui::models {

QMap<const AbstractTransferItem *, QSharedPointer<ModelSpeedViewer>> &ModelSpeedViewerRegistry::viewers()
{
    static QMap<const AbstractTransferItem *, QSharedPointer<ModelSpeedViewer>> map;
    return map;
}

ModelSpeedViewer *ModelSpeedViewerRegistry::viewerFor(AbstractTransferItem *item)
{
    auto &map = viewers();
    auto found = map.find(item);
    if (found == map.end()) {
        found = map.insert(item, QSharedPointer<ModelSpeedViewer>(new ModelSpeedViewer(item)));
        // Transfers live until the program ends; should one go earlier, a new
        // transfer at the same address must not inherit its meter.
        QObject::connect(item, &QObject::destroyed, [item] { viewers().remove(item); });
    }
    return found->data();
}

} // namespace mirabold::ui::models
