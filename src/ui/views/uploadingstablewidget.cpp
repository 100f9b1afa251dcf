#include "uploadingstablewidget.h"

#include "ui/models/abstracttransferitem.h"
#include "ui/models/transferslistmodel.h"
#include "ui/views/transferdelegate.h"

#include <QGuiApplication>
#include <QMouseEvent>

namespace mirabold::ui::views {

using models::AbstractTransferItem;
using models::TransfersListModel;

UploadingsTableWidget::UploadingsTableWidget(QWidget *parent)
    : QListView(parent)
    , m_model(new TransfersListModel)
    , m_delegate(new TransferDelegate(this))
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Every row has the same height: the layout need not ask each one.
    setUniformItemSizes(true);
    // Rows are tall: scrolled by whole rows the last one would end up at the top.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setModel(m_model);
    setItemDelegate(m_delegate);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);

    connect(this, &QAbstractItemView::clicked, this, &UploadingsTableWidget::handleClicked);
    connect(this, &UploadingsTableWidget::itemHover, m_delegate, &TransferDelegate::handleMouseOn);
    connect(m_model, &TransfersListModel::totalProgressChanged, this, &UploadingsTableWidget::totalProgressChanged);
    connect(m_model, &TransfersListModel::transferFinished, this, &UploadingsTableWidget::transferFinished);
    // The desktop session is about to end: keep the list as it stands.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::commitDataRequest, m_model, &TransfersListModel::checkpoint);
}

UploadingsTableWidget::~UploadingsTableWidget()
{
    // The model goes while the view still stands, so the view lets go of it.
    delete m_model;
}

bool UploadingsTableWidget::hasInterrupted() const
{
    return m_model->hasInterrupted();
}

void UploadingsTableWidget::addTransfer(AbstractTransferItem *item)
{
    if (item)
        m_model->addItem(item);
}

void UploadingsTableWidget::removeTransfer(AbstractTransferItem *item)
{
    if (!item)
        return;
    emit itemRemoved(item);
    m_model->removeItem(item);
    if (m_model->rowCount() == 0)
        emit noTransfers();
}

void UploadingsTableWidget::removeAll()
{
    const QList<AbstractTransferItem *> items = m_model->items();
    for (AbstractTransferItem *item : items)
        removeTransfer(item);
}

void UploadingsTableWidget::startAll()
{
    m_model->startAll();
}

void UploadingsTableWidget::stopAll()
{
    m_model->stopAll();
}

int UploadingsTableWidget::loadState()
{
    m_model->loadState();
    return m_model->rowCount();
}

void UploadingsTableWidget::saveState()
{
    m_model->saveState();
}

void UploadingsTableWidget::handleClicked(const QModelIndex &index)
{
    const QPersistentModelIndex row(index);
    emit itemClicked(index, m_releasePosition);
    // The row acts last: its cancel removes the row that the listeners of
    // itemClicked read.
    if (row.isValid())
        m_delegate->handleClicked(row, m_releasePosition);
}

void UploadingsTableWidget::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                        const QVector<int> &roles)
{
    // A transfer's row changes several times a second while it runs. Rows
    // keep their size, so the list's own handling (which lays out every row
    // again and so repaints the whole list) is skipped: only the row changed
    // is repainted.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles); // NOLINT(bugprone-parent-virtual-call)
}

void UploadingsTableWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // The base class emits clicked(); the click is where this event is.
    m_releasePosition = event->pos();
    QListView::mouseReleaseEvent(event);
}

void UploadingsTableWidget::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    hoverAt(event->pos());
}

bool UploadingsTableWidget::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave)
        hoverAt(QPoint(-1, -1));
    return QListView::viewportEvent(event);
}

void UploadingsTableWidget::hoverAt(const QPoint &mouse)
{
    emit itemHover(mouse);
    // Only the rows that change their hover image: the one left and the one entered.
    const QModelIndex under = indexAt(mouse);
    if (m_hoveredRow.isValid() && m_hoveredRow != under)
        update(m_hoveredRow);
    if (under.isValid())
        update(under);
    m_hoveredRow = under;
}

} // namespace mirabold::ui::views
