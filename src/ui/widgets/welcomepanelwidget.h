#pragma once

#include <QImage>
#include <QWidget>

namespace mirabold::ui::widgets {

// The welcome block's background: the tile repeated across the whole width
// on white, with the logo at the left, vertically centred on the tile.
class WelcomePanelWidget final : public QWidget
{
    Q_OBJECT

public:
    explicit WelcomePanelWidget(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_background;
    QImage m_logo;
};

} // namespace mirabold::ui::widgets
