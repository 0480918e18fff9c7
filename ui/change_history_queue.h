// Where the worker leaves the changes of its passes for the dialog's thread to take, so that it
// never waits for that thread: the lock is held only to move rows in or out. Only the newest
// rows the history can keep are held; older ones are counted.
#pragma once

#include <QtGlobal>

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "ui/change_history_model.h"

class CChangeHistoryQueue {
public:
    // Adds rows that came after nDroppedBefore changes that were not kept. TRUE when the queue
    // was empty: the caller then asks the dialog's thread to take it, once for all that comes
    // until it does.
    bool Push(std::vector<CHistoryRow> rows, qint64 nDroppedBefore) {
        std::lock_guard<std::mutex> guard(m_lock);
        const bool wasEmpty = m_rows.empty() && m_nDropped == 0;
        m_nDropped += nDroppedBefore;
        if (m_rows.empty()) {
            m_rows = std::move(rows);
        } else {
            m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()),
                          std::make_move_iterator(rows.end()));
        }
        if (m_rows.size() > kKeep) {
            const std::size_t extra = m_rows.size() - kKeep;
            m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(extra));
            m_nDropped += qint64(extra);
        }
        return wasEmpty;
    }

    // Takes everything pushed so far.
    void Take(std::vector<CHistoryRow>* rows, qint64* nDroppedBefore) {
        std::lock_guard<std::mutex> guard(m_lock);
        *rows = std::exchange(m_rows, {});
        *nDroppedBefore = std::exchange(m_nDropped, 0);
    }

private:
    static constexpr std::size_t kKeep = CChangeHistoryModel::kMaxRows;
    std::mutex m_lock;
    std::vector<CHistoryRow> m_rows;
    qint64 m_nDropped = 0;
};
