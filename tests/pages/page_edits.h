#pragma once

#include "pages/pagelist.h"

namespace qv::test {

// A command on the selected pages as the window's job runs it: an edit per page, begun,
// computed and committed, then one step of the history for the pages it changed.
inline void EditSelected(PageList& list, const PageStep& step) {
    std::vector<int> committed;
    for (PageEdit& edit : list.BeginEdits(step)) {
        const int entry = edit.Input.Entry;
        list.ComputeEdit(edit);
        if (list.CommitEdit(std::move(edit)))
            committed.push_back(entry);
    }
    list.RecordEdits(step, committed);
}

} // namespace qv::test
