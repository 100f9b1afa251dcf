#pragma once

#include <QWidget>

namespace mirabold::ui::widgets {

// A container that paints no background of its own, so that what lies
// behind it (the welcome block's picture) shows through around its children.
class TransparentWidget final : public QWidget
{
    Q_OBJECT

public:
    explicit TransparentWidget(QWidget *parent = nullptr);
};

} // namespace mirabold::ui::widgets
