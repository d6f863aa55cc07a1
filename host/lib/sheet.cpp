// Iteration over a sheet's column store in column order and in row order.
#include <algorithm>
#include <queue>

#include "sdchost.h"
#include "store.h"

namespace sdchost {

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

void Sheet::ForEachByRow(const std::function<bool(const CellView &)> &visit) const
{
    ForEachRow(*this, visit);
}

}  // namespace sdchost
