/*
 * Keeps a bounded, flat table of reported changes for Qt views, oldest row first. New batches go
 * in at the end, and rows leave from the front once the cap is reached. One running count covers
 * the rows lost here and those the caller says were lost earlier. Display text is built from the
 * stored rows on request.
 */
#include "ui/change_history_model.h"

#include <QDateTime>
#include <QLocale>
#include <QTextDocument>

#include <algorithm>
#include <iterator>

CChangeHistoryModel::CChangeHistoryModel(QObject* parent) : QAbstractTableModel(parent) {}

void CChangeHistoryModel::Append(std::vector<CHistoryRow> rows, qint64 nDroppedBefore) {
    m_nDropped += nDroppedBefore;
    // Only the newest kMaxRows of the batch survive, which also keeps the overflow below from
    // exceeding the rows held.
    if (rows.size() > kMaxRows) {
        const std::size_t extra = rows.size() - kMaxRows;
        m_nDropped += qint64(extra);
        rows.erase(rows.begin(), rows.begin() + std::ptrdiff_t(extra));
    }
    // An empty batch still adds to the dropped count, but must not reach beginInsertRows, whose
    // last row would precede its first.
    if (rows.empty()) {
        return;
    }
    // With a cap of 10, 8 rows held and 5 arriving, overflow is 3, so rows 0 to 2 go.
    const std::size_t overflow =
        m_rows.size() + rows.size() > kMaxRows ? m_rows.size() + rows.size() - kMaxRows : 0;
    if (overflow > 0) {
        beginRemoveRows(QModelIndex(), 0, int(overflow) - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(overflow));
        m_nDropped += qint64(overflow);
        endRemoveRows();
    }
    const int first = int(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    std::move(rows.begin(), rows.end(), std::back_inserter(m_rows));
    endInsertRows();
}

void CChangeHistoryModel::Clear() {
    beginResetModel();
    m_rows.clear();
    m_nDropped = 0;
    endResetModel();
}

QString CChangeHistoryModel::TimeText(int row) const {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(GetRow(row).nReportedMs);
    return QLocale().toString(when.time(), QStringLiteral("HH:mm:ss.zzz"));
}

QString CChangeHistoryModel::AllRowsText() const {
    QString all;
    for (int row = 0; row < rowCount(); ++row) {
        all += TimeText(row) + '\t' + GetRow(row).strText + '\n';
    }
    return all;
}

int CChangeHistoryModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children, so a valid parent reports zero rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CChangeHistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant CChangeHistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return QVariant();
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return index.column() == COLUMN_TIME ? TimeText(index.row()) : GetRow(index.row()).strText;
    }
    return QVariant();
}

QVariant CChangeHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QVariant();
    }
    return section == COLUMN_TIME ? tr("Time") : tr("Change");
}
