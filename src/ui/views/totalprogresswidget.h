#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

namespace mirabold::ui::views {

// The progress of all active transfers as one bar, with the number of
// transfers and their mean speed written over it (white over the fill,
// black beside it), and two icons that start or stop every transfer.
class TotalProgressWidget final : public QWidget
{
    Q_OBJECT

public:
    explicit TotalProgressWidget(QWidget *parent = nullptr);

    int progress() const { return m_progress; }
    QString text() const { return m_text; }

public slots:
    void handleTotalProgressChanged(int progress, int count, qint64 speed);

signals:
    void startAll();
    void stopAll();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QRect startAllRect() const;
    QRect stopAllRect() const;
    void updateToolTip();

    int m_progress = 0;
    QString m_text;
    QPoint m_mouse;
    QPixmap m_play;
    QPixmap m_playOver;
    QPixmap m_pause;
    QPixmap m_pauseOver;
};

} // namespace mirabold::ui::views
