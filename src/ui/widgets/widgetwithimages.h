#pragma once

#include <QWidget>

class QImage;

namespace mirabold::ui::widgets {

// One picture that changes while the mouse pointer is over it, and a signal
// on every press of any mouse button: the links of the main window's link
// toolbar. The images belong to whoever sets them and must outlive the widget.
class WidgetWithImages final : public QWidget
{
    Q_OBJECT

public:
    explicit WidgetWithImages(QWidget *parent = nullptr);

    void setNormalImage(const QImage *image);
    // Without one the widget looks the same hovered or not.
    void setHoverImage(const QImage *image);

    bool isHovered() const { return m_hovered; }

signals:
    void mouseClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_hovered = false;
    const QImage *m_normalImage = nullptr;
    const QImage *m_hoverImage = nullptr;
};

} // namespace mirabold::ui::widgets
