// Iteration over a sheet's column store in column order and in row order.
#include <algorithm>
#include <queue>

#include "sdchost.h"
#include "store.h"

namespace sdchost {

void Sheet::Store::View(const Entry &e, uint32_t column, CellView *v) const
{
    v->row = e.Row();
    v->column = column;
    if (e.IsText()) {
        v->kind = Kind::Text;
        v->format = 0;
        v->number = 0;
        v->text = Text(e);
    } else {
        v->format = e.Format();
        v->kind = static_cast<Kind>(v->format);  // Number, Date, Time, DateTime in order
        v->number = e.Number();
        v->text = {};
    }
}

uint64_t Sheet::CellCount() const { return store ? store->cells.size() : 0; }

void Sheet::ForEachByColumn(const std::function<bool(const CellView &)> &visit) const
{
    if (!store) return;
    const Store &s = *store;
    CellView v;
    for (size_t k = 0; k < s.runs.size(); k++) {
        for (size_t i = s.runs[k].begin; i < s.RunEnd(k); i++) {
            s.View(s.cells[i], s.runs[k].column, &v);
            if (!visit(v)) return;
        }
    }
}

// Row order from the column runs, without sorting or copying them: a merge of
// the runs' fronts. A dense sheet takes every row and looks at the front of
// each run still open (a cost of rows x runs, about the cells); a sparse one,
// where that would be far more than the cells, takes its fronts from a heap
// ordered by (row, column).
void Sheet::ForEachByRow(const std::function<bool(const CellView &)> &visit) const
{
    if (!store) return;
    const Store &s = *store;
    const size_t runs = s.runs.size();
    std::vector<size_t> front(runs), end(runs);
    for (size_t k = 0; k < runs; k++) {
        front[k] = s.runs[k].begin;
        end[k] = s.RunEnd(k);
    }
    CellView v;
    const uint64_t cells = s.cells.size();
    if (uint64_t{usedRows} * runs <= 4 * cells + 65536) {
        std::vector<size_t> open(runs);  // runs with cells left, in column order
        for (size_t k = 0; k < runs; k++) open[k] = k;
        // Each row visits the runs still open; a run leaves when its last cell
        // is taken, so the loop ends after the last used row.
        for (uint32_t row = 0; row < usedRows && !open.empty(); row++) {
            size_t kept = 0;
            for (size_t k : open) {
                size_t &f = front[k];
                if (s.cells[f].Row() == row) {
                    s.View(s.cells[f], s.runs[k].column, &v);
                    if (!visit(v)) return;
                    f++;
                }
                if (f < end[k]) open[kept++] = k;
            }
            open.resize(kept);
        }
        return;
    }
    using Front = std::pair<uint64_t, size_t>;  // (row << 32 | column, run)
    std::priority_queue<Front, std::vector<Front>, std::greater<Front>> heap;
    auto key = [&](size_t k) { return uint64_t{s.cells[front[k]].Row()} << 32 | s.runs[k].column; };
    for (size_t k = 0; k < runs; k++)
        if (front[k] < end[k]) heap.push({key(k), k});
    // Every pop takes one cell; a run is pushed back only while it has cells.
    while (!heap.empty()) {
        const size_t k = heap.top().second;
        heap.pop();
        s.View(s.cells[front[k]], s.runs[k].column, &v);
        if (!visit(v)) return;
        if (++front[k] < end[k]) heap.push({key(k), k});
    }
}

}  // namespace sdchost
