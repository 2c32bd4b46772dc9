#pragma once

#include <QList>
#include <QStringList>
#include <QTableWidget>
#include <QUrl>

namespace qv {

struct PageRow;

// The grid's columns: the page's number, its image's name and, hidden, the number of the store
// entry that holds its image.
inline constexpr int PageColumnCount = 3;
inline constexpr int ColumnPage = 0;
inline constexpr int ColumnImage = 1;
inline constexpr int ColumnIndex = 2;

// "Page", "Image", "Index".
QStringList PageColumnTitles();
// What `column` shows for page `page` (counted from 1).
QString PageCellText(const PageRow& row, int page, int column);

// The page list's grid: rows dragged within it, and files dropped on it, land in the gap
// between the rows where the mouse lets go. The window does the moving and the adding; the
// grid only says where.
class TPageGrid : public QTableWidget {
    Q_OBJECT

public:
    explicit TPageGrid(QWidget* parent = nullptr);

    // The gap a drop at `position` (in the viewport) lands in: 0 before the first row,
    // rowCount() after the last. The upper half of a row is the gap above it.
    int GapAt(QPoint position) const;

    // The window refuses drops while its work runs.
    bool DropsAllowed = true;

    // The type of the grid's own drags, which carry no data: the selection is what moves.
    static QString RowsMimeType();

signals:
    // The selected rows were dragged to `gap`.
    void RowsDropped(int gap);
    // Files (local file URLs) were dropped at `gap`.
    void FilesDropped(const QList<QUrl>& urls, int gap);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool Takes(const QMimeData* mime) const;
    // The gap the drop indicator shows; -1 for none.
    int indicator_ = -1;
};

} // namespace qv
