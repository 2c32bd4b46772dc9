/*
 * Turns a drag over the page table into a gap number and reports it by signal, leaving the rows
 * themselves as they are. Enter, move and drop events pass the same test of the mime data, whose
 * format also decides which of the two drop signals is sent. Each accepted move stores the gap
 * under the mouse, the paint handler draws it as a line, and a leave or a drop clears it.
 */
#include "app/pagegrid.h"

#include "pages/pagelist.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>

namespace qv {

QStringList PageColumnTitles() {
    return {QStringLiteral("Page"), QStringLiteral("Image"), QStringLiteral("Index")};
}

QString PageCellText(const PageRow& row, int page, int column) {
    switch (column) {
    case ColumnPage:
        return QString::number(page);
    case ColumnImage:
        return QString::fromStdString(row.ImageName);
    case ColumnIndex:
        return QString::number(row.StoreIndex);
    default:
        return {};
    }
}

// Drops reach a scroll area through its viewport only.
TPageGrid::TPageGrid(QWidget* parent) : QTableWidget(parent) {
    viewport()->setAcceptDrops(true);
}

QString TPageGrid::RowsMimeType() {
    return QStringLiteral("application/x-quireon-varu-page-rows");
}

int TPageGrid::GapAt(QPoint position) const {
    const int row = rowAt(position.y());
    // No row lies under the point when it is above the viewport or below the last row; an empty
    // grid gives 0 either way.
    if (row < 0)
        return position.y() < 0 ? 0 : rowCount();
    const int top = rowViewportPosition(row);
    // For a row with top 40 and height 30, y = 54 gives the gap above it and y = 55 the one below.
    return position.y() < top + rowHeight(row) / 2 ? row : row + 1;
}

// The rows are not copied into the drag: Qt's own move would take them out of the grid,
// which shows the page list and is changed only through it.
void TPageGrid::startDrag(Qt::DropActions) {
    if (selectedItems().isEmpty())
        return;
    auto* mime = new QMimeData;
    // Which grid the rows come from: another window's rows are not this list's.
    mime->setData(RowsMimeType(), QByteArray::number(reinterpret_cast<quintptr>(this)));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    if (QTableWidgetItem* item = currentItem(); item && !item->icon().isNull())
        drag->setPixmap(item->icon().pixmap(iconSize()));
    // The result is ignored because dropEvent has already reported the move through RowsDropped.
    drag->exec(Qt::MoveAction);
}

bool TPageGrid::Takes(const QMimeData* mime) const {
    if (!DropsAllowed || !mime)
        return false;
    // The row format is tested before URLs, so rows of another grid are refused even if their drag
    // carries URLs too.
    if (mime->hasFormat(RowsMimeType()))
        return mime->data(RowsMimeType()) == QByteArray::number(reinterpret_cast<quintptr>(this));
    return mime->hasUrls();
}

void TPageGrid::dragEnterEvent(QDragEnterEvent* event) {
    if (!Takes(event->mimeData())) {
        event->ignore();
        return;
    }
    event->accept();
}

void TPageGrid::dragMoveEvent(QDragMoveEvent* event) {
    if (!Takes(event->mimeData())) {
        event->ignore();
        return;
    }
    const int gap = GapAt(event->position().toPoint());
    if (gap != indicator_) {
        indicator_ = gap;
        viewport()->update();
    }
    event->setDropAction(event->mimeData()->hasFormat(RowsMimeType()) ? Qt::MoveAction
                                                                      : Qt::CopyAction);
    event->accept();
}

void TPageGrid::dragLeaveEvent(QDragLeaveEvent* event) {
    indicator_ = -1;
    viewport()->update();
    QTableWidget::dragLeaveEvent(event);
}

void TPageGrid::dropEvent(QDropEvent* event) {
    // Cleared before the test, so that a refused drop leaves no line behind either.
    indicator_ = -1;
    viewport()->update();
    const QMimeData* mime = event->mimeData();
    if (!Takes(mime)) {
        event->ignore();
        return;
    }
    const int gap = GapAt(event->position().toPoint());
    if (mime->hasFormat(RowsMimeType())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        emit RowsDropped(gap);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit FilesDropped(mime->urls(), gap);
}

void TPageGrid::paintEvent(QPaintEvent* event) {
    // The table paints first, since the line has to lie on top of the cells.
    QTableWidget::paintEvent(event);
    if (indicator_ < 0)
        return;
    // The gap after the last row has no row below it to take a top from, so the line sits on the
    // last row's bottom edge: top 60 and height 30 give y = 89.
    const int y =
        indicator_ < rowCount()
            ? rowViewportPosition(indicator_)
            : (rowCount() > 0 ? rowViewportPosition(rowCount() - 1) + rowHeight(rowCount() - 1) - 1
                              : 0);
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(0, y, viewport()->width(), y);
}

} // namespace qv
