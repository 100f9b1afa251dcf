/*
 * Sets one attribute at construction that stops Qt erasing the background.
 */
#include "transparentwidget.h"

namespace mirabold::ui::widgets {

TransparentWidget::TransparentWidget(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

} // namespace mirabold::ui::widgets
