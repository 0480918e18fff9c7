// The rows of the dialog's history: every change reported while the history is on, newest last,
// each with the time it was reported. At most kMaxRows are kept; older ones are dropped and
// counted.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstddef>
#include <deque>
#include <vector>

#include "platform/cstring.h"

// One reported change: when, what kind, the entry's path as the file system has it, and the
// text the status line shows for it.
struct CHistoryRow {
    qint64 nReportedMs = 0;  // since the epoch, UTC
    int nKind = 0;
    CString strPath;
    QString strText;
};

class CChangeHistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxRows = 10000;
    enum Column { COLUMN_TIME, COLUMN_CHANGE, COLUMN_COUNT };

    explicit CChangeHistoryModel(QObject* parent = nullptr);

    // Appends rows after nDroppedBefore changes that came before them and were not kept; the
    // oldest rows go beyond kMaxRows. One insertion for all, so a burst is one repaint.
    void Append(std::vector<CHistoryRow> rows, qint64 nDroppedBefore);
    void Clear();

    // How many changes were dropped since the last Clear to keep kMaxRows.
    qint64 GetDroppedCount() const { return m_nDropped; }
    const CHistoryRow& GetRow(int row) const { return m_rows[std::size_t(row)]; }
    // The time column's text for a row.
    QString TimeText(int row) const;
    // Every row as a line of text, its time and its change separated by a tab.
    QString AllRowsText() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::deque<CHistoryRow> m_rows;
    qint64 m_nDropped = 0;
};
