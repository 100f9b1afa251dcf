#pragma once

#include "ui/models/abstractselectedentrymodel.h"

namespace mirabold::ui::models {

// A file the user picked: ready at once, its size taken when it is picked.
class SelectedFileModel final : public AbstractSelectedEntryModel
{
    Q_OBJECT

public:
    explicit SelectedFileModel(const QString &path);

    bool isFolder() const override { return false; }
    void fillRow(QTableWidget *table) override;
};

} // namespace mirabold::ui::models
